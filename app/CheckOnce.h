// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/WebTarget.h"
#include "monitor/CheckOutcome.h"
#include "monitor/MeasureSettings.h"
#include "monitor/PassSchedule.h"
#include "monitor/QualityRuleSettings.h"

#include <QObject>

#include <cstdio>
#include <memory>

class CheckDispatch;
class ProbeEngine;
class SiteListModel;
class TPing;
class WebProbe;

/// The headless check: one pass over a list, without a window, a tray or alarms, each outcome written to a stream
/// as it arrives. Nothing is written to the list file or the settings.
///
/// The pass is the window's on-demand pass with its waits; the ping component's events are answered here as the
/// window's handlers answer them, without the status texts. Web pages and ports are checked as web checks, in
/// either pass.
class CheckOnce : public QObject, private PassSchedule::Driver
{
    Q_OBJECT
public:
    struct Options
    {
        bool json = false;
        /// Every site at once (CheckDispatch), each line written as its outcome arrives.
        bool parallel = false;
        /// Echoes per check of every host for this run, whatever the settings say; 0: as the settings say.
        int samples = 0;
    };

    /// Checks the rows of \a sites through \a ping, writing to \a out.
    CheckOnce(SiteListModel *sites, TPing *ping, Options options, std::FILE *out, QObject *parent = nullptr);
    ~CheckOnce() override;

    /// Starts the pass; finished() follows once every entry has its outcome.
    void start();

    int checked() const { return m_checked; }
    int failed() const { return m_failed; }

    /// Runs the whole headless check for the command line: loads \a listFile (the data folder's list when empty),
    /// checks it and returns the exit code: 0 when every site answered, 1 when any failed, 2 when the list or the
    /// ping component cannot be used, or when the list is damaged (the message on standard error; rows after those
    /// its header announces are not checked, the announced ones are).
    static int run(const QString &listFile, Options options);

Q_SIGNALS:
    void finished();

private:
    void report(bool success, int roundTripMs, FailureReason reason, const QString &detail = {},
        const RoundTripStats &roundTrips = {});
    /// Whether \a outcome was above its site's slow limit.
    bool isSlow(const CheckOutcome &outcome) const;
    void write(const CheckOutcome &outcome);
    void startWebCheck(const QString &address);
    int samplesFor(int row) const;

    // PassSchedule::Driver
    void setCheckCursor(int index, const QString &address) override;
    void startLookup(const QString &address) override;
    bool echoPending() const override;
    void abandonChecks() override;
    void failWithoutLookup(FailureReason reason) override;
    bool parallelWanted() const override { return m_options.parallel; }
    void startParallelPass(const std::vector<SiteListModel::RowId> &entries) override;

    SiteListModel *m_sites;
    TPing *m_ping;
    Options m_options;
    std::FILE *m_out;
    PassSchedule *m_pass;
    // Held here, not as child objects: the pass uses the engine up to its own end, so it is declared after it and
    // goes first.
    std::unique_ptr<ProbeEngine> m_engine;
    std::unique_ptr<CheckDispatch> m_parallel;
    WebProbe *m_web = nullptr; // made at the first web check: libcurl stays unloaded for hosts to ping
    quint64 m_webCheck = 0;
    WebTarget m_webTarget;
    int m_index = -1;
    int m_echoesSent = 0; ///< echoes of the check under way, after the first
    /// [Quality] and the send rate of the settings file, with the run's samples in them.
    MeasureSettings m_measure;
    QualityRuleSettings m_quality; ///< for the slow limit of the JSON lines' state
    /// Whether the run samples its echoes: then every JSON line carries the figures.
    bool m_measured = false;
    int m_checked = 0;
    int m_failed = 0;
};
