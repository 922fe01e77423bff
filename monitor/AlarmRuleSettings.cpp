// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/AlarmRuleSettings.h"

#include "core/TIniFile.h"

#include <algorithm>

const QString AlarmRuleSettings::kSection = QStringLiteral("Alarms");
const QString AlarmRuleSettings::kEchoesPerCheck = QStringLiteral("Echoes per check");
const QString AlarmRuleSettings::kFailuresBeforeAlarm = QStringLiteral("Failures before alarm");
const QString AlarmRuleSettings::kRepeat = QStringLiteral("Repeat");
const QString AlarmRuleSettings::kReminderHours = QStringLiteral("Reminder hours");
const QString AlarmRuleSettings::kRecoveryNotice = QStringLiteral("Recovery notice");
const QString AlarmRuleSettings::kNetworkGuard = QStringLiteral("Network guard");
const QString AlarmRuleSettings::kWitness = QStringLiteral("Witness");
const QString AlarmRuleSettings::kInternetWitness = QStringLiteral("Internet witness");
const QString AlarmRuleSettings::kOneMailPerPass = QStringLiteral("One mail per pass");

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
    s.echoesPerCheck = ini.readInteger(kSection, kEchoesPerCheck, s.echoesPerCheck);
    s.failuresBeforeAlarm = ini.readInteger(kSection, kFailuresBeforeAlarm, s.failuresBeforeAlarm);
    // Repeat has two values: below 0 is the lower one, above 1 the upper one.
    const int repeat = std::clamp(ini.readInteger(kSection, kRepeat, 0), 0, 1);
    s.repeat = repeat == 0 ? Repeat::EveryFailedCheck : Repeat::OncePerOutage;
    s.reminderHours = ini.readInteger(kSection, kReminderHours, s.reminderHours);
    s.recoveryNotice = ini.readBool(kSection, kRecoveryNotice, s.recoveryNotice);
    s.networkGuard = ini.readBool(kSection, kNetworkGuard, s.networkGuard);
    s.witness = ini.readString(kSection, kWitness, s.witness);
    s.internetWitness = ini.readString(kSection, kInternetWitness, s.internetWitness);
    s.oneMailPerPass = ini.readBool(kSection, kOneMailPerPass, s.oneMailPerPass);
    return s.clamped();
}

void AlarmRuleSettings::write(TIniFile &ini) const
{
    const AlarmRuleSettings s = clamped();
    // One save for the whole section.
    QList<std::pair<QString, QString>> values {
        { kEchoesPerCheck, QString::number(s.echoesPerCheck) },
        { kFailuresBeforeAlarm, QString::number(s.failuresBeforeAlarm) },
        { kRepeat, QString::number(int(s.repeat)) },
        { kReminderHours, QString::number(s.reminderHours) },
        { kRecoveryNotice, TIniFile::boolText(s.recoveryNotice) },
        { kNetworkGuard, TIniFile::boolText(s.networkGuard) },
        { kWitness, s.witness },
        { kOneMailPerPass, TIniFile::boolText(s.oneMailPerPass) },
    };
    // A file that never had a second witness keeps the lines it always had.
    if (!s.internetWitness.isEmpty() || !ini.readString(kSection, kInternetWitness, QString()).isEmpty())
        values.append({ kInternetWitness, s.internetWitness });
    ini.writeStrings(kSection, values);
}
