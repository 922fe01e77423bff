#pragma once

#include <QObject>
#include <QString>

#include <memory>

class MetricsRegistry;
class MetricsServer;
class TForm1;

/// The Prometheus metrics of the main window's checks, when asked for: by --metrics-listen, or by the settings
/// file's own section
///
///     [Metrics]
///     Enabled=1                ; 0 (or no section): no port is opened
///     Listen=127.0.0.1:9469    ; ADDRESS:PORT; the default is loopback
///
/// The command line's address wins over the file's. Nothing is loaded or opened unless one of them asks.
class MetricsService : public QObject
{
    Q_OBJECT
public:
    static inline const QString kSection = QStringLiteral("Metrics");
    static inline const QString kEnabled = QStringLiteral("Enabled");
    static inline const QString kListen = QStringLiteral("Listen");

    ~MetricsService() override;

    /// Where to serve, from \a commandLine (may be empty) and the settings file; empty when metrics are off.
    static QString listenText(const QString &commandLine);

    /// Serves \a window's outcomes on \a listen. Returns null with \a error set when that fails.
    static std::unique_ptr<MetricsService> start(TForm1 *window, const QString &listen, QString *error);

private:
    MetricsService() = default;

    std::unique_ptr<MetricsRegistry> m_registry;
    std::unique_ptr<MetricsServer> m_server;
};
