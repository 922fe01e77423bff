// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/TIniFile.h"
#include "monitor/AlarmRules.h"
#include "monitor/CheckOptions.h"
#include "NoticeLines.h"

#include <QtTest>

// Feeds check outcomes to AlarmRules and compares the notices raised, covering when a failure
// alarms, repeats, is summed up, is held while the network is gone, or ends in a recovery. Most
// cases are short scripts: run() handles the tokens for the network, for forgetting and for
// acknowledging, and leaves the passes and the clock to NoticeLines::replay. Cases that need
// separate wall and monotonic clocks, a changed name or single fields of a notice build their
// outcomes by hand. The last tests read and write the settings behind these rules as an ini file.
// Time comes from variables in the tests, so hours pass without waiting.
Q_DECLARE_METATYPE(AlarmRuleSettings)

namespace {

using NoticeLines::describe;
using NoticeLines::down;
using NoticeLines::up;
using NoticeLines::withRules;

// A test that moves time copies this first. UTC keeps the sums in the scripts free of clock
// changes.
const QDateTime kStart = QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);

/// A site's alarm whose e-mail waits for the pass's one message.
QString downNoMail(const QString &site)
{
    return QStringLiteral("Website Down: The site %1 is not responding [window]").arg(site);
}

/// Runs \a script against \a rules and returns every notice in the order carried out.
///
/// Passes are separated by "|". In a pass, "A+" is a success of site A, "A-" a failed check (no reply), "A!" a
/// send refused as network unreachable, "#" says the network is plainly gone when the pass asks, "+90m" / "+5h"
/// moves the clock before the pass's next check, "xA" forgets site A (its row was removed), "kA" acknowledges site
/// A's outage (from its notice). Each pass takes one
/// minute. Sites A, B, C... have row ids 1, 2, 3... and names "A", "B", "C"...
QStringList run(AlarmRules &rules, QDateTime &clock, const QString &script)
{
    // Set by "#" and valid for one pass only; the end of the pass clears it.
    bool gone = false;
    // Tokens that only change state return no notices. Site names are capitals, so the small "x"
    // and "k" cannot be mistaken for a check.
    auto step = [&](const QString &token) -> std::vector<AlarmNotice> {
        if (token == QLatin1String("#"))
            gone = true;
        else if (token.startsWith(QLatin1Char('x')))
            rules.forget(NoticeLines::idOf(token.at(1)));
        else if (token.startsWith(QLatin1Char('k')))
            rules.acknowledge(NoticeLines::idOf(token.at(1)));
        else
            return rules.checkFinished(NoticeLines::outcomeOf(token));
        return {};
    };
    // Takes the place of replay's usual pass end so that a verdict can be given. The verdict
    // counts only if the rules ask for one, so a "#" in a pass where a site answered has no
    // effect. When they ask, either the "#" or an outcome that itself shows the network gone, such
    // as "A!", is enough.
    auto endPass = [&] {
        const bool asked = rules.networkVerdictNeeded();
        const bool verdict = asked && (gone || rules.outcomesShowNetworkGone());
        // Cleared whether or not it was used, so a "#" that was not needed cannot leak into the
        // next pass.
        gone = false;
        return rules.endPass(verdict);
    };
    // The same clock object must be passed here and captured by the rules, or the moves in the
    // script would not reach them.
    return NoticeLines::replay(rules, clock, script, step, endPass);
}

} // namespace

// There are no fields, so nothing carries over between tests or between rows; each one that needs
// rules makes its own.
class TestAlarmRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sequences_data();
    void sequences();
    void stateFollowsTheRow();
    void wallClockJumps();
    void ownFailuresBeforeAlarm_data();
    void ownFailuresBeforeAlarm();
    void reasonsAndToolTip();
    void downNoticeSaysWhy_data();
    void downNoticeSaysWhy();
    void durations_data();
    void durations();
    void settingsFromFile_data();
    void settingsFromFile();
    void settingsWrittenBesideTheOldSection();
    void checkOptions_data();
    void checkOptions();
};

void TestAlarmRules::sequences_data()
{
    QTest::addColumn<AlarmRuleSettings>("settings");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("notices");

    const AlarmRuleSettings defaults;
    // As the program always did: every failed check alarms, with its own e-mail, and recovery is silent.
    QTest::newRow("defaults: every failure alarms, recovery silent")
        << defaults << "A- | A- | A+ | A-" << QStringList { down("A"), down("A"), down("A") };
    // Each failure raises its notice at its own check, so the order is that of the checks and B's
    // success between them leaves no line.
    QTest::newRow("defaults: one e-mail per failing site, in the order they fail")
        << defaults << "A- B+ C- | C-" << QStringList { down("A"), down("C"), down("C") };
    // Five failures give five full notices. The limit on balloons belongs to the setting for one
    // e-mail per pass, which is off here.
    QTest::newRow("defaults: every failing site its own balloon, no summing up")
        << defaults << "A- B- C- D- E-" << QStringList { down("A"), down("B"), down("C"), down("D"), down("E") };
    // With the guard off, a refusal for an unreachable network is an ordinary failure and is not
    // held.
    QTest::newRow("defaults: network errors alarm like any other")
        << defaults << "A! B!" << QStringList { down("A"), down("B") };

    const auto threeFailures = withRules([](auto &s) { s.failuresBeforeAlarm = 3; });
    // The first two failures are wiped out by A+. Counting starts again in pass 4, so pass 6
    // brings the first alarm; pass 7 brings the second, because the default repeats with each
    // further failure.
    QTest::newRow("third failure in a row alarms; a success starts the count again")
        << threeFailures << "A- | A- | A+ | A- | A- | A- | A-" << QStringList { down("A"), down("A") };

    const auto once = withRules([](auto &s) { s.repeat = AlarmRuleSettings::Repeat::OncePerOutage; });
    // Pass 1 alarms and passes 2 and 3 are silent. A+ closes the outage, so pass 5 alarms again
    // and pass 6 does not.
    QTest::newRow("once per outage") << once << "A- | A- | A- | A+ | A- | A-" << QStringList { down("A"), down("A") };

    const auto reminder = withRules([](auto &s) {
        s.repeat = AlarmRuleSettings::Repeat::OncePerOutage;
        s.reminderHours = 2;
    });
    // In minutes, with one for each pass, the failures fall at 0, 119, 120, 121, 240 and 241. The
    // limit is 120, so 119 is still silent and 120 reminds. Counting then starts from that
    // reminder, which makes 121 silent and 240 the next one.
    QTest::newRow("reminder once the hours have passed since the last alarm")
        << reminder << "A- | +118m A- | A- | A- | +118m A- | A-" << QStringList { down("A"), down("A"), down("A") };

    const auto recovery = withRules([](auto &s) {
        s.repeat = AlarmRuleSettings::Repeat::OncePerOutage;
        s.recoveryNotice = true;
    });
    // The failures fall at minutes 0 and 1 and the success at 2 + 10 = 12, so the time runs from
    // the first failure. The second A+ finds no outage to close.
    QTest::newRow("recovery counts from the first failed check")
        << recovery << "A- | A- | +10m A+ | A+" << QStringList { down("A"), up("A", QStringLiteral("12 min")) };
    // One minute for the first pass plus 184 makes 185 minutes, which is 3 h 5 min.
    QTest::newRow("recovery after hours")
        << recovery << "A- | +184m A+" << QStringList { down("A"), up("A", QStringLiteral("3 h 5 min")) };
    // One failure of the two needed raises no alarm, and a recovery is only told for an outage
    // that was announced.
    QTest::newRow("recovery of a site that never alarmed is silent") << withRules([](auto &s) {
        s.failuresBeforeAlarm = 2;
        s.recoveryNotice = true;
    }) << "A- | A+" << QStringList {};

    const auto oneMail = withRules([](auto &s) { s.oneMailPerPass = true; });
    // The e-mail comes as a line of its own at the end of the pass. With one site in it, subject
    // and text match those of a separate e-mail.
    QTest::newRow("one mail: a single failure keeps the single subject")
        << oneMail << "A- B+"
        << QStringList { downNoMail("A"), "{A Site Failed To Respond: The site A is not responding}" };
    // A, B and C get balloons. D and F still ask for the window but show no text, and the end of
    // the pass adds the line on 2 more sites. The e-mail names all five that failed and leaves out
    // E, which answered.
    QTest::newRow("one mail: three balloons, then the rest summed up, one message in list order")
        << oneMail << "A- B- C- D- E+ F-"
        << QStringList { downNoMail("A"), downNoMail("B"), downNoMail("C"), "[window]", "[window]",
               "Website Down: 2 more sites are down",
               "{Sites Failed To Respond: The site A is not responding / The site B is not responding / The site C "
               "is not responding / The site D is not responding / The site F is not responding}" };
    // Failures and recoveries are collected apart, each with its own subject, and several sites
    // take the plural one.
    QTest::newRow("one mail: recoveries get their own message")
        << withRules([](auto &s) {
               s.oneMailPerPass = true;
               s.recoveryNotice = true;
           })
        << "A- B- | A+ B+"
        << QStringList { downNoMail("A"), downNoMail("B"),
               "{Sites Failed To Respond: The site A is not responding / The site B is not responding}",
               "Website Up: The site A is responding again after 1 min [window]",
               "Website Up: The site B is responding again after 1 min [window]",
               "{Sites Are Responding Again: The site A is responding again after 1 min / The site B is responding "
               "again after 1 min}" };

    const auto guard = withRules([](auto &s) { s.networkGuard = true; });
    // The first pass announces the outage and the next two add nothing. The fourth starts at
    // minute 3, and 30 more make the 33 in the Back notice. A's success ends the outage in the
    // middle of that pass, so B's failure after it alarms in the usual way.
    QTest::newRow("guard: network gone gives one notice, the failures do not count, back when a site answers")
        << guard << "A- B- # | A- B- # | A- B- # | +30m A+ B-"
        << QStringList {
               "Network Down: No site answers and this computer's network is unreachable; site alarms wait until it "
               "is back [window]",
               "Network Back: The network is back after 33 min {Network Back: The network is back after 33 min}",
               down("B")
           };
    // There is no "#" here: the one refused send shows the network gone, although B's failure was
    // a plain missing reply.
    QTest::newRow("guard: a send refused as unreachable is enough")
        << guard << "A! B- | A+ B+"
        << QStringList {
               "Network Down: No site answers and this computer's network is unreachable; site alarms wait until it "
               "is back [window]",
               "Network Back: The network is back after 1 min {Network Back: The network is back after 1 min}"
           };
    // Both failures are held, since no site has answered, and the rules ask for a verdict. It says
    // the network is there, so the two alarms come out at the end of the pass.
    QTest::newRow("guard: every site down but the network there alarms at the pass's end")
        << guard << "A- B-" << QStringList { down("A"), down("B") };
    // With a single site, all failing and one failing are the same, so the rules ask for no
    // verdict and the "#" is ignored.
    QTest::newRow("guard: one site alone never counts as the network") << guard << "A- #" << QStringList { down("A") };
    // A and B wait until C answers, which proves the network is there, and then alarm in the order
    // they failed. D fails after that and is not held. Because of C's answer no verdict is asked
    // for and the "#" changes nothing.
    QTest::newRow("guard: held failures count at the first success, in order")
        << guard << "A- B- C+ D- #" << QStringList { down("A"), down("B"), down("D") };
    // B's failure in the first pass is thrown away with the network's outage. The one in pass 2
    // counts as the first and the one in pass 3 as the second, which alarms. Had the first
    // counted, B's alarm would already come in pass 2.
    QTest::newRow("guard: failures of the down passes do not count toward confirmation")
        << withRules([](auto &s) {
               s.networkGuard = true;
               s.failuresBeforeAlarm = 2;
           })
        << "A- B- # | A+ B- | B-"
        << QStringList {
               "Network Down: No site answers and this computer's network is unreachable; site alarms wait until it "
               "is back [window]",
               "Network Back: The network is back after 1 min {Network Back: The network is back after 1 min}",
               down("B")
           };

    // Two failures are needed, so the lone one in pass 1 is silent. The outage begins at minute 2
    // and alarms at minute 3. The failure 24 hours and 5 minutes after the start is more than 24
    // hours past that alarm and brings the reminder. The success a minute later lies 24 h 4 min
    // after minute 2, the first failure.
    QTest::newRow("recommended: a lost check alarms nobody; an outage alarms once, reminds, recovers")
        << AlarmRuleSettings::recommended() << "A- B+ | A+ B+ | A- B+ | A- B+ | A- B+ | +24h A- B+ | A+ B+"
        << QStringList { downNoMail("A"), "{A Site Failed To Respond: The site A is not responding}", downNoMail("A"),
               "{A Site Failed To Respond: The site A is not responding}",
               "Website Up: The site A is responding again after 24 h 4 min [window]",
               "{A Site Is Responding Again: The site A is responding again after 24 h 4 min}" };
    // After "kA" the failures of A in passes 2 and 3 are silent, while B still alarms in pass 2.
    // A+ ends the outage and the acknowledgement with it, so the last failure alarms.
    QTest::newRow("acknowledged: no more alarms of the outage, only of that site; the next outage alarms")
        << defaults << "A- B- | kA A- B- | A- | A+ | A-" << QStringList { down("A"), down("B"), down("B"), down("A") };
    // Each gap of five hours is past the reminder limit of two, yet no reminder comes. The success
    // falls at minute 603, which is 10 h 3 min after the first failure.
    QTest::newRow("acknowledged: no reminder, the recovery notice still comes") << withRules([](auto &s) {
        s.repeat = AlarmRuleSettings::Repeat::OncePerOutage;
        s.reminderHours = 2;
        s.recoveryNotice = true;
    }) << "A- | kA +5h A- | +5h A- | A+" << QStringList { down("A"), up("A", QStringLiteral("10 h 3 min")) };
    // The first "kA" comes before A has failed and the second after it has answered. Neither may
    // be kept for a later outage, so both failures alarm.
    QTest::newRow("acknowledging a site that is not down changes nothing")
        << defaults << "kA A- | A+ kA | A-" << QStringList { down("A"), down("A") };
    // Without "xA" passes 3, 4 and 5 would each alarm. Forgetting drops the two failures counted
    // so far, so pass 3 is the first again and only pass 5 reaches three.
    QTest::newRow("forgotten site starts afresh")
        << threeFailures << "A- | A- | xA A- | A- | A-" << QStringList { down("A") };
}

void TestAlarmRules::sequences()
{
    QFETCH(AlarmRuleSettings, settings);
    QFETCH(QString, script);
    QFETCH(QStringList, notices);

    // A copy, because the script moves it.
    QDateTime clock = kStart;
    AlarmRules rules([&clock] { return clock; });
    rules.setSettings(settings);
    QCOMPARE(run(rules, clock, script), notices);
}

void TestAlarmRules::ownFailuresBeforeAlarm_data()
{
    QTest::addColumn<int>("global");
    QTest::addColumn<QString>("own"); ///< "A3 B1": site A's own count 3, B's 1; others none
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("notices");

    // B follows the global count of 1 and alarms in each pass. A needs three failures and joins in
    // the third pass, ahead of B because it is checked first.
    QTest::newRow("own count above the global one")
        << 1 << "A3"
        << "A- B- | A- B- | A- B-" << QStringList { down("B"), down("B"), down("A"), down("B") };
    // The same notices by the opposite route: B's own count of 1 goes below the global 3, which A
    // follows.
    QTest::newRow("own count below the global one")
        << 3 << "B1"
        << "A- B- | A- B- | A- B-" << QStringList { down("B"), down("B"), down("A"), down("B") };
    // The bound is 10, so the last of the ten failures raises the one alarm. Taken literally, 99
    // would give none; ignored in favour of the global 1, it would give ten.
    QTest::newRow("own count above the bound counts as the bound")
        << 1 << "A99"
        << "A- | A- | A- | A- | A- | A- | A- | A- | A- | A-" << QStringList { down("A") };
    // The failure before A+ does not count, so the alarm comes with the fourth pass and not the
    // third.
    QTest::newRow("a success starts the own count again") << 1 << "A2"
                                                          << "A- | A+ | A- | A-" << QStringList { down("A") };
}

void TestAlarmRules::ownFailuresBeforeAlarm()
{
    QFETCH(int, global);
    QFETCH(QString, own);
    QFETCH(QString, script);
    QFETCH(QStringList, notices);

    // Filled from items such as "A3": the letter gives the row id, with A as 1, and the rest is
    // the count.
    QHash<SiteListModel::RowId, int> counts;
    for (const QString &item : own.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        counts[SiteListModel::RowId(item.at(0).unicode() - 'A' + 1)] = item.mid(1).toInt();
    QDateTime clock = kStart;
    AlarmRules rules([&clock] { return clock; });
    rules.setSettings(withRules([global](auto &s) { s.failuresBeforeAlarm = global; }));
    // A site that is not in the table gets 0 from value(), which the rules take as "no count of
    // its own" and answer with the global one.
    rules.setSiteFailures([&counts](SiteListModel::RowId id) { return counts.value(id); });
    QCOMPARE(run(rules, clock, script), notices);
}

void TestAlarmRules::stateFollowsTheRow()
{
    QDateTime clock = kStart;
    AlarmRules rules([&clock] { return clock; });
    AlarmRuleSettings s;
    s.failuresBeforeAlarm = 2;
    rules.setSettings(s);
    // A site has no record before its first outcome, so callers must expect a null pointer.
    QCOMPARE(rules.site(1), nullptr);

    run(rules, clock, QStringLiteral("A- B+ C-"));
    // One failure of the two needed is not yet an outage, so A is neither Up nor Down, while a
    // single success is enough to make B Up.
    QCOMPARE(rules.site(1)->state, AlarmRules::State::NotYetKnown);
    QCOMPARE(rules.site(1)->failures, 1);
    QCOMPARE(rules.site(2)->state, AlarmRules::State::Up);
    QCOMPARE(rules.site(2)->successes, 1);

    // A rename changes the name an outcome carries, not the site it counts for.
    CheckOutcome renamed;
    // The same row id as A, so this is the second failure in a row and reaches the limit. The name
    // is only used for the text.
    renamed.site = 1;
    renamed.name = QStringLiteral("Renamed");
    renamed.reason = FailureReason::NoReply;
    rules.beginPass();
    const auto notices = rules.checkFinished(renamed);
    // The size is compared first; a failed comparison leaves the test before notices[0] is
    // touched.
    QCOMPARE(notices.size(), size_t(1));
    QCOMPARE(notices[0].balloonText, QStringLiteral("The site Renamed is not responding"));
    QCOMPARE(rules.site(1)->state, AlarmRules::State::Down);
    rules.endPass();

    // After a reload only the rows that are still there keep their state.
    rules.retain({ 2 });
    // A was Down, and its record still goes with its row. A row id used again would otherwise
    // inherit the old outage.
    QCOMPARE(rules.site(1), nullptr);
    QCOMPARE(rules.site(3), nullptr);
    QVERIFY(rules.site(2));
}

void TestAlarmRules::wallClockJumps()
{
    // Outages and reminders are timed on the monotonic clock; the wall clock is set three days forward, then back.
    QDateTime wall = kStart;
    // Counts milliseconds and moves on its own, apart from the wall clock.
    qint64 ticks = 1000;
    // The first callback is the wall clock and the second the monotonic one.
    AlarmRules rules([&wall] { return wall; }, [&ticks] { return ticks; });
    AlarmRuleSettings s;
    s.repeat = AlarmRuleSettings::Repeat::OncePerOutage;
    s.reminderHours = 24;
    s.recoveryNotice = true;
    s.networkGuard = true;
    rules.setSettings(s);
    auto check = [&](SiteListModel::RowId site, bool up, FailureReason reason = FailureReason::NoReply) {
        CheckOutcome o;
        o.site = site;
        o.name = QString(QChar('A' + int(site) - 1));
        o.success = up;
        o.reason = up ? FailureReason::None : reason;
        QStringList seen;
        for (const AlarmNotice &n : rules.checkFinished(o))
            seen << n.balloonText;
        return seen;
    };
    // Runs the given checks between beginPass() and endPass() and returns the texts of both
    // stages. The network is reported gone only if the caller says so and the rules ask for it, so
    // the question comes after the checks.
    auto pass = [&](std::function<QStringList()> checks, bool networkGone = false) {
        rules.beginPass();
        QStringList seen = checks();
        for (const AlarmNotice &n : rules.endPass(networkGone && rules.networkVerdictNeeded()))
            seen << n.balloonText;
        return seen;
    };
    // Site 2 answers in nearly all passes. That keeps the network guard from treating A's failure
    // as a lost network.
    QCOMPARE(pass([&] { return check(1, false) + check(2, true); }), QStringList { "The site A is not responding" });
    wall = wall.addDays(3);
    ticks += 12000;
    QCOMPARE(pass([&] { return check(1, false) + check(2, true); }), QStringList());
    // The wall clock now stands three days before the start. The outage has lasted 12 + 15 = 27
    // seconds by the ticks, hence "under 1 min".
    wall = wall.addDays(-6);
    ticks += 15000;
    QCOMPARE(pass([&] { return check(1, true) + check(2, true); }),
        QStringList { "The site A is responding again after under 1 min" });

    // The reminder comes 24 h of monotonic time after the alarm, wherever the wall clock stands.
    QCOMPARE(pass([&] { return check(1, false) + check(2, true); }), QStringList { "The site A is not responding" });
    wall = wall.addDays(5);
    // Only 23 hours by the ticks, so no reminder is due, though the wall clock has moved on by
    // five days.
    ticks += 23 * 3600 * 1000;
    QCOMPARE(pass([&] { return check(1, false) + check(2, true); }), QStringList());
    wall = wall.addDays(-5);
    // The added hour makes 24 hours since the alarm, and the limit itself already reminds, even
    // with the wall clock set back.
    ticks += 3600 * 1000;
    QCOMPARE(pass([&] { return check(1, false) + check(2, true); }), QStringList { "The site A is not responding" });

    // The network's absence too.
    QCOMPARE(pass([&] { return check(1, false, FailureReason::NetworkUnreachable) + check(2, false); }, true),
        QStringList {
            "No site answers and this computer's network is unreachable; site alarms wait until it is back" });
    wall = wall.addDays(3);
    // The network was gone for 30 seconds by the ticks against three days on the wall clock, so
    // the text must say "under 1 min".
    ticks += 30000;
    // Only the first text is of interest. value(0) gives an empty string if there is none, so the
    // comparison fails cleanly instead of reaching past the list.
    QCOMPARE(pass([&] { return check(2, true); }).value(0), QStringLiteral("The network is back after under 1 min"));
}

void TestAlarmRules::reasonsAndToolTip()
{
    QDateTime clock = QDateTime::fromString(QStringLiteral("2026-03-02T08:00:00"), Qt::ISODate); // local
    // The rules are given UTC while the tool tip shows local time. Starting from a local time
    // makes the expected text right in whatever zone the test runs.
    AlarmRules rules([&clock] { return clock.toUTC(); });
    // A site without outcomes has an empty tool tip.
    QVERIFY(rules.toolTip(1).isEmpty());

    CheckOutcome o;
    o.site = 1;
    o.name = QStringLiteral("A");
    // The detail stands in brackets after the reason's own words. success is left at its default,
    // which counts as a failure.
    o.reason = FailureReason::HostUnreachable;
    o.detail = QStringLiteral("type 3 code 1");
    rules.checkFinished(o);
    QCOMPARE(rules.toolTip(1),
        QStringLiteral("Last failure: host unreachable (type 3 code 1), 2026-03-02 08:00:00\nNo success since the "
                       "program started"));

    // The success falls at 08:01:15 and the next failure 60 seconds later at 08:02:15, the two
    // times in the second tool tip.
    clock = clock.addSecs(75);
    o.success = true;
    o.reason = FailureReason::None;
    rules.checkFinished(o);
    clock = clock.addSecs(60);
    o.success = false;
    o.reason = FailureReason::NameNotFound;
    // The outcome object is used again, so the old detail must go, or it would be shown behind the
    // new reason.
    o.detail.clear();
    rules.checkFinished(o);
    QCOMPARE(rules.toolTip(1),
        QStringLiteral("Last failure: name not found, 2026-03-02 08:02:15\nLast success: 2026-03-02 08:01:15"));

    QCOMPARE(AlarmRules::reasonText(FailureReason::NoReply), QStringLiteral("no reply within the time limit"));
    QCOMPARE(AlarmRules::reasonText(FailureReason::LookupTimedOut), QStringLiteral("name lookup timed out"));
    QCOMPARE(AlarmRules::reasonText(FailureReason::NotPermitted), QStringLiteral("not permitted to send"));
    // Other has no wording of its own here, and the detail alone becomes the text.
    QCOMPARE(AlarmRules::reasonText(FailureReason::Other, QStringLiteral("odd")), QStringLiteral("odd"));
}

void TestAlarmRules::downNoticeSaysWhy_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("notice");
    // A ping check "is not responding"; the web and port checks "is failing", even when the reason
    // is a missing reply.
    QTest::newRow("host, no reply") << int(CheckKind::Ping) << int(FailureReason::NoReply) << QString()
                                    << "The site A is not responding: no reply within the time limit";
    QTest::newRow("host, name") << int(CheckKind::Ping) << int(FailureReason::NameNotFound) << QString()
                                << "The site A is not responding: name not found";
    // For a status failure the detail replaces the reason's wording instead of being added in
    // brackets.
    QTest::newRow("web page, status") << int(CheckKind::Http) << int(FailureReason::HttpStatus) << "HTTP 500"
                                      << "The site A is failing: HTTP 500";
    QTest::newRow("web page, silent") << int(CheckKind::Http) << int(FailureReason::NoReply) << QString()
                                      << "The site A is failing: no reply within the time limit";
    QTest::newRow("port, refused") << int(CheckKind::Tcp) << int(FailureReason::ConnectionRefused) << QString()
                                   << "The site A is failing: refused";
}

void TestAlarmRules::downNoticeSaysWhy()
{
    QFETCH(int, kind);
    QFETCH(int, reason);
    QFETCH(QString, detail);
    QFETCH(QString, notice);
    AlarmRules rules([] { return kStart; });
    CheckOutcome o;
    o.kind = CheckKind(kind);
    o.site = 1;
    o.name = QStringLiteral("A");
    o.reason = FailureReason(reason);
    o.detail = detail;
    // With the default settings the first failure alarms, so one call is enough to get the notice.
    const std::vector<AlarmNotice> raised = rules.checkFinished(o);
    QCOMPARE(raised.size(), std::size_t(1));
    // The balloon and the e-mail keep their words; only the desktop notice says why.
    QCOMPARE(raised[0].balloonText, QStringLiteral("The site A is not responding"));
    QCOMPARE(raised[0].mailBody, QStringLiteral("The site A is not responding"));
    QCOMPARE(raised[0].noticeText, notice);
    // The notice carries the row id, so whoever shows it can find the site without going by its
    // name.
    QCOMPARE(raised[0].site, SiteListModel::RowId(1));
}

void TestAlarmRules::durations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("seconds") << qint64(59) << "under 1 min";
    QTest::newRow("one minute") << qint64(60) << "1 min";
    // 12 minutes and 59 seconds are 779 seconds; the part of a minute is dropped.
    QTest::newRow("minutes cut, not rounded") << qint64(12 * 60 + 59) << "12 min";
    QTest::newRow("59 min") << qint64(59 * 60 + 59) << "59 min";
    // Minutes are left out when they are zero, so there is no "2 h 0 min".
    QTest::newRow("whole hours") << qint64(2 * 3600) << "2 h";
    QTest::newRow("hours and minutes") << qint64(3 * 3600 + 5 * 60) << "3 h 5 min";
    // 50 hours stay 50 hours and are not split into days.
    QTest::newRow("days stay hours") << qint64(50 * 3600 + 60) << "50 h 1 min";
}

void TestAlarmRules::durations()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(AlarmRules::durationText(seconds), text);
}

void TestAlarmRules::settingsFromFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<AlarmRuleSettings>("expected");

    QTest::newRow("no section") << QByteArray("[Settings]\nmins=60000\n") << AlarmRuleSettings();
    // Compared with recommended(), so the row also pins down those values: changing one there
    // means changing it here.
    QTest::newRow("every key") << QByteArray("[Alarms]\nEchoes per check=2\nFailures before alarm=2\nRepeat=1\n"
                                             "Reminder hours=24\nRecovery notice=1\nNetwork guard=1\nWitness=\n"
                                             "One mail per pass=1\n")
                               << AlarmRuleSettings::recommended();
    // Numbers above the range are cut to the upper bound and not replaced by the default. For
    // Repeat=7 that bound is OncePerOutage. The section and a key are written in odd capitals to
    // show that case does not matter.
    AlarmRuleSettings high;
    high.echoesPerCheck = 10;
    high.failuresBeforeAlarm = 10;
    high.repeat = AlarmRuleSettings::Repeat::OncePerOutage;
    high.reminderHours = AlarmRuleSettings::kMaxReminderHours;
    QTest::newRow("above the range: the upper bound")
        << QByteArray("[alarms]\necHOes per check=11\nFailures before alarm=99999\nRepeat=7\nReminder hours=100000\n")
        << high;
    // The lower bounds are at the same time the defaults, so the expected value is a plain
    // AlarmRuleSettings.
    QTest::newRow("below the range: the lower bound")
        << QByteArray("[Alarms]\nEchoes per check=0\nFailures before alarm=-3\nRepeat=-1\nReminder hours=-5\n")
        << AlarmRuleSettings();
    // Only the two fields that the file sets to something usable differ from the defaults.
    AlarmRuleSettings witness;
    witness.witness = QStringLiteral("192.0.2.1");
    witness.recoveryNotice = true;
    // "two" is no number, so the echoes keep their default instead of becoming zero. The 5 for a
    // yes-or-no key counts as yes.
    QTest::newRow("unreadable numbers are the default, a witness is trimmed")
        << QByteArray("[Alarms]\nEchoes per check=two\nRecovery notice=5\nWitness=  192.0.2.1  \n") << witness;
}

void TestAlarmRules::settingsFromFile()
{
    QFETCH(QByteArray, file);
    QFETCH(AlarmRuleSettings, expected);
    QCOMPARE(AlarmRuleSettings::read(TIniFile::fromBytes(file)), expected);
}

void TestAlarmRules::settingsWrittenBesideTheOldSection()
{
    // Lines end in CR LF here and a comment is included, to see what survives a rewrite.
    const QByteArray before("[Settings]\r\nmins=120000\r\nShow Balloon=1\r\n; a comment\r\n");
    TIniFile ini = TIniFile::fromBytes(before);
    AlarmRuleSettings s = AlarmRuleSettings::recommended();
    s.witness = QStringLiteral("gateway.example");
    // Adds its section to the ini object already loaded; what was read from the old section must
    // stay.
    s.write(ini);
    CheckOptions checks;
    checks.parallel = true;
    checks.family = CheckOptions::Family::Ipv6;
    checks.write(ini);

    const QByteArray after = ini.toBytes();
    // Keys, order and comment of the old section are kept, but the line ends come out as a single
    // LF.
    QVERIFY2(after.startsWith("[Settings]\nmins=120000\nShow Balloon=1\n; a comment\n"), after.constData());
    QVERIFY(after.contains("\n[Alarms]\nEchoes per check=2\nFailures before alarm=2\nRepeat=1\nReminder hours=24\n"
                           "Recovery notice=1\nNetwork guard=1\nWitness=gateway.example\nOne mail per pass=1\n"));
    // [Checks] stands last because it was written after [Alarms]; new sections go to the end.
    QVERIFY(after.endsWith("[Checks]\nParallel=1\nAddress family=ipv6\n"));

    // Reading the bytes back shows that both parts understand what they wrote, beyond the text
    // looking right.
    const TIniFile again = TIniFile::fromBytes(after);
    QCOMPARE(AlarmRuleSettings::read(again), s);
    QCOMPARE(CheckOptions::read(again), checks);
}

void TestAlarmRules::checkOptions_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("parallel");
    QTest::addColumn<int>("family");
    QTest::newRow("missing") << QByteArray() << false << int(CheckOptions::Family::Auto);
    // The blanks around the value and its capitals do not matter.
    QTest::newRow("set") << QByteArray("[Checks]\nParallel=1\nAddress family= IPv4 \n") << true
                         << int(CheckOptions::Family::Ipv4);
    // A word that is no known family falls back to Auto and does not spoil the other key.
    QTest::newRow("unknown family") << QByteArray("[Checks]\nParallel=0\nAddress family=ipx\n") << false
                                    << int(CheckOptions::Family::Auto);
}

void TestAlarmRules::checkOptions()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, parallel);
    QFETCH(int, family);
    const CheckOptions o = CheckOptions::read(TIniFile::fromBytes(file));
    QCOMPARE(o.parallel, parallel);
    // The family is compared as an int, matching the column, so the enum needs no metatype.
    QCOMPARE(int(o.family), family);
}

// No window system is needed, since notices are only compared as data and never shown. The moc
// output must follow the class it belongs to.
QTEST_GUILESS_MAIN(TestAlarmRules)
#include "TestAlarmRules.moc"
