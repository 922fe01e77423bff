// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/ChannelDispatcher.h"
#include "channels/ChannelSecrets.h"
#include "channels/Heartbeat.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

// The alarm channels against real receivers on loopback: a small HTTP server of the test's own
// (tests/channels/receiver.py, named by VELMORA_CHANNEL_RECEIVER) and the apprise program.

namespace {

/// The receiver: one python process on 127.0.0.1, recording each request it gets.
class Receiver
{
public:
    // Starts the script with the temporary folder as its one argument. That folder is the only
    // link between the two sides: the test waits for "port" there, writes "mode.json", and reads
    // "requests.jsonl".
    Receiver()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), { qEnvironmentVariable("VELMORA_CHANNEL_RECEIVER"), m_dir.path() });
    }
    ~Receiver()
    {
        // The process has to be gone before m_dir is destroyed, since it works in that folder.
        // Members go in reverse order of declaration, so m_dir, declared first, is removed last.
        m_process.kill();
        m_process.waitForFinished();
    }
    bool waitReady()
    {
        // Polls for the port file for at most 200 × 25 ms = 5 s. qWait() keeps the event loop
        // running meanwhile.
        for (int i = 0; i < 200 && !QFile::exists(m_dir.filePath("port")); ++i)
            QTest::qWait(25);
        QFile f(m_dir.filePath("port"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // toInt() gives 0 for text that is not a number, so an unusable port file ends in false
        // and not in a URL with port 0.
        m_port = f.readAll().toInt();
        return m_port > 0;
    }
    QString url(const QString &path = QStringLiteral("/")) const
    {
        // The path goes in last, so percent codes in it, such as the "%21" of the matrix path, are
        // not scanned by a further arg() as place markers. An empty path gives the bare server
        // address without a trailing slash.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    int port() const { return m_port; }
    // Sets how later requests are answered. The JSON is written in full under another name and
    // then renamed, so the receiver does not read a half-written file. Call it after waitReady()
    // and before the request it is meant for.
    void setMode(int status, double delay = 0, qint64 size = 0)
    {
        QFile f(m_dir.filePath("mode.tmp"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            QJsonDocument(QJsonObject { { "status", status }, { "delay", delay }, { "size", double(size) } }).toJson());
        f.close();
        // QFile::rename() refuses to overwrite, so the mode of an earlier call has to be removed
        // first.
        QFile::remove(m_dir.filePath("mode.json"));
        QVERIFY(f.rename(m_dir.filePath("mode.json")));
    }
    QList<QJsonObject> requests() const
    {
        // Reads the whole record again at each call, so a result is a snapshot. No file yet means
        // no requests so far, and the list is empty.
        QList<QJsonObject> out;
        QFile f(m_dir.filePath("requests.jsonl"));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        // One JSON object per line; the newline at the end leaves an empty last piece, which is
        // skipped.
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    /// The notice ids of the requests answered with \a status, in arrival order.
    QStringList ids(int status = 200) const
    {
        QStringList out;
        // A notice that was tried several times is listed once per attempt. The tests rely on this
        // to count retries and to show that nothing was delivered twice.
        for (const QJsonObject &r : requests())
            if (r.value("status").toInt() == status)
                out.append(header(r, "X-Velmora-Notice-Id"));
        return out;
    }
    static QString header(const QJsonObject &request, const QString &name)
    {
        const QJsonObject headers = request.value("headers").toObject();
        // HTTP header names do not differ by case, but a lookup by key in a QJsonObject does,
        // hence the loop. A missing header gives an empty string.
        for (auto it = headers.begin(); it != headers.end(); ++it)
            if (it.key().compare(name, Qt::CaseInsensitive) == 0)
                return it.value().toString();
        return {};
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// Each call makes a new id, while title and text depend on the arguments alone. Tests may
// therefore call it again just to get the expected text, but must keep the notice itself to
// compare ids. A kind other than "down" gets the title "Website Up".
ChannelNotice notice(const QString &site, const QString &kind = QStringLiteral("down"))
{
    ChannelNotice n;
    n.id = ChannelNotice::newId();
    n.kind = kind;
    n.state = kind;
    n.title = kind == QLatin1String("down") ? QStringLiteral("Website Down") : QStringLiteral("Website Up");
    n.text = QStringLiteral("The site %1 is not responding").arg(site);
    n.site = site;
    n.address = QStringLiteral("192.0.2.7");
    n.time = QDateTime::currentDateTimeUtc();
    return n;
}

Channel ntfyTo(const Receiver &receiver, const QString &name = QStringLiteral("phone"))
{
    Channel c;
    c.name = name;
    c.kind = Channel::Kind::Ntfy;
    // The server is given without a path and the topic separately: the ntfy row below expects a
    // POST to "/" with the topic in the JSON body.
    c.server = receiver.url(QString());
    c.topic = QStringLiteral("velmora-alarms");
    return c;
}

// Short waits, starting from a base of 100 ms, so that several retries fit into a test of a few
// seconds.
const ChannelDispatcher::Schedule kShort { 100, 800, 24LL * 3600 * 1000 };

/// The child of killedWithNoticesPending(): sends what the outbox holds to the ntfy channel at SERVER, after
/// queueing COUNT new notices, and ends once nothing is pending. Prints "queued" when they are in the outbox.
int runOutboxChild(const QString &outbox, const QString &server, int count)
{
    ChannelDispatcher d(outbox);
    QString error;
    if (!d.open(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    d.setSchedule(kShort);
    Channel c;
    c.name = QStringLiteral("phone");
    c.kind = Channel::Kind::Ntfy;
    c.server = server;
    c.topic = QStringLiteral("t");
    d.setChannels({ c });
    for (int i = 1; i <= count; ++i) {
        ChannelNotice n = notice(QStringLiteral("site%1").arg(i));
        // Fixed ids in place of the random ones let the parent process name the notices it
        // expects. With a count of 0 the loop adds nothing, and only what an earlier run left in
        // the outbox is sent.
        n.id = QStringLiteral("notice-%1").arg(i);
        d.submit(n);
    }
    std::printf("queued\n");
    // Standard output is a pipe here and so is buffered; without the flush the parent would not
    // see "queued" while the child is still running.
    std::fflush(stdout);
    QObject::connect(&d, &ChannelDispatcher::pendingChanged, [](int pending) {
        if (pending == 0)
            QCoreApplication::quit();
    });
    // With nothing pending, no change to 0 would come to end the event loop, and exec() would not
    // return. quit() also has no effect before exec() has started.
    if (d.pending() == 0)
        return 0;
    return QCoreApplication::exec();
}

} // namespace

class TestChannelsNet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void kindsReachTheReceiver_data();
    void kindsReachTheReceiver();
    void appriseToJsonReceiver();
    void commandRecordsEnvironment();
    void outageThenBackEveryNoticeOnceInOrder();
    void serverErrorIsRetried();
    void slowReceiverHitsTheLimit();
    void hugeAnswerIsCut();
    void killedWithNoticesPending();
    void heartbeatRequests();
    void secretsStayOutOfFiles();

private:
    /// Sends \a n to \a c through a dispatcher of a fresh outbox and waits until it was taken.
    void deliver(const Channel &c, const ChannelNotice &n);
    // Shared by the test functions of this object, so each of them uses file names of its own in
    // it.
    QTemporaryDir m_dir;
};

void TestChannelsNet::deliver(const Channel &c, const ChannelNotice &n)
{
    // The notice id in the file name gives each delivery an outbox without leftovers. A failed
    // check in this helper returns from the helper only; the calling test goes on to its own
    // checks.
    ChannelDispatcher d(m_dir.filePath(QStringLiteral("outbox-%1.db").arg(n.id)));
    QString error;
    QVERIFY2(d.open(&error), qPrintable(error));
    d.setChannels({ c });
    QSignalSpy failed(&d, &ChannelDispatcher::sendFailed);
    // submit() returns the number of channels the notice was queued for: 1 here, 2 in
    // secretsStayOutOfFiles().
    QCOMPARE(d.submit(n), 1);
    QTRY_COMPARE_WITH_TIMEOUT(d.pending(), 0, 15000);
    // An empty outbox does not show whether an attempt failed on the way, so the spy has to be
    // empty too. The inner condition keeps first() from being called on an empty list where
    // QVERIFY2 evaluates its message even on success.
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(2).toString()));
}

// Qt Test runs kindsReachTheReceiver() once per row. A row holds the expected method and path, one
// header, and one field of the JSON body.
void TestChannelsNet::kindsReachTheReceiver_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("headerName");
    QTest::addColumn<QString>("headerValue");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    const QString text = notice("Router").text;
    QTest::newRow("ntfy") << "ntfy"
                          << "POST"
                          << "/"
                          << "Authorization"
                          << "Bearer tk_phone"
                          << "topic"
                          << "velmora-alarms";
    QTest::newRow("gotify") << "gotify"
                            << "POST"
                            << "/message"
                            << "X-Gotify-Key"
                            << "AppTok"
                            << "message" << text;
    // The title is set in the markup of the chat service, followed by the text: "*Website Down*",
    // a newline, "The site Router is not responding". The discord and mattermost rows differ in
    // the markup.
    QTest::newRow("slack") << "slack"
                           << "POST"
                           << "/hooks/slack"
                           << "Content-Type"
                           << "application/json"
                           << "text"
                           << "*Website Down*\n" + text;
    QTest::newRow("discord") << "discord"
                             << "POST"
                             << "/hooks/discord"
                             << "Content-Type"
                             << "application/json"
                             << "content"
                             << "**Website Down**\n" + text;
    QTest::newRow("mattermost") << "mattermost"
                                << "POST"
                                << "/hooks/mattermost"
                                << "Content-Type"
                                << "application/json"
                                << "text"
                                << "#### Website Down\n" + text;
    QTest::newRow("teams") << "teams"
                           << "POST"
                           << "/hooks/teams"
                           << "Content-Type"
                           << "application/json"
                           << "title"
                           << "Website Down";
    // The path ends in a slash because the test appends the notice id, which is not known until
    // the notice is made. "%21room%3Ahs" is "!room:hs" percent-encoded, and it must arrive still
    // encoded.
    QTest::newRow("matrix") << "matrix"
                            << "PUT"
                            << "/_matrix/client/v3/rooms/%21room%3Ahs/send/m.room.message/"
                            << "Authorization"
                            << "Bearer syt_x"
                            << "msgtype"
                            << "m.text";
}

void TestChannelsNet::kindsReachTheReceiver()
{
    QFETCH(QString, kind);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, headerName);
    QFETCH(QString, headerValue);
    QFETCH(QString, field);
    QFETCH(QString, value);
    Receiver receiver;
    QVERIFY(receiver.waitReady());
    Channel c;
    c.name = kind;
    if (kind == QLatin1String("ntfy")) {
        // Replaces the whole channel, including the name set above; the checks below do not depend
        // on the name.
        c = ntfyTo(receiver);
        c.token = QStringLiteral("tk_phone");
    } else if (kind == QLatin1String("gotify")) {
        c.kind = Channel::Kind::Gotify;
        c.server = receiver.url(QString());
        c.token = QStringLiteral("AppTok");
    } else {
        c.kind = Channel::Kind::Webhook;
        c.preset = kind;
        c.url = kind == QLatin1String("matrix")
            ? receiver.url("/_matrix/client/v3/rooms/%21room%3Ahs/send/m.room.message")
            : receiver.url("/hooks/" + kind);
        // Set for each webhook preset, but only the matrix row checks that it arrives, as a bearer
        // token.
        c.token = QStringLiteral("syt_x");
    }
    const ChannelNotice n = notice("Router");
    deliver(c, n);
    const QList<QJsonObject> got = receiver.requests();
    // Exactly one: a notice that was accepted must not be sent a second time.
    QCOMPARE(got.size(), 1);
    const QJsonObject r = got.first();
    QCOMPARE(r.value("method").toString(), method);
    const QString expectedPath = kind == QLatin1String("matrix") ? path + n.id : path;
    QCOMPARE(r.value("path").toString(), expectedPath);
    QCOMPARE(Receiver::header(r, headerName), headerValue);
    QCOMPARE(Receiver::header(r, "X-Velmora-Notice-Id"), n.id);
    // The record keeps the body as a string, so it is parsed a second time here. A body that is
    // not a JSON object gives an empty object, and the comparison below fails.
    const QJsonObject body = QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object();
    QCOMPARE(body.value(field).toString(), value);
}

void TestChannelsNet::appriseToJsonReceiver()
{
    // A missing program fails the test instead of skipping it, so a setup without apprise does not
    // pass unnoticed.
    if (QStandardPaths::findExecutable(QStringLiteral("apprise")).isEmpty())
        QFAIL("the apprise program is not installed (Debian package apprise)");
    Receiver receiver;
    QVERIFY(receiver.waitReady());
    Channel c;
    c.name = QStringLiteral("apprise");
    c.kind = Channel::Kind::Apprise;
    c.appriseUrls = { QStringLiteral("json://127.0.0.1:%1/apprise").arg(receiver.port()) };
    deliver(c, notice("Router"));
    const QList<QJsonObject> got = receiver.requests();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(got.first().value("path").toString(), QStringLiteral("/apprise"));
    const QJsonObject body = QJsonDocument::fromJson(got.first().value("body").toString().toUtf8()).object();
    QCOMPARE(body.value("title").toString(), QStringLiteral("Website Down"));
    QCOMPARE(body.value("message").toString(), notice("Router").text);
    QCOMPARE(body.value("type").toString(), QStringLiteral("failure"));
}

void TestChannelsNet::commandRecordsEnvironment()
{
    const QString script = m_dir.filePath("record.sh");
    const QString out = m_dir.filePath("env.txt");
    {
        // The block closes the file before the script is run: the text must have reached the disk,
        // and Linux can refuse to execute a file that is open for writing.
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script writes its VELMORA_ variables to the file named by its first argument, one
        // per line. This works for the checks below because none of the values contains a newline.
        f.write("#!/bin/sh\nenv | grep '^VELMORA_' | sort > \"$1\"\necho recorded\n");
    }
    // A file created by QFile is not executable, so the owner's execute bit has to be added before
    // the command can start.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Channel c;
    c.name = QStringLiteral("script");
    c.kind = Channel::Kind::Command;
    c.program = script;
    c.arguments = { out };
    // Holds a semicolon, a space, a variable and a non-ASCII letter, so both splitting or
    // expansion by a shell and a wrong text encoding would show in the recorded value.
    ChannelNotice n = notice("Büro; rm -rf $HOME");
    n.reason = QStringLiteral("host unreachable");
    deliver(c, n);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    // No shell took the name apart: it arrives whole.
    QVERIFY(lines.contains("VELMORA_SITE=Büro; rm -rf $HOME"));
    QVERIFY(lines.contains("VELMORA_ADDRESS=192.0.2.7"));
    QVERIFY(lines.contains("VELMORA_STATE=down"));
    QVERIFY(lines.contains("VELMORA_REASON=host unreachable"));
    QVERIFY(lines.contains("VELMORA_TITLE=Website Down"));
    QVERIFY(lines.contains("VELMORA_TEXT=" + n.text));
    QVERIFY(lines.contains("VELMORA_NOTICE_ID=" + n.id));
}

void TestChannelsNet::outageThenBackEveryNoticeOnceInOrder()
{
    // The receiver is down for three of the short schedule's "minutes" (its base is 100 ms), then back.
    Receiver receiver;
    QVERIFY(receiver.waitReady());
    // Set before the first submit(), so that no notice gets through before the outage begins.
    receiver.setMode(503);
    ChannelDispatcher d(m_dir.filePath("outage.db"));
    QString error;
    QVERIFY(d.open(&error));
    d.setSchedule(kShort);
    d.setChannels({ ntfyTo(receiver) });
    QStringList sent;
    for (int i = 0; i < 6; ++i) {
        ChannelNotice n = notice(QStringLiteral("site%1").arg(i));
        sent.append(n.id);
        d.submit(n);
    }
    QTest::qWait(3000);
    // Only the head was tried: the others wait behind it.
    const QStringList refused = receiver.ids(503);
    QVERIFY(refused.size() >= 3);
    // As a set, the repeated attempts collapse to one id, which must be that of the first notice
    // submitted.
    QCOMPARE(QSet<QString>(refused.begin(), refused.end()), QSet<QString> { sent.first() });
    receiver.setMode(200);
    QTRY_COMPARE_WITH_TIMEOUT(d.pending(), 0, 10000);
    // Comparing the whole lists checks three things at once: nothing is missing, nothing arrived
    // twice, and the order of submission was kept.
    QCOMPARE(receiver.ids(200), sent);
}

void TestChannelsNet::serverErrorIsRetried()
{
    Receiver receiver;
    QVERIFY(receiver.waitReady());
    receiver.setMode(500);
    ChannelDispatcher d(m_dir.filePath("500.db"));
    QString error;
    QVERIFY(d.open(&error));
    d.setSchedule(kShort);
    d.setChannels({ ntfyTo(receiver) });
    QSignalSpy failed(&d, &ChannelDispatcher::sendFailed);
    QSignalSpy failing(&d, &ChannelDispatcher::channelFailing);
    d.submit(notice("Shop"));
    QTRY_VERIFY(failed.size() >= ChannelDispatcher::kFailingAfter);
    QCOMPARE(failed.first().at(2).toString(), QStringLiteral("HTTP 500"));
    QCOMPARE(failed.first().at(3).toBool(), false);
    // At least kFailingAfter attempts have failed by now, yet the channel is reported as failing
    // once and not once per attempt.
    QCOMPARE(failing.size(), 1);
    QCOMPARE(failing.first().at(1).toString(), QStringLiteral("HTTP 500"));
    QCOMPARE(d.pending(), 1);
    // The error is also kept with the waiting notice in the outbox, found under the channel's
    // name, here the default of ntfyTo().
    QCOMPARE(d.outbox().head("phone").lastError, QStringLiteral("HTTP 500"));
}

void TestChannelsNet::slowReceiverHitsTheLimit()
{
    Receiver receiver;
    QVERIFY(receiver.waitReady());
    receiver.setMode(200, 5);
    ChannelDispatcher d(m_dir.filePath("slow.db"));
    QString error;
    QVERIFY(d.open(&error));
    // A wait of a minute keeps a second attempt out of the 4 s window below, so the count of
    // failures stays at 1.
    d.setSchedule({ 60000, 60000, 24LL * 3600 * 1000 });
    d.sender()->setLimitMs(1000);
    d.setChannels({ ntfyTo(receiver) });
    QSignalSpy failed(&d, &ChannelDispatcher::sendFailed);
    QElapsedTimer took;
    took.start();
    d.submit(notice("Slow"));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 4000);
    // The limit is 1000 ms; the bound of 3000 ms leaves room for a busy machine.
    QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(failed.first().at(2).toString(), QStringLiteral("no answer within 1 s"));
    QCOMPARE(d.pending(), 1);
}

void TestChannelsNet::hugeAnswerIsCut()
{
    Receiver receiver;
    QVERIFY(receiver.waitReady());
    // 200 × 1024 × 1024 = 209,715,200 bytes.
    receiver.setMode(200, 0, 200LL * 1024 * 1024);
    // The sender keeps the first kMaxAnswer bytes and ends the transfer there; the far end took the notice.
    ChannelSender sender;
    // Stays empty until the callback has run, so "no answer yet" differs from any result.
    std::optional<ChannelSender::Result> result;
    sender.send(ChannelRequest::build(ntfyTo(receiver), notice("Big")),
        [&result](const ChannelSender::Result &r) { result = r; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
    QVERIFY(result->accepted);
    QVERIFY(result->cut);
    QCOMPARE(result->answer.size(), ChannelSender::kMaxAnswer);

    // The same through a dispatcher: a cut answer must count as delivered. Otherwise the notice
    // would stay in the outbox and be sent again, although the receiver already has it.
    ChannelDispatcher d(m_dir.filePath("huge.db"));
    QString error;
    QVERIFY(d.open(&error));
    d.setChannels({ ntfyTo(receiver) });
    d.submit(notice("Big"));
    QTRY_COMPARE_WITH_TIMEOUT(d.pending(), 0, 5000);
    QCOMPARE(d.outbox().recent(1).first().state, Outbox::State::Sent);
}

void TestChannelsNet::killedWithNoticesPending()
{
    Receiver receiver;
    QVERIFY(receiver.waitReady());
    // Refusing everything keeps all four notices in the outbox until the process is killed.
    receiver.setMode(503);
    const QString outbox = m_dir.filePath("killed.db");
    const QString self = QCoreApplication::applicationFilePath();
    QProcess first;
    // The test program starts itself; main() sees the option and runs runOutboxChild() in place of
    // the tests.
    first.start(self, { "--outbox-child", outbox, receiver.url(QString()), "4" });
    QVERIFY(first.waitForReadyRead(10000));
    QCOMPARE(first.readLine().trimmed(), QByteArray("queued"));
    // Waits for a refused attempt, so the kill hits a process that has already begun sending.
    QTRY_VERIFY(!receiver.ids(503).isEmpty());
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(5000));
    // SIGKILL leaves the child no chance to save anything on the way out: what the second run
    // sends must already have been in the outbox file.
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    QVERIFY(receiver.ids(200).isEmpty());

    receiver.setMode(200);
    QProcess second;
    // A count of 0 queues nothing new, so the ids received below can come only from the file of
    // the killed process.
    second.start(self, { "--outbox-child", outbox, receiver.url(QString()), "0" });
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(receiver.ids(200), QStringList({ "notice-1", "notice-2", "notice-3", "notice-4" }));
}

void TestChannelsNet::heartbeatRequests()
{
    Receiver receiver;
    QVERIFY(receiver.waitReady());
    Heartbeat::Urls urls;
    urls.url = receiver.url("/ping/abc");
    urls.failUrl = receiver.url("/ping/abc/fail");
    urls.stopUrl = receiver.url("/ping/abc/stop");
    Heartbeat beat(urls);
    QSignalSpy requested(&beat, &Heartbeat::requested);
    beat.passFinished(false);
    // Each request is awaited before the next is made, which fixes the order in which the paths
    // are compared below.
    QTRY_COMPARE(requested.size(), 1);
    // The second argument of the signal is the error text, empty when the request succeeded.
    QCOMPARE(requested.first().at(1).toString(), QString());
    beat.passFinished(true);
    QTRY_COMPARE(requested.size(), 2);
    beat.stopped();
    // Blocks for at most 5000 ms until the stop request is through, as a program that is ending
    // needs. The count is therefore compared directly afterwards, without waiting in the event
    // loop.
    beat.drain(5000);
    QCOMPARE(requested.size(), 3);
    QStringList paths;
    for (const QJsonObject &r : receiver.requests()) {
        QCOMPARE(r.value("method").toString(), QStringLiteral("GET"));
        paths.append(r.value("path").toString());
    }
    QCOMPARE(paths, QStringList({ "/ping/abc", "/ping/abc/fail", "/ping/abc/stop" }));
    for (const QVariantList &args : requested)
        QCOMPARE(args.at(1).toString(), QString());

    // No fail URL: a pass that found a site down requests the plain one.
    Heartbeat plain({ receiver.url("/plain"), QString(), QString() });
    QSignalSpy plainRequested(&plain, &Heartbeat::requested);
    plain.passFinished(true);
    plain.stopped();
    QTRY_COMPARE(plainRequested.size(), 1);
    QCOMPARE(receiver.requests().last().value("path").toString(), QStringLiteral("/plain"));
}

void TestChannelsNet::secretsStayOutOfFiles()
{
    Receiver receiver;
    QVERIFY(receiver.waitReady());
    // Separate folders for settings and outbox, so the search at the end covers just the files
    // written by this test.
    QTemporaryDir config, data;
    const QString settings = config.filePath("settings.ini");
    Channel hook;
    hook.name = QStringLiteral("chat");
    hook.kind = Channel::Kind::Webhook;
    hook.preset = QStringLiteral("slack");
    hook.url = receiver.url("/hooks/T0/B0/url-secret-4711");
    hook.headers = { { QStringLiteral("X-Key"), QStringLiteral("header-secret-4712"), true } };
    Channel push = ntfyTo(receiver);
    push.token = QStringLiteral("tk_token-secret-4713");
    // store() returns an error text, empty on success. Both secrets must be stored before the
    // settings are read back, because fill() has to find them again.
    QCOMPARE(ChannelSecrets::store(hook), QString());
    QCOMPARE(ChannelSecrets::store(push), QString());
    ChannelSettings::write(settings, { hook, push });

    QList<Channel> channels = ChannelSettings::read(settings);
    QCOMPARE(channels.size(), 2);
    // The whole webhook URL counts as a secret, since its path is what grants access. read()
    // leaves it empty until fill() puts it back.
    QVERIFY(channels[0].url.isEmpty());
    // By reference: fill() completes the channels in the list itself, which is later given to the
    // dispatcher.
    for (Channel &c : channels)
        QCOMPARE(ChannelSecrets::fill(c), QString());
    QCOMPARE(channels[0].url, hook.url);
    QCOMPARE(channels[0].headers[0].value, QStringLiteral("header-secret-4712"));
    QCOMPARE(channels[1].token, push.token);

    ChannelDispatcher d(data.filePath("outbox.db"));
    QString error;
    QVERIFY(d.open(&error));
    d.setChannels(channels);
    QCOMPARE(d.submit(notice("Router")), 2);
    QTRY_COMPARE(d.pending(), 0);
    QCOMPARE(receiver.requests().size(), 2);
    // The two channels send side by side: the hook's request is the one to its path.
    QString key;
    for (const QJsonObject &r : receiver.requests())
        if (r.value("path").toString().startsWith(QLatin1String("/hooks/")))
            key = Receiver::header(r, "X-Key");
    QCOMPARE(key, QStringLiteral("header-secret-4712"));

    // The dispatcher is still open here, so files it keeps beside the database while running are
    // searched as well; QDir::Hidden adds those whose names start with a dot.
    for (const QString &folder : { config.path(), data.path() }) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            // Only the distinctive tail of each value is searched for, for example
            // "token-secret-4713" without its "tk_" prefix, so a value stored in part is found
            // too.
            for (const char *secret : { "url-secret-4711", "header-secret-4712", "token-secret-4713" })
                QVERIFY2(!bytes.contains(secret), qPrintable(f.fileName() + ": " + secret));
        }
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Five arguments: the program, the option, the outbox file, the server and the count. This is
    // decided before qExec(), which would reject the option as unknown. The application object
    // above comes first because both ways need its event loop.
    if (argc == 5 && qstrcmp(argv[1], "--outbox-child") == 0)
        return runOutboxChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    TestChannelsNet test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestChannelsNet.moc"
