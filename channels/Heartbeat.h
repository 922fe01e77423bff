// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SettingsTable.h"

#include <QObject>
#include <QString>

class ChannelSender;

/// Tells an outside watcher that checking goes on: after each finished pass a GET of the URL (or of the fail URL
/// when the pass found a site down), and a GET of the stop URL when checking stops. The settings file's section
///
///     [Heartbeat]
///     URL=https://hc.example.org/ping/abc       ; empty or missing: no heartbeat
///     Fail URL=https://hc.example.org/ping/abc/fail
///     Stop URL=https://hc.example.org/ping/abc/stop
///
/// Each request has the sender's 10 s limit; nothing waits for it but the program's end.
class Heartbeat : public QObject
{
    Q_OBJECT
public:
    static inline const QString kSection = SettingsTable::kHeartbeatUrl.sectionName();

    struct Urls
    {
        QString url;
        QString failUrl;
        QString stopUrl;
        bool isEmpty() const { return url.isEmpty() && failUrl.isEmpty() && stopUrl.isEmpty(); }
    };

    static Urls read(const QString &settingsPath);

    explicit Heartbeat(const Urls &urls, QObject *parent = nullptr);

    /// A pass ended; \a anyDown when it found a site down.
    void passFinished(bool anyDown);
    /// Checking stopped (the timer was stopped, or the program ends).
    void stopped();
    /// Waits up to \a ms for the requests under way (the program's end).
    void drain(int ms);

    int inFlight() const { return m_inFlight; }

Q_SIGNALS:
    /// A request ended; \a error is empty when it was answered with 2xx.
    void requested(const QString &url, const QString &error);

private:
    void get(const QString &url);

    Urls m_urls;
    ChannelSender *m_sender;
    int m_inFlight = 0;
};
