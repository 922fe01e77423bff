// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"
#include "core/WebTarget.h"
#include "monitor/CheckOutcome.h"
#include "monitor/MeasureSettings.h"
#include "net/TPing.h"
#include "web/WebExpectation.h"

#include <QObject>
#include <QString>

#include <unordered_map>
#include <vector>

class ParallelEchoes;
class ProbeEngine;
class WebProbe;
struct WebCheckResult;

/// "Check all sites at once": every entry of a pass checked together, each as its address asks. This is the one
/// place where an entry becomes a ping or a web check: hosts to ping go to the probe engine's ParallelEchoes, web
/// pages and ports to a WebProbe (libcurl's multi interface, at most WebProbe::kMaxInFlight transfers at a time).
/// The pass ends once both have given every entry its outcome.
///
/// Used by the main window and by the headless check; neither needs to know which kind an entry is. Each signal
/// names the entry by its identity in the list model, so an outcome reaches its own row whatever order the outcomes
/// come in. The web probe is made at the first web entry, so libcurl stays unloaded for a list of hosts to ping.
class CheckDispatch : public QObject
{
    Q_OBJECT
public:
    /// Nothing is owned; \a engine serves the pings.
    explicit CheckDispatch(ProbeEngine *engine, QObject *parent = nullptr);
    ~CheckDispatch() override;

    /// Which of a name's addresses is pinged.
    void setAddressFamily(TPing::Family family);
    /// The echoes a host's check sends when the site has no count of its own (1 unless set).
    void setEchoesPerCheck(int echoes) { m_echoesPerCheck = echoes; }
    /// The samples of a host's check (a site's own settings win), the send rate and the web checks at once, from the
    /// next start() on.
    void setMeasureSettings(const MeasureSettings &settings) { m_measure = settings; }
    /// The probe engine's cap on echoes in flight at \a sendsPerSecond: 64 at the default 1,000, and as many more
    /// as the rate is higher, so that the cap does not hold the sends below the rate; in a pass with samples
    /// (\a sampled), what the rate sends in one time limit.
    static int inFlightCapFor(int sendsPerSecond, bool sampled = false);

    /// Checks the entries \a entries of \a sites (entries no longer in the list are left out). Every entry still in
    /// the list when its check ends gets one finished(); passFinished() follows the last check, also when entries
    /// were removed meanwhile. Nothing is signalled inside the call. \a sites must outlive the pass.
    void start(const SiteListModel *sites, const std::vector<SiteListModel::RowId> &entries);
    /// Ends the pass: nothing more is reported, checks under way are abandoned.
    void stop();
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    /// The entry's check is going out: \a text is what its row shows meanwhile ("Sending 56 bytes to …", "Sending
    /// request to …", "Connecting to …").
    void checkStarted(SiteListModel::RowId site, const QString &text);
    /// The entry's check ended: \a outcome carries the entry's name and address as they are now, \a statusText is
    /// what its row shows ("Received ping in N msecs", "Received HTTP 200 in N msecs", "Failed", …).
    void checkFinished(const CheckOutcome &outcome, const QString &statusText);
    void passFinished();

private:
    struct WebCheck
    {
        SiteListModel::RowId site = SiteListModel::kNoRow;
        WebTarget target;
    };
    struct WebEntry
    {
        SiteListModel::RowId site = SiteListModel::kNoRow;
        QString address;
        WebExpectation expect;
    };

    void beginWebChecks(const std::vector<WebEntry> &entries);
    void webFinished(const WebCheckResult &result);
    void webFailed(SiteListModel::RowId site, CheckKind kind, const QString &detail);
    void pingsFinished();
    void report(CheckOutcome outcome, const QString &statusText);
    void endIfDone();

    ProbeEngine *m_engine;
    ParallelEchoes *m_pings;
    MeasureSettings m_measure;
    WebProbe *m_web = nullptr;
    int m_echoesPerCheck = 1;
    const SiteListModel *m_sites = nullptr;
    bool m_running = false;
    bool m_pingsOpen = false;
    size_t m_webOpen = 0;
    quint64 m_generation = 0;
    std::unordered_map<quint64, WebCheck> m_webChecks; ///< by the web probe's id
};
