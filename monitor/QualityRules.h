// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "monitor/CheckOutcome.h"
#include "monitor/QualityRuleSettings.h"

#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

struct AlarmNotice;

/// The rules on how well a site answers, beside the up/down rules of AlarmRules, which consult them: a site that
/// answers slowly, one that loses echoes, and one that goes down and up too often. Free of windows and of the
/// network; every call takes the time of the check on the alarm rules' monotonic clock, in milliseconds.
///
/// - Slow: a successful check whose round trip (a ping's median, a web page's or a port's whole check) is above the
///   site's limit, for slowChecks checks in a row, makes the site slow ("Site Slow"); as many checks at or under the
///   limit make it normal again ("Site Normal Again"). The limit is slowAboveMs, or slowFactor times the site's
///   usual round trip (the baseline: its median over the last days in the history, once enough checks are there),
///   the lower of the two when both are set. A failed check breaks either run.
/// - Loss: a ping check of several echoes, some of them answered, that lost more than lossAbovePercent of them, for
///   slowChecks checks in a row ("Packet Loss"), and as many checks at or under it for its end. A check that lost
///   every echo is down, which the up/down rules report.
/// - Flapping: a site whose up/down state changed more than flapChangesPerHour times in the last hour is unstable
///   ("Site Unstable"); its up/down alarms are held until it has kept one state for stableMinutes, when one notice
///   says where it ended ("Site Stable").
class QualityRules
{
public:
    /// The site's usual round trip in microseconds, or -1 while history has too few checks of it.
    using Baseline = std::function<qint64(SiteListModel::RowId)>;
    /// A site's own settings (its overrides of the global values).
    using SiteSettingsOf = std::function<SiteSettings(SiteListModel::RowId)>;

    static constexpr qint64 kHourMs = 3600 * 1000;
    /// How long a site's baseline is used before it is asked for again.
    static constexpr qint64 kBaselineRefreshMs = kHourMs;

    static const QString kSlowTitle;
    static const QString kSlowSubject;
    static const QString kNormalTitle;
    static const QString kNormalSubject;
    static const QString kLossTitle;
    static const QString kLossSubject;
    static const QString kLossEndTitle;
    static const QString kLossEndSubject;
    static const QString kUnstableTitle;
    static const QString kUnstableSubject;
    static const QString kStableTitle;
    static const QString kStableSubject;

    struct Site
    {
        bool slow = false;
        int slowRun = 0; ///< slow checks in a row (while normal) or normal ones (while slow)
        qint64 lastRoundTripUs = -1;
        bool lossy = false;
        int lossRun = 0; ///< lossy checks in a row (while not lossy) or clear ones (while lossy)
        bool unstable = false;
        std::deque<qint64> changes; ///< when the up/down state changed, within the last hour
        qint64 lastChangeMs = 0;
        qint64 baselineUs = -1;
        qint64 baselineAtMs = 0;
        bool baselineAsked = false;
    };

    void setSettings(const QualityRuleSettings &settings) { m_settings = settings.clamped(); }
    const QualityRuleSettings &settings() const { return m_settings; }
    void setSiteSettings(SiteSettingsOf siteSettings) { m_siteSettings = std::move(siteSettings); }
    void setBaseline(Baseline baseline) { m_baseline = std::move(baseline); }

    /// The settings that count for \a id: the global ones with its own in their place.
    QualityRuleSettings settingsFor(SiteListModel::RowId id) const;

    /// Before a check of a site in state \a down counts: an unstable site that has kept its state for long enough
    /// is stable again, and says where it ended. Returns whether it did.
    bool settle(SiteListModel::RowId id, const QString &name, bool down, qint64 at, std::vector<AlarmNotice> &out);
    /// The site's up/down state changed (to down when \a down). Returns whether the alarm of the change is held:
    /// the site is unstable, or has just become so (then the notice saying so is in \a out).
    bool stateChanged(
        SiteListModel::RowId id, const QString &name, bool down, qint64 at, std::vector<AlarmNotice> &out);
    /// Whether the up/down alarms of \a id are held now.
    bool holding(SiteListModel::RowId id) const;
    /// A check finished (after the up/down rules took it): the slow and loss notices it raises.
    void checkFinished(const CheckOutcome &outcome, qint64 at, std::vector<AlarmNotice> &out);

    /// The site's quality state, or nullptr when nothing is known of it.
    const Site *site(SiteListModel::RowId id) const;
    bool isSlow(SiteListModel::RowId id) const;
    bool isUnstable(SiteListModel::RowId id) const;
    void forget(SiteListModel::RowId id) { m_sites.erase(id); }
    void retain(const std::vector<SiteListModel::RowId> &ids);

    /// The round trip a check's slowness is judged by, in microseconds; -1 when it has none.
    static qint64 roundTripUs(const CheckOutcome &outcome);
    /// "240 ms", "4.5 ms", "0.3 ms": whole milliseconds from 10 ms on, one decimal below.
    static QString millisecondsText(qint64 us);
    /// "The site <name> answers in 240 ms (usually 30 ms)"; without a baseline "(limit 200 ms)".
    static QString slowText(const QString &name, qint64 roundTripUs, qint64 baselineUs, qint64 limitUs);
    /// "The site <name> answers in 28 ms again".
    static QString normalText(const QString &name, qint64 roundTripUs);
    /// "The site <name> lost 40% of its echoes".
    static QString lossText(const QString &name, int percent);
    /// "The site <name> no longer loses echoes (5% in the last check)".
    static QString lossEndText(const QString &name, int percent);
    /// "The site <name> went down and up 6 times in the last hour".
    static QString unstableText(const QString &name, int changes);
    /// "The site <name> has kept one state for 30 min: it is up" (or "it is not responding").
    static QString stableText(const QString &name, int minutes, bool down);

private:
    /// The slow limit of the site in microseconds, 0 when no limit is on; the baseline it used in \a baselineUs.
    qint64 slowLimitUs(
        SiteListModel::RowId id, Site &site, const QualityRuleSettings &s, qint64 at, qint64 *baselineUs);

    QualityRuleSettings m_settings;
    SiteSettingsOf m_siteSettings;
    Baseline m_baseline;
    std::unordered_map<SiteListModel::RowId, Site> m_sites;
};
