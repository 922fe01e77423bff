// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/ChannelSender.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QTimer>

#include <memory>

// Carries out a prepared request and reports a Result. send() answers a request that has an error
// itself and passes the others to sendHttp() or runProgram(). Both follow one plan: their handlers
// share a small State, a timer owned by the reply or the process notes the timeout before ending
// it, and a finished flag lets only the first ending report. httpResult() and programResult() turn
// what happened into the verdict. The network manager is created as a child on first use, so sends
// belong on this object's thread.
ChannelSender::ChannelSender(QObject *parent)
    : QObject(parent)
{ }

ChannelSender::~ChannelSender()
{
    // A program still running is ended here rather than left to QProcess's destructor, which warns about it.
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        // Disconnected first, because kill() would otherwise bring finished() and call done while
        // the sender is being destroyed. The wait is at most a second for each process.
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    }
}

ChannelSender::Result ChannelSender::httpResult(
    int networkError, const QString &errorText, int status, bool timedOut, bool cut, int limitMs)
{
    Result r;
    r.status = status;
    r.cut = cut;
    // Any other network error after a 2xx status, such as a lost connection, is not accepted.
    if (status >= 200 && status < 300) {
        // Ended by us after the status came (a huge or a slow answer): the far end has taken it.
        r.accepted = networkError == QNetworkReply::NoError || cut || timedOut;
        if (!r.accepted)
            r.error = errorText;
        return r;
    }
    // A status outranks the time limit: a 500 whose body is too slow still reads "HTTP 500".
    // Dividing by 1000.0 keeps fractions, so 1500 ms shows as 1.5 s.
    if (timedOut && status == 0)
        r.error = QStringLiteral("no answer within %1 s").arg(limitMs / 1000.0);
    else if (status != 0)
        r.error = QStringLiteral("HTTP %1").arg(status);
    else
        r.error = errorText.isEmpty() ? QStringLiteral("the request failed") : errorText;
    return r;
}

ChannelSender::Result ChannelSender::programResult(
    bool started, const QString &startError, bool crashed, int exitCode, bool timedOut, int limitMs)
{
    Result r;
    r.status = exitCode;
    // The order matters: a program killed by the timer also ends as crashed, and the time limit
    // has to be the reason named.
    if (!started)
        r.error = QStringLiteral("cannot run the program: ") + startError;
    else if (timedOut)
        r.error = QStringLiteral("the program did not finish within %1 s").arg(limitMs / 1000.0);
    else if (crashed)
        r.error = QStringLiteral("the program crashed");
    else if (exitCode != 0)
        r.error = QStringLiteral("the program ended with status %1").arg(exitCode);
    else
        r.accepted = true;
    return r;
}

void ChannelSender::send(const ChannelRequest &request, Done done)
{
    if (!request.error.isEmpty()) {
        Result r;
        r.error = request.error;
        // Reported from the event loop, so that done does not run before send() has returned.
        QTimer::singleShot(0, this, [done, r] { done(r); });
        return;
    }
    if (request.type == ChannelRequest::Type::Program)
        runProgram(request, std::move(done));
    else
        sendHttp(request, std::move(done));
}

void ChannelSender::sendTicket(quint64 ticket, const ChannelRequest &request)
{
    send(request, [this, ticket](const Result &result) { Q_EMIT sent(ticket, result); });
}

void ChannelSender::sendHttp(const ChannelRequest &request, Done done)
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // No cookies, no cache and no proxy from the environment: each notice stands alone.
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkRequest req(request.url);
    for (const auto &h : request.headers)
        req.setRawHeader(h.first, h.second);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Zero turns off Qt's own transfer timeout; the timer below limits the whole exchange instead.
    req.setTransferTimeout(0);
    QNetworkReply *reply = m_network->sendCustomRequest(req, request.method, request.body);

    struct State
    {
        QByteArray answer;
        bool cut = false;
        bool timedOut = false;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [reply, state] {
        // Set before abort(), which leads to the finished handler that reads it.
        state->timedOut = true;
        reply->abort();
    });
    limit->start(m_limitMs);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, state] {
        // With 60000 bytes kept and 8000 waiting, room is 5536; 2464 stay unread, so the answer is
        // cut. One of exactly 65536 bytes leaves nothing waiting and is not.
        const qint64 room = kMaxAnswer - state->answer.size();
        if (room > 0)
            state->answer += reply->read(room);
        if (reply->bytesAvailable() > 0 || state->answer.size() >= kMaxAnswer) {
            // A huge answer: the rest is not read, and the transfer is ended here.
            state->cut = state->cut || reply->bytesAvailable() > 0;
            if (state->cut)
                reply->abort();
        }
    });
    // The limit is copied now, so that a later setLimitMs() does not change the number in this
    // request's message.
    connect(reply, &QNetworkReply::finished, this, [reply, state, done, limitMs = m_limitMs.load()] {
        if (state->finished)
            return;
        state->finished = true;
        // abort() closes the reply, so only one still open is drained of its last bytes.
        if (!state->cut && reply->isOpen()) {
            const qint64 room = kMaxAnswer - state->answer.size();
            if (room > 0)
                state->answer += reply->read(room);
        }
        // Without a response the attribute is empty and toInt() gives 0, which httpResult() takes
        // as no status.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        Result r = httpResult(int(reply->error()), reply->errorString(), status, state->timedOut, state->cut, limitMs);
        r.answer = state->answer;
        // Deleted later because this runs inside the reply's own signal; the timer, its child,
        // goes with it.
        reply->deleteLater();
        done(r);
    });
}

void ChannelSender::runProgram(const ChannelRequest &request, Done done)
{
    auto *process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &e : request.environment) {
        const qsizetype eq = e.indexOf(QLatin1Char('='));
        // Split at the first equals sign only, so "VELMORA_TEXT=a=b" keeps "a=b" as its value.
        env.insert(e.left(eq), e.mid(eq + 1));
    }
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A program that reads its input gets the end of it at once, rather than waiting until the
    // limit.
    process->setStandardInputFile(QProcess::nullDevice());

    struct State
    {
        QByteArray output;
        bool cut = false;
        bool timedOut = false;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    // Both the failed start and the normal end come through here.
    auto finish
        = [process, state, done, limitMs = m_limitMs.load()](bool started, const QString &why, bool crashed, int code) {
              if (state->finished)
                  return;
              state->finished = true;
              Result r = programResult(started, why, crashed, code, state->timedOut, limitMs);
              r.answer = state->output;
              r.cut = state->cut;
              process->deleteLater();
              done(r);
          };
    auto *limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, [process, state] {
        state->timedOut = true;
        process->kill();
    });
    connect(process, &QProcess::readyRead, process, [process, state] {
        // Everything is read even when the room is used up, so that output does not pile up in
        // QProcess. Unlike a long HTTP answer, long output does not end the program.
        const QByteArray chunk = process->readAll();
        const qint64 room = kMaxAnswer - state->output.size();
        state->output += chunk.left(room);
        state->cut = state->cut || chunk.size() > room;
    });
    const bool apprise = request.program == QLatin1String("apprise");
    connect(process, &QProcess::errorOccurred, this, [process, finish, apprise](QProcess::ProcessError error) {
        // Only a failed start goes without a finished() signal; a crash is reported there, with
        // its exit status.
        if (error != QProcess::FailedToStart)
            return;
        finish(false,
            apprise ? QStringLiteral("the apprise program is not installed (Debian: sudo apt install apprise)")
                    : process->errorString(),
            false, -1);
    });
    connect(process, &QProcess::finished, this, [process, state, finish](int code, QProcess::ExitStatus status) {
        const QByteArray rest = process->readAll();
        state->output += rest.left(kMaxAnswer - state->output.size());
        finish(true, QString(), status == QProcess::CrashExit, code);
    });
    // Started after all handlers are connected, so that an early failure is not missed; the limit
    // includes the start itself.
    limit->start(m_limitMs);
    process->start(request.program, request.arguments);
}
