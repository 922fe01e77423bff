// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Clock.h"
#include "core/SiteListModel.h"
#include "monitor/CheckOutcome.h"

#include <QObject>
#include <QTimer>

#include <unordered_map>
#include <vector>

/// The order and timing of a check pass, without a nested event loop.
///
/// A pass visits the site entries present when it starts, in list order, following each entry rather than its
/// index. For each entry it sets the check cursor and starts the lookup; the window's ping handlers report the
/// outcome, and the pass moves on only once the entry has its outcome and the entry's wait W has passed (3000 ms in
/// a timer pass, 1300 ms on demand). W runs from just after the lookup started; when the lookup completed inside
/// the call that started it (a dotted-decimal address), from the echo's outcome. A lookup still pending 5 s after
/// it started counts as failed.
///
/// The waits are kept on the Clock current when the pass is made, so a test's clock runs a pass in milliseconds.
///
/// When the driver asks for it ("Check all sites at once"), a pass hands all its entries to the driver's parallel
/// pass instead and ends when the driver reports that pass finished; the cursor is then the driver's business.
///
/// A site with an interval of its own (Driver::checkIntervalMinutes()) is left out of a timer pass until that long
/// has passed since the start of the pass that last checked it, less kIntervalSlackMs, so that a tick a moment early
/// or a pass that started late does not put it off by a whole tick. An on-demand pass checks every site, and counts as
/// its check. Sites without an interval of their own are in every pass.
///
/// At most one pass runs, of either kind. A request that comes while one runs is remembered, at most one, an on-demand
/// request winning over a tick, and its pass starts right after the running one ends.
class PassSchedule : public QObject
{
    Q_OBJECT
public:
    enum class Kind { None, Timer, OnDemand };

    static constexpr int kTimerWaitMs = 3000;
    static constexpr int kOnDemandWaitMs = 1300;
    static constexpr int kLookupLimitMs = 5000;
    static constexpr int kIntervalSlackMs = 5000;

    /// What the pass asks of the window that runs it.
    class Driver
    {
    public:
        virtual ~Driver() = default;
        /// The check cursor now designates the entry at \a index (-1: the entry was removed) with \a address.
        virtual void setCheckCursor(int index, const QString &address) = 0;
        /// Starts the lookup of \a address; its outcome may come inside the call.
        virtual void startLookup(const QString &address) = 0;
        /// Whether an echo is under way (its outcome not yet reported).
        virtual bool echoPending() const = 0;
        /// Forgets the pending lookup and the echo under way, so that neither is reported.
        virtual void abandonChecks() = 0;
        /// The entry at the cursor failed without a lookup result ("Failed" and the alarms): it has no address, or
        /// its lookup ran out of time.
        virtual void failWithoutLookup(FailureReason reason) = 0;
        /// Whether the next pass checks all entries at once.
        virtual bool parallelWanted() const { return false; }
        /// Checks \a entries at once; the driver calls parallelPassFinished() when every one has its outcome.
        /// abandonChecks() ends it.
        virtual void startParallelPass(const std::vector<SiteListModel::RowId> &entries) { Q_UNUSED(entries); }
        /// The site's own check interval in minutes; 0 when it has none and is checked in every pass.
        virtual int checkIntervalMinutes(int row) const
        {
            Q_UNUSED(row);
            return 0;
        }
    };

    PassSchedule(SiteListModel *sites, Driver *driver, QObject *parent = nullptr);

    /// Other waits than the program's, so that tests of the order need not wait seconds.
    void setTimings(int timerWaitMs, int onDemandWaitMs, int lookupLimitMs);
    /// How long an entry's lookup may take before it counts as timed out.
    int lookupLimitMs() const { return m_lookupLimitMs; }

    /// A timer tick or "Check Sites".
    void request(Kind kind);
    /// An on-demand pass of the one entry \a id. Returns false, and starts nothing, while a pass runs or waits.
    bool requestSite(SiteListModel::RowId id);
    /// The lookup-done handler has returned.
    void lookupFinished();
    /// The echo-reply handler has returned.
    void echoFinished();
    /// The driver's parallel pass has given every entry its outcome.
    void parallelPassFinished();
    /// The echo failed and another one follows for the same entry; the entry's wait then runs from its outcome.
    void echoRepeated();
    /// An error ended the running pass: its remaining entries wait for the next pass.
    void abort();
    /// The program ends: the running pass stops here and nothing remembered starts.
    void stop();
    /// The site starts afresh (its address changed): the next timer pass checks it, whatever its interval.
    void restartSite(SiteListModel::RowId id);

    bool isRunning() const { return m_kind != Kind::None; }
    bool isParallel() const { return m_parallel; }
    Kind kind() const { return m_kind; }
    Kind remembered() const { return m_remembered; }
    SiteListModel::RowId currentEntry() const { return m_entry; }

Q_SIGNALS:
    void passStarted(PassSchedule::Kind kind);
    void passFinished();
    /// A step of the pass threw; the pass has ended. \a text is the error's text.
    void error(const QString &text);

private:
    enum class Step { Idle, LookupPending, EchoPending, Settled };

    void startPass(Kind kind, SiteListModel::RowId only = SiteListModel::kNoRow);
    void nextEntry();
    void beginEntry(SiteListModel::RowId id, int row);
    void settle();
    void evaluate();
    void schedule();
    void endPass();
    void followCursor();
    template <typename F> bool step(F &&f);
    qint64 deadlineAfter(int milliseconds) const;
    bool reached(qint64 deadlineNs) const;
    bool due(int row, qint64 nowNs) const;

    SiteListModel *m_sites;
    Driver *m_driver;
    ClockTimer m_wake;
    QTimer m_startRemembered;
    Kind m_kind = Kind::None;
    Kind m_remembered = Kind::None;
    int m_timerWaitMs = kTimerWaitMs;
    int m_onDemandWaitMs = kOnDemandWaitMs;
    int m_lookupLimitMs = kLookupLimitMs;
    int m_waitMs = 0;
    std::vector<SiteListModel::RowId> m_entries;
    size_t m_next = 0;
    SiteListModel::RowId m_entry = SiteListModel::kNoRow;
    QString m_address;
    Step m_step = Step::Idle;
    bool m_starting = false;
    bool m_parallel = false;
    bool m_lookupInsideStart = false;
    qint64 m_waitEndNs = 0;
    qint64 m_lookupDeadlineNs = 0;
    bool m_echoRepeated = false;
    quint64 m_generation = 0;
    qint64 m_passStartNs = 0;
    /// The start of the pass that last began each site's check, for the sites' own intervals.
    std::unordered_map<SiteListModel::RowId, qint64> m_lastCheckNs;
};
