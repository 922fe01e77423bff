// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/AlarmRuleSettings.h"
#include "monitor/CheckOptions.h"
#include "settings/EverydaySettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

/// The "Alarm Rules" window: the alarm rules and how checks go out. It shows what the settings file holds each time
/// it opens; "Ok" (or Return) stores the values in the settings file's "[Alarms]", "[Checks]" and "[View]" sections and
/// hands them on through stored(); "Cancel", Escape and the close button drop the changes. "Recommended" sets the
/// recommended values in the window without storing them.
///
/// | Control | Caption | Role | Key |
/// |---|---|---|---|
/// | echoesSpinBox | "Echoes per check" | echoes sent before a check fails | [Alarms] Echoes per check |
/// | failuresSpinBox | "Failed checks before an alarm" | confirmation | [Alarms] Failures before alarm |
/// | repeatComboBox | "Repeat the alarm" | every failed check / once per outage | [Alarms] Repeat |
/// | reminderSpinBox | "Remind every (hours, 0 = never)" | reminder while down | [Alarms] Reminder hours |
/// | recoveryCheckBox | "Tell me when a site responds again" | recovery notice | [Alarms] Recovery notice |
/// | guardCheckBox | "Hold site alarms while this computer's network is down" | network guard | [Alarms] Network guard
/// | | witnessEdit | "Witness address" | an address that answers while the network is up | [Alarms] Witness | |
/// | | internetWitnessEdit | "Internet witness address" | an address beyond the local network | [Alarms] Internet
/// witness | | oneMailCheckBox | "One e-mail per check pass" | one message per pass | [Alarms] One mail per pass | |
/// parallelCheckBox | "Check all sites at once" | parallel checks | [Checks] Parallel | | familyComboBox | "Address
/// family" | auto / IPv4 / IPv6 | [Checks] Address family |
/// | startTimerCheckBox | "Start checking when Velmora starts" | the timer runs from the start | [Checks] Start timer |
/// | closeToTrayCheckBox | "Closing the window hides it to the tray" | close to tray | [View] Close to tray |
class AlarmRulesWindow : public QDialog
{
    Q_OBJECT
public:
    explicit AlarmRulesWindow(QWidget *parent = nullptr);

    /// Reads the settings file, shows its values and brings the window to the front.
    void showInFront();

    /// The values the controls show.
    AlarmRuleSettings alarmSettings() const;
    CheckOptions checkOptions() const;
    EverydaySettings everydaySettings() const;
    void showValues(const AlarmRuleSettings &alarms, const CheckOptions &checks);
    void showEverydaySettings(const EverydaySettings &settings);

    /// Stores the shown values and closes; on an error the box is shown and the window stays open.
    void okClick();
    void recommendedClick();

    /// What "Recommended" makes of \a alarms and \a checks: the recommended rules, all sites checked at once; the
    /// witness and the address family stay the user's.
    static void recommend(AlarmRuleSettings &alarms, CheckOptions &checks);

    /// The values stored in the settings file at \a path (missing keys: the defaults).
    static AlarmRuleSettings storedAlarmSettings(const QString &path);

    QSpinBox *echoesSpinBox;
    QSpinBox *failuresSpinBox;
    QComboBox *repeatComboBox;
    QSpinBox *reminderSpinBox;
    QCheckBox *recoveryCheckBox;
    QCheckBox *guardCheckBox;
    QLineEdit *witnessEdit;
    QLineEdit *internetWitnessEdit;
    QCheckBox *oneMailCheckBox;
    QCheckBox *parallelCheckBox;
    QComboBox *familyComboBox;
    QCheckBox *startTimerCheckBox;
    QCheckBox *closeToTrayCheckBox;
    QPushButton *recommendedButton;
    QPushButton *okButton;
    QPushButton *cancelButton;

Q_SIGNALS:
    /// The values were stored in the settings file.
    void stored(const AlarmRuleSettings &alarms, const CheckOptions &checks);

private:
    void createControls();
    void updateEnabled();
};
