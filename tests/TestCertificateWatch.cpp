// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/CertificateWatch.h"

#include <QtTest>

// Checks how close to its end a certificate earns a warning, how the warning reads and how often
// it comes. The static functions are given all they need: an expiry and the current time yield an
// optional day count, and a day count yields the texts. The two tests of warningDue each build
// their own watch and hand it a wall time and a monotonic time per call. A call that returns true
// also uses up the site's day, so the order of calls within those tests matters.
class TestCertificateWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void daysLeft_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<int>("days"); // -1: no warning

        const qint64 day = 86400;
        QTest::newRow("90 days") << 90 * day << -1;
        QTest::newRow("exactly 14 days") << 14 * day << -1;
        // Whole days are counted, rounded down: 1209599 s / 86400 gives 13, while exactly 14 days
        // is still outside the warning range.
        QTest::newRow("just under 14 days") << 14 * day - 1 << 13;
        QTest::newRow("5 days 12 hours") << 5 * day + 12 * 3600 << 5;
        // The cast is needed: QtTest checks the streamed type against the column's, and a plain
        // int does not match qint64.
        QTest::newRow("an hour") << qint64(3600) << 0;
        QTest::newRow("expired") << qint64(-1) << -1;
    }

    void daysLeft()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(int, days);
        const QDateTime now(QDate(2026, 12, 22), QTime(9, 0), Qt::UTC);
        const auto left = CertificateWatch::daysLeft(now.addSecs(secondsLeft), now);
        QCOMPARE(left.value_or(-1), days);
    }

    // An invalid expiry gives an empty optional, which tests false here; a result of 0 days would
    // test true.
    void unknownExpiryIsNoWarning() { QVERIFY(!CertificateWatch::daysLeft({}, QDateTime::currentDateTimeUtc())); }

    void texts()
    {
        QCOMPARE(CertificateWatch::statusSuffix(5), QStringLiteral(", certificate expires in 5 days"));
        QCOMPARE(CertificateWatch::noticeText(QStringLiteral("Shop"), 5),
            QStringLiteral("The certificate of Shop expires in 5 days"));
        QCOMPARE(CertificateWatch::statusSuffix(1), QStringLiteral(", certificate expires in 1 day"));
        QCOMPARE(CertificateWatch::noticeText(QStringLiteral("Shop"), 1),
            QStringLiteral("The certificate of Shop expires in 1 day"));
        QCOMPARE(CertificateWatch::statusSuffix(0), QStringLiteral(", certificate expires in 0 days"));
    }

    void oncePerDayPerSite()
    {
        CertificateWatch watch;
        // A wall clock that keeps time: the monotonic clock goes with it.
        auto due = [&watch](SiteListModel::RowId site, const QDateTime &at) {
            return watch.warningDue(site, at, at.toMSecsSinceEpoch());
        };
        const QDateTime morning(QDate(2026, 12, 22), QTime(8, 0));
        QVERIFY(due(1, morning));
        QVERIFY(!due(1, morning.addSecs(3600)));
        QVERIFY2(due(2, morning.addSecs(3600)), "another site has its own day");
        QVERIFY(!due(1, QDateTime(QDate(2026, 12, 22), QTime(23, 59))));
        // This is 16 h 1 min after the first warning, so the calendar date decides, not a span of
        // 24 hours.
        QVERIFY2(due(1, QDateTime(QDate(2026, 12, 23), QTime(0, 1))), "a new day");
        watch.forget(2);
        QVERIFY2(due(2, morning.addSecs(7200)), "a removed site starts afresh");
    }

    void wallClockJumpsBringNoExtraWarning()
    {
        CertificateWatch watch;
        const QDateTime morning(QDate(2026, 12, 22), QTime(8, 0));
        qint64 ticks = 5000;
        QVERIFY(watch.warningDue(1, morning, ticks));
        // Set three days forward, then back to three days before, within a minute of monotonic time.
        QVERIFY(!watch.warningDue(1, morning.addDays(3), ticks += 20000));
        QVERIFY(!watch.warningDue(1, morning.addDays(-3), ticks += 27000));
        QVERIFY(!watch.warningDue(1, morning.addDays(3).addSecs(60), ticks += 1000));
        // The day ends at the midnight that followed the warning: 16 h of monotonic time, wherever the clock is.
        ticks = 5000 + 16 * 3600 * 1000 - 1;
        // One millisecond short of the 57600000 ms counted from the warning at tick 5000.
        QVERIFY(!watch.warningDue(1, morning.addDays(-3), ticks));
        QVERIFY(watch.warningDue(1, morning.addDays(-3), ticks + 1));
        // The warning one tick earlier opened a new day, so another change of the wall date brings
        // nothing.
        QVERIFY(!watch.warningDue(1, morning.addDays(-2), ticks + 2));
    }
};

QTEST_GUILESS_MAIN(TestCertificateWatch)
#include "TestCertificateWatch.moc"
