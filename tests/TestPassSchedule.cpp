// SPDX-License-Identifier: GPL-3.0-or-later
// The check pass on a clock of the test's own: the program's waits of seconds run in no time, and every moment
// below is exact.

#include "core/AppError.h"
#include "core/SiteListModel.h"
#include "FakeClock.h"
#include "monitor/PassSchedule.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// Runs a pass schedule against a fake driver and checks the order and moments of its lookups and
// echoes. A test scripts the addresses, requests a pass and lets the fake clock run until
// passFinished has been counted often enough. The schedule calls the driver; the driver logs the
// call and reports back through lookupFinished, echoRepeated and echoFinished, either inside the
// call or from a clock callback. A request can reach the driver before it returns, so scripts and
// hooks must be in place first.
constexpr int kWait = PassSchedule::kOnDemandWaitMs;
constexpr int kTimerWait = PassSchedule::kTimerWaitMs;
constexpr int kLimit = PassSchedule::kLookupLimitMs;

/// How the fake ping answers one address.
struct Behaviour
{
    /// -1: the lookup completes inside the call; -2: it never completes; else after that many ms.
    int lookupMs = -1;
    // When false the lookup still completes, but no echo follows: a failed line is logged and then
    // lookupFinished is called.
    bool resolves = true;
    // Applies to each echo separately: 60 ms with one repeat makes 120 ms from the first sending
    // to the outcome.
    int echoMs = 10;
    // Takes effect once the lookup is logged; nothing is called back afterwards, so the timing
    // fields don't matter then.
    bool throws = false;
    /// Failed echoes followed by one more before the last outcome.
    int repeats = 0;
};

/// Stands in for the window and its ping component: the timing of lookups and echoes is scripted per address, and
/// every call is written to a log.
class FakeDriver : public QObject, public PassSchedule::Driver
{
public:
    explicit FakeDriver(FakeClock *fakeClock)
        : clock(fakeClock)
    { }

    FakeClock *clock;
    // Set after construction, because the schedule takes the driver in its own constructor. It
    // must be set before a lookup can complete.
    PassSchedule *pass = nullptr;
    QHash<QString, Behaviour> behaviour;
    QStringList log;
    // Keyed by the log's own text, for lookup and outcome lines only. A later event with the same
    // text overwrites the earlier time.
    QHash<QString, qint64> at;
    int cursor = 0;
    QString cursorAddress;
    // Runs in the middle of startLookup, before the completion is arranged, so that a test can
    // change the site list while an entry is being checked.
    std::function<void(const QString &)> onLookup;
    /// The sites' own intervals in minutes, by address.
    QHash<QString, int> intervals;
    const SiteListModel *sites = nullptr;

    void setCheckCursor(int index, const QString &address) override
    {
        cursor = index;
        cursorAddress = address;
    }
    // The call is logged before anything can throw, so a lookup that fails to start still shows in
    // the log.
    void startLookup(const QString &address) override
    {
        log << QStringLiteral("lookup ") + address;
        at[QStringLiteral("lookup ") + address] = clock->nowMs();
        // An address without a script gets the defaults: the lookup completes inside the call and
        // the echo takes 10 ms.
        const Behaviour b = behaviour.value(address);
        if (b.throws)
            throw AppError(address + QStringLiteral(": can't start DNS lookup, error #22"));
        if (onLookup)
            onLookup(address);
        // Each lookup takes a new number and its callbacks keep a copy. A callback that finds
        // another number in the member belongs to an abandoned or older lookup and does nothing.
        const quint64 generation = ++m_generation;
        auto complete = [this, address, b, generation] {
            if (generation != m_generation)
                return;
            // The echo is started before lookupFinished is called, so during that call echoPending
            // already tells whether an outcome is still to come.
            if (b.resolves)
                startEcho(address, b.echoMs, b.repeats);
            else
                log << QStringLiteral("failed ") + address;
            pass->lookupFinished();
        };
        // With -2 neither branch is taken: no completion is arranged, and only the schedule's own
        // time limit can end the lookup.
        if (b.lookupMs == -1)
            complete();
        else if (b.lookupMs >= 0)
            clock->after(b.lookupMs, this, complete);
    }
    bool echoPending() const override { return m_echo; }
    // The clock callbacks already queued are not removed. Raising the number makes them return
    // without logging or reporting.
    void abandonChecks() override
    {
        ++m_generation;
        m_echo = false;
        log << QStringLiteral("abandon");
    }
    // Logs the index last given to setCheckCursor, so the line is right only if the schedule moves
    // the cursor before it reports the failure.
    void failWithoutLookup(FailureReason) override { log << QStringLiteral("failed #%1").arg(cursor); }
    // The schedule asks by row, while the script is kept by address; an address without an entry
    // gives 0, which stands for no interval of its own.
    int checkIntervalMinutes(int row) const override { return intervals.value(sites->address(row)); }
    /// All at once: every entry is "looked up" at the start and the pass ends right after.
    bool parallel = false;
    bool parallelWanted() const override { return parallel; }
    // Ids are turned into addresses at once, and only lookup lines are logged. The end is reported
    // by parallelPassFinished 10 ms later, without the calls for single lookups and echoes.
    void startParallelPass(const std::vector<SiteListModel::RowId> &entries) override
    {
        for (const SiteListModel::RowId id : entries)
            log << QStringLiteral("lookup ") + sites->address(sites->rowOf(id));
        clock->after(10, this, [this] { pass->parallelPassFinished(); });
    }

private:
    void startEcho(const QString &address, int ms, int repeats = 0)
    {
        m_echo = true;
        log << QStringLiteral("sending ") + address;
        // An echo shares the number of its lookup instead of taking a new one, so abandoning the
        // check silences both.
        const quint64 generation = m_generation;
        clock->after(ms, this, [this, address, generation, ms, repeats] {
            if (generation != m_generation)
                return;
            // With repeats at 1, the first echo reports echoRepeated and sends again with 0 left;
            // the second goes on to the outcome. The pending flag stays set in between.
            if (repeats > 0) {
                pass->echoRepeated();
                startEcho(address, ms, repeats - 1);
                return;
            }
            // Cleared before echoFinished, since the schedule may go on to the next entry inside
            // that call and must not find the old echo pending.
            m_echo = false;
            log << QStringLiteral("outcome ") + address;
            at[QStringLiteral("outcome ") + address] = clock->nowMs();
            pass->echoFinished();
        });
    }

    bool m_echo = false;
    quint64 m_generation = 0;
};

/// The pass with the program's own waits, on a fake clock made before it.
struct Fixture
{
    // The order of these members matters: they are built from top to bottom. The driver needs the
    // clock, the schedule needs the list and the driver, and the spies need the schedule.
    FakeClock clock;
    SiteListModel sites;
    FakeDriver driver { &clock };
    PassSchedule pass { &sites, &driver };
    QSignalSpy finished { &pass, &PassSchedule::passFinished };
    QSignalSpy started { &pass, &PassSchedule::passStarted };
    const qint64 start = clock.nowMs();

    // Completes the links that couldn't be made while the members were being built, then adds one
    // site per address, so rows follow the order of the list given.
    explicit Fixture(const QStringList &addresses)
    {
        driver.pass = &pass;
        driver.sites = &sites;
        for (const QString &address : addresses)
            sites.addSite(QStringLiteral("site ") + address, address);
    }
    // Counts passes since the fixture was made, not since the call: a test that wants a second
    // pass asks for 2.
    bool waitForPasses(int count)
    {
        return clock.runUntil([&] { return finished.count() >= count; });
    }
    /// Clock time since the fixture was made.
    qint64 since(const QString &event) const { return driver.at.value(event, -1) - start; }
};

} // namespace

// One test for each rule of the schedule. Each test, and each data row, makes its own fixture, so
// no clock, list or log is carried over.
class TestPassSchedule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyListDoesNothing();
    void visitsEveryEntryInOrder();
    void waitRunsFromTheLookupOrAfterAnImmediateOutcome();
    void slowEchoHoldsTheNextEntry();
    void repeatedEchoStartsTheWaitAfterTheLastEcho();
    void lookupTimeLimitCountsAsFailure();
    void entryWithoutAddressFailsWithoutLookup();
    void requestsDuringAPassAreRemembered_data();
    void requestsDuringAPassAreRemembered();
    void passFollowsEntriesWhenOneIsRemoved_data();
    void passFollowsEntriesWhenOneIsRemoved();
    void entryAddedDuringAPassWaitsForTheNext();
    void errorEndsThePassAtItsEntry();
    void stopEndsThePassAndForgetsRequests();
    void ownIntervalsLeaveSitesOutOfTimerPasses_data();
    void ownIntervalsLeaveSitesOutOfTimerPasses();
};

void TestPassSchedule::emptyListDoesNothing()
{
    Fixture f({});
    f.pass.request(PassSchedule::Kind::Timer);
    // An empty list still ends with passFinished, so whoever waits for the end of a pass isn't
    // left hanging.
    QVERIFY(f.waitForPasses(1));
    QVERIFY(f.driver.log.isEmpty());
    QVERIFY(!f.pass.isRunning());
}

void TestPassSchedule::visitsEveryEntryInOrder()
{
    Fixture f({ "a", "b", "c" });
    // Three ways through a check: "a" resolves after 20 ms and is pinged, "b" doesn't resolve and
    // gets no echo, "c" uses the defaults.
    f.driver.behaviour["a"] = { 20, true, 20 };
    f.driver.behaviour["b"] = { 20, false };
    f.pass.request(PassSchedule::Kind::OnDemand);
    QVERIFY(f.pass.isRunning());
    // Read before the clock moves: the request itself has already put the cursor on the first
    // entry.
    QCOMPARE(f.driver.cursor, 0);
    QVERIFY(f.waitForPasses(1));
    const QStringList expected { "lookup a", "sending a", "outcome a", "lookup b", "failed b", "lookup c", "sending c",
        "outcome c" };
    QCOMPARE(f.driver.log, expected);
    // The cursor keeps designating the last entry visited.
    QCOMPARE(f.driver.cursor, 2);
    QCOMPARE(f.driver.cursorAddress, QStringLiteral("c"));
    QCOMPARE(f.started.count(), 1);
}

void TestPassSchedule::waitRunsFromTheLookupOrAfterAnImmediateOutcome()
{
    // "name" resolves later; "dotted" completes inside the call, so its wait begins after the echo's outcome.
    Fixture f({ "name", "dotted", "last" });
    f.driver.behaviour["name"] = { 30, true, 30 };
    f.driver.behaviour["dotted"] = { -1, true, 100 };
    f.pass.request(PassSchedule::Kind::Timer);
    QVERIFY(f.waitForPasses(1));
    QCOMPARE(f.since("lookup name"), 0);
    // The lookup and echo of "name" are over after 60 ms, inside the wait, so they add nothing to
    // the time of the next lookup.
    QCOMPARE(f.since("lookup dotted"), kTimerWait);
    QCOMPARE(f.since("outcome dotted"), kTimerWait + 100);
    // One wait from the start of "name", 100 ms of echo for "dotted", then a whole wait counted
    // from that outcome.
    QCOMPARE(f.since("lookup last"), 2 * kTimerWait + 100);
}

void TestPassSchedule::slowEchoHoldsTheNextEntry()
{
    Fixture f({ "slow", "next" });
    // The echo outlasts the wait by 200 ms on purpose. With a wait of 150 ms the outcome comes at
    // 10 + 350 = 360 ms.
    f.driver.behaviour["slow"] = { 10, true, kWait + 200 };
    f.pass.request(PassSchedule::Kind::OnDemand);
    QVERIFY(f.waitForPasses(1));
    QCOMPARE(f.since("outcome slow"), 10 + kWait + 200);
    // The wait has long passed by then, so the next lookup starts at the very moment of the
    // outcome, with no further delay.
    QCOMPARE(f.since("lookup next"), f.since("outcome slow"));
    QCOMPARE(f.driver.log.indexOf("outcome slow") + 1, f.driver.log.indexOf("lookup next"));
}

void TestPassSchedule::repeatedEchoStartsTheWaitAfterTheLastEcho()
{
    // Two echoes of 60 ms after a 10 ms lookup end well inside the wait of 150 ms that runs from the lookup; with a
    // repeated echo the wait runs from the last outcome instead.
    Fixture f({ "retried", "next" });
    f.driver.behaviour["retried"] = { 10, true, 60, false, 1 };
    f.pass.request(PassSchedule::Kind::OnDemand);
    QVERIFY(f.waitForPasses(1));
    // A repeat is a second sending but not a second outcome; the failed first echo is not logged
    // as a result.
    QCOMPARE(f.driver.log.count(QStringLiteral("sending retried")), 2);
    QCOMPARE(f.driver.log.count(QStringLiteral("outcome retried")), 1);
    // The echoes end at 10 + 60 + 60 = 130 ms. Had the wait run from the lookup, the next one
    // would start at 150 ms and the gap would be only 20 ms.
    const qint64 gap = f.driver.at["lookup next"] - f.driver.at["outcome retried"];
    QVERIFY2(gap >= kWait, qPrintable(QString::number(gap)));
}

void TestPassSchedule::lookupTimeLimitCountsAsFailure()
{
    Fixture f({ "never", "next" });
    f.driver.behaviour["never"] = { -2 };
    f.pass.request(PassSchedule::Kind::Timer);
    // Stops the clock as soon as the failure is logged, so that the next line can compare the time
    // with the limit exactly.
    QVERIFY(f.clock.runUntil([&] { return f.driver.log.contains("failed #0"); }));
    QCOMPARE(f.clock.nowMs() - f.start, kLimit);
    QVERIFY(f.waitForPasses(1));
    // The failure's wait ran from the lookup's start, and had passed by the time limit.
    QCOMPARE(f.since("lookup next"), kLimit);
    // The lookup is abandoned before the failure is reported, so a late completion can't give the
    // same entry a second outcome.
    const QStringList expected { "lookup never", "abandon", "failed #0", "lookup next", "sending next",
        "outcome next" };
    QCOMPARE(f.driver.log, expected);
}

void TestPassSchedule::entryWithoutAddressFailsWithoutLookup()
{
    Fixture f({});
    // Two ways to have no address: a row appended with a caption alone, and a site added with a
    // null string.
    const int bare = f.sites.appendRow();
    f.sites.setCaption(bare, QStringLiteral("hand-made"));
    const int empty = f.sites.addSite(QStringLiteral("empty"), QString());
    f.sites.addSite(QStringLiteral("b"), QStringLiteral("b"));
    f.pass.request(PassSchedule::Kind::OnDemand);
    QVERIFY(f.waitForPasses(1));
    const QStringList expected { QStringLiteral("failed #%1").arg(bare), QStringLiteral("failed #%1").arg(empty),
        "lookup b", "sending b", "outcome b" };
    QCOMPARE(f.driver.log, expected);
    // Both still waited their W.
    QCOMPARE(f.since("lookup b"), 2 * kWait);
}

void TestPassSchedule::requestsDuringAPassAreRemembered_data()
{
    QTest::addColumn<QList<int>>("during");
    QTest::addColumn<int>("next");
    const int timer = int(PassSchedule::Kind::Timer);
    const int onDemand = int(PassSchedule::Kind::OnDemand);
    // Each row lists the requests made during the first pass and the kind of the single pass that
    // follows. An on-demand request outranks a tick in whichever order they come.
    QTest::newRow("a tick") << QList<int> { timer } << timer;
    QTest::newRow("two ticks, one pass") << QList<int> { timer, timer } << timer;
    QTest::newRow("check sites after a tick wins") << QList<int> { timer, onDemand } << onDemand;
    QTest::newRow("a tick after check sites loses") << QList<int> { onDemand, timer } << onDemand;
}

void TestPassSchedule::requestsDuringAPassAreRemembered()
{
    QFETCH(QList<int>, during);
    QFETCH(int, next);
    Fixture f({ "a", "b" });
    f.driver.behaviour["a"] = { 10, true, 10 };
    f.pass.request(PassSchedule::Kind::Timer);
    for (int kind : during)
        f.pass.request(PassSchedule::Kind(kind));
    QVERIFY(f.waitForPasses(2));
    // Leaves time for a third pass to show itself; the count of two starts then proves that
    // several requests were merged into one.
    f.clock.advance(3 * kTimerWait);
    QCOMPARE(f.started.count(), 2);
    QCOMPARE(f.started.at(1).at(0).value<PassSchedule::Kind>(), PassSchedule::Kind(next));
    // The second pass began only after the first ended, from the first entry.
    QCOMPARE(f.driver.log.count("lookup a"), 2);
    // The first pass logs three lines for each of its two entries, at 0 to 5, so the second pass
    // must begin at 6.
    QCOMPARE(f.driver.log.mid(6, 1), QStringList { "lookup a" });
}

void TestPassSchedule::passFollowsEntriesWhenOneIsRemoved_data()
{
    QTest::addColumn<QString>("during");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("cursorAfterRemoval");
    QTest::addColumn<QStringList>("lookups");
    // Removing row 0 while "b" is checked moves "b" from 1 to 0, and "c" is still visited.
    // Removing "b" itself gives a cursor of -1. A removed later entry is simply not looked up.
    QTest::newRow("an earlier entry") << "b" << 0 << 0 << QStringList { "a", "b", "c" };
    QTest::newRow("the entry being checked") << "b" << 1 << -1 << QStringList { "a", "b", "c" };
    QTest::newRow("a later entry") << "a" << 2 << 0 << QStringList { "a", "b" };
}

void TestPassSchedule::passFollowsEntriesWhenOneIsRemoved()
{
    QFETCH(QString, during);
    QFETCH(int, removed);
    QFETCH(int, cursorAfterRemoval);
    QFETCH(QStringList, lookups);
    Fixture f({ "a", "b", "c" });
    for (const char *a : { "a", "b", "c" })
        f.driver.behaviour[QLatin1String(a)] = { 20, true, 20 };
    // Neither a valid index nor the -1 for a removed entry, so a hook that never ran can't pass
    // for a result.
    int cursorSeen = -2;
    f.driver.onLookup = [&](const QString &address) {
        if (address != during)
            return;
        f.sites.removeSite(removed);
        // Read straight after the removal, inside the same lookup: the schedule has to correct the
        // cursor during removeSite, not at its next step.
        cursorSeen = f.driver.cursor;
    };
    f.pass.request(PassSchedule::Kind::OnDemand);
    QVERIFY(f.waitForPasses(1));
    QCOMPARE(cursorSeen, cursorAfterRemoval);
    QStringList seen;
    for (const QString &line : std::as_const(f.driver.log))
        if (line.startsWith("lookup "))
            seen << line.mid(7);
    QCOMPARE(seen, lookups);
    // The cursor ends on the last entry visited, at its current index.
    QCOMPARE(f.driver.cursor, f.sites.count() - 1);
}

void TestPassSchedule::entryAddedDuringAPassWaitsForTheNext()
{
    Fixture f({ "a" });
    // The site is added while the only entry is being looked up; the pass keeps to the entries it
    // had when it started.
    f.driver.onLookup = [&](const QString &) { f.sites.addSite("added", "added"); };
    f.pass.request(PassSchedule::Kind::OnDemand);
    QVERIFY(f.waitForPasses(1));
    QVERIFY(!f.driver.log.contains("lookup added"));
}

void TestPassSchedule::errorEndsThePassAtItsEntry()
{
    Fixture f({ "a", "bad", "c" });
    f.driver.behaviour["bad"].throws = true;
    QSignalSpy errors(&f.pass, &PassSchedule::error);
    f.pass.request(PassSchedule::Kind::OnDemand);
    // The error also ends the pass, so passFinished is emitted as well as error, and "c" is not
    // reached.
    QVERIFY(f.waitForPasses(1));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("bad: can't start DNS lookup, error #22"));
    QVERIFY(!f.driver.log.contains("lookup c"));
    // The cursor stays on the entry that failed.
    QCOMPARE(f.driver.cursor, 1);
    // The next pass starts from the first entry again.
    f.driver.behaviour["bad"].throws = false;
    f.driver.log.clear();
    f.pass.request(PassSchedule::Kind::OnDemand);
    QVERIFY(f.waitForPasses(2));
    QCOMPARE(f.driver.log.first(), QStringLiteral("lookup a"));
    QVERIFY(f.driver.log.contains("lookup c"));
}

void TestPassSchedule::stopEndsThePassAndForgetsRequests()
{
    Fixture f({ "a", "b" });
    f.driver.behaviour["a"] = { 10, true, 100 };
    f.pass.request(PassSchedule::Kind::Timer);
    // Remembered because a pass is running; the stop below has to drop it, or a second start would
    // be counted.
    f.pass.request(PassSchedule::Kind::OnDemand);
    // Stops at 10 ms, with the echo on its way and its outcome due at 110 ms.
    QVERIFY(f.clock.runUntil([&] { return f.driver.log.contains("sending a"); }));
    f.pass.stop();
    QVERIFY(!f.pass.isRunning());
    // The stop reports the end of the pass itself, without any clock time going by.
    QCOMPARE(f.finished.count(), 1);
    // Goes past the moment of the outcome and of any further lookup; the log must gain nothing
    // after "abandon".
    f.clock.advance(4 * kTimerWait);
    const QStringList expected { "lookup a", "sending a", "abandon" };
    QCOMPARE(f.driver.log, expected);
    QCOMPARE(f.started.count(), 1);
}

void TestPassSchedule::ownIntervalsLeaveSitesOutOfTimerPasses_data()
{
    // Passes at the given seconds since the first ("t" a timer pass, "d" on demand, "r" restarts "five" first);
    // "five" has an interval of 5 min, "two" of 2 min, "every" none. Each row runs one site after the other and all
    // at once.
    QTest::addColumn<bool>("parallel");
    QTest::addColumn<QStringList>("passes");
    QTest::addColumn<QStringList>("checked"); ///< per pass, the sites it looked up
    QTest::newRow("one tick a minute") << false << QStringList { "t0", "t60", "t120", "t180", "t240", "t300", "t360" }
                                       << QStringList { "five two every", "every", "two every", "every", "two every",
                                              "five every", "two every" };
    QTest::newRow("one tick a minute, all at once")
        << true << QStringList { "t0", "t60", "t120", "t180", "t240", "t300", "t360" }
        << QStringList { "five two every", "every", "two every", "every", "two every", "five every", "two every" };
    // At 118 s "two" is 2 s short of its 2 min, and at 299 s "five" is 1 s short of its 5 min;
    // both are still checked.
    QTest::newRow("a tick a moment early still counts")
        << false << QStringList { "t0", "t118", "t299" }
        << QStringList { "five two every", "two every", "five two every" };
    QTest::newRow("a tick a moment early still counts, all at once")
        << true << QStringList { "t0", "t118", "t299" }
        << QStringList { "five two every", "two every", "five two every" };
    // Here "two" is 6 s short at 114 s and is left out, as is "five" at 294 s. By then "two" is
    // overdue since the start and is checked.
    QTest::newRow("more than the slack early waits")
        << false << QStringList { "t0", "t114", "t294" } << QStringList { "five two every", "every", "two every" };
    QTest::newRow("more than the slack early waits, all at once")
        << true << QStringList { "t0", "t114", "t294" } << QStringList { "five two every", "every", "two every" };
    // The check at 90 s restarts the intervals: at 180 s only 90 s have gone by for "two", at 240
    // s 150 s have.
    QTest::newRow("on demand checks all and counts as their check")
        << false << QStringList { "t0", "d90", "t180", "t240" }
        << QStringList { "five two every", "five two every", "every", "two every" };
    QTest::newRow("on demand checks all and counts as their check, all at once")
        << true << QStringList { "t0", "d90", "t180", "t240" }
        << QStringList { "five two every", "five two every", "every", "two every" };
    // "five" is checked at 60 s although its 5 min aren't over, and its interval counts from
    // there, so 120 s leaves it out again.
    QTest::newRow("a site started afresh is checked at the next tick")
        << false << QStringList { "t0", "r60", "t120" } << QStringList { "five two every", "five every", "two every" };
    QTest::newRow("a site started afresh is checked at the next tick, all at once")
        << true << QStringList { "t0", "r60", "t120" } << QStringList { "five two every", "five every", "two every" };
}

void TestPassSchedule::ownIntervalsLeaveSitesOutOfTimerPasses()
{
    QFETCH(bool, parallel);
    QFETCH(QStringList, passes);
    QFETCH(QStringList, checked);
    Fixture f({ "five", "two", "every" });
    f.driver.intervals = { { "five", 5 }, { "two", 2 } };
    f.driver.parallel = parallel;
    for (int i = 0; i < passes.size(); ++i) {
        const QChar kind = passes[i].at(0);
        // Moments are counted from the start of the fixture, not from the previous pass, so the
        // time a pass takes doesn't shift the later ones.
        const qint64 at = f.start + passes[i].mid(1).toLongLong() * 1000;
        // The previous pass must be over before the next moment, otherwise the advance below would
        // be negative.
        QVERIFY(f.clock.nowMs() <= at);
        f.clock.advance(at - f.clock.nowMs());
        if (kind == QLatin1Char('r'))
            f.pass.restartSite(f.sites.idAt(0));
        // Cleared before the request, not after it, since the first lookups may be logged inside
        // that call.
        f.driver.log.clear();
        f.pass.request(kind == QLatin1Char('d') ? PassSchedule::Kind::OnDemand : PassSchedule::Kind::Timer);
        QVERIFY(f.waitForPasses(i + 1));
        QStringList seen;
        for (const QString &line : std::as_const(f.driver.log))
            if (line.startsWith("lookup "))
                seen << line.mid(7);
        QCOMPARE(seen.join(QLatin1Char(' ')), checked[i]);
    }
}

// Needs no window system: the schedule, the list and the fakes run on a core application.
QTEST_GUILESS_MAIN(TestPassSchedule)
#include "TestPassSchedule.moc"
