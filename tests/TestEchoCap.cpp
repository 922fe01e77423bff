// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/EchoCap.h"

#include <QtTest>

namespace {

constexpr qint64 kMs = 1000000;
constexpr qint64 kLimitNs = 2600 * kMs;

} // namespace

/// The cap on echoes in flight over a clock of the test's own: times are given, nothing waits.
class TestEchoCap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void capHoldsInsideTheReplyWindow();
    void overdueEchoFreesItsPlaceOnce();
    void replyWindowFollowsTheSlowestAnswer_data();
    void replyWindowFollowsTheSlowestAnswer();
    void slowAnswerKeepsLaterEchoesCounted();
    void newPassStartsFromTheShortestWindow();
};

void TestEchoCap::capHoldsInsideTheReplyWindow()
{
    EchoCap cap(3, kLimitNs);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(cap.hasRoom(i * kMs));
        cap.sent(quint64(i + 1), i * kMs);
    }
    // Nothing answered yet: the shortest window. The first echo is inside it until 100 ms after its send.
    QCOMPARE(cap.replyWindowNs(), EchoCap::kMinReplyWindowNs);
    QVERIFY(!cap.hasRoom(50 * kMs));
    QVERIFY(!cap.hasRoom(100 * kMs - 1));
    QCOMPARE(cap.nextOverdueNs(), 100 * kMs);
    QCOMPARE(cap.counted(), 3);
    // An echo that ends frees its place at once.
    cap.ended(2);
    QVERIFY(cap.hasRoom(60 * kMs));
    cap.sent(4, 60 * kMs);
    QVERIFY(!cap.hasRoom(61 * kMs));
    // The ended one is skipped: the next to become overdue after the first is the third.
    QVERIFY(cap.hasRoom(100 * kMs));
    QCOMPARE(cap.counted(), 2);
    QCOMPARE(cap.nextOverdueNs(), 102 * kMs);
}

void TestEchoCap::overdueEchoFreesItsPlaceOnce()
{
    EchoCap cap(2, kLimitNs);
    cap.sent(1, 0);
    cap.sent(2, 1 * kMs);
    QVERIFY(cap.hasRoom(100 * kMs));
    cap.sent(3, 100 * kMs);
    QVERIFY(!cap.hasRoom(100 * kMs));
    // The overdue echo still waits for its reply elsewhere; when it finally ends (a late reply, or its limit), it
    // must not free a second place that the echoes counted now hold.
    cap.ended(1);
    QVERIFY(!cap.hasRoom(100 * kMs));
    QCOMPARE(cap.counted(), 2);
    // Its late reply within the limit is an answer, and widens the window for the rest.
    cap.answered(2500 * kMs);
    QCOMPARE(cap.replyWindowNs(), kLimitNs);
    QVERIFY(!cap.hasRoom(2600 * kMs));
    QVERIFY(cap.hasRoom(2601 * kMs));
}

void TestEchoCap::replyWindowFollowsTheSlowestAnswer_data()
{
    QTest::addColumn<QList<int>>("roundTripsMs");
    QTest::addColumn<int>("windowMs");
    QTest::newRow("none answered") << QList<int> {} << 100;
    QTest::newRow("fast answers keep the shortest window") << QList<int> { 1, 10, 25 } << 100;
    QTest::newRow("four times the slowest") << QList<int> { 5, 300, 40 } << 1200;
    QTest::newRow("never beyond the time limit") << QList<int> { 700 } << 2600;
    QTest::newRow("a reply after the limit is no answer") << QList<int> { 2700, 30 } << 120;
}

void TestEchoCap::replyWindowFollowsTheSlowestAnswer()
{
    QFETCH(QList<int>, roundTripsMs);
    QFETCH(int, windowMs);
    EchoCap cap(64, kLimitNs);
    for (const int ms : roundTripsMs)
        cap.answered(ms * kMs);
    QCOMPARE(cap.replyWindowNs(), windowMs * kMs);
}

void TestEchoCap::slowAnswerKeepsLaterEchoesCounted()
{
    EchoCap cap(1, kLimitNs);
    cap.sent(1, 0);
    // A slow host answered meanwhile: the echo out now may still be answered as late as that.
    cap.answered(250 * kMs);
    QVERIFY(!cap.hasRoom(150 * kMs));
    QVERIFY(!cap.hasRoom(999 * kMs));
    QCOMPARE(cap.nextOverdueNs(), 1000 * kMs);
    QVERIFY(cap.hasRoom(1000 * kMs));
    QCOMPARE(cap.nextOverdueNs(), -1);
}

void TestEchoCap::newPassStartsFromTheShortestWindow()
{
    EchoCap cap(1, kLimitNs);
    cap.answered(500 * kMs);
    cap.sent(1, 0);
    cap.reset();
    QCOMPARE(cap.replyWindowNs(), EchoCap::kMinReplyWindowNs);
    QCOMPARE(cap.counted(), 0);
    QVERIFY(cap.hasRoom(0));
}

QTEST_GUILESS_MAIN(TestEchoCap)
#include "TestEchoCap.moc"
