// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/TIniFile.h"
#include "monitor/AlarmRules.h"
#include "NoticeLines.h"

#include <QtTest>

// Tests the notices for slow, lossy and flapping sites, and how they mix with the plain up/down
// alarms. Most tests write a series of checks as a short script; run() turns each token into a
// CheckOutcome, feeds it to AlarmRules and collects the notices as text lines to compare. The
// rules read the time through a lambda that refers to the test's own clock, so moving that clock
// moves the rules with it. The last tests check the judged round trip, its text and the settings
// file directly.
Q_DECLARE_METATYPE(QualityRuleSettings)
Q_DECLARE_METATYPE(AlarmRuleSettings)

namespace {

const QDateTime kStart = QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);

/// A notice as "<title>: <text>", with " {<subject>}" when it sends an e-mail of its own.
QString describe(const AlarmNotice &n)
{
    QString line = n.balloonTitle + QStringLiteral(": ") + n.balloonText;
    if (!n.mailSubject.isEmpty())
        line += QStringLiteral(" {") + n.mailSubject + QLatin1Char('}');
    return line;
}

/// Runs \a script and returns every notice.
///
/// Passes are separated by "|". "A+" is a success of site A answering in 20 ms, "A+240" one in 240 ms, "A+0.4" in
/// 0.4 ms, "A+20~40" in 20 ms with 40% of its ten echoes lost, "A-" a failed check; "+30m" / "+2h" moves the clock
/// before the next check. Each pass takes one minute. Sites A, B... have row ids 1, 2...
QStringList run(AlarmRules &rules, QDateTime &clock, const QString &script)
{
    // Drops the site letter and the sign, then splits at "~". "A+20~40" gives 20 ms and 40 / 10 =
    // 4 lost echoes, so six samples of 20000 us; "A+" has no figure and takes 20 ms. Loss can only
    // be written in steps of 10%, as the division drops the rest.
    auto step = [&](const QString &token) {
        CheckOutcome o = NoticeLines::outcomeOf(token);
        if (o.success) {
            const QStringList parts = token.mid(2).split(QLatin1Char('~'));
            const double ms = parts[0].isEmpty() ? 20.0 : parts[0].toDouble();
            const int lost = parts.size() > 1 ? parts[1].toInt() / 10 : 0;
            // The whole milliseconds lose the fraction, so "A+0.4" gives 0 here; the samples keep
            // it as 400 us.
            o.roundTripMs = int(ms);
            QList<qint64> samples(10 - lost, qint64(ms * 1000));
            o.roundTrips = RoundTripStats::fromSamples(10, samples);
        } else {
            o.roundTrips = RoundTripStats::fromSamples(10, {});
        }
        return rules.checkFinished(o);
    };
    return NoticeLines::replay(rules, clock, script, step, {}, describe);
}

// Starts from the default settings and applies the change, so a row names only what it is about.
// Rows that leave slowChecks alone rely on its default, which takes three checks.
QualityRuleSettings quality(std::function<void(QualityRuleSettings &)> change)
{
    QualityRuleSettings s;
    change(s);
    return s;
}

const QString kDown = QStringLiteral("Website Down: The site A is not responding {A Site Failed To Respond}");

// The text holds the figure and what it was judged by, such as "300 ms (limit 200 ms)" for a fixed
// limit or "240 ms (usually 30 ms)" for a baseline.
QString slow(const QString &text)
{
    return QStringLiteral("Site Slow: The site A answers in %1 {A Site Is Slow}").arg(text);
}

QString normal(const QString &ms)
{
    return QStringLiteral("Site Normal Again: The site A answers in %1 again {A Site Is Normal Again}").arg(ms);
}

QString unstable(int changes)
{
    return QStringLiteral("Site Unstable: The site A went down and up %1 times in the last hour {A Site Is Unstable}")
        .arg(changes);
}

// Recovery notices are on here, so a row can show when they are sent and when they are held back.
AlarmRuleSettings withRulesRecovery()
{
    AlarmRuleSettings s;
    s.repeat = AlarmRuleSettings::Repeat::OncePerOutage;
    s.recoveryNotice = true;
    return s;
}

} // namespace

class TestQualityRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sequences_data();
    void sequences();
    void baselineFactor();
    void siteOverrides();
    void roundTripJudged_data();
    void roundTripJudged();
    void millisecondsText_data();
    void millisecondsText();
    void settingsFromFile();
};

void TestQualityRules::sequences_data()
{
    QTest::addColumn<QualityRuleSettings>("settings");
    QTest::addColumn<AlarmRuleSettings>("alarms");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("notices");

    const AlarmRuleSettings plain;
    // Everything off: slow, lossy and flapping sites raise what they always did, and nothing more.
    QTest::newRow("all off: the up/down rules alone")
        << QualityRuleSettings() << plain << "A+900~40 | A- | A+ | A- | A+ | A- | A+900 | A+900 | A+900"
        << QStringList { kDown, kDown, kDown };

    const auto above200 = quality([](auto &s) { s.slowAboveMs = 200; });
    // The third check in a row above the limit raises the notice and gives it its figure, 300 ms.
    // The fourth adds nothing, as the site is already slow. The same holds on the way back: 20,
    // 30, 28 ends it with 28 ms.
    QTest::newRow("slow after three checks above the limit, normal after three under it")
        << above200 << plain << "A+240 | A+240 | A+300 | A+240 | A+20 | A+30 | A+28 | A+20"
        << QStringList { slow("300 ms (limit 200 ms)"), normal("28 ms") };
    QTest::newRow("a check under the limit starts the run again")
        << above200 << plain << "A+240 | A+240 | A+20 | A+240 | A+240" << QStringList {};
    QTest::newRow("at the limit is not above it") << above200 << plain << "A+200 | A+200 | A+200" << QStringList {};
    // Without the break, the first check after the failure would be the third slow one. The run
    // starts again instead, so the notice comes with the last check.
    QTest::newRow("a failed check breaks the run and alarms as always")
        << above200 << plain << "A+240 | A+240 | A- | A+240 | A+240 | A+240"
        << QStringList { kDown, slow("240 ms (limit 200 ms)") };
    QTest::newRow("one slow check in a row is enough when asked") << quality([](auto &s) {
        s.slowAboveMs = 200;
        s.slowChecks = 1;
    }) << plain << "A+240 | A+20" << QStringList { slow("240 ms (limit 200 ms)"), normal("20 ms") };

    const auto loss30 = quality([](auto &s) { s.lossAbovePercent = 30; });
    // The limit itself counts as good: 10%, 0% and 30% are three checks not above 30%, so the
    // third ends the loss and is the one quoted.
    QTest::newRow("loss above the limit for three checks, and its end")
        << loss30 << plain << "A+20~40 | A+20~40 | A+20~50 | A+20~10 | A+20 | A+20~30"
        << QStringList { "Packet Loss: The site A lost 50% of its echoes {A Site Is Losing Packets}",
               "Packet Loss Ended: The site A no longer loses echoes (30% in the last check) {A Site Is No Longer "
               "Losing Packets}" };
    // The failure also breaks the run of lossy checks; the two that follow are too few for a
    // notice.
    QTest::newRow("a check that lost every echo is down, not lossy")
        << loss30 << plain << "A+20~40 | A- | A+20~40 | A+20~40" << QStringList { kDown };

    const auto flap4 = quality([](auto &s) { s.flapChangesPerHour = 4; });
    // More than four changes within the hour are needed. The first five are down, up, down, up,
    // down, so the fifth raises the unstable notice in place of a third alarm. The site then
    // settles while down, and the alarm held back until then follows the stable notice.
    QTest::newRow("flapping: one unstable notice, no alarm storm, one notice where it ended")
        << flap4 << plain << "A+ | A- | A+ | A- | A+ | A- | A+ | A- | A+ | A- | A- | +28m A- | A-"
        << QStringList { kDown, kDown, unstable(5),
               "Site Stable: The site A has kept one state for 30 min: it is not responding {A Site Is Stable "
               "Again}",
               kDown };
    QTest::newRow("flapping: settles up; later outages alarm again")
        << flap4 << plain << "A+ | A- | A+ | A- | A+ | A- | A+ | +30m A+ | A- | A+"
        << QStringList { kDown, kDown, unstable(5),
               "Site Stable: The site A has kept one state for 30 min: it is up {A Site Is Stable Again}", kDown };
    // Six changes in all, but the first two are over an hour old when the last ones come. Four
    // remain in the window, which is not more than the limit, so each outage alarms as usual.
    QTest::newRow("flapping: changes older than an hour do not count")
        << flap4 << plain << "A+ | A- | A+ | +60m A- | A+ | A- | A+" << QStringList { kDown, kDown, kDown };
    // The last change is followed by only some 20 minutes in the same state, short of the 30
    // needed, so no stable notice is due.
    QTest::newRow("flapping: a state held inside the stable time does not settle")
        << flap4 << plain << "A+ | A- | A+ | A- | A+ | A- | +20m A+ | +20m A- | +20m A-"
        << QStringList { kDown, kDown, unstable(5) };
    QTest::newRow("flapping: recovery notices are held too")
        << flap4 << withRulesRecovery() << "A+ | A- | A+ | A- | A+ | A- | A+"
        << QStringList { kDown, "Website Up: The site A is responding again after 1 min {A Site Is Responding Again}",
               kDown, "Website Up: The site A is responding again after 1 min {A Site Is Responding Again}",
               unstable(5) };

    const auto twoUp = quality([](auto &s) { s.successesBeforeUp = 2; });
    // The single success between the two failures does not end the outage, so the second failure
    // raises no new alarm. The recovery comes with the second success in a row, four minutes after
    // the first failure. One failure is still enough to go down.
    QTest::newRow("successes before up: one success leaves the site down")
        << twoUp << withRulesRecovery() << "A+ | A- | A+ | A- | A+ | A+ | A-"
        << QStringList { kDown, "Website Up: The site A is responding again after 4 min {A Site Is Responding Again}",
               kDown };
}

void TestQualityRules::sequences()
{
    QFETCH(QualityRuleSettings, settings);
    QFETCH(AlarmRuleSettings, alarms);
    QFETCH(QString, script);
    QFETCH(QStringList, notices);

    // Clock and rules are new for each row, so no run, outage or count of changes carries over.
    QDateTime clock = kStart;
    AlarmRules rules([&clock] { return clock; });
    rules.setSettings(alarms);
    rules.quality().setSettings(settings);
    QCOMPARE(run(rules, clock, script), notices);
}

// Tests the limit taken from a site's usual round trip. The same rules and clock serve all the
// scripts, so each step builds on the state the one before left behind.
void TestQualityRules::baselineFactor()
{
    QDateTime clock = kStart;
    AlarmRules rules([&clock] { return clock; });
    rules.quality().setSettings(quality([](auto &s) { s.slowFactor = 3; }));
    // In microseconds; -1 stands for a site without a usual value. The lambda reads the variable
    // at each call, so a later assignment shows only when the rules ask again.
    qint64 baseline = -1;
    int asked = 0;
    rules.quality().setBaseline([&](SiteListModel::RowId id) {
        ++asked;
        return id == 1 ? baseline : qint64(-1);
    });

    // Too few checks in the history: no limit, however slow.
    QCOMPARE(run(rules, clock, QStringLiteral("A+240 | A+240 | A+240")), QStringList {});
    // Three checks led to one question: the answer is kept, even when it is -1.
    QCOMPARE(asked, 1);
    // The baseline is asked for again once an hour.
    baseline = 30000;
    QCOMPARE(run(rules, clock, QStringLiteral("+60m A+240 | A+240 | A+240 | B+240")),
        QStringList { slow("240 ms (usually 30 ms)") });
    // One more question for A after the hour and a first one for B, which has no baseline and so
    // no limit.
    QCOMPARE(asked, 3);
    // Three times the usual 30 ms is the limit.
    QCOMPARE(run(rules, clock, QStringLiteral("A+90 | A+90 | A+90")), QStringList { normal("90 ms") });
    QCOMPARE(run(rules, clock, QStringLiteral("A+91 | A+91 | A+91")), QStringList { slow("91 ms (usually 30 ms)") });

    // With a fixed limit as well, the lower of the two counts.
    rules.quality().setSettings(quality([](auto &s) {
        s.slowFactor = 3;
        s.slowAboveMs = 500;
    }));
    // The limit stays at 90 ms, the lower of 3 * 30 and 500. The notice of the return to normal
    // also shows that new settings do not clear the slow state.
    QCOMPARE(run(rules, clock, QStringLiteral("A+80 | A+80 | A+80")), QStringList { normal("80 ms") });
    QCOMPARE(
        run(rules, clock, QStringLiteral("A+100 | A+100 | A+100")), QStringList { slow("100 ms (usually 30 ms)") });
}

// A site's own values replace the general ones key by key. B changes only the number of checks and
// keeps the 200 ms limit, C has its own limit of 50 ms, and D has no values of its own and follows
// the general settings.
void TestQualityRules::siteOverrides()
{
    QDateTime clock = kStart;
    AlarmRules rules([&clock] { return clock; });
    rules.quality().setSettings(quality([](auto &s) { s.slowAboveMs = 200; }));
    QHash<SiteListModel::RowId, SiteSettings> own;
    own[1].setValue(SiteSettings::kSlowAboveMs, QStringLiteral("0")); // off for A
    own[2].setValue(SiteSettings::kSlowChecks, QStringLiteral("1"));
    own[3].setValue(SiteSettings::kSlowAboveMs, QStringLiteral("50"));
    own[3].setValue(SiteSettings::kFlapChangesPerHour, QStringLiteral("2"));
    rules.quality().setSiteSettings([&own](SiteListModel::RowId id) { return own.value(id); });

    QCOMPARE(run(rules, clock, QStringLiteral("A+240 B+240 C+60 D+240 | A+240 B+20 C+60 D+240 | A+240 C+60 D+240")),
        QStringList({ "Site Slow: The site B answers in 240 ms (limit 200 ms) {A Site Is Slow}",
            "Site Normal Again: The site B answers in 20 ms again {A Site Is Normal Again}",
            "Site Slow: The site C answers in 60 ms (limit 50 ms) {A Site Is Slow}",
            "Site Slow: The site D answers in 240 ms (limit 200 ms) {A Site Is Slow}" }));
    QVERIFY(rules.quality().isSlow(3));
    QVERIFY(!rules.quality().isSlow(1));
    // With a limit of two changes, the third makes C unstable, and that notice takes the place of
    // a second alarm.
    QCOMPARE(run(rules, clock, QStringLiteral("C- | C+ | C-")),
        QStringList({ "Website Down: The site C is not responding {A Site Failed To Respond}",
            "Site Unstable: The site C went down and up 3 times in the last hour {A Site Is Unstable}" }));
    QVERIFY(rules.quality().isUnstable(3));
    // A removed row takes its quality state along.
    rules.forget(3);
    QVERIFY(!rules.quality().isUnstable(3));
    QVERIFY(!rules.quality().isSlow(3));
}

void TestQualityRules::roundTripJudged_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("roundTripMs");
    QTest::addColumn<int>("echoes"); ///< echoes sent, all answered in 20.5 ms; 0: not measured
    QTest::addColumn<qint64>("us");
    QTest::newRow("web page: the whole check") << int(CheckKind::Http) << true << 900 << 0 << qint64(900000);
    QTest::newRow("port: the whole check") << int(CheckKind::Tcp) << true << 45 << 0 << qint64(45000);
    QTest::newRow("ping of several echoes: their median, not the first reply")
        << int(CheckKind::Ping) << true << 900 << 5 << qint64(20500);
    QTest::newRow("ping without figures: its reply") << int(CheckKind::Ping) << true << 12 << 0 << qint64(12000);
    QTest::newRow("failed: none") << int(CheckKind::Http) << false << 900 << 0 << qint64(-1);
}

void TestQualityRules::roundTripJudged()
{
    QFETCH(int, kind);
    QFETCH(bool, success);
    QFETCH(int, roundTripMs);
    QFETCH(int, echoes);
    QFETCH(qint64, us);
    CheckOutcome o;
    o.kind = CheckKind(kind);
    o.success = success;
    o.roundTripMs = roundTripMs;
    // With 0 echoes the figures stay at their defaults, and the judged value must come from
    // roundTripMs: 12 ms gives 12000 us.
    if (echoes > 0)
        o.roundTrips = RoundTripStats::fromSamples(echoes, QList<qint64>(echoes, 20500));
    QCOMPARE(QualityRules::roundTripUs(o), us);
}

void TestQualityRules::millisecondsText_data()
{
    QTest::addColumn<qint64>("us");
    QTest::addColumn<QString>("text");
    QTest::newRow("below 1 ms") << qint64(420) << "0.4 ms";
    QTest::newRow("below 10 ms") << qint64(4560) << "4.6 ms";
    // Rounded to one decimal this would read 10.0, so the choice between one decimal and none has
    // to look at the rounded value.
    QTest::newRow("rounds up to 10 ms") << qint64(9960) << "10 ms";
    QTest::newRow("whole ms") << qint64(240400) << "240 ms";
}

void TestQualityRules::millisecondsText()
{
    QFETCH(qint64, us);
    QFETCH(QString, text);
    QCOMPARE(QualityRules::millisecondsText(us), text);
}

void TestQualityRules::settingsFromFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Settings]\r\nmins=5\r\n[Quality]\r\nSlow above ms=250\r\nSlow checks=99\r\nStable minutes=-4\r\n"
                   "Loss above percent=x\r\nSuccesses before up=3\r\n");
    }
    TIniFile ini(path);
    QualityRuleSettings s = QualityRuleSettings::read(ini);
    QCOMPARE(s.slowAboveMs, 250);
    // Values out of range are moved to the nearest bound: 99 to the maximum, -4 minutes to 1. Text
    // that is not a number and a missing key both give 0, which leaves the rule off.
    QCOMPARE(s.slowChecks, QualityRuleSettings::kMaxSlowChecks);
    QCOMPARE(s.stableMinutes, 1);
    QCOMPARE(s.lossAbovePercent, 0);
    QCOMPARE(s.successesBeforeUp, 3);
    QCOMPARE(s.flapChangesPerHour, 0);

    s.flapChangesPerHour = 6;
    s.write(ini);
    // Read back through a new TIniFile, so the values must have reached the disk. The next check
    // shows that writing leaves other sections alone.
    QCOMPARE(QualityRuleSettings::read(TIniFile(path)), s);
    QCOMPARE(TIniFile(path).readInteger(QStringLiteral("Settings"), QStringLiteral("mins"), 0), 5);

    // A site's own values are vetted by the table of site settings, with the same bounds.
    QCOMPARE(SiteSettings::check(SiteSettings::kSuccessesBeforeUp, u"11"),
        QStringLiteral("successes_before_up must be a whole number from 1 to 10"));
    // An empty result means the value is accepted; 0 is valid here because it turns the rule off.
    QVERIFY(SiteSettings::check(SiteSettings::kSlowFactor, u"0").isEmpty());
}

QTEST_GUILESS_MAIN(TestQualityRules)
#include "TestQualityRules.moc"
