#pragma once

#include "core/SiteListModel.h"
#include "monitor/CheckOutcome.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>
#include <mutex>
#include <unordered_map>

/// What the metrics say: each site's last outcome in this run, kept by the entry's identity in the list model,
/// rendered in the Prometheus text exposition format.
///
/// Fed on the window's thread by the outcome feed and the list model; the text is rendered there too, a moment
/// after each change (changes in a burst make one rendering), and handed to the server's thread as one immutable
/// snapshot, so a request never touches the model.
///
/// Per site (labels `site` and `address`): velmora_site_up (absent until the site was checked in this run),
/// velmora_site_rtt_seconds (after a check that was answered), velmora_site_last_check_timestamp_seconds and
/// velmora_checks_total{result="success"|"failure"}; plus velmora_build_info{version}. A removed site disappears;
/// a renamed one keeps its figures under its new name. Entries with the same name and address share one label
/// set, so only the first of them in list order is shown.
class MetricsRegistry : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRenderDelayMs = 100;

    MetricsRegistry(SiteListModel *sites, OutcomeFeed *feed, QObject *parent = nullptr);

    /// The latest rendering; safe from any thread.
    std::shared_ptr<const QByteArray> snapshot() const;

    /// Renders now (tests, and the first snapshot).
    void render();

    /// The exposition's label-value escaping: backslash, double quote and line feed.
    static QByteArray escapeLabelValue(const QString &text);

private:
    struct SiteState
    {
        bool known = false;
        bool up = false;
        int roundTripMs = -1;
        qint64 lastCheckMs = 0;
        quint64 successes = 0;
        quint64 failures = 0;
    };

    void record(const CheckOutcome &outcome);
    void scheduleRender();
    void forgetRemoved();

    SiteListModel *m_sites;
    std::unordered_map<SiteListModel::RowId, SiteState> m_states;
    QTimer m_renderTimer;
    mutable std::mutex m_mutex;
    std::shared_ptr<const QByteArray> m_snapshot;
};
