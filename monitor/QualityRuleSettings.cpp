// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/QualityRuleSettings.h"

#include "core/SiteSettings.h"
#include "core/TIniFile.h"

#include <algorithm>

const QString QualityRuleSettings::kSection = QStringLiteral("Quality");
const QString QualityRuleSettings::kSlowAboveMs = QStringLiteral("Slow above ms");
const QString QualityRuleSettings::kSlowFactor = QStringLiteral("Slow factor");
const QString QualityRuleSettings::kSlowChecks = QStringLiteral("Slow checks");
const QString QualityRuleSettings::kLossAbovePercent = QStringLiteral("Loss above percent");
const QString QualityRuleSettings::kFlapChangesPerHour = QStringLiteral("Flap changes per hour");
const QString QualityRuleSettings::kStableMinutes = QStringLiteral("Stable minutes");
const QString QualityRuleSettings::kSuccessesBeforeUp = QStringLiteral("Successes before up");

QualityRuleSettings QualityRuleSettings::clamped() const
{
    QualityRuleSettings s = *this;
    s.slowAboveMs = std::clamp(s.slowAboveMs, 0, kMaxSlowAboveMs);
    s.slowFactor = std::clamp(s.slowFactor, 0, kMaxSlowFactor);
    s.slowChecks = std::clamp(s.slowChecks, 1, kMaxSlowChecks);
    s.lossAbovePercent = std::clamp(s.lossAbovePercent, 0, kMaxLossAbovePercent);
    s.flapChangesPerHour = std::clamp(s.flapChangesPerHour, 0, kMaxFlapChanges);
    s.stableMinutes = std::clamp(s.stableMinutes, 1, kMaxStableMinutes);
    s.successesBeforeUp = std::clamp(s.successesBeforeUp, 1, kMaxSuccessesBeforeUp);
    return s;
}

QualityRuleSettings QualityRuleSettings::forSite(const SiteSettings &site) const
{
    QualityRuleSettings s = *this;
    if (site.isEmpty())
        return s;
    auto take = [&site](const QString &name, int &field) {
        if (const auto value = site.integer(name))
            field = *value;
    };
    take(SiteSettings::kSlowAboveMs, s.slowAboveMs);
    take(SiteSettings::kSlowFactor, s.slowFactor);
    take(SiteSettings::kSlowChecks, s.slowChecks);
    take(SiteSettings::kLossAbovePercent, s.lossAbovePercent);
    take(SiteSettings::kFlapChangesPerHour, s.flapChangesPerHour);
    take(SiteSettings::kStableMinutes, s.stableMinutes);
    take(SiteSettings::kSuccessesBeforeUp, s.successesBeforeUp);
    return s.clamped();
}

QualityRuleSettings QualityRuleSettings::read(const TIniFile &ini)
{
    QualityRuleSettings s;
    s.slowAboveMs = ini.readInteger(kSection, kSlowAboveMs, s.slowAboveMs);
    s.slowFactor = ini.readInteger(kSection, kSlowFactor, s.slowFactor);
    s.slowChecks = ini.readInteger(kSection, kSlowChecks, s.slowChecks);
    s.lossAbovePercent = ini.readInteger(kSection, kLossAbovePercent, s.lossAbovePercent);
    s.flapChangesPerHour = ini.readInteger(kSection, kFlapChangesPerHour, s.flapChangesPerHour);
    s.stableMinutes = ini.readInteger(kSection, kStableMinutes, s.stableMinutes);
    s.successesBeforeUp = ini.readInteger(kSection, kSuccessesBeforeUp, s.successesBeforeUp);
    return s.clamped();
}

void QualityRuleSettings::write(TIniFile &ini) const
{
    const QualityRuleSettings s = clamped();
    ini.writeStrings(kSection,
        {
            { kSlowAboveMs, QString::number(s.slowAboveMs) },
            { kSlowFactor, QString::number(s.slowFactor) },
            { kSlowChecks, QString::number(s.slowChecks) },
            { kLossAbovePercent, QString::number(s.lossAbovePercent) },
            { kFlapChangesPerHour, QString::number(s.flapChangesPerHour) },
            { kStableMinutes, QString::number(s.stableMinutes) },
            { kSuccessesBeforeUp, QString::number(s.successesBeforeUp) },
        });
}

QualityRuleSettings QualityRuleSettings::readFile(const QString &path)
{
    try {
        if (!TIniFile::exists(path))
            return QualityRuleSettings();
        return read(TIniFile(path));
    } catch (...) {
        // The settings file's own errors are reported where it is loaded; here the defaults stand.
        return QualityRuleSettings();
    }
}
