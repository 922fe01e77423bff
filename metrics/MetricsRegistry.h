// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"
#include "monitor/CheckOutcome.h"
#include "monitor/QualityState.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

/// What the metrics say: each site's last outcome in this run, kept by the entry's identity in the list model,
/// rendered in the Prometheus text exposition format.
///
/// Fed on the window's thread by the outcome feed and the list model, at a small fixed cost per outcome: the text
/// is rendered only when a scrape asks for it, on the server's thread, and kept until something changes, so a pass
/// over a long list costs the window nothing but the bookkeeping. The server's thread reads only what this class
/// keeps under its lock, never the model.
///
/// Per site (labels `site` and `address`): velmora_site_up (absent until the site was checked in this run),
/// velmora_site_rtt_seconds (after a check that was answered), velmora_site_last_check_timestamp_seconds and
/// velmora_checks_total{result="success"|"failure"}, and velmora_site_cert_expiry_timestamp_seconds for a site
/// whose check read a server certificate (the certificate's end, kept from the last check that read one); plus
/// velmora_build_info{version}. A removed site disappears; a renamed one keeps its figures under its new name.
/// Entries with the same name and address each keep their own series: the first in list order as it is, the later
/// ones with a label `duplicate` counting them from "2".
class MetricsRegistry : public QObject
{
    Q_OBJECT
public:
    /// How long after a change to the list itself (sites added, removed, loaded) its rows are read again.
    static constexpr int kSyncDelayMs = 100;

    MetricsRegistry(SiteListModel *sites, OutcomeFeed *feed, QObject *parent = nullptr);

    /// The rendering of what is known now, made when something changed since the last one; safe from any thread.
    std::shared_ptr<const QByteArray> snapshot() const;

    /// Reads the list's rows now rather than after kSyncDelayMs (tests).
    void render();

    /// How many renderings were made (tests, the benchmark).
    quint64 renderings() const;

    /// How checking and the alarm channels go, for a watcher that wants to know Velmora is alive.
    struct RunStatus
    {
        bool checking = false; ///< the timer runs or a pass is under way
        qint64 lastPassEndMs = 0; ///< wall clock; 0: no pass ended in this run
        bool channels = false; ///< alarm channels are set: the notice figures are shown
        int noticesPending = 0;
        std::vector<std::pair<QString, quint64>> noticesFailed; ///< by channel
    };
    /// Sets what velmora_checking, velmora_last_pass_end_timestamp_seconds, velmora_notices_pending and
    /// velmora_notices_failed_total{channel} say. Until it is called, velmora_checking is 0 and the others absent.
    void setRunStatus(const RunStatus &status);

    /// Decides velmora_site_state from a site's last outcome; by default its bare up or down. The window hands it the
    /// quality rules' verdict (slow, unstable), which they reach before the registry hears of the outcome.
    using StateJudge = std::function<QualityState(const CheckOutcome &)>;
    void setStateJudge(StateJudge judge) { m_judge = std::move(judge); }

    /// The exposition's label-value escaping: backslash, double quote and line feed.
    static QByteArray escapeLabelValue(const QString &text);

private:
    struct SiteState
    {
        bool known = false;
        bool up = false;
        int roundTripMs = -1;
        /// A ping's echoes, as its last check measured them (sent 0 for web pages and ports).
        RoundTripStats roundTrips;
        QualityState state = QualityState::Down;
        qint64 lastCheckMs = 0;
        quint64 successes = 0;
        quint64 failures = 0;
        qint64 certificateExpirySecs = 0; ///< 0 while unknown
    };
    struct Row
    {
        SiteListModel::RowId id;
        QByteArray labels;
    };

    void record(const CheckOutcome &outcome);
    void scheduleSync();
    void sync();
    void relabel(int first, int last);
    QByteArray labelsOf(int row) const;
    QByteArray renderLocked() const;

    SiteListModel *m_sites;
    StateJudge m_judge;
    QTimer m_syncTimer;
    // Below: shared with the server's thread, under m_mutex.
    mutable std::mutex m_mutex;
    std::vector<Row> m_rows;
    std::unordered_map<SiteListModel::RowId, SiteState> m_states;
    RunStatus m_run;
    mutable bool m_dirty = true;
    mutable quint64 m_renderings = 0;
    mutable std::shared_ptr<const QByteArray> m_snapshot;
};
