// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/TIniFile.h"
#include "monitor/AlarmRules.h"
#include "monitor/Maintenance.h"

#include <QtTest>

#include <ctime>

// Local time is Berlin's: the clocks go forward on 29 March 2026 (02:00 CET -> 03:00 CEST) and back on 25 October
// 2026 (03:00 CEST -> 02:00 CET).
static const bool kBerlin = [] {
    // Runs during static initialisation, before main builds the application object and before a
    // test converts a local time. The expected instants below only hold in this zone.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the new TZ value, which it may already have read.
    tzset();
    return true;
}();

namespace {

// Reads \a iso as UTC by appending the Z itself, so the instants in the tests do not depend on the
// local-time conversion they check. "2026-03-06T22:45:00" is 23:45 in Berlin.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso) + QLatin1Char('Z'), Qt::ISODate);
}

/// The windows of a settings file's text, one "[Maintenance: w]" section of \a keys ("Start=23:30;Length=90").
QList<MaintenanceWindow> windowsOf(const QString &keys, QStringList *problems = nullptr)
{
    // [Other] has a Start but no Length. If readAll took it for a window, it would add a window or
    // a problem, and the counts the tests compare would be off.
    QByteArray text = "[Other]\nStart=01:00\n[Maintenance: w]\n";
    // Each part between semicolons becomes a line of its own in the section.
    for (const QString &line : keys.split(QLatin1Char(';')))
        text += line.toUtf8() + '\n';
    // \a problems may stay null, as in the tests that expect a readable section.
    return MaintenanceWindow::readAll(TIniFile::fromBytes(text), problems);
}

} // namespace

// Tests the windows themselves, without a user interface: when one is active, which sections are
// refused, the text written, the sites covered and the effect on alarms. The first two are
// table-driven and build their windows through windowsOf().
class TestMaintenance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void activeAt_data();
    void activeAt();
    void badSectionsAreLeftOut_data();
    void badSectionsAreLeftOut();
    void writtenAndReadBack();
    void coveredSites();
    void siteStillDownAtTheEndAlarmsOnce();
};

void TestMaintenance::activeAt_data()
{
    // Each row holds a window's keys, an instant in UTC and whether the window is active then.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<bool>("active");

    // Weekday nights, across midnight (Berlin is UTC+1 in early March).
    const QString nights = QStringLiteral("Days=Mon Tue Wed Thu Fri;Start=23:30;Length=90");
    QTest::newRow("Friday 23:45") << nights << utc("2026-03-06T22:45:00") << true;
    QTest::newRow("Friday 23:30, its start") << nights << utc("2026-03-06T22:30:00") << true;
    QTest::newRow("Friday 23:29") << nights << utc("2026-03-06T22:29:00") << false;
    QTest::newRow("Saturday 00:45, begun on Friday") << nights << utc("2026-03-06T23:45:00") << true;
    // The end is exclusive: 23:30 plus 90 minutes is 01:00, which is 00:00 UTC, and at that
    // instant the window is over.
    QTest::newRow("Saturday 01:00, its end") << nights << utc("2026-03-07T00:00:00") << false;
    QTest::newRow("Saturday 23:45, no start that day") << nights << utc("2026-03-07T22:45:00") << false;
    // Days name the day a window begins. Monday 00:30 could only belong to a window begun on
    // Sunday, and Sunday is not listed.
    QTest::newRow("Monday 00:30, none begun on Sunday") << nights << utc("2026-03-08T23:30:00") << false;
    QTest::newRow("Monday 23:59") << nights << utc("2026-03-09T22:59:00") << true;

    // The day's name is in lower case here and must be read all the same.
    const QString sunday = QStringLiteral("Days=sun;Start=22:00;Length=180");
    QTest::newRow("weekly: Sunday 22:30") << sunday << utc("2026-03-08T21:30:00") << true;
    QTest::newRow("weekly: Monday 00:59") << sunday << utc("2026-03-08T23:59:00") << true;
    QTest::newRow("weekly: Monday 01:00") << sunday << utc("2026-03-09T00:00:00") << false;
    QTest::newRow("weekly: next Sunday 21:59") << sunday << utc("2026-03-15T20:59:00") << false;

    // Wall-clock times on the spring change: 01:30-03:30 is one real hour.
    const QString early = QStringLiteral("Start=01:30;Length=120");
    QTest::newRow("spring: 01:45 CET") << early << utc("2026-03-29T00:45:00") << true;
    QTest::newRow("spring: 03:15 CEST") << early << utc("2026-03-29T01:15:00") << true;
    // The length counts on the wall clock: 01:30 plus 120 minutes is 03:30 CEST, or 01:30 UTC.
    // Adding 120 real minutes to the start at 00:30 UTC would end it at 02:30 UTC and fail this
    // row.
    QTest::newRow("spring: 03:30 CEST, its end") << early << utc("2026-03-29T01:30:00") << false;
    // A start in the hour that does not exist: from 03:00.
    const QString skipped = QStringLiteral("Start=02:30;Length=60");
    QTest::newRow("spring: 02:30 starts at 03:00") << skipped << utc("2026-03-29T01:00:00") << true;
    QTest::newRow("spring: 01:59 CET, before") << skipped << utc("2026-03-29T00:59:00") << false;
    // The end still comes from the written start: 02:30 plus 60 minutes is 03:30, so only half a
    // real hour is left.
    QTest::newRow("spring: 03:30 CEST, its end") << skipped << utc("2026-03-29T01:30:00") << false;
    // The autumn change: 02:30 happens twice, inside the window both times; 01:30-03:30 is three real hours.
    QTest::newRow("autumn: 02:30 CEST") << early << utc("2026-10-25T00:30:00") << true;
    // The start is 01:30 CEST (23:30 UTC the day before) and the end 03:30 CET (02:30 UTC), so
    // both passes through 02:30 lie between them.
    QTest::newRow("autumn: 02:30 CET") << early << utc("2026-10-25T01:30:00") << true;
    QTest::newRow("autumn: 03:20 CET") << early << utc("2026-10-25T02:20:00") << true;
    QTest::newRow("autumn: 03:31 CET") << early << utc("2026-10-25T02:31:00") << false;

    // Once, across midnight in summer time.
    const QString once = QStringLiteral("Start=2026-04-01T22:00;End=2026-04-02T02:00");
    // Berlin is UTC+2 in April, so 22:00 is 20:00 UTC.
    QTest::newRow("once: 21:59") << once << utc("2026-04-01T19:59:00") << false;
    QTest::newRow("once: 22:00") << once << utc("2026-04-01T20:00:00") << true;
    QTest::newRow("once: 01:59 the next day") << once << utc("2026-04-01T23:59:00") << true;
    QTest::newRow("once: 02:00, its end") << once << utc("2026-04-02T00:00:00") << false;
    // 22:30 local time, inside the hours of the window, but on a date it does not cover.
    QTest::newRow("once: a week later") << once << utc("2026-04-08T20:30:00") << false;
}

void TestMaintenance::activeAt()
{
    QFETCH(QString, keys);
    QFETCH(QDateTime, at);
    QFETCH(bool, active);
    const QList<MaintenanceWindow> windows = windowsOf(keys);
    // Stops the test here if the section was refused, as first() needs a non-empty list.
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first().activeAt(at), active);
}

void TestMaintenance::badSectionsAreLeftOut_data()
{
    QTest::addColumn<QString>("keys");
    QTest::newRow("no start") << "Length=60";
    QTest::newRow("no length") << "Start=23:00";
    // One unknown day refuses the whole section, although Mon alone would be valid.
    QTest::newRow("a day that is none") << "Days=Mon Fun;Start=23:00;Length=60";
    QTest::newRow("a time that is none") << "Start=25:00;Length=60";
    QTest::newRow("once, ending before it starts") << "Start=2026-04-02T22:00;End=2026-04-01T22:00";
    QTest::newRow("once, without an end") << "Start=2026-04-02T22:00";
}

void TestMaintenance::badSectionsAreLeftOut()
{
    QFETCH(QString, keys);
    QStringList problems;
    // A refused section gives no window and exactly one problem.
    QCOMPARE(windowsOf(keys, &problems).size(), 0);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().startsWith(QLatin1String("maintenance window \"w\": ")), qPrintable(problems.first()));
}

void TestMaintenance::writtenAndReadBack()
{
    TIniFile ini = TIniFile::fromBytes("[Alarms]\nWitness=192.0.2.1\n");
    MaintenanceWindow nightly;
    nightly.name = QStringLiteral("Nightly backup");
    // Full names, a comma and any order are accepted; the text below has them as "Mon Fri", in the
    // order of the week.
    nightly.days = MaintenanceWindow::parseDays(QStringLiteral("Friday, Monday"));
    nightly.start = QTime(23, 30);
    nightly.lengthMinutes = 90;
    nightly.sites = QStringList { QStringLiteral("db"), QStringLiteral("files") };
    nightly.write(ini);
    MaintenanceWindow move;
    move.name = QStringLiteral("Rack");
    move.once = true;
    // Local time, written below without a zone.
    move.from = QDateTime(QDate(2026, 4, 1), QTime(22, 0));
    move.to = QDateTime(QDate(2026, 4, 2), QTime(2, 0));
    move.tag = QStringLiteral("rack2");
    move.write(ini);
    // A repeating window writes Days, Start and Length, a single one Start and End with their
    // dates. Sites and Tag are written even when empty, and the section already there stays in
    // front.
    QCOMPARE(ini.toBytes(),
        QByteArray("[Alarms]\nWitness=192.0.2.1\n[Maintenance: Nightly backup]\nDays=Mon Fri\nStart=23:30\nLength=90\n"
                   "Sites=db, files\nTag=\n[Maintenance: Rack]\nStart=2026-04-01T22:00\nEnd=2026-04-02T02:00\nSites=\n"
                   "Tag=rack2\n"));
    const QList<MaintenanceWindow> back = MaintenanceWindow::readAll(ini);
    QCOMPARE(back.size(), 2);
    QCOMPARE(back.at(0).days, nightly.days);
    QCOMPARE(back.at(0).sites, nightly.sites);
    QCOMPARE(back.at(1).from, move.from);
    QCOMPARE(back.at(1).tag, move.tag);
}

void TestMaintenance::coveredSites()
{
    MaintenanceWindow w;
    // With neither sites nor a tag set, a window covers every site.
    QVERIFY(w.covers(QStringLiteral("any"), {}));
    w.sites = QStringList { QStringLiteral("db") };
    w.tag = QStringLiteral("rack2");
    QVERIFY(w.covers(QStringLiteral("db"), {}));
    // Either match is enough: web is not in the list of sites, but one of its tags is the
    // window's.
    QVERIFY(w.covers(QStringLiteral("web"), { QStringLiteral("eu"), QStringLiteral("rack2") }));
    QVERIFY(!w.covers(QStringLiteral("web"), { QStringLiteral("eu") }));
}

void TestMaintenance::siteStillDownAtTheEndAlarmsOnce()
{
    // 23:30-01:00 every night; one check every 30 minutes from 23:00 to 01:30, the site down from 23:40 on.
    Maintenance maintenance;
    maintenance.setWindows(windowsOf(QStringLiteral("Start=23:30;Length=90")));
    QDateTime clock = utc("2026-03-06T22:00:00");
    // The rules and the pause callback below both read this one variable, so moving it on moves
    // time for both.
    AlarmRules rules([&clock] { return clock; });
    AlarmRuleSettings settings;
    // Without this setting the failure at 01:30 could raise a second notice.
    settings.repeat = AlarmRuleSettings::Repeat::OncePerOutage;
    rules.setSettings(settings);
    rules.holds().setPaused([&](SiteListModel::RowId) { return maintenance.holds(QStringLiteral("db"), {}, clock); });
    QStringList seen;
    for (int i = 0; i < 6; ++i) {
        CheckOutcome o;
        o.site = 1;
        o.name = QStringLiteral("db");
        // The checks at 23:00 and 23:30 succeed; those at 00:00, 00:30, 01:00 and 01:30 fail.
        o.success = i < 2;
        o.reason = o.success ? FailureReason::None : FailureReason::NoReply;
        for (const AlarmNotice &n : rules.checkFinished(o))
            seen << clock.toLocalTime().toString(QStringLiteral("HH:mm ")) + n.balloonText;
        clock = clock.addSecs(30 * 60);
    }
    // The failures at 00:00 and 00:30 are held. At 01:00 the window is over and the outage is
    // announced, late but not lost; at 01:30 it has already been announced.
    QCOMPARE(seen, QStringList { QStringLiteral("01:00 The site db is not responding") });
}

QTEST_GUILESS_MAIN(TestMaintenance)
#include "TestMaintenance.moc"
