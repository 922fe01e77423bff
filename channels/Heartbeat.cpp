// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/Heartbeat.h"

#include "channels/ChannelSender.h"
#include "core/SettingsTable.h"
#include "core/TIniFile.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Reports the progress of checking by GET requests. read() supplies trimmed URLs, the constructor
// keeps a copy, and passFinished() and stopped() pick one for get(), where an empty choice sends
// nothing. m_inFlight rises before a send and falls in its callback, which is what drain()
// watches.
Heartbeat::Urls Heartbeat::read(const QString &settingsPath)
{
    const TIniFile ini(settingsPath);
    Urls urls;
    urls.url = SettingsTable::readText(ini, SettingsTable::kHeartbeatUrl).trimmed();
    urls.failUrl = SettingsTable::readText(ini, SettingsTable::kHeartbeatFailUrl).trimmed();
    urls.stopUrl = SettingsTable::readText(ini, SettingsTable::kHeartbeatStopUrl).trimmed();
    return urls;
}

Heartbeat::Heartbeat(const Urls &urls, QObject *parent)
    : QObject(parent)
    , m_urls(urls)
    , m_sender(new ChannelSender(this))
{ }

// With no fail URL set, a pass that found a site down falls back to the plain URL.
void Heartbeat::passFinished(bool anyDown)
{
    get(anyDown && !m_urls.failUrl.isEmpty() ? m_urls.failUrl : m_urls.url);
}

void Heartbeat::stopped()
{
    get(m_urls.stopUrl);
}

void Heartbeat::get(const QString &url)
{
    if (url.isEmpty())
        return;
    ChannelRequest request;
    request.method = QByteArrayLiteral("GET");
    request.url = QUrl(url);
    // QUrl takes "example.org/ping" as a valid relative URL, so the scheme is tested too.
    if (!request.url.isValid() || request.url.scheme().isEmpty())
        request.error = QStringLiteral("the URL is not valid");
    ++m_inFlight;
    m_sender->send(request, [this, url](const ChannelSender::Result &r) {
        --m_inFlight;
        Q_EMIT requested(url, r.accepted ? QString() : r.error);
    });
}

void Heartbeat::drain(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (m_inFlight > 0 && waited.elapsed() < ms) {
        // Reply callbacks run inside this nested loop; leaving it every 20 ms lets the condition
        // see the new count.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
