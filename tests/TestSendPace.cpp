// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/SendPace.h"

#include <QtTest>

namespace {

constexpr qint64 kUs = 1000;
constexpr qint64 kMs = 1000000;

} // namespace

/// The spacing of sends over a clock of the test's own: the times of the sends are given, nothing waits.
class TestSendPace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void waitAfterSends_data();
    void waitAfterSends();
    void spacingChangesTheNextWait();
};

void TestSendPace::waitAfterSends_data()
{
    QTest::addColumn<qint64>("spacingNs");
    QTest::addColumn<QList<qint64>>("sends");
    QTest::addColumn<qint64>("askedAtNs");
    QTest::addColumn<qint64>("waitNs");

    QTest::newRow("the first send goes at once") << kMs << QList<qint64> {} << qint64(0) << qint64(0);
    // The wait runs from the send, not from when the engine looks: a wake that looks 0.3 ms after a send waits
    // only the 0.7 ms that are left, to the nanosecond.
    QTest::newRow("the rest of the spacing since the send")
        << kMs << QList<qint64> { 10 * kMs } << 10 * kMs + 300 * kUs << 700 * kUs;
    QTest::newRow("a nanosecond short of the spacing")
        << kMs << QList<qint64> { 10 * kMs } << 11 * kMs - 1 << qint64(1);
    QTest::newRow("the spacing passed exactly") << kMs << QList<qint64> { 10 * kMs } << 11 * kMs << qint64(0);
    QTest::newRow("long after the send") << kMs << QList<qint64> { 10 * kMs } << 500 * kMs << qint64(0);
    // A send that went out late does not let the next one follow it sooner: every gap is at least the spacing.
    QTest::newRow("no catching up after a late send")
        << kMs << QList<qint64> { 10 * kMs, 11 * kMs + 400 * kUs } << 12 * kMs << 400 * kUs;
    QTest::newRow("a spacing of 100 ms") << 100 * kMs << QList<qint64> { 0, 100 * kMs } << 150 * kMs + 1
                                         << 50 * kMs - 1;
    // Below a millisecond the rate holds on average: each send is due a spacing after the one before was due.
    QTest::newRow("100 us: the next one due a spacing later")
        << 100 * kUs << QList<qint64> { 0 } << 30 * kUs << 70 * kUs;
    QTest::newRow("100 us: a send kept late by 20 us leaves 80 us")
        << 100 * kUs << QList<qint64> { 0, 120 * kUs } << 140 * kUs << 60 * kUs;
    // After a pause a millisecond's worth of sends (10 at 100 us) may go together, and no more.
    QTest::newRow("100 us: a millisecond's worth goes together")
        << 100 * kUs
        << QList<qint64> { 0, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs }
        << 5 * kMs << qint64(0);
    QTest::newRow("100 us: the eleventh of them waits")
        << 100 * kUs
        << QList<qint64> { 0, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs, 5 * kMs,
               5 * kMs }
        << 5 * kMs << 100 * kUs;
    QTest::newRow("no spacing") << qint64(0) << QList<qint64> { 7 * kMs, 7 * kMs } << 7 * kMs << qint64(0);
}

void TestSendPace::waitAfterSends()
{
    QFETCH(qint64, spacingNs);
    QFETCH(QList<qint64>, sends);
    QFETCH(qint64, askedAtNs);
    QFETCH(qint64, waitNs);
    SendPace pace(spacingNs);
    for (const qint64 at : std::as_const(sends)) {
        QCOMPARE(pace.waitNs(at), qint64(0));
        pace.sent(at);
    }
    QCOMPARE(pace.waitNs(askedAtNs), waitNs);
}

void TestSendPace::spacingChangesTheNextWait()
{
    // A pass at another rate: the new spacing counts from the last send of the one before.
    SendPace pace(kMs);
    pace.sent(20 * kMs);
    pace.setSpacingNs(5 * kMs);
    QCOMPARE(pace.waitNs(21 * kMs), 4 * kMs);
    pace.setSpacingNs(-1);
    QCOMPARE(pace.spacingNs(), qint64(0));
    QCOMPARE(pace.waitNs(20 * kMs), qint64(0));
}

QTEST_GUILESS_MAIN(TestSendPace)
#include "TestSendPace.moc"
