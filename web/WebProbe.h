// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/WebTarget.h"
#include "net/HostLookup.h"
#include "web/WebExpectation.h"
#include "web/WebOutcome.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>

/// The outcome of one HTTP(S) request or TCP connection.
struct WebCheckResult
{
    quint64 id = 0;
    bool success = false;
    /// The final HTTP status, 0 for a TCP check or when no response came.
    int httpCode = 0;
    /// Whole milliseconds from the start of the request to its end, on the monotonic clock.
    int elapsedMs = 0;
    WebFailure failure = WebFailure::None;
    /// A short text for the failure: libcurl's error text, or "HTTP 404".
    QString detail;
    /// When the certificate of the page reached expires (UTC), also after a redirect from http:// and when the status
    /// failed the check; invalid unless the last request went over TLS and the server's certificate was read.
    QDateTime certificateExpiry;
};
Q_DECLARE_METATYPE(WebCheckResult)

/// Runs HTTP(S) requests and TCP connection checks, many at once, on a worker thread of its own (libcurl's multi
/// interface), so that neither a slow server nor a name lookup ever holds up the thread that asks.
///
/// HTTP(S): a GET of the URL, at most five redirects (none from another computer to a loopback or link-local
/// address), success on a final status 200–399, the whole request within
/// ten seconds, at most 64 KiB of the body read and dropped. Peers and host names are verified against the system's
/// CA store (or the bundle named by CURL_CA_BUNDLE), and the environment's proxy settings apply, as in a browser.
/// TCP: a connection to the port, success once it is accepted, closed at once, within five seconds, never through
/// a proxy. Every check makes a connection of its own.
///
/// libcurl is loaded when the first check starts.
class WebProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int kHttpLimitMs = 10000;
    static constexpr int kTcpLimitMs = 5000;
    static constexpr int kMaxRedirects = 5;
    static constexpr qint64 kBodyCap = 64 * 1024;
    /// The second look at a name that libcurl could not resolve.
    static constexpr int kLookupLimitMs = 5000;
    /// Checks under way at once; later ones wait their turn.
    static constexpr int kMaxInFlight = 64;

    explicit WebProbe(QObject *parent = nullptr);
    /// Ends every check under way; none of them is reported.
    ~WebProbe() override;

    /// Starts a check of \a target and returns its id; finished() reports it later, never inside this call. Throws
    /// AppError when libcurl cannot be loaded. A web page's final status and first bytes are judged by \a expect when
    /// it is set.
    quint64 start(const WebTarget &target, const WebExpectation &expect = {});
    /// Forgets a check: it is ended and never reported.
    void cancel(quint64 id);
    void cancelAll();

    /// Other time limits, for tests.
    void setLimits(int httpLimitMs, int tcpLimitMs);
    /// Checks under way at once (1 to kMaxInFlightLimit; kMaxInFlight unless set). Checks already under way go on.
    void setMaxInFlight(int checks);
    int maxInFlight() const { return m_maxInFlight.load(); }
    static constexpr int kMaxInFlightLimit = 512;

    /// The User-Agent of every request.
    static QString userAgent();

Q_SIGNALS:
    void finished(const WebCheckResult &result);

private:
    class Worker;
    void deliver(const WebCheckResult &result);
    void lookUpWhyNotFound(const WebCheckResult &result, const QString &host);
    void finish(WebCheckResult result);

    /// Read by the worker's thread, so declared before the worker, which ends that thread.
    std::atomic<int> m_maxInFlight { kMaxInFlight };
    std::unique_ptr<Worker> m_worker;
    quint64 m_nextId = 1;
    int m_httpLimitMs = kHttpLimitMs;
    int m_tcpLimitMs = kTcpLimitMs;
    /// Checks started and neither reported nor cancelled, with the host each one names.
    std::map<quint64, QString> m_live;
    /// A failed lookup is looked up once more, to learn what the name server said: libcurl only says that it
    /// failed. By check id.
    std::map<quint64, std::unique_ptr<HostLookup>> m_lookups;
};
