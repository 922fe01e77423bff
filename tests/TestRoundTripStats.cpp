// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RoundTripStats.h"

#include <QtTest>

/// The figures of a check's echoes, as ping and fping would print them for the same replies.
class TestRoundTripStats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void figures_data();
    void figures();
};

// Without a reply the five times are -1, which keeps them apart from a real 0, such as the
// deviation of a single echo.
void TestRoundTripStats::figures_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<QList<qint64>>("replies");
    QTest::addColumn<int>("lossPercent");
    QTest::addColumn<QList<qint64>>("minMedianMeanMaxMdev");
    using L = QList<qint64>;
    QTest::newRow("nothing sent") << 0 << L {} << 0 << L { -1, -1, -1, -1, -1 };
    QTest::newRow("all lost") << 5 << L {} << 100 << L { -1, -1, -1, -1, -1 };
    QTest::newRow("one echo") << 1 << L { 20500 } << 0 << L { 20500, 20500, 20500, 20500, 0 };
    // The deviation divides by the number of replies: the squares sum to 200000000, a third of
    // that is 66666667, and its root rounds to 8165.
    QTest::newRow("odd count, unsorted") << 3 << L { 30000, 10000, 20000 } << 0
                                         << L { 10000, 20000, 20000, 30000, 8165 };
    QTest::newRow("even count: the middle two") << 4 << L { 40, 10, 30, 20 } << 0 << L { 10, 25, 25, 40, 11 };
    QTest::newRow("a third lost, rounded") << 3 << L { 100, 300 } << 33 << L { 100, 200, 200, 300, 100 };
    QTest::newRow("two of three lost, rounded up") << 3 << L { 50 } << 67 << L { 50, 50, 50, 50, 0 };
    // The duplicate counts as received and enters the figures, but loss stops at 0 instead of
    // going negative.
    QTest::newRow("more replies than sent (duplicates)") << 1 << L { 10, 12 } << 0 << L { 10, 11, 11, 12, 1 };
}

void TestRoundTripStats::figures()
{
    QFETCH(int, sent);
    QFETCH(QList<qint64>, replies);
    QFETCH(int, lossPercent);
    QFETCH(QList<qint64>, minMedianMeanMaxMdev);

    const RoundTripStats stats = RoundTripStats::fromSamples(sent, replies);
    QCOMPARE(stats.received, int(replies.size()));
    QCOMPARE(stats.lossPercent(), lossPercent);
    QCOMPARE(stats.anyReply(), !replies.isEmpty());
    const QList<qint64> got { stats.minUs, stats.medianUs, stats.meanUs, stats.maxUs, stats.mdevUs };
    QCOMPARE(got, minMedianMeanMaxMdev);
    // loss() is the unrounded fraction behind lossPercent(): 1/3 gives 33 and 2/3 gives 67. The
    // row with nothing sent is left out, as there is no fraction to form.
    if (sent > 0)
        QCOMPARE(qRound(stats.loss() * 100), lossPercent);
}

QTEST_APPLESS_MAIN(TestRoundTripStats)
#include "TestRoundTripStats.moc"
