// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/QualityRuleSettings.h"

#include "core/SettingsTable.h"
#include "core/SiteSettings.h"
#include "core/TIniFile.h"

#include <algorithm>

// Carries the quality rule values between the settings file, a site's own overrides and the rules
// that use them, keeping each in range. read() clamps what it finds, forSite() lays a site's
// values over the global ones and clamps the merge, and write() clamps a copy before storing it.
// Section, keys and upper bounds come from SettingsTable, while the lower bounds stand in
// clamped(). A new field has to be added to clamped(), forSite(), read() and write() alike.
const QString QualityRuleSettings::kSection = SettingsTable::kSlowAboveMs.sectionName();
const QString QualityRuleSettings::kSlowAboveMs = SettingsTable::kSlowAboveMs.keyName();
const QString QualityRuleSettings::kSlowFactor = SettingsTable::kSlowFactor.keyName();
const QString QualityRuleSettings::kSlowChecks = SettingsTable::kSlowChecks.keyName();
const QString QualityRuleSettings::kLossAbovePercent = SettingsTable::kLossAbovePercent.keyName();
const QString QualityRuleSettings::kFlapChangesPerHour = SettingsTable::kFlapChangesPerHour.keyName();
const QString QualityRuleSettings::kStableMinutes = SettingsTable::kStableMinutes.keyName();
const QString QualityRuleSettings::kSuccessesBeforeUp = SettingsTable::kSuccessesBeforeUp.keyName();

// The header spells these bounds out as numbers. Raising one there, say kMaxSlowChecks from 10 to
// 20, stops the build until the table's maximum follows.
static_assert(QualityRuleSettings::kMaxSlowAboveMs == SettingsTable::kSlowAboveMs.maximum);
static_assert(QualityRuleSettings::kMaxSlowFactor == SettingsTable::kSlowFactor.maximum);
static_assert(QualityRuleSettings::kMaxSlowChecks == SettingsTable::kSlowChecks.maximum);
static_assert(QualityRuleSettings::kMaxLossAbovePercent == SettingsTable::kLossAbovePercent.maximum);
static_assert(QualityRuleSettings::kMaxFlapChanges == SettingsTable::kFlapChangesPerHour.maximum);
static_assert(QualityRuleSettings::kMaxStableMinutes == SettingsTable::kStableMinutes.maximum);
static_assert(QualityRuleSettings::kMaxSuccessesBeforeUp == SettingsTable::kSuccessesBeforeUp.maximum);

// Works on a copy. Limits may go down to 0, which turns their rule off, so -5 becomes 0 and a
// slowAboveMs of 70000 becomes 60000.
QualityRuleSettings QualityRuleSettings::clamped() const
{
    QualityRuleSettings s = *this;
    s.slowAboveMs = std::clamp(s.slowAboveMs, 0, kMaxSlowAboveMs);
    s.slowFactor = std::clamp(s.slowFactor, 0, kMaxSlowFactor);
    s.slowChecks = std::clamp(s.slowChecks, 1, kMaxSlowChecks);
    s.lossAbovePercent = std::clamp(s.lossAbovePercent, 0, kMaxLossAbovePercent);
    s.flapChangesPerHour = std::clamp(s.flapChangesPerHour, 0, kMaxFlapChanges);
    // With 0 minutes an unstable site would settle at its very next check, so 1 is the least.
    s.stableMinutes = std::clamp(s.stableMinutes, 1, kMaxStableMinutes);
    s.successesBeforeUp = std::clamp(s.successesBeforeUp, 1, kMaxSuccessesBeforeUp);
    return s;
}

QualityRuleSettings QualityRuleSettings::forSite(const SiteSettings &site) const
{
    QualityRuleSettings s = *this;
    // Returned as it is, without clamping: the global values are expected to be in range already,
    // as QualityRules::setSettings() makes them.
    if (site.isEmpty())
        return s;
    // Tests whether a value is present, not whether it is nonzero, so a site's 0 can switch off a
    // rule that is on globally.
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
    s.slowAboveMs = SettingsTable::readInteger(ini, SettingsTable::kSlowAboveMs);
    s.slowFactor = SettingsTable::readInteger(ini, SettingsTable::kSlowFactor);
    s.slowChecks = SettingsTable::readInteger(ini, SettingsTable::kSlowChecks);
    s.lossAbovePercent = SettingsTable::readInteger(ini, SettingsTable::kLossAbovePercent);
    s.flapChangesPerHour = SettingsTable::readInteger(ini, SettingsTable::kFlapChangesPerHour);
    s.stableMinutes = SettingsTable::readInteger(ini, SettingsTable::kStableMinutes);
    s.successesBeforeUp = SettingsTable::readInteger(ini, SettingsTable::kSuccessesBeforeUp);
    return s.clamped();
}

// Collects all seven lines first and hands them to the file in one call.
void QualityRuleSettings::write(TIniFile &ini) const
{
    const QualityRuleSettings s = clamped();
    SettingsTable::Lines lines;
    for (const auto &[key, value] : {
             // The braced list compiles only while every pair has the same type, so a table entry
             // of another type needs an add() of its own.
             std::pair { &SettingsTable::kSlowAboveMs, s.slowAboveMs },
             std::pair { &SettingsTable::kSlowFactor, s.slowFactor },
             std::pair { &SettingsTable::kSlowChecks, s.slowChecks },
             std::pair { &SettingsTable::kLossAbovePercent, s.lossAbovePercent },
             std::pair { &SettingsTable::kFlapChangesPerHour, s.flapChangesPerHour },
             std::pair { &SettingsTable::kStableMinutes, s.stableMinutes },
             std::pair { &SettingsTable::kSuccessesBeforeUp, s.successesBeforeUp },
         })
        SettingsTable::add(lines, ini, *key, SettingsTable::integerText(value));
    ini.writeStrings(kSection, lines);
}

// An error halfway through discards the values read so far. The result does not tell a missing or
// broken file from one that holds the defaults.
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
