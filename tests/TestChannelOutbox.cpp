// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/ChannelDispatcher.h"
#include "channels/Outbox.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

/// A command channel whose program fails while the file named by $CHANNEL_DOWN exists and otherwise appends the
/// notice's text to the file named by $CHANNEL_LOG: a far end that can be taken down and brought back.
Channel scriptChannel(const QString &name, const QString &down, const QString &log)
{
    Channel c;
    c.name = name;
    c.kind = Channel::Kind::Command;
    c.notices = { QStringLiteral("down"), QStringLiteral("up") };
    c.program = QStringLiteral("/bin/sh");
    // arg() puts both paths in at one pass and leaves %s alone, as it replaces numbered markers
    // only. The paths stand in single quotes and so must not contain one. The text arrives through
    // the environment, so the shell does not parse it as code.
    c.arguments = { QStringLiteral("-c"),
        QStringLiteral("if [ -e '%1' ]; then echo refused; exit 3; fi; printf '%s\\n' \"$VELMORA_TEXT\" >> '%2'")
            .arg(down, log) };
    return c;
}

ChannelNotice notice(const QString &text, const QString &kind = QStringLiteral("down"))
{
    ChannelNotice n;
    n.kind = kind;
    n.title = QStringLiteral("Website Down");
    n.text = text;
    n.site = text;
    return n;
}

// A missing file reads as no lines, so callers can poll before the script's first append has
// created it.
QStringList linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// QVERIFY here returns from this helper alone: the failure is recorded, but the calling test goes
// on.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// First wait, longest wait and give-up span in ms: retries come after 20, 40, 80 and then 160 ms,
// while the span of a day is too long to end in a test.
const ChannelDispatcher::Schedule kShort { 20, 160, 24LL * 3600 * 1000 };

} // namespace

/// The outbox and its dispatcher: nothing lost, nothing doubled, each channel in order, waits that grow.
class TestChannelOutbox : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void retryDelays_data();
    void retryDelays();
    void deliveredInOrderAfterAnOutage();
    void pendingNoticesSurviveARestart();
    void oneChannelDownDoesNotHoldAnother();
    void givenUpAfterTheSpan();
    void failingChannelReportedOnce();
    void programOutputKeptAndBounded();
    void noChannelWantsIt();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }
};

void TestChannelOutbox::init()
{
    // QtTest calls this before each test function and data row; replacing the pointer deletes the
    // previous directory, so no outbox or log carries over.
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestChannelOutbox::retryDelays_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<qint64>("delayMs");
    QTest::newRow("first retry after 1 min") << 1 << qint64(60000);
    QTest::newRow("then 2 min") << 2 << qint64(120000);
    QTest::newRow("then 4 min") << 3 << qint64(240000);
    QTest::newRow("16 min") << 5 << qint64(960000);
    // The wait doubles from 60000 ms: the sixth would be 60000 * 32 = 1920000, above the cap of
    // 1800000.
    QTest::newRow("capped at 30 min") << 6 << qint64(1800000);
    QTest::newRow("stays at 30 min") << 40 << qint64(1800000);
}

void TestChannelOutbox::retryDelays()
{
    QFETCH(int, attempts);
    QFETCH(qint64, delayMs);
    QCOMPARE(ChannelDispatcher::retryDelay(attempts, ChannelDispatcher::Schedule()), delayMs);
}

void TestChannelOutbox::deliveredInOrderAfterAnOutage()
{
    const QString down = path("down"), log = path("log");
    touch(down);
    ChannelDispatcher d(path("outbox.db"));
    QString error;
    QVERIFY2(d.open(&error), qPrintable(error));
    d.setSchedule(kShort);
    d.setChannels({ scriptChannel("script", down, log) });
    QSignalSpy failed(&d, &ChannelDispatcher::sendFailed);
    // submit() returns the number of channels that took the notice and does not wait for a send.
    // Results come in while QTRY runs the event loop, so all five are still pending below.
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(d.submit(notice(QStringLiteral("n%1").arg(i))), 1);
    QCOMPARE(d.pending(), 5);
    // The head is tried again and again; the ones behind it wait their turn.
    QTRY_VERIFY(failed.size() >= 3);
    const Outbox::Entry head = d.outbox().head("script");
    QCOMPARE(head.notice.text, QStringLiteral("n1"));
    QVERIFY(head.attempts >= 3);
    QCOMPARE(head.lastError, QStringLiteral("the program ended with status 3"));
    QCOMPARE(head.answer.trimmed(), QStringLiteral("refused"));
    QVERIFY(linesOf(log).isEmpty());
    // No call wakes the dispatcher: the next retry, at most 160 ms away, finds the file gone, and
    // the queue then drains in order.
    QFile::remove(down);
    QTRY_COMPARE(d.pending(), 0);
    QCOMPARE(linesOf(log), QStringList({ "n1", "n2", "n3", "n4", "n5" }));
}

void TestChannelOutbox::pendingNoticesSurviveARestart()
{
    const QString down = path("down"), log = path("log");
    touch(down);
    {
        // Leaving the scope destroys the first dispatcher, so the second has just the database
        // file to go on.
        ChannelDispatcher d(path("outbox.db"));
        QString error;
        QVERIFY(d.open(&error));
        d.setSchedule(kShort);
        d.setChannels({ scriptChannel("script", down, log) });
        QSignalSpy failed(&d, &ChannelDispatcher::sendFailed);
        for (int i = 1; i <= 3; ++i)
            d.submit(notice(QStringLiteral("n%1").arg(i)));
        QTRY_VERIFY(!failed.isEmpty());
    }
    QFile::remove(down);
    ChannelDispatcher again(path("outbox.db"));
    QString error;
    QVERIFY(again.open(&error));
    // Counted before any channel is set, so the three come from the file and not from a new
    // submit.
    QCOMPARE(again.pending(), 3);
    again.setSchedule(kShort);
    again.setChannels({ scriptChannel("script", down, log) });
    QTRY_COMPARE(again.pending(), 0);
    QCOMPARE(linesOf(log), QStringList({ "n1", "n2", "n3" }));
    // Kept as records for the log, sent once each.
    const QList<Outbox::Entry> recent = again.outbox().recent(10);
    QCOMPARE(recent.size(), 3);
    for (const Outbox::Entry &e : recent)
        QCOMPARE(e.state, Outbox::State::Sent);
}

void TestChannelOutbox::oneChannelDownDoesNotHoldAnother()
{
    const QString down = path("down");
    touch(down);
    ChannelDispatcher d(path("outbox.db"));
    QString error;
    QVERIFY(d.open(&error));
    d.setSchedule(kShort);
    // Each channel watches its own file; "never" is not created, so the second channel succeeds
    // from the start.
    d.setChannels({ scriptChannel("broken", down, path("log1")), scriptChannel("fine", path("never"), path("log2")) });
    QCOMPARE(d.submit(notice("a")), 2);
    QCOMPARE(d.submit(notice("b")), 2);
    QTRY_COMPARE(linesOf(path("log2")), QStringList({ "a", "b" }));
    // Polled, as the script writes its line before the dispatcher learns that it ended. The two
    // left over belong to "broken".
    QTRY_COMPARE(d.pending(), 2);
    QVERIFY(d.failures().value("broken") >= 1);
    QCOMPARE(d.failures().value("fine"), 0u);
}

void TestChannelOutbox::givenUpAfterTheSpan()
{
    const QString down = path("down");
    touch(down);
    // This clock stands still until moved by hand. The dispatcher's lambda captures it by
    // reference, so it must be declared first.
    qint64 clock = 1'000'000'000'000;
    ChannelDispatcher d(path("outbox.db"), [&clock] { return clock; });
    QString error;
    QVERIFY(d.open(&error));
    d.setSchedule({ 20, 160, 10'000 });
    d.setChannels({ scriptChannel("script", down, path("log")) });
    QSignalSpy failed(&d, &ChannelDispatcher::sendFailed);
    d.submit(notice("old"));
    QTRY_COMPARE(failed.size(), 1);
    // The fourth signal argument tells whether the notice was given up: at age 0 it is not, at
    // 20000 ms it is past the 10000 ms span.
    QCOMPARE(failed.at(0).at(3).toBool(), false);
    // The span passes while it keeps failing: the next failure is its last.
    clock += 20'000;
    d.retryNow();
    QTRY_COMPARE(failed.size(), 2);
    QCOMPARE(failed.at(1).at(3).toBool(), true);
    QCOMPARE(d.pending(), 0);
    QCOMPARE(d.outbox().recent(1).first().state, Outbox::State::GivenUp);
}

void TestChannelOutbox::failingChannelReportedOnce()
{
    const QString down = path("down");
    touch(down);
    ChannelDispatcher d(path("outbox.db"));
    QString error;
    QVERIFY(d.open(&error));
    d.setSchedule({ 5, 10, 24LL * 3600 * 1000 });
    d.setChannels({ scriptChannel("pager", down, path("log")) });
    QSignalSpy failing(&d, &ChannelDispatcher::channelFailing);
    QSignalSpy failed(&d, &ChannelDispatcher::sendFailed);
    d.submit(notice("x"));
    d.submit(notice("y"));
    // Three times the threshold, so a report at every further kFailingAfter failures would show up
    // as more than one.
    QTRY_VERIFY(failed.size() >= 3 * ChannelDispatcher::kFailingAfter);
    QCOMPARE(failing.size(), 1);
    QCOMPARE(failing.at(0).at(0).toString(), QStringLiteral("pager"));
    QCOMPARE(failing.at(0).at(1).toString(), QStringLiteral("the program ended with status 3"));
    // Back, then down again: a new run of failures is told again.
    QFile::remove(down);
    // A delivery ends the run of failures, so the channel must be seen to work before it is taken
    // down again.
    QTRY_COMPARE(d.pending(), 0);
    touch(down);
    d.submit(notice("z"));
    QTRY_COMPARE(failing.size(), 2);
}

void TestChannelOutbox::programOutputKeptAndBounded()
{
    ChannelDispatcher d(path("outbox.db"));
    QString error;
    QVERIFY(d.open(&error));
    Channel c;
    c.name = QStringLiteral("chatty");
    c.kind = Channel::Kind::Command;
    c.program = QStringLiteral("/bin/sh");
    // Writes 200000 letters without a break, then a newline. The notice counts as sent however
    // much was printed, while the kept answer must be non-empty and within kMaxAnswer.
    c.arguments = { QStringLiteral("-c"), QStringLiteral("head -c 200000 /dev/zero | tr '\\0' y; echo") };
    d.setChannels({ c });
    d.submit(notice("big"));
    QTRY_COMPARE(d.pending(), 0);
    const Outbox::Entry e = d.outbox().recent(1).first();
    QCOMPARE(e.state, Outbox::State::Sent);
    QVERIFY(!e.answer.isEmpty());
    QVERIFY(e.answer.size() <= ChannelSender::kMaxAnswer);
}

void TestChannelOutbox::noChannelWantsIt()
{
    ChannelDispatcher d(path("outbox.db"));
    QString error;
    QVERIFY(d.open(&error));
    d.setChannels({ scriptChannel("script", path("down"), path("log")) });
    // The channel chose "down" and "up", so this kind does not match: nothing is queued and the
    // count is 0.
    QCOMPARE(d.submit(notice("cert", QStringLiteral("certificate"))), 0);
    QCOMPARE(d.pending(), 0);
}

QTEST_GUILESS_MAIN(TestChannelOutbox)
#include "TestChannelOutbox.moc"
