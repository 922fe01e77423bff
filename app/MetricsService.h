// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SettingsTable.h"

#include <QObject>
#include <QString>

#include <memory>

class MetricsRegistry;
class MetricsServer;
class MainWindowParts;

/// The Prometheus metrics of the main window's checks, when asked for: by --metrics-listen, or by the settings
/// file's own section
///
///     [Metrics]
///     Enabled=1                ; 0 (or no section): no port is opened
///     Listen=127.0.0.1:9469    ; ADDRESS:PORT; the default is loopback
///     Web config=web.yml       ; TLS and users (see WebConfig); relative to the settings file's folder
///
/// The command line's address and web configuration win over the file's. Nothing is loaded or opened unless one of
/// them asks.
class MetricsService : public QObject
{
    Q_OBJECT
public:
    static inline const QString kSection = SettingsTable::kMetricsEnabled.sectionName();
    static inline const QString kEnabled = SettingsTable::kMetricsEnabled.keyName();
    static inline const QString kListen = SettingsTable::kMetricsListen.keyName();
    static inline const QString kWebConfig = SettingsTable::kMetricsWebConfig.keyName();

    ~MetricsService() override;

    /// Where to serve, from \a commandLine (may be empty) and the settings file; empty when metrics are off.
    static QString listenText(const QString &commandLine);

    /// The web configuration file to use: \a commandLine when given, else the settings file's; empty for none.
    static QString webConfigPath(const QString &commandLine);

    /// Serves \a window's outcomes on \a listen, protected as the web configuration file \a webConfig (may be
    /// empty) says. Returns null with \a error set when that fails; a file that cannot be used opens no port.
    static std::unique_ptr<MetricsService> start(
        MainWindowParts *window, const QString &listen, const QString &webConfig, QString *error);

    /// How many times the metrics were rendered for a scrape (the benchmark).
    quint64 renderings() const;

private:
    MetricsService() = default;

    std::unique_ptr<MetricsRegistry> m_registry;
    std::unique_ptr<MetricsServer> m_server;
};
