// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class SiteSettings;
class TIniFile;

/// The rules on a site's signal quality, stored in the settings file's own section "[Quality]"; a site's own
/// settings of the same names (SiteSettings::kSlowAboveMs and the rest) take their place for it. Every rule is off
/// by default, and with all of them off the alarm rules behave as they always did.
///
/// | Field | Key | Site setting | Range | Default |
/// |---|---|---|---|---|
/// | slowAboveMs | "Slow above ms" | slow_above_ms | 0 (off) - kMaxSlowAboveMs | 0 |
/// | slowFactor | "Slow factor" | slow_factor | 0 (off) - kMaxSlowFactor | 0 |
/// | slowChecks | "Slow checks" | slow_checks | 1 - kMaxSlowChecks | 3 |
/// | lossAbovePercent | "Loss above percent" | loss_above_percent | 0 (off) - 99 | 0 |
/// | flapChangesPerHour | "Flap changes per hour" | flap_changes_per_hour | 0 (off) - kMaxFlapChanges | 0 |
/// | stableMinutes | "Stable minutes" | stable_minutes | 1 - kMaxStableMinutes | 30 |
/// | successesBeforeUp | "Successes before up" | successes_before_up | 1 - kMaxSuccessesBeforeUp | 1 |
struct QualityRuleSettings
{
    static constexpr int kMaxSlowAboveMs = 60000;
    static constexpr int kMaxSlowFactor = 100;
    static constexpr int kMaxSlowChecks = 10;
    static constexpr int kMaxLossAbovePercent = 99;
    static constexpr int kMaxFlapChanges = 60;
    static constexpr int kMaxStableMinutes = 1440;
    static constexpr int kMaxSuccessesBeforeUp = 10;

    static const QString kSection;
    static const QString kSlowAboveMs;
    static const QString kSlowFactor;
    static const QString kSlowChecks;
    static const QString kLossAbovePercent;
    static const QString kFlapChangesPerHour;
    static const QString kStableMinutes;
    static const QString kSuccessesBeforeUp;

    int slowAboveMs = 0;
    /// The fixed slow limit in microseconds; 0 when it is off.
    qint64 slowAboveUs() const { return slowAboveMs > 0 ? qint64(slowAboveMs) * 1000 : 0; }
    int slowFactor = 0;
    int slowChecks = 3;
    int lossAbovePercent = 0;
    int flapChangesPerHour = 0;
    int stableMinutes = 30;
    int successesBeforeUp = 1;

    /// The values stored in \a ini: a missing or unreadable key is its default, a number out of range the nearer
    /// bound.
    static QualityRuleSettings read(const TIniFile &ini);
    /// The same from the file at \a path; the defaults when it is missing or cannot be read.
    static QualityRuleSettings readFile(const QString &path);
    /// Writes every key of the section. Throws AppError when the file cannot be written.
    void write(TIniFile &ini) const;

    /// Every field within its range.
    QualityRuleSettings clamped() const;
    /// These settings with a site's own values in place of the ones it sets.
    QualityRuleSettings forSite(const SiteSettings &site) const;

    bool operator==(const QualityRuleSettings &other) const = default;
};
