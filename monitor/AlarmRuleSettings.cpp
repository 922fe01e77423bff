// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/AlarmRuleSettings.h"

#include "core/SettingsTable.h"
#include "core/TIniFile.h"

#include <algorithm>

const QString AlarmRuleSettings::kSection = SettingsTable::kEchoesPerCheck.sectionName();
const QString AlarmRuleSettings::kEchoesPerCheck = SettingsTable::kEchoesPerCheck.keyName();
const QString AlarmRuleSettings::kFailuresBeforeAlarm = SettingsTable::kFailuresBeforeAlarm.keyName();
const QString AlarmRuleSettings::kRepeat = SettingsTable::kRepeat.keyName();
const QString AlarmRuleSettings::kReminderHours = SettingsTable::kReminderHours.keyName();
const QString AlarmRuleSettings::kRecoveryNotice = SettingsTable::kRecoveryNotice.keyName();
const QString AlarmRuleSettings::kNetworkGuard = SettingsTable::kNetworkGuard.keyName();
const QString AlarmRuleSettings::kWitness = SettingsTable::kWitness.keyName();
const QString AlarmRuleSettings::kInternetWitness = SettingsTable::kInternetWitness.keyName();
const QString AlarmRuleSettings::kOneMailPerPass = SettingsTable::kOneMailPerPass.keyName();

static_assert(AlarmRuleSettings::kMaxEchoes == SettingsTable::kEchoesPerCheck.maximum);
static_assert(AlarmRuleSettings::kMaxFailures == SettingsTable::kFailuresBeforeAlarm.maximum);
static_assert(AlarmRuleSettings::kMaxReminderHours == SettingsTable::kReminderHours.maximum);

AlarmRuleSettings AlarmRuleSettings::recommended()
{
    AlarmRuleSettings s;
    // A second echo absorbs the single lost packet that is the usual false alarm, and keeps a dead site's check at
    // 5.2 s; a second failed check in a row (one interval later) confirms an outage before anyone is woken.
    s.echoesPerCheck = 2;
    s.failuresBeforeAlarm = 2;
    // One alarm per outage, and one reminder a day while it lasts, so a site down over a weekend is not forgotten.
    s.repeat = Repeat::OncePerOutage;
    s.reminderHours = 24;
    s.recoveryNotice = true;
    // The guard works from the routing table and the echo's own error without a witness; which address is a good
    // witness depends on the user's network, so none is chosen for them.
    s.networkGuard = true;
    s.oneMailPerPass = true;
    return s;
}

AlarmRuleSettings AlarmRuleSettings::clamped() const
{
    AlarmRuleSettings s = *this;
    s.echoesPerCheck = std::clamp(s.echoesPerCheck, 1, kMaxEchoes);
    s.failuresBeforeAlarm = std::clamp(s.failuresBeforeAlarm, 1, kMaxFailures);
    s.reminderHours = std::clamp(s.reminderHours, 0, kMaxReminderHours);
    if (s.repeat != Repeat::EveryFailedCheck && s.repeat != Repeat::OncePerOutage)
        s.repeat = Repeat::OncePerOutage;
    s.witness = s.witness.trimmed();
    s.internetWitness = s.internetWitness.trimmed();
    return s;
}

AlarmRuleSettings AlarmRuleSettings::read(const TIniFile &ini)
{
    AlarmRuleSettings s;
    s.echoesPerCheck = SettingsTable::readInteger(ini, SettingsTable::kEchoesPerCheck);
    s.failuresBeforeAlarm = SettingsTable::readInteger(ini, SettingsTable::kFailuresBeforeAlarm);
    // Repeat has two values: below 0 is the lower one, above 1 the upper one.
    s.repeat = SettingsTable::readInteger(ini, SettingsTable::kRepeat) == 0 ? Repeat::EveryFailedCheck
                                                                            : Repeat::OncePerOutage;
    s.reminderHours = SettingsTable::readInteger(ini, SettingsTable::kReminderHours);
    s.recoveryNotice = SettingsTable::readBool(ini, SettingsTable::kRecoveryNotice);
    s.networkGuard = SettingsTable::readBool(ini, SettingsTable::kNetworkGuard);
    s.witness = SettingsTable::readText(ini, SettingsTable::kWitness);
    s.internetWitness = SettingsTable::readText(ini, SettingsTable::kInternetWitness);
    s.oneMailPerPass = SettingsTable::readBool(ini, SettingsTable::kOneMailPerPass);
    return s.clamped();
}

void AlarmRuleSettings::write(TIniFile &ini) const
{
    const AlarmRuleSettings s = clamped();
    // One save for the whole section. A file that never had a second witness keeps the lines it always had.
    SettingsTable::Lines lines;
    SettingsTable::add(lines, ini, SettingsTable::kEchoesPerCheck, SettingsTable::integerText(s.echoesPerCheck));
    SettingsTable::add(
        lines, ini, SettingsTable::kFailuresBeforeAlarm, SettingsTable::integerText(s.failuresBeforeAlarm));
    SettingsTable::add(lines, ini, SettingsTable::kRepeat, SettingsTable::integerText(int(s.repeat)));
    SettingsTable::add(lines, ini, SettingsTable::kReminderHours, SettingsTable::integerText(s.reminderHours));
    SettingsTable::add(lines, ini, SettingsTable::kRecoveryNotice, SettingsTable::boolText(s.recoveryNotice));
    SettingsTable::add(lines, ini, SettingsTable::kNetworkGuard, SettingsTable::boolText(s.networkGuard));
    SettingsTable::add(lines, ini, SettingsTable::kWitness, s.witness);
    SettingsTable::add(lines, ini, SettingsTable::kOneMailPerPass, SettingsTable::boolText(s.oneMailPerPass));
    SettingsTable::add(lines, ini, SettingsTable::kInternetWitness, s.internetWitness);
    ini.writeStrings(kSection, lines);
}
