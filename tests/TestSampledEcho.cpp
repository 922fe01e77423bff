// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeClock.h"
#include "FakeEcho.h"
#include "monitor/CheckReporter.h"
#include "net/TPing.h"

#include <QSignalSpy>
#include <QTest>

/// Several echoes per check through the ping component, on scripted echoes and the fake clock: when they go out,
/// what their outcome is, and the status text it gives.
class TestSampledEcho : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outcomeOfTheSamples_data();
    void outcomeOfTheSamples();
    void sendsAtTheSpacingAndWaitsForTheSlowest();
    void aFailedSendEndsOnlyItsOwnSample();
    void abandonStopsTheSamplesStillToGo();
};

namespace {

const QString kTarget = QStringLiteral("192.0.2.7");

/// A round trip of \a us microseconds (-1: no reply), as a route that measures microseconds reports it.
FakeAnswer answerIn(qint64 us)
{
    FakeAnswer answer;
    answer.replyAfterMs = us < 0 ? -1 : int(us / 1000);
    answer.roundTripMs = us < 0 ? 0 : quint32(us / 1000);
    answer.roundTripUs = us;
    return answer;
}

struct Run
{
    FakeClock clock;
    FakeNetwork network;
    TPing ping { FakeEcho::factory(&network), nullptr };
    QSignalSpy replies { &ping, &TPing::echoReply };
    QSignalSpy requests { &ping, &TPing::echoRequest };

    Run(int samples, int spacingMs, const QList<qint64> &roundTripsUs)
    {
        for (const qint64 us : roundTripsUs)
            network.sequences[kTarget].append(answerIn(us));
        ping.setSamples(samples, spacingMs);
        ping.setAddress(kTarget);
    }
};

} // namespace

void TestSampledEcho::outcomeOfTheSamples_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<QList<qint64>>("answers"); // microseconds; -1 for an echo that gets no reply
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("received");
    QTest::addColumn<qint64>("medianUs");
    QTest::addColumn<qint64>("maxUs");
    QTest::addColumn<QString>("text"); // the status text of a reply; empty for a failed check

    using L = QList<qint64>;
    QTest::newRow("one echo, as ever") << 1 << L { 12345 } << 1 << 1 << qint64(12345) << qint64(12345)
                                       << "Received ping in 12 msecs";
    QTest::newRow("one echo lost") << 1 << L { -1 } << 0 << 0 << qint64(-1) << qint64(-1) << "";
    QTest::newRow("five, none lost: no loss in the text")
        << 5 << L { 10000, 14000, 12000, 11000, 13000 } << 1 << 5 << qint64(12000) << qint64(14000)
        << "Received ping in 12 msecs";
    QTest::newRow("five, two lost: the median of the three")
        << 5 << L { 10400, -1, 30900, -1, 20700 } << 1 << 3 << qint64(20700) << qint64(30900)
        << "Received ping in 20 msecs, 40% loss";
    QTest::newRow("even count: the middle two") << 4 << L { 40000, 10000, 30000, 20000 } << 1 << 4 << qint64(25000)
                                                << qint64(40000) << "Received ping in 25 msecs";
    QTest::newRow("one of three answered") << 3 << L { -1, -1, 2599000 } << 1 << 1 << qint64(2599000) << qint64(2599000)
                                           << "Received ping in 2599 msecs, 67% loss";
    QTest::newRow("all lost: down") << 3 << L { -1, -1, -1 } << 0 << 0 << qint64(-1) << qint64(-1) << "";
}

void TestSampledEcho::outcomeOfTheSamples()
{
    QFETCH(int, samples);
    QFETCH(QList<qint64>, answers);
    QFETCH(int, status);
    QFETCH(int, received);
    QFETCH(qint64, medianUs);
    QFETCH(qint64, maxUs);
    QFETCH(QString, text);

    Run run(samples, 100, answers);
    run.ping.Ping();
    QVERIFY(run.clock.runUntil([&] { return run.replies.count() > 0; }));
    run.clock.advance(5000);

    QCOMPARE(run.replies.count(), 1);
    QCOMPARE(run.requests.count(), 1);
    QCOMPARE(run.network.sent, samples);
    QCOMPARE(run.replies.at(0).at(0).toInt(), status);
    const RoundTripStats &stats = run.ping.roundTrips();
    QCOMPARE(stats.sent, samples);
    QCOMPARE(stats.received, received);
    QCOMPARE(stats.medianUs, medianUs);
    QCOMPARE(stats.maxUs, maxUs);
    QCOMPARE(run.ping.failureReason(), status ? FailureReason::None : FailureReason::NoReply);
    if (status)
        QCOMPARE(CheckReporter::receivedText(run.ping.replyRoundTripTime(), stats), text);
}

void TestSampledEcho::sendsAtTheSpacingAndWaitsForTheSlowest()
{
    // The first echo's reply comes last: the check reports once, after it, with all three.
    Run run(3, 250, { 2000000, 10000, 10000 });
    run.ping.Ping();
    QVERIFY(run.ping.echoPending());
    run.clock.advance(1999);
    QCOMPARE(run.replies.count(), 0);
    QVERIFY(run.ping.echoPending());
    QCOMPARE(run.network.sentAtNs.size(), 3);
    const qint64 first = run.network.sentAtNs.first();
    QCOMPARE(run.network.sentAtNs, QList<qint64>({ first, first + 250000000, first + 500000000 }));
    run.clock.advance(2);
    QCOMPARE(run.replies.count(), 1);
    QVERIFY(!run.ping.echoPending());
    QCOMPARE(run.ping.roundTrips().received, 3);
    QCOMPARE(run.ping.replyRoundTripTime(), quint32(10));
}

void TestSampledEcho::aFailedSendEndsOnlyItsOwnSample()
{
    // The first echo's route cannot go out at all (IPv6 on a route without it); the others still count.
    FakeClock clock;
    FakeNetwork network;
    TPing ping(FakeEcho::factory(&network), nullptr);
    QSignalSpy replies(&ping, &TPing::echoReply);
    ping.setSamples(3, 100);
    ping.setAddress(QStringLiteral("2001:db8::7"));
    ping.Ping();
    QVERIFY(clock.runUntil([&] { return replies.count() > 0; }));
    QCOMPARE(replies.at(0).at(0).toInt(), 0);
    QCOMPARE(ping.roundTrips().sent, 3);
    QCOMPARE(ping.roundTrips().received, 0);
    // An error says more than silence: it is the check's reason.
    QCOMPARE(ping.failureReason(), FailureReason::Other);
    QCOMPARE(ping.failureDetail(), QStringLiteral("this echo route has no IPv6"));
}

void TestSampledEcho::abandonStopsTheSamplesStillToGo()
{
    Run run(5, 100, { 1000 });
    run.ping.Ping();
    run.clock.advance(150);
    QCOMPARE(run.network.sent, 2);
    run.ping.abandon();
    QVERIFY(!run.ping.echoPending());
    run.clock.advance(5000);
    QCOMPARE(run.network.sent, 2);
    QCOMPARE(run.replies.count(), 0);

    // A new check starts afresh with all its samples.
    run.ping.Ping();
    QVERIFY(run.clock.runUntil([&] { return run.replies.count() > 0; }));
    QCOMPARE(run.network.sent, 7);
    QCOMPARE(run.ping.roundTrips().sent, 5);
}

QTEST_GUILESS_MAIN(TestSampledEcho)
#include "TestSampledEcho.moc"
