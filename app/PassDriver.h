// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/WebCheckStep.h"
#include "core/SiteListModel.h"
#include "monitor/CheckOutcome.h"
#include "monitor/PassSchedule.h"
#include "net/TPing.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class AlarmRules;
class CheckDispatch;
class CheckReporter;
class ProbeEngine;
class QStatusBar;
class StartedChecks;
class TTimer;

/// Runs the main window's check passes: the PassSchedule and what it asks of its driver. One entry after the other,
/// a host's check is the ping component's lookup and its echoes, a web page's or a port's is a WebCheckStep; all at
/// once, it is a CheckDispatch over a ProbeEngine. A timer pass one after the other that lasted longer than the
/// interval says so in the status bar.
///
/// The window keeps the check cursor and the ping component; its ping handlers forward here.
class PassDriver : public QObject, private PassSchedule::Driver
{
    Q_OBJECT
public:
    /// What the driver reaches of the main window; every part must outlive the driver.
    struct Parts
    {
        SiteListModel *sites = nullptr;
        TPing *ping = nullptr;
        CheckReporter *reporter = nullptr;
        OutcomeFeed *feed = nullptr;
        const AlarmRules *rules = nullptr;
        /// The check cursor the window shows.
        qint32 *checkIndex = nullptr;
        QString *checkAddress = nullptr;
        QStatusBar *statusBar = nullptr;
        TTimer *timer = nullptr;
        /// Whether the program is ending.
        std::function<bool()> ending;
        /// A certificate about to expire.
        WebCheckStep::Notify certificateNotice;
    };

    /// The pass is made here, a child of \a passParent.
    PassDriver(Parts parts, QObject *passParent);
    /// The pass goes first (it calls its driver to its end), then the parallel dispatch, then the engine it uses.
    ~PassDriver() override;

    PassSchedule *pass() const { return m_pass; }

    /// Runs the ping component's lookup-done handler; the pass hears of the lookup once it has returned.
    void handleLookupDone(const std::function<void()> &handler);
    /// Runs its echo-request handler.
    void handleEchoRequest(const std::function<void()> &handler);
    /// Runs its echo-reply handler; the pass hears of the echo once it has returned, unless another one follows.
    void handleEchoReply(const std::function<void()> &handler);

    /// The lookup-done handler's work: the echoes of the address found, or the check's failure.
    void lookupDone(quint16 error);
    /// The echo-request handler's work.
    void echoRequested();
    /// The echo-reply handler's work: the outcome, or one more echo of those the entry sends.
    void echoReplied(int status);

    /// Rows whose check the end of the program cuts short get back the status they had before it.
    void restoreCutShortChecks();

private:
    // PassSchedule::Driver
    void setCheckCursor(int index, const QString &address) override;
    void startLookup(const QString &address) override;
    bool echoPending() const override;
    void abandonChecks() override;
    void failWithoutLookup(FailureReason reason) override;
    bool parallelWanted() const override;
    void startParallelPass(const std::vector<SiteListModel::RowId> &entries) override;
    int checkIntervalMinutes(int row) const override;

    /// The "Address family" setting, read afresh.
    TPing::Family addressFamily() const;
    /// The echoes a check of the entry at \a row sends: its own count, or the alarm rules'.
    int echoesFor(int row) const;
    /// The parallel pass's outcome for its entry, written into that entry's own row with \a statusText.
    void parallelOutcome(const CheckOutcome &outcome, const QString &statusText);
    void passStarted();
    /// A timer pass one after the other that lasted longer than the interval says so in the status bar.
    void reportPassLength();
    void handle(const std::function<void()> &handler);

    Parts m_parts;
    PassSchedule *m_pass;
    /// Checks of entries whose address is a web page or a port.
    WebCheckStep *m_webCheck;
    int m_echoesSent = 0; ///< echoes of the check under way
    bool m_echoRepeats = false; ///< the echo that just failed is followed by another
    quint64 m_echoGeneration = 0;
    // The pass under way: whether the timer started it one entry after the other, and when (the clock's time).
    bool m_sequentialTimerPass = false;
    qint64 m_passStartNs = 0;
    /// The rows of the pass of all sites at once whose checks are under way.
    std::unique_ptr<StartedChecks> m_started;
    // Made at the first parallel pass, on the route the ping component found. The dispatch uses the engine up to its
    // own end (its destructor cancels the echoes under way), so it is declared after it and goes first.
    std::unique_ptr<ProbeEngine> m_engine;
    std::unique_ptr<CheckDispatch> m_parallel;
};
