// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteFile.h"
#include "core/SiteParents.h"
#include "core/SiteSettings.h"
#include "monitor/AlarmRules.h"
#include "NoticeLines.h"

#include <QtTest>

#include <ctime>
#include <map>
#include <set>

// Replays scripted check results through AlarmRules and compares the notices that come out when a
// site is paused, stands behind a parent, or fails together with all the others. The run() helper
// owns the fake clock, the parent map and the set of paused sites; AlarmRules sees them only
// through callbacks, so a script token that changes them takes effect when the rules next ask.
// NoticeLines::replay drives the passes and turns the notices into the lines compared. The
// remaining tests call the pause, settings, cycle and import functions directly with values from
// tables. Expected times carry Berlin offsets, so the zone has to be set before the first of them
// is worked out.
Q_DECLARE_METATYPE(AlarmRuleSettings)

// Local time is Berlin's: the morning rule and the offsets of paused_until depend on it.
static const bool kBerlin = [] {
    // The initializer of a static runs before main, so the zone is in place before a test turns a
    // time into local time; tzset makes the C library take up the changed variable.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    return true;
}();

namespace {

using NoticeLines::describe;
using NoticeLines::down;
using NoticeLines::up;
using NoticeLines::withRules;

using NoticeLines::idOf;
using RowId = SiteListModel::RowId;

/// The one notice of the sites behind \a parent, with its own e-mail listing them.
QString behind(const QString &parent, const QStringList &sites)
{
    // One site takes the singular noun and verb, so the wording is chosen by the count and not
    // just the number filled in.
    const QString head = sites.size() == 1
        ? QStringLiteral("1 site behind %1 is not responding").arg(parent)
        : QStringLiteral("%1 sites behind %2 are not responding").arg(sites.size()).arg(parent);
    // Both arguments are filled in by one call, and the headline goes to both places of %1.
    // behind("A", {"B", "C"}) gives "Website Down: 2 sites behind A are not responding [window]
    // {Sites Failed To Respond: 2 sites behind A are not responding: B, C}".
    return QStringLiteral("Website Down: %1 [window] {Sites Failed To Respond: %1: %2}")
        .arg(head, sites.join(QStringLiteral(", ")));
}

/// Runs \a script with the parents of \a parents ("BA CA" : B's and C's parent is A) and returns every notice.
///
/// Passes are separated by "|". "A+" is a success of site A, "A-" a failure, "pA" pauses A's own alarms, "rA"
/// lifts its pause, "+90m" moves the clock. Each pass takes one minute.
QStringList run(const AlarmRuleSettings &settings, const QString &parents, const QString &script)
{
    // The rules hold a reference to this variable, so moving it moves their time too. It is
    // declared first so that it outlives them.
    QDateTime clock(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
    AlarmRules rules([&clock] { return clock; });
    rules.setSettings(settings);
    // Keyed by the child: "BA" stores B's id with A's id as the value. A site therefore has one
    // parent at most, while one parent can stand behind many keys. An empty string yields no pairs
    // and leaves the map empty.
    std::map<RowId, RowId> parentOf;
    for (const QString &pair : parents.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        parentOf[idOf(pair.at(0))] = idOf(pair.at(1));
    // Shared by the script step, which changes it, and the callback below, which only looks. The
    // rules are not told of a change; they find it when they ask.
    std::set<RowId> paused;
    rules.holds().setPaused([&paused](RowId id) { return paused.count(id) != 0; });
    // kNoRow is the answer for a site without a parent, which is how the rows with an empty parent
    // list run with the callback installed.
    rules.holds().setParentOf([&parentOf](RowId id) {
        const auto it = parentOf.find(id);
        return it == parentOf.end() ? SiteListModel::kNoRow : it->second;
    });

    // Pausing and resuming return no notices of their own here. What a resume brings must come
    // from a later check or from the end of the pass, and that is what the pause rows examine.
    // Site names are capitals, so the small "p" and "r" cannot be mistaken for a check.
    auto step = [&](const QString &token) -> std::vector<AlarmNotice> {
        if (token.startsWith(QLatin1Char('p')))
            paused.insert(idOf(token.at(1)));
        else if (token.startsWith(QLatin1Char('r')))
            paused.erase(idOf(token.at(1)));
        else
            return rules.checkFinished(NoticeLines::outcomeOf(token));
        return {};
    };
    return NoticeLines::replay(rules, clock, script, step);
}

} // namespace

// Qt Test calls a slot once for each row of its partner ending in _data, or once if it has none.
// The class has no fields, so no result can pass from one slot to the next.
class TestAlarmHolds : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sequences_data();
    void sequences();
    void behindListedInThePassMail();
    void networkOrInternetDown_data();
    void networkOrInternetDown();
    void pauseValues_data();
    void pauseValues();
    void settingsVetted_data();
    void settingsVetted();
    void parentCycles_data();
    void parentCycles();
    void importRefusesACycle();
};

void TestAlarmHolds::sequences_data()
{
    // Names and types of the columns must match the QFETCH lines in sequences(). AlarmRuleSettings
    // can be a column because it is declared as a metatype at the top.
    QTest::addColumn<AlarmRuleSettings>("settings");
    QTest::addColumn<QString>("parents");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("notices");

    const AlarmRuleSettings defaults;
    // With the defaults each failed check alarms again, so a surplus notice after a hold could
    // pass for a repeat. Once per outage makes a second alarm for the same outage show up as an
    // error.
    const auto once = withRules([](auto &s) { s.repeat = AlarmRuleSettings::Repeat::OncePerOutage; });
    const auto recovery = withRules([](auto &s) { s.recoveryNotice = true; });

    // The site's own pause.
    QTest::newRow("pause: held while paused, once at resume, then as usual")
        << defaults << ""
        << "pA | A- | A- | rA | A-" << QStringList { down("A"), down("A") };
    // Both failures under the pause stay silent, and the pass holding only "rA" gives the single
    // notice. The two failures after it add nothing, because that notice already counts as the
    // alarm of this outage.
    QTest::newRow("pause: once per outage, the resume's alarm is the outage's one")
        << once << ""
        << "pA | A- | A- | rA | A- | A-" << QStringList { down("A") };
    // The outage starts and ends within the pause. At the resume nothing is down, and the last A+
    // closes no announced outage, so the list is empty although recovery notices are on.
    QTest::newRow("pause: a site that answers while paused alarms nothing at resume")
        << recovery << ""
        << "pA | A- | A+ | rA | A+" << QStringList {};
    // Held means dropped for a recovery: A was announced as down before the pause and answers
    // during it, and neither the resume nor the next success makes up for the notice.
    QTest::newRow("pause: its recovery notice is held too") << recovery << ""
                                                            << "A- | pA | A+ | rA | A+" << QStringList { down("A") };
    QTest::newRow("pause: only the paused site is quiet") << defaults << ""
                                                          << "pA | A- B-" << QStringList { down("B") };
    // A is not checked in the pass that resumes it, only B is. Its notice can therefore come only
    // from the end of the pass, working from the state kept since the failure under the pause.
    QTest::newRow("pause: with no check after the resume, the site still down alarms at the pass's end")
        << defaults << ""
        << "pA | A- | rA B+" << QStringList { down("A") };

    // Parents. Sites behind a parent are decided at the end of the pass, whatever the list's order.
    QTest::newRow("parent down: one notice for the sites behind it, none of their own")
        << defaults << "BA CA DA"
        << "B- C- A- D- | A- B- C- D-" << QStringList { down("A"), behind("A", { "B", "C", "D" }), down("A") };
    // Pass 1 gives A's alarm and one notice for B and C. In pass 2 A answers, so B is no longer
    // held and alarms for itself, while C recovers silently. Pass 3 adds nothing, since B has now
    // had its one alarm.
    QTest::newRow("parent back, one site still down: that site alarms then, once")
        << once << "BA CA"
        << "A- B- C- | A+ B- C+ | B-" << QStringList { down("A"), behind("A", { "B", "C" }), down("B") };
    // When B fails in pass 2, its parent still counts as down; A answers only afterwards. Deciding
    // at B's check would hold it wrongly, so the decision has to wait for the end of the pass.
    QTest::newRow("parent back: its still-down site alarms though checked before it in the pass")
        << once << "BA"
        << "A- B- | B- A+" << QStringList { down("A"), behind("A", { "B" }), down("B") };
    // A parent that answers holds nothing, in either order of checking. The repeat setting is the
    // default one, so B alarms in both passes.
    QTest::newRow("parent up: a site behind it alarms as usual")
        << defaults << "BA"
        << "A+ B- | B- A+" << QStringList { down("B"), down("B") };
    // The joint notice belongs to one outage of the parent. The pass in which both answer closes
    // it, so the next failure of A brings A's alarm and the joint notice anew, even with one alarm
    // per outage.
    QTest::newRow("parent's next outage: a notice of its own again")
        << once << "BA"
        << "A- B- | A+ B+ | A- B-" << QStringList { down("A"), behind("A", { "B" }), down("A"), behind("A", { "B" }) };
    // B appeared only in the joint notice and never alarmed itself, so its success in pass 2 gives
    // no recovery notice. The second line for A is the default repeat.
    QTest::newRow("a site that answers behind its parent says nothing of it")
        << recovery << "BA"
        << "A- B- | A- B+" << QStringList { down("A"), behind("A", { "B" }), down("A") };
    // Each site is listed under its direct parent, even when that parent is itself held. B stands
    // in A's notice and C in B's, so the three failures give three notices.
    QTest::newRow("a chain: the middle one is held behind the top, the last behind the middle")
        << once << "BA CB"
        << "A- B- C-" << QStringList { down("A"), behind("A", { "B" }), behind("B", { "C" }) };
    // If two sites that name each other were held behind one another, neither outage would be
    // reported. Such parents are ignored and both sites alarm for themselves.
    QTest::newRow("parents in a cycle hold nothing") << defaults << "AB BA"
                                                     << "A- B-" << QStringList { down("A"), down("B") };
    // Both callbacks are installed here but answer "not paused" and "no parent", which must leave
    // the usual notices as they are. The "1 min" is the length of one pass.
    QTest::newRow("no pause, no parent: as without the holds")
        << recovery << ""
        << "A- | A+" << QStringList { down("A"), up("A", "1 min") };
}

void TestAlarmHolds::sequences()
{
    QFETCH(AlarmRuleSettings, settings);
    QFETCH(QString, parents);
    QFETCH(QString, script);
    QFETCH(QStringList, notices);
    // The whole list is compared, so a missing, surplus or misplaced notice fails the row.
    QCOMPARE(run(settings, parents, script), notices);
}

// In the window the joint notice gives only the number of sites; the names B and C are found in
// the e-mail alone. That e-mail comes last, because it collects the whole pass, with A's own line
// ahead of the joint one.
void TestAlarmHolds::behindListedInThePassMail()
{
    const auto oneMail = withRules([](auto &s) { s.oneMailPerPass = true; });
    QCOMPARE(run(oneMail, "BA CA", "A- B- C-"),
        (QStringList { QStringLiteral("Website Down: The site A is not responding [window]"),
            QStringLiteral("Website Down: 2 sites behind A are not responding [window]"),
            QStringLiteral("{Sites Failed To Respond: The site A is not responding / 2 sites behind A are not "
                           "responding: B, C}") }));
}

void TestAlarmHolds::networkOrInternetDown_data()
{
    // The verdict travels as an int and is cast back in the test, which spares declaring the enum
    // as a metatype.
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QStringList>("notices");
    // The Down line has no part in braces and so no e-mail, while the Back line has one. Neither
    // site gets an alarm of its own.
    QTest::newRow("local network gone")
        << int(AlarmRules::Verdict::NetworkGone)
        << QStringList { QStringLiteral("Network Down: No site answers and this computer's network is unreachable; "
                                        "site alarms wait until it is back [window]"),
               QStringLiteral("Network Back: The network is back after 1 min {Network Back: The network is back after "
                              "1 min}") };
    QTest::newRow("the Internet gone beyond it")
        << int(AlarmRules::Verdict::InternetGone)
        << QStringList { QStringLiteral("Internet Down: No site answers and the Internet does not answer beyond the "
                                        "local network; site alarms wait until it is back [window]"),
               QStringLiteral("Internet Back: The Internet is back after 1 min {Internet Back: The Internet is back "
                              "after 1 min}") };
    // With this verdict the two failures held during the pass come out at its end as separate
    // notices. A's success a minute later adds no line, because recovery notices are off by
    // default.
    QTest::newRow("both witnesses answer: the sites are down")
        << int(AlarmRules::Verdict::Reachable)
        << QStringList { QStringLiteral("Website Down: The site A is not responding [window] {A Site Failed To "
                                        "Respond: The site A is not responding}"),
               QStringLiteral("Website Down: The site B is not responding [window] {A Site Failed To Respond: The "
                              "site B is not responding}") };
}

void TestAlarmHolds::networkOrInternetDown()
{
    QFETCH(int, verdict);
    QFETCH(QStringList, notices);
    QDateTime clock(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
    AlarmRules rules([&clock] { return clock; });
    AlarmRuleSettings settings;
    // Without the guard both failures would alarm at once and no verdict would be asked for.
    settings.networkGuard = true;
    rules.setSettings(settings);
    QStringList seen;
    // Builds the outcome by hand and collects what it raises at once, so seen keeps the order in
    // which the rules gave the notices, across checks and pass ends.
    auto check = [&](QChar site, bool success) {
        CheckOutcome o;
        o.site = idOf(site);
        o.name = QString(site);
        o.success = success;
        o.reason = success ? FailureReason::None : FailureReason::NoReply;
        for (const AlarmNotice &n : rules.checkFinished(o))
            seen << describe(n);
    };
    rules.beginPass();
    check(QLatin1Char('A'), false);
    check(QLatin1Char('B'), false);
    // The question belongs between the last check and endPass(): only then is it known that no
    // site answered, and endPass() needs the verdict.
    QVERIFY(rules.networkVerdictNeeded());
    for (const AlarmNotice &n : rules.endPass(AlarmRules::Verdict(verdict)))
        seen << describe(n);
    // The step of 60 seconds is the "1 min" in the expected Back notices.
    clock = clock.addSecs(60);
    rules.beginPass();
    // One answering site is enough to end the network's outage; B is not checked again.
    check(QLatin1Char('A'), true);
    for (const AlarmNotice &n : rules.endPass())
        seen << describe(n);
    QCOMPARE(seen, notices);
}

void TestAlarmHolds::pauseValues_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("span");
    QTest::addColumn<QString>("value");

    // 23:00 in Berlin the night the clocks go forward at 02:00.
    const QDateTime night = QDateTime::fromString(QStringLiteral("2026-03-28T22:00:00Z"), Qt::ISODate);
    // 22:00 UTC plus four hours is 02:00 UTC, which is 04:00 at +02:00. On the wall clock that
    // looks like five hours, because 02:00 to 03:00 is skipped.
    QTest::newRow("4 hours across the change") << night << int(AlarmPause::Span::Hours4) << "2026-03-29T04:00:00+02:00";
    QTest::newRow("tomorrow morning after the change")
        << night << int(AlarmPause::Span::TomorrowMorning) << "2026-03-29T08:00:00+02:00";
    QTest::newRow("until resumed") << night << int(AlarmPause::Span::UntilResumed) << "forever";
    // 07:30 in Berlin the day the clocks go back: this morning's 08:00.
    QTest::newRow("before 08:00: today's") << QDateTime::fromString(QStringLiteral("2026-10-25T06:30:00Z"), Qt::ISODate)
                                           << int(AlarmPause::Span::TomorrowMorning) << "2026-10-25T08:00:00+01:00";
}

void TestAlarmHolds::pauseValues()
{
    QFETCH(QDateTime, now);
    QFETCH(int, span);
    QFETCH(QString, value);
    const QString written = AlarmHolds::pauseValue(AlarmPause::Span(span), now);
    QCOMPARE(written, value);
    // What pauseValue() writes must pass the check made on the setting, or a pause set by the
    // program could not be read back as a valid setting.
    QVERIFY(SiteSettings::check(SiteSettings::kPausedUntil, written).isEmpty());
    QVERIFY(AlarmHolds::pauseHolds(written, now));
    // The longest limited pause in the table lasts eight hours, so two days later only the one
    // without an end may still hold.
    QCOMPARE(AlarmHolds::pauseHolds(written, now.addDays(2)), span == int(AlarmPause::Span::UntilResumed));
}

void TestAlarmHolds::settingsVetted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // Holds the value as check() hands it back after tidying.
    QTest::addColumn<QString>("normal"); ///< "!" when refused

    // The offset stays as it was written; vetting does not convert the time to local time or UTC.
    QTest::newRow("pause with offset") << "paused_until"
                                       << "2026-03-02T14:30:00+01:00"
                                       << "2026-03-02T14:30:00+01:00";
    // Seconds may be left out, and they are not added to the value handed back.
    QTest::newRow("pause in UTC") << "paused_until"
                                  << "2026-03-02T14:30Z"
                                  << "2026-03-02T14:30Z";
    QTest::newRow("forever in any case") << "paused_until"
                                         << " Forever "
                                         << "forever";
    // Without an offset the text does not name one moment, so it is refused rather than read as
    // local time.
    QTest::newRow("pause without offset") << "paused_until"
                                          << "2026-03-02T14:30:00"
                                          << "!";
    QTest::newRow("pause in words") << "paused_until"
                                    << "tomorrow"
                                    << "!";
    QTest::newRow("pause on no day") << "paused_until"
                                     << "2026-02-30T14:30:00Z"
                                     << "!";
    QTest::newRow("parent") << "parent"
                            << "router 1"
                            << "router 1";
    // Blanks alone are no error: they trim to the empty string, which means the site has no
    // parent.
    QTest::newRow("parent of blanks is none") << "parent"
                                              << "  "
                                              << "";
}

void TestAlarmHolds::settingsVetted()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, normal);
    QString got;
    // The return value is the complaint, empty if there is none; the tidied value comes back
    // through the pointer.
    const QString problem = SiteSettings::check(name, value, &got);
    // For a refused value only the presence of a complaint is examined, and what stands in got is
    // left open.
    if (normal == QLatin1String("!")) {
        QVERIFY2(!problem.isEmpty(), qPrintable(value));
        return;
    }
    QCOMPARE(problem, QString());
    QCOMPARE(got, normal);
}

void TestAlarmHolds::parentCycles_data()
{
    QTest::addColumn<QString>("sites"); ///< "name:parent ..." in the list's order
    QTest::addColumn<QString>("cycle");

    QTest::newRow("none") << "A: B:A C:B"
                          << "";
    // X is not in the list, so the walk from A stops there and finds no cycle.
    QTest::newRow("a parent that is no site ends the chain") << "A:X B:A"
                                                             << "";
    QTest::newRow("two") << "A:B B:A"
                         << "A -> B -> A";
    // A leads to the cycle but is no part of it, so the text starts and ends with B.
    QTest::newRow("itself") << "A:B B:B"
                            << "B -> B";
    QTest::newRow("behind a chain") << "A:B B:C C:D D:B"
                                    << "B -> C -> D -> B";
    // A's parent is looked up by name and finds the first B, which has no parent, so the walk
    // ends. Taking the second B, whose parent is A, would report a cycle.
    QTest::newRow("the first of two sites of one name counts") << "A:B B: B:A"
                                                               << "";
}

void TestAlarmHolds::parentCycles()
{
    QFETCH(QString, sites);
    QFETCH(QString, cycle);
    std::vector<std::pair<QString, QString>> list;
    // Splits at the first colon: "B:A" becomes site B with parent A, and "A:" becomes site A with
    // an empty parent.
    for (const QString &site : sites.split(QLatin1Char(' ')))
        list.emplace_back(site.section(QLatin1Char(':'), 0, 0), site.section(QLatin1Char(':'), 1));
    QCOMPARE(SiteParents::cycle(list), cycle);
}

void TestAlarmHolds::importRefusesACycle()
{
    // Site a names b before b has appeared in the file, so the cycle can only be judged with the
    // later entry known.
    const SiteFile::Contents cyclic = SiteFile::read(QByteArray("{\"version\": 1, \"sites\": [\n"
                                                                " {\"name\": \"gw\", \"address\": \"10.0.0.1\"},\n"
                                                                " {\"name\": \"a\", \"address\": \"a.example\", "
                                                                "\"parent\": \"b\"},\n"
                                                                " {\"name\": \"b\", \"address\": \"b.example\", "
                                                                "\"parent\": \"a\"}]}"));
    QCOMPARE(cyclic.problems.size(), 1);
    QCOMPARE(cyclic.problems.at(0).line, 3);
    QCOMPARE(cyclic.problems.at(0).message, QStringLiteral("The parents form a cycle: a -> b -> a"));

    // The same read() takes comma-separated text as well, with the columns named by the header
    // line. The empty fields of gw mean no parent and no pause.
    const SiteFile::Contents good
        = SiteFile::read(QByteArray("name,address,parent,paused_until\ngw,10.0.0.1,,\na,a.example,gw,forever\n"));
    QVERIFY(good.ok());
    QCOMPARE(good.sites.settings(1).parent(), QStringLiteral("gw"));
    QCOMPARE(good.sites.settings(1).pausedUntil(), QStringLiteral("forever"));
}

// Runs the slots under a QCoreApplication, so no display is needed. The class is declared in a
// .cpp file, which is why the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestAlarmHolds)
#include "TestAlarmHolds.moc"
