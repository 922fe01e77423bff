// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/PassSchedule.h"

#include "core/AppError.h"

// Runs passes over the site list, either handing all entries to the driver at once or checking
// them one after another. In a serial pass nextEntry picks a site and beginEntry starts its
// lookup; the driver reports back through lookupFinished and echoFinished, settle closes the
// entry, and the wake timer leads through evaluate to the next one. Driver calls go mostly through
// step, whose false result means the pass is over and the caller must return at once. A request
// that arrives during a pass is remembered and started from the event loop afterwards.
PassSchedule::PassSchedule(SiteListModel *sites, Driver *driver, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_driver(driver)
{
    connect(&m_wake, &ClockTimer::timeout, this, &PassSchedule::evaluate);
    m_startRemembered.setSingleShot(true);
    m_startRemembered.setInterval(0);
    connect(&m_startRemembered, &QTimer::timeout, this, [this] {
        const Kind kind = m_remembered;
        m_remembered = Kind::None;
        if (kind != Kind::None && !isRunning())
            startPass(kind);
    });

    connect(m_sites, &QAbstractItemModel::rowsRemoved, this, &PassSchedule::followCursor);
    connect(m_sites, &QAbstractItemModel::rowsInserted, this, &PassSchedule::followCursor);
    connect(m_sites, &QAbstractItemModel::rowsMoved, this, &PassSchedule::followCursor);
    connect(m_sites, &QAbstractItemModel::modelReset, this, &PassSchedule::followCursor);
    connect(m_sites, &QAbstractItemModel::layoutChanged, this, &PassSchedule::followCursor);
}

// The generation changes whenever a pass starts or ends, so comparing it shows whether f ended
// this pass, even if another has begun since. On an exception the pass is aborted only if it is
// still the same one, and the error is emitted after that, when the state is settled.
template <typename F> bool PassSchedule::step(F &&f)
{
    const quint64 generation = m_generation;
    try {
        f();
    } catch (...) {
        const QString text = exceptionText(std::current_exception());
        if (generation == m_generation)
            abort();
        Q_EMIT error(text);
        return false;
    }
    // The step may have ended the pass (an error in a handler, the program's end).
    return generation == m_generation;
}

qint64 PassSchedule::deadlineAfter(int milliseconds) const
{
    // Widened before multiplying: 3000 ms is 3,000,000,000 ns, more than a 32-bit int holds.
    return m_wake.clock()->nowNs() + qint64(milliseconds) * 1000000;
}

bool PassSchedule::reached(qint64 deadlineNs) const
{
    return m_wake.clock()->nowNs() >= deadlineNs;
}

// A running pass keeps the wait it copied at its start, while a new lookup limit applies from its
// next entry on.
void PassSchedule::setTimings(int timerWaitMs, int onDemandWaitMs, int lookupLimitMs)
{
    m_timerWaitMs = timerWaitMs;
    m_onDemandWaitMs = onDemandWaitMs;
    m_lookupLimitMs = lookupLimitMs;
}

void PassSchedule::request(Kind kind)
{
    if (kind == Kind::None)
        return;
    if (isRunning() || m_startRemembered.isActive()) {
        // At most one request is remembered and OnDemand wins: Timer then OnDemand leaves
        // OnDemand, and a later Timer does not replace it.
        if (m_remembered != Kind::OnDemand)
            m_remembered = kind;
        return;
    }
    startPass(kind);
}

// Unlike request, this is refused and not remembered while a pass runs or is about to start; false
// tells the caller so.
bool PassSchedule::requestSite(SiteListModel::RowId id)
{
    if (isRunning() || m_startRemembered.isActive() || m_sites->rowOf(id) < 0)
        return false;
    startPass(Kind::OnDemand, id);
    return true;
}

void PassSchedule::startPass(Kind kind, SiteListModel::RowId only)
{
    m_kind = kind;
    m_waitMs = kind == Kind::Timer ? m_timerWaitMs : m_onDemandWaitMs;
    ++m_generation;
    // The count is taken once: entries added later are not visited.
    m_entries.clear();
    m_passStartNs = m_wake.clock()->nowNs();
    const int count = m_sites->count();
    m_entries.reserve(size_t(count));
    if (only != SiteListModel::kNoRow)
        m_entries.push_back(only);
    // Only a timer pass respects the sites' own intervals; other passes take every row.
    for (int row = 0; only == SiteListModel::kNoRow && row < count; ++row)
        if (kind != Kind::Timer || due(row, m_passStartNs))
            m_entries.push_back(m_sites->idAt(row));
    m_next = 0;
    m_parallel = m_driver->parallelWanted();
    Q_EMIT passStarted(kind);
    if (m_parallel) {
        // Stamped here because a parallel pass never reaches beginEntry, which does this for
        // serial ones.
        for (SiteListModel::RowId id : m_entries)
            m_lastCheckNs[id] = m_passStartNs;
        step([&] { m_driver->startParallelPass(m_entries); });
        return;
    }
    nextEntry();
}

bool PassSchedule::due(int row, qint64 nowNs) const
{
    const int minutes = m_driver->checkIntervalMinutes(row);
    if (minutes <= 0)
        return true;
    const auto last = m_lastCheckNs.find(m_sites->idAt(row));
    if (last == m_lastCheckNs.end())
        return true;
    // Measured from pass start to pass start, so a site's place in the list does not shift its
    // interval. The slack lets a pass that comes slightly early still count: 5 minutes are 300000
    // ms less the slack.
    return nowNs - last->second >= (qint64(minutes) * 60000 - kIntervalSlackMs) * 1000000;
}

// Without a stamp, due() returns true, so the next timer pass takes the site whatever its
// interval.
void PassSchedule::restartSite(SiteListModel::RowId id)
{
    m_lastCheckNs.erase(id);
}

void PassSchedule::parallelPassFinished()
{
    if (isRunning() && m_parallel)
        endPass();
}

// Going back to Idle first makes late reports about the previous entry fall through the step
// checks in lookupFinished and echoFinished.
void PassSchedule::nextEntry()
{
    m_step = Step::Idle;
    while (isRunning()) {
        if (m_next >= m_entries.size()) {
            endPass();
            return;
        }
        const SiteListModel::RowId id = m_entries[m_next++];
        const int row = m_sites->rowOf(id);
        // An entry removed before its turn is gone, not skipped.
        if (row >= 0) {
            beginEntry(id, row);
            return;
        }
    }
}

void PassSchedule::beginEntry(SiteListModel::RowId id, int row)
{
    m_entry = id;
    m_lastCheckNs[id] = m_passStartNs;
    m_address = m_sites->address(row);
    m_lookupInsideStart = false;
    m_echoRepeated = false;
    if (!step([&] { m_driver->setCheckCursor(row, m_address); }))
        return;

    if (!m_sites->hasAddress(row) || m_address.isEmpty()) {
        // No lookup can start from an empty text: a failed lookup, without one.
        m_step = Step::Settled;
        m_lookupInsideStart = true;
        if (!step([&] { m_driver->failWithoutLookup(FailureReason::NoAddress); }))
            return;
        m_waitEndNs = deadlineAfter(m_waitMs);
        schedule();
        return;
    }

    // Step and deadline must be set before startLookup, which may call lookupFinished before it
    // returns; in another step that report would be ignored.
    m_step = Step::LookupPending;
    m_lookupDeadlineNs = deadlineAfter(m_lookupLimitMs);
    m_starting = true;
    const bool ok = step([&] { m_driver->startLookup(m_address); });
    m_starting = false;
    if (!ok)
        return;
    // The wait normally runs from the start of the lookup and so includes the time the check
    // takes: with a wait of 1000 ms and an answer after 800, the next entry follows 200 ms later.
    if (!m_lookupInsideStart)
        m_waitEndNs = deadlineAfter(m_waitMs);
    schedule();
}

void PassSchedule::lookupFinished()
{
    if (!isRunning() || m_step != Step::LookupPending)
        return;
    if (m_starting)
        m_lookupInsideStart = true;
    if (m_driver->echoPending())
        m_step = Step::EchoPending;
    else
        settle();
}

void PassSchedule::echoFinished()
{
    if (!isRunning() || m_step != Step::EchoPending)
        return;
    settle();
}

// Makes settle begin the wait anew; the one set at the start may have run out while the echo was
// repeated.
void PassSchedule::echoRepeated()
{
    if (isRunning() && m_step == Step::EchoPending)
        m_echoRepeated = true;
}

void PassSchedule::settle()
{
    m_step = Step::Settled;
    // For an entry whose lookup completed at once, and after a repeated echo, the wait begins after the outcome.
    if (m_lookupInsideStart || m_echoRepeated)
        m_waitEndNs = deadlineAfter(m_waitMs);
    // During startLookup the timer is left to beginEntry, which sets it once the call has returned
    // without ending the pass.
    if (!m_starting)
        schedule();
}

void PassSchedule::schedule()
{
    qint64 due = 0;
    switch (m_step) {
    case Step::LookupPending:
        due = m_lookupDeadlineNs;
        break;
    case Step::Settled:
        due = m_waitEndNs;
        break;
    case Step::Idle:
    case Step::EchoPending:
        // No timer runs while an echo is pending: the pass goes on only when the driver calls
        // echoFinished.
        m_wake.stop();
        return;
    }
    // Rounded up, so that the wake never comes before the deadline.
    const qint64 ns = due - m_wake.clock()->nowNs();
    // 1,500,000 ns left gives 2 ms, and a deadline already past gives 0, which fires on the next
    // turn of the event loop.
    m_wake.start(int(ns <= 0 ? 0 : (ns + 999999) / 1000000));
}

void PassSchedule::evaluate()
{
    if (!isRunning())
        return;
    if (m_step == Step::LookupPending) {
        if (!reached(m_lookupDeadlineNs)) {
            schedule();
            return;
        }
        // The lookup time limit: counted as a failed lookup.
        if (!step([&] { m_driver->abandonChecks(); }))
            return;
        m_step = Step::Settled;
        if (!step([&] { m_driver->failWithoutLookup(FailureReason::LookupTimedOut); }))
            return;
    }
    if (m_step != Step::Settled)
        return;
    // After a lookup timeout the wait may already be over, since it began with the lookup; the
    // next entry then starts at once.
    if (!reached(m_waitEndNs)) {
        schedule();
        return;
    }
    nextEntry();
}

// The state is cleared before passFinished is emitted, so a handler sees no pass running. The new
// generation makes any step still on the call stack return false.
void PassSchedule::endPass()
{
    m_kind = Kind::None;
    m_parallel = false;
    m_step = Step::Idle;
    m_wake.stop();
    ++m_generation;
    Q_EMIT passFinished();
    if (m_remembered != Kind::None)
        m_startRemembered.start();
}

// Errors from abandonChecks are swallowed so that endPass is reached in any case. A remembered
// request survives and starts afterwards, unlike in stop().
void PassSchedule::abort()
{
    if (!isRunning())
        return;
    try {
        m_driver->abandonChecks();
    } catch (...) { }
    endPass();
}

void PassSchedule::stop()
{
    // Cleared before endPass, which would otherwise start the remembered pass.
    m_remembered = Kind::None;
    m_startRemembered.stop();
    if (isRunning()) {
        try {
            m_driver->abandonChecks();
        } catch (...) { }
        endPass();
    }
}

void PassSchedule::followCursor()
{
    if (m_entry == SiteListModel::kNoRow)
        return;
    // The cursor keeps designating the entry it was set to, wherever it has moved, also after the pass.
    try {
        m_driver->setCheckCursor(m_sites->rowOf(m_entry), m_address);
    } catch (...) { }
}
