// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channels/ChannelRequest.h"

#include <QObject>
#include <QProcess>

#include <atomic>
#include <functional>

class QNetworkAccessManager;

/// Carries out ChannelRequests on the event loop, never blocking it: HTTP through Qt's network access, programs
/// through QProcess without a shell. Each send has a time limit (kLimitMs), and the far end's answer is kept only up
/// to kMaxAnswer bytes: a longer one is cut and the transfer ended there.
class ChannelSender : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLimitMs = 10000;
    static constexpr int kMaxAnswer = 64 * 1024;

    struct Result
    {
        bool accepted = false; ///< 2xx, or the program's exit status 0
        QString error; ///< why not, for the user: "HTTP 500", "no answer within 10 s", ...
        QByteArray answer; ///< the response body or the program's output, at most kMaxAnswer bytes
        int status = 0; ///< the HTTP status, or the exit status
        bool cut = false; ///< the answer was longer than kMaxAnswer
    };
    using Done = std::function<void(const Result &)>;

    explicit ChannelSender(QObject *parent = nullptr);
    ~ChannelSender() override;

    /// Sends \a request; \a done follows on this object's thread, always, once.
    void send(const ChannelRequest &request, Done done);
    /// Sends \a request and reports through sent() with \a ticket: for a sender on a thread of its own, called there.
    void sendTicket(quint64 ticket, const ChannelRequest &request);

    /// The time limit of each send (tests shorten it).
    void setLimitMs(int ms) { m_limitMs = ms; }

    /// The outcome of an HTTP exchange: \a networkError is QNetworkReply's (0 none), \a status the HTTP status (0
    /// when none came). A cut answer after a 2xx status is still accepted: the far end took the notice.
    static Result httpResult(
        int networkError, const QString &errorText, int status, bool timedOut, bool cut, int limitMs = kLimitMs);
    /// The outcome of a program: \a started false when it could not be run.
    static Result programResult(
        bool started, const QString &startError, bool crashed, int exitCode, bool timedOut, int limitMs = kLimitMs);

Q_SIGNALS:
    /// The send of sendTicket() with \a ticket ended.
    void sent(quint64 ticket, const ChannelSender::Result &result);

private:
    void sendHttp(const ChannelRequest &request, Done done);
    void runProgram(const ChannelRequest &request, Done done);

    QNetworkAccessManager *m_network = nullptr;
    std::atomic<int> m_limitMs = kLimitMs; ///< set from the thread that owns the sender's user
};
