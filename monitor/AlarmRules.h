// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"
#include "monitor/AlarmHolds.h"
#include "monitor/AlarmRuleSettings.h"
#include "monitor/CheckOutcome.h"
#include "monitor/QualityRules.h"

#include <QDateTime>

#include <functional>
#include <unordered_map>
#include <vector>

/// One thing the alarm rules want the user to hear of: a balloon, the main window brought back and an e-mail, in
/// that order, each only when its text is set (or, for the window, when asked). Whether a channel runs is still the
/// user's choice in the Options window's three boxes, read when the notice is carried out.
struct AlarmNotice
{
    enum class Kind {
        SiteDown, ///< a site's alarm (its e-mail may come later, in the pass's one message)
        SiteUp, ///< a down site answers again
        MoreSites, ///< the balloon after the third of a pass
        PassMail, ///< the pass's one e-mail
        NetworkDown,
        NetworkBack,
        SiteSlow, ///< the quality rules' notices, about one site each
        SiteNormal,
        PacketLoss,
        PacketLossEnded,
        SiteUnstable,
        SiteStable,
        SitesBehind, ///< the sites behind a parent that is down, in one notice
    };

    Kind kind = Kind::SiteDown;
    SiteListModel::RowId site = SiteListModel::kNoRow;
    QString balloonTitle; ///< empty: no balloon
    QString balloonText;
    /// The desktop notice's body where it says more than the balloon (why the site fails); empty: the balloon's.
    QString noticeText;
    bool window = false;
    QString mailSubject; ///< empty: no e-mail
    QString mailBody;
};

/// The alarm rules: per-site state and what each finished check raises. Free of windows and of the network; the
/// clock is injected.
///
/// Each site (by its row id, so a rename changes nothing and a removed row is forgotten) is not yet known, up or
/// down, with its consecutive failures and successes. A site becomes down, and alarms, after
/// failuresBeforeAlarm failed checks in a row; it then alarms again on every failed check, or once per outage with
/// a reminder every reminderHours. A down site that answers is up again and, with recoveryNotice, says so.
///
/// A pass is framed by beginPass() and endPass(). With oneMailPerPass the pass's e-mails become one message at its
/// end, and only the first three balloons of each kind show. With networkGuard the failures of a pass are held
/// until it is known whether the local network was gone: at the first success of the pass they count as usual;
/// when every site of the pass (two at least) failed, the caller finds out whether the network is plainly gone
/// (networkVerdictNeeded()) and tells endPass(): then one "Network Down" notice stands for all of them, and they do
/// not count toward any site's state.
///
/// The quality rules (quality()) add their notices about slow, lossy and unstable sites to those of each check; an
/// unstable site's down and up alarms are held, and with successesBeforeUp a down site is up only after that many
/// successful checks in a row.
///
/// The defaults give what the program always did: each failed check raises a balloon, the window and an e-mail of
/// its own at once, and nothing is said when a site answers again.
class AlarmRules
{
public:
    enum class State { NotYetKnown, Up, Down };

    struct Site
    {
        State state = State::NotYetKnown;
        int failures = 0; ///< consecutive failed checks that counted
        int successes = 0; ///< consecutive successful checks
        qint64 downSinceMs = 0; ///< the first failed check of the outage, on the monotonic clock
        qint64 lastAlarmMs = 0; ///< monotonic
        FailureReason lastReason = FailureReason::None;
        QString lastDetail;
        CheckKind lastKind = CheckKind::Ping;
        QDateTime lastFailure;
        QDateTime lastSuccess;
        QString name; ///< as the last check gave it
        bool acknowledged = false; ///< the user has heard of this outage: no reminder or repeated alarm of it
    };

    using Clock = std::function<QDateTime()>;
    /// Milliseconds on a monotonic clock: outages and reminders are timed on it, never on the wall clock, which the
    /// user or the network may set forward or back at any moment.
    using Ticks = std::function<qint64()>;

    static const QString kDownTitle;
    static const QString kDownSubject;
    static const QString kDownSubjectMany;
    static const QString kUpTitle;
    static const QString kUpSubject;
    static const QString kUpSubjectMany;
    static const QString kNetworkDownTitle;
    static const QString kNetworkBackTitle;
    static const QString kInternetDownTitle;
    static const QString kInternetBackTitle;

    /// What the pass's end learnt of the way out: nothing gone, the local network gone (the witness, or the route,
    /// says so), or the Internet gone beyond it (the local witness answers, the Internet witness does not).
    enum class Verdict { Reachable, NetworkGone, InternetGone };

    /// \a clock gives the current time (UTC) that outcomes and tooltips show; the system clock when empty.
    /// \a ticks times outages and reminders: by default the program's monotonic clock, or \a clock when only that
    /// is given (a clock of a test that never jumps).
    explicit AlarmRules(Clock clock = {}, Ticks ticks = {});

    void setSettings(const AlarmRuleSettings &settings);
    const AlarmRuleSettings &settings() const { return m_settings; }

    /// A site's own "Failures before alarm": 0 when it has none (the settings' value then counts).
    using SiteFailures = std::function<int(SiteListModel::RowId)>;
    void setSiteFailures(SiteFailures failures) { m_siteFailures = std::move(failures); }
    /// The failed checks in a row that make \a id down: its own count, within the settings' bounds, or the settings'.
    int failuresBeforeAlarm(SiteListModel::RowId id) const;

    /// The rules on slow, lossy and unstable sites, with their own settings.
    QualityRules &quality() { return m_quality; }
    const QualityRules &quality() const { return m_quality; }
    /// What holds a site's alarms back: its own pause and its parent (nothing until their hooks are set).
    AlarmHolds &holds() { return m_holds; }

    /// A pass starts; notices held from a pass that never ended are dropped.
    void beginPass();
    /// A check finished: the notices to carry out now. Outside a pass the check stands alone.
    std::vector<AlarmNotice> checkFinished(const CheckOutcome &outcome);
    /// Whether the pass's failures wait for a verdict on the local network: the guard is on, every check of the pass
    /// failed and there were two or more.
    bool networkVerdictNeeded() const;
    /// Whether a failure of this pass already says the network is gone (the send was refused as unreachable).
    bool outcomesShowNetworkGone() const;
    /// The pass ended; \a networkGone is the verdict when one was needed. Returns the notices to carry out now.
    std::vector<AlarmNotice> endPass(bool networkGone = false)
    {
        return endPass(networkGone ? Verdict::NetworkGone : Verdict::Reachable);
    }
    std::vector<AlarmNotice> endPass(Verdict verdict);

    /// The site's state, or nullptr when nothing is known of it.
    const Site *site(SiteListModel::RowId id) const;
    /// The user acknowledges the present outage of \a id: it raises no further alarm (no reminder, no alarm of a
    /// later failed check, none at the end of a hold); its recovery notice still comes, and the next outage alarms
    /// as usual. Returns false, changing nothing, when the site is not down.
    bool acknowledge(SiteListModel::RowId id);

    /// The site's row is gone: forget it.
    void forget(SiteListModel::RowId id);
    /// Forgets every site but those in \a ids (after the list was loaded anew).
    void retain(const std::vector<SiteListModel::RowId> &ids);

    bool networkDown() const { return m_networkDown; }

    /// The status cell's tooltip: the last failure's reason and time, the last success's time; empty when none.
    QString toolTip(SiteListModel::RowId id) const;

    /// "12 min", "3 h 5 min", "2 h"; under a minute "under 1 min".
    static QString durationText(qint64 seconds);
    /// "no reply within the time limit", "host unreachable (destination port unreachable)", ...
    static QString reasonText(FailureReason reason, const QString &detail = QString());
    /// "The site <name> is not responding".
    static QString downText(const QString &name);
    /// The desktop notice of a down site: "The site <name> is not responding: <why>" for a host, "The site <name> is
    /// failing: <why>" for a web page or a port; an HTTP status reads "HTTP 500".
    static QString downNoticeText(
        const QString &name, CheckKind kind, FailureReason reason, const QString &detail = QString());
    /// "The site <name> is responding again after <duration>".
    static QString upText(const QString &name, qint64 downSeconds);

private:
    struct Raised
    {
        SiteListModel::RowId site;
        QString text;
    };

    QDateTime now() const;
    qint64 ticks() const;
    /// An outcome and when it came, on the monotonic clock.
    struct Timed
    {
        CheckOutcome outcome;
        qint64 ticks;
    };

    void apply(const Timed &timed, std::vector<AlarmNotice> &out);
    void raiseDown(SiteListModel::RowId id, const QString &name, std::vector<AlarmNotice> &out);
    void raiseUp(SiteListModel::RowId id, const QString &name, qint64 seconds, std::vector<AlarmNotice> &out);
    void flushHeld(std::vector<AlarmNotice> &out);
    void networkBack(std::vector<AlarmNotice> &out);
    void releaseHolds(std::vector<AlarmNotice> &out);
    void noteReason(Site &site, const CheckOutcome &outcome);

    Clock m_clock;
    Ticks m_ticks;
    AlarmRuleSettings m_settings;
    SiteFailures m_siteFailures;
    QualityRules m_quality;
    AlarmHolds m_holds;
    std::unordered_map<SiteListModel::RowId, Site> m_sites;

    // The pass under way.
    bool m_inPass = false;
    int m_checked = 0;
    int m_failed = 0;
    bool m_unreachableSeen = false;
    bool m_holding = false;
    std::vector<Timed> m_held;
    std::vector<Raised> m_downMails;
    std::vector<Raised> m_upMails;
    int m_downBalloons = 0;
    int m_upBalloons = 0;

    bool m_networkDown = false;
    qint64 m_networkDownSinceMs = 0; ///< monotonic
    bool m_internetDown = false; ///< the outage is the Internet's, beyond the local network
};
