// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class TIniFile;

/// The alarm rules the user chose, stored in the settings file's own section "[Alarms]". The defaults raise the
/// alarms as the program always has: one echo per check, every failed check alarms, no recovery notice, no network
/// guard, one e-mail per failing site.
///
/// | Field | Key | Range | Default |
/// |---|---|---|---|
/// | echoesPerCheck | "Echoes per check" | 1-10 | 1 |
/// | failuresBeforeAlarm | "Failures before alarm" | 1-10 | 1 |
/// | repeat | "Repeat" | 0 every failed check, 1 once per outage | 0 |
/// | reminderHours | "Reminder hours" | 0 (none) - kMaxReminderHours | 0 |
/// | recoveryNotice | "Recovery notice" | 0/1 | 0 |
/// | networkGuard | "Network guard" | 0/1 | 0 |
/// | witness | "Witness" | an address or a host name, may be empty | empty |
/// | internetWitness | "Internet witness" | an address or a host name beyond the local network, may be empty | empty |
/// | oneMailPerPass | "One mail per pass" | 0/1 | 0 |
struct AlarmRuleSettings
{
    enum class Repeat { EveryFailedCheck = 0, OncePerOutage = 1 };

    static constexpr int kMaxEchoes = 10;
    static constexpr int kMaxFailures = 10;
    static constexpr int kMaxReminderHours = 168;

    static const QString kSection;
    static const QString kEchoesPerCheck;
    static const QString kFailuresBeforeAlarm;
    static const QString kRepeat;
    static const QString kReminderHours;
    static const QString kRecoveryNotice;
    static const QString kNetworkGuard;
    static const QString kWitness;
    static const QString kInternetWitness;
    static const QString kOneMailPerPass;

    int echoesPerCheck = 1;
    int failuresBeforeAlarm = 1;
    Repeat repeat = Repeat::EveryFailedCheck;
    int reminderHours = 0;
    bool recoveryNotice = false;
    bool networkGuard = false;
    QString witness;
    /// Asked when the local witness answers (or there is none): when it does not, "Internet Down" stands for the
    /// pass's failures instead of "Network Down".
    QString internetWitness;
    bool oneMailPerPass = false;

    /// The choice the "Recommended" button makes.
    static AlarmRuleSettings recommended();

    /// The values stored in \a ini: a missing or unreadable key is its default, a number out of range the nearer
    /// bound.
    static AlarmRuleSettings read(const TIniFile &ini);
    /// Writes every key, "Internet witness" only when it is set or was (the other sections and lines of the file stay
    /// as they are). Throws AppError when the file cannot be written.
    void write(TIniFile &ini) const;

    /// Every field within its range.
    AlarmRuleSettings clamped() const;

    bool operator==(const AlarmRuleSettings &other) const = default;
};
