// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/QualityRules.h"

#include "monitor/AlarmRules.h"

#include <algorithm>

// Keeps one record per site and turns state changes and check outcomes into notices appended to
// the caller's list. For each check the caller runs settle() first, then stateChanged() if the
// site went up or down, and checkFinished() last. The first two share the list of recent changes
// and the unstable flag; the last keeps separate runs for slowness and loss, which flip a state
// only after enough checks in a row. Times are compared by subtraction, so they must all come from
// the same clock.
const QString QualityRules::kSlowTitle = QStringLiteral("Site Slow");
const QString QualityRules::kSlowSubject = QStringLiteral("A Site Is Slow");
const QString QualityRules::kNormalTitle = QStringLiteral("Site Normal Again");
const QString QualityRules::kNormalSubject = QStringLiteral("A Site Is Normal Again");
const QString QualityRules::kLossTitle = QStringLiteral("Packet Loss");
const QString QualityRules::kLossSubject = QStringLiteral("A Site Is Losing Packets");
const QString QualityRules::kLossEndTitle = QStringLiteral("Packet Loss Ended");
const QString QualityRules::kLossEndSubject = QStringLiteral("A Site Is No Longer Losing Packets");
const QString QualityRules::kUnstableTitle = QStringLiteral("Site Unstable");
const QString QualityRules::kUnstableSubject = QStringLiteral("A Site Is Unstable");
const QString QualityRules::kStableTitle = QStringLiteral("Site Stable");
const QString QualityRules::kStableSubject = QStringLiteral("A Site Is Stable Again");

// Asked anew by each rule call, so a changed override counts from the next one. Without a callback
// the global settings apply to every site.
QualityRuleSettings QualityRules::settingsFor(SiteListModel::RowId id) const
{
    return m_siteSettings ? m_settings.forSite(m_siteSettings(id)) : m_settings;
}

namespace {

/// A notice about one site through every channel the user chose.
void notice(std::vector<AlarmNotice> &out, SiteListModel::RowId id, AlarmNotice::Kind kind, const QString &title,
    const QString &text, const QString &subject)
{
    AlarmNotice n;
    n.kind = kind;
    n.site = id;
    n.balloonTitle = title;
    n.balloonText = text;
    // Window, balloon and mail are all filled in here; balloon and mail share one text and differ
    // only in their headings.
    n.window = true;
    n.mailSubject = subject;
    n.mailBody = text;
    out.push_back(std::move(n));
}

} // namespace

// Does not look at flapChangesPerHour, so a site that is unstable when the flapping rule is
// switched off still gets its closing notice.
bool QualityRules::settle(
    SiteListModel::RowId id, const QString &name, bool down, qint64 at, std::vector<AlarmNotice> &out)
{
    const auto it = m_sites.find(id);
    if (it == m_sites.end() || !it->second.unstable)
        return false;
    Site &site = it->second;
    const int minutes = settingsFor(id).stableMinutes;
    // With 30 minutes the site settles once 1,800,000 ms have passed since its last change; one
    // millisecond less is too early.
    if (at - site.lastChangeMs < qint64(minutes) * 60 * 1000)
        return false;
    site.unstable = false;
    // The changes that made it unstable are over; only new ones count toward the next time.
    site.changes.clear();
    notice(out, id, AlarmNotice::Kind::SiteStable, kStableTitle, stableText(name, minutes, down), kStableSubject);
    return true;
}

bool QualityRules::stateChanged(
    SiteListModel::RowId id, const QString &name, bool down, qint64 at, std::vector<AlarmNotice> &out)
{
    Q_UNUSED(down);
    const QualityRuleSettings s = settingsFor(id);
    const auto it = m_sites.find(id);
    // With the rule off, changes are not recorded, except for a site still unstable: its
    // lastChangeMs must move on, or settle() would end the hold too soon.
    if (s.flapChangesPerHour <= 0 && (it == m_sites.end() || !it->second.unstable))
        return false;
    Site &site = m_sites[id];
    site.lastChangeMs = at;
    site.changes.push_back(at);
    // A change exactly one hour old is dropped. With a limit of 4, changes at 0, 10, 20, 30 and 40
    // minutes leave five in the list and make the site unstable; had the last come at 60 minutes,
    // the first would be gone and four are not enough.
    while (!site.changes.empty() && at - site.changes.front() >= kHourMs)
        site.changes.pop_front();
    // The alarm stays held, but the notice was given when the site became unstable and is not
    // repeated.
    if (site.unstable)
        return true;
    if (s.flapChangesPerHour <= 0 || int(site.changes.size()) <= s.flapChangesPerHour)
        return false;
    site.unstable = true;
    notice(out, id, AlarmNotice::Kind::SiteUnstable, kUnstableTitle, unstableText(name, int(site.changes.size())),
        kUnstableSubject);
    return true;
}

// Only flapping holds the up/down alarms; a slow or lossy site does not.
bool QualityRules::holding(SiteListModel::RowId id) const
{
    return isUnstable(id);
}

qint64 QualityRules::slowLimitUs(
    SiteListModel::RowId id, Site &site, const QualityRuleSettings &s, qint64 at, qint64 *baselineUs)
{
    qint64 limit = s.slowAboveUs();
    *baselineUs = -1;
    if (s.slowFactor > 0 && m_baseline) {
        // baselineAsked marks the first request, as baselineAtMs starts at 0 and the clock may
        // still be below an hour. An answer of -1 is kept for the hour too.
        if (!site.baselineAsked || at - site.baselineAtMs >= kBaselineRefreshMs) {
            // The callback runs while site refers into m_sites, so it must not lead to forget() or
            // retain() for this site.
            site.baselineUs = m_baseline(id);
            site.baselineAtMs = at;
            site.baselineAsked = true;
        }
        if (site.baselineUs > 0) {
            *baselineUs = site.baselineUs;
            // A baseline of 30,000 µs times 5 gives 150,000 µs, which wins over a fixed limit of
            // 200,000. Without a baseline the fixed limit stands alone, or 0 if there is none.
            const qint64 byFactor = site.baselineUs * s.slowFactor;
            limit = limit > 0 ? std::min(limit, byFactor) : byFactor;
        }
    }
    return limit;
}

// Judges slowness first and loss second, each with its own run; slowChecks is the length needed
// for both.
void QualityRules::checkFinished(const CheckOutcome &o, qint64 at, std::vector<AlarmNotice> &out)
{
    const QualityRuleSettings s = settingsFor(o.site);
    const bool slowOn = s.slowAboveMs > 0 || s.slowFactor > 0;
    const bool lossOn = s.lossAbovePercent > 0;
    const auto it = m_sites.find(o.site);
    if (!slowOn && !lossOn) {
        // Rules switched off while a site was slow or lossy end its state silently.
        if (it != m_sites.end()) {
            it->second.slow = it->second.lossy = false;
            it->second.slowRun = it->second.lossRun = 0;
        }
        return;
    }
    Site &site = it != m_sites.end() ? it->second : m_sites[o.site];

    const qint64 rtt = o.success ? roundTripUs(o) : -1;
    qint64 baselineUs = -1;
    const qint64 limit = slowOn ? slowLimitUs(o.site, site, s, at, &baselineUs) : 0;
    // A failed check only breaks the run and leaves a slow site slow. Having no limit, for
    // instance because the baseline is unknown, also ends the slow state, without a notice.
    if (limit <= 0 || rtt < 0) {
        site.slowRun = 0;
        if (limit <= 0 && site.slow)
            site.slow = false;
    } else if ((rtt > limit) != site.slow) {
        // A run toward the other state.
        if (++site.slowRun >= s.slowChecks) {
            // With a limit of 200 ms and slowChecks 3, round trips of 250, 260, 190, 240, 250 and
            // 300 ms turn the site slow at the sixth: the 190 restarted the count.
            site.slow = !site.slow;
            site.slowRun = 0;
            if (site.slow)
                notice(out, o.site, AlarmNotice::Kind::SiteSlow, kSlowTitle, slowText(o.name, rtt, baselineUs, limit),
                    kSlowSubject);
            else
                notice(
                    out, o.site, AlarmNotice::Kind::SiteNormal, kNormalTitle, normalText(o.name, rtt), kNormalSubject);
        }
    } else {
        // The check agrees with the present state, so a run toward the other one starts over.
        site.slowRun = 0;
    }
    // Must come before the loss part, which returns early for checks that measure no loss.
    site.lastRoundTripUs = rtt;

    // One echo, or none answered, says nothing about loss beyond up or down.
    const RoundTripStats &r = o.roundTrips;
    const bool lossMeasured = o.kind == CheckKind::Ping && r.sent >= 2 && r.anyReply();
    // An unmeasured check breaks the run but keeps the lossy state; only switching the rule off
    // clears it, silently.
    if (!lossOn || !lossMeasured) {
        site.lossRun = 0;
        if (!lossOn)
            site.lossy = false;
        return;
    }
    // Serves the texts only; the decision compares counts. One echo lost of three with a limit of
    // 33 gives 100 > 99, which is lossy, though 33 as a whole percent is not above 33.
    const int percent = r.lossPercent();
    // Rounding must not hide a loss that is above the limit by less than half a percent.
    const bool lossy = double(r.sent - r.received) * 100.0 > double(s.lossAbovePercent) * double(r.sent);
    if (lossy != site.lossy) {
        if (++site.lossRun >= s.slowChecks) {
            site.lossy = lossy;
            site.lossRun = 0;
            if (lossy)
                notice(out, o.site, AlarmNotice::Kind::PacketLoss, kLossTitle, lossText(o.name, percent), kLossSubject);
            else
                notice(out, o.site, AlarmNotice::Kind::PacketLossEnded, kLossEndTitle, lossEndText(o.name, percent),
                    kLossEndSubject);
        }
    } else {
        site.lossRun = 0;
    }
}

// The pointer leads into m_sites and is valid only until the site is forgotten or retain() runs.
const QualityRules::Site *QualityRules::site(SiteListModel::RowId id) const
{
    const auto it = m_sites.find(id);
    return it == m_sites.end() ? nullptr : &it->second;
}

bool QualityRules::isSlow(SiteListModel::RowId id) const
{
    const Site *s = site(id);
    return s && s->slow;
}

bool QualityRules::isUnstable(SiteListModel::RowId id) const
{
    const Site *s = site(id);
    return s && s->unstable;
}

// Rebuilds the map from copies. An id without a record gets none, and a repeated id is kept once.
void QualityRules::retain(const std::vector<SiteListModel::RowId> &ids)
{
    std::unordered_map<SiteListModel::RowId, Site> kept;
    for (SiteListModel::RowId id : ids)
        if (auto it = m_sites.find(id); it != m_sites.end())
            kept.emplace(id, it->second);
    m_sites.swap(kept);
}

qint64 QualityRules::roundTripUs(const CheckOutcome &o)
{
    if (!o.success)
        return -1;
    // The median keeps microsecond precision; otherwise the whole-millisecond time is scaled up.
    if (o.kind == CheckKind::Ping && o.roundTrips.anyReply() && o.roundTrips.medianUs >= 0)
        return o.roundTrips.medianUs;
    return o.roundTripMs >= 0 ? qint64(o.roundTripMs) * 1000 : -1;
}

QString QualityRules::millisecondsText(qint64 us)
{
    // The switch lies at 9950 so that one decimal never shows "10.0": 9949 gives "9.9 ms" and 9950
    // gives "10 ms".
    if (us >= 9950)
        return QStringLiteral("%1 ms").arg((us + 500) / 1000);
    return QStringLiteral("%1 ms").arg(double(us) / 1000.0, 0, 'f', 1);
}

QString QualityRules::slowText(const QString &name, qint64 roundTripUs, qint64 baselineUs, qint64 limitUs)
{
    // A known baseline is named even when the fixed limit was the lower one.
    const QString usual = baselineUs > 0 ? QStringLiteral("usually ") + millisecondsText(baselineUs)
                                         : QStringLiteral("limit ") + millisecondsText(limitUs);
    return QStringLiteral("The site ") + name + QStringLiteral(" answers in ") + millisecondsText(roundTripUs)
        + QStringLiteral(" (") + usual + QLatin1Char(')');
}

QString QualityRules::normalText(const QString &name, qint64 roundTripUs)
{
    return QStringLiteral("The site ") + name + QStringLiteral(" answers in ") + millisecondsText(roundTripUs)
        + QStringLiteral(" again");
}

QString QualityRules::lossText(const QString &name, int percent)
{
    return QStringLiteral("The site ") + name + QStringLiteral(" lost %1% of its echoes").arg(percent);
}

// The percentage can be above 0, since loss ends at or under the limit, not at none.
QString QualityRules::lossEndText(const QString &name, int percent)
{
    return QStringLiteral("The site ") + name
        + QStringLiteral(" no longer loses echoes (%1% in the last check)").arg(percent);
}

QString QualityRules::unstableText(const QString &name, int changes)
{
    return QStringLiteral("The site ") + name
        + QStringLiteral(" went down and up %1 times in the last hour").arg(changes);
}

// The duration shown is the stableMinutes setting turned into seconds, 30 giving 1800, not the
// time measured, which may be longer.
QString QualityRules::stableText(const QString &name, int minutes, bool down)
{
    return QStringLiteral("The site ") + name + QStringLiteral(" has kept one state for ")
        + AlarmRules::durationText(qint64(minutes) * 60)
        + (down ? QStringLiteral(": it is not responding") : QStringLiteral(": it is up"));
}
