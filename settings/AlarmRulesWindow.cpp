// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AlarmRulesWindow.h"

#include "core/TIniFile.h"
#include "desktop/ErrorBox.h"
#include "settings/DialogButtons.h"
#include "settings/SettingsKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Edits the alarm rules, the check options and the start and close settings, with the controls as
// the only place where unsaved values live. showInFront() loads the settings file into the
// controls, the getters build settings structs from them, and okClick() writes those structs back
// and emits stored(). "Recommended" takes the same way through getters and showValues(), but stops
// short of the file. The combo boxes are tied to their enums by position, so entries and
// enumerators must stay in step.
AlarmRulesWindow::AlarmRulesWindow(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("alarmRulesWindow"));
    setWindowTitle(QStringLiteral("Alarm Rules"));
    createControls();
    // Gives the controls default values and a matching enabled state until showInFront() reads the
    // file.
    showValues(AlarmRuleSettings(), CheckOptions());
}

void AlarmRulesWindow::createControls()
{
    auto spin = [this](const char *name, int low, int high) {
        auto *box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setRange(low, high);
        // A number typed outside the range goes to the nearest bound instead of back to the
        // previous value: 0 typed into a box that starts at 1 becomes 1.
        box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
        return box;
    };
    auto check = [this](const char *name, const QString &caption) {
        auto *box = new QCheckBox(caption, this);
        box->setObjectName(QLatin1String(name));
        return box;
    };

    echoesSpinBox = spin("echoesSpinBox", 1, AlarmRuleSettings::kMaxEchoes);
    failuresSpinBox = spin("failuresSpinBox", 1, AlarmRuleSettings::kMaxFailures);
    repeatComboBox = new QComboBox(this);
    repeatComboBox->setObjectName(QStringLiteral("repeatComboBox"));
    // The position is the meaning: entry 0 is EveryFailedCheck and entry 1 is OncePerOutage.
    // showValues() casts the enum to the index and alarmSettings() tests for 1, so reordering the
    // entries would swap the stored rule.
    repeatComboBox->addItems({ QStringLiteral("On every failed check"), QStringLiteral("Once per outage") });
    reminderSpinBox = spin("reminderSpinBox", 0, AlarmRuleSettings::kMaxReminderHours);
    recoveryCheckBox = check("recoveryCheckBox", QStringLiteral("Tell me when a site responds again"));
    guardCheckBox = check("guardCheckBox", QStringLiteral("Hold site alarms while this computer's network is down"));
    witnessEdit = new QLineEdit(this);
    witnessEdit->setObjectName(QStringLiteral("witnessEdit"));
    witnessEdit->setPlaceholderText(QStringLiteral("optional, e.g. your router"));
    // Ties the field to TIniFile's own limit for a value, so no longer text can be entered than
    // that limit names.
    witnessEdit->setMaxLength(TIniFile::kMaxValueLength);
    internetWitnessEdit = new QLineEdit(this);
    internetWitnessEdit->setObjectName(QStringLiteral("internetWitnessEdit"));
    internetWitnessEdit->setPlaceholderText(QStringLiteral("optional, an address beyond your network"));
    internetWitnessEdit->setMaxLength(TIniFile::kMaxValueLength);
    oneMailCheckBox = check("oneMailCheckBox", QStringLiteral("One e-mail per check pass"));
    parallelCheckBox = check("parallelCheckBox", QStringLiteral("Check all sites at once"));
    familyComboBox = new QComboBox(this);
    familyComboBox->setObjectName(QStringLiteral("familyComboBox"));
    // In the order of CheckOptions::Family.
    familyComboBox->addItems({ QStringLiteral("Automatic"), QStringLiteral("IPv4 only"), QStringLiteral("IPv6 only") });

    startTimerCheckBox = check("startTimerCheckBox", QStringLiteral("Start checking when Velmora starts"));
    closeToTrayCheckBox = check("closeToTrayCheckBox", QStringLiteral("Closing the window hides it to the tray"));

    auto *alarms = new QGroupBox(QStringLiteral("Alarms"), this);
    auto *alarmForm = new QFormLayout(alarms);
    alarmForm->addRow(QStringLiteral("Echoes per check"), echoesSpinBox);
    alarmForm->addRow(QStringLiteral("Failed checks before an alarm"), failuresSpinBox);
    alarmForm->addRow(QStringLiteral("Repeat the alarm"), repeatComboBox);
    alarmForm->addRow(QStringLiteral("Remind every (hours, 0 = never)"), reminderSpinBox);
    alarmForm->addRow(recoveryCheckBox);
    alarmForm->addRow(oneMailCheckBox);
    alarmForm->addRow(guardCheckBox);
    alarmForm->addRow(QStringLiteral("Witness address"), witnessEdit);
    alarmForm->addRow(QStringLiteral("Internet witness address"), internetWitnessEdit);

    auto *checks = new QGroupBox(QStringLiteral("Checks"), this);
    auto *checkForm = new QFormLayout(checks);
    checkForm->addRow(parallelCheckBox);
    checkForm->addRow(QStringLiteral("Address family"), familyComboBox);

    auto *running = new QGroupBox(QStringLiteral("Start and close"), this);
    auto *runningLayout = new QVBoxLayout(running);
    runningLayout->addWidget(startTimerCheckBox);
    runningLayout->addWidget(closeToTrayCheckBox);

    recommendedButton = new QPushButton(QStringLiteral("Recommended"), this);
    recommendedButton->setObjectName(QStringLiteral("recommendedButton"));
    // Keeps Return on "Ok" even while this button has the focus; otherwise Return would replace
    // the values instead of storing them.
    recommendedButton->setAutoDefault(false);
    DialogButtons::makeOkCancel(this, okButton, cancelButton);
    QHBoxLayout *buttons = DialogButtons::okCancelRow(okButton, cancelButton, recommendedButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(alarms);
    layout->addWidget(checks);
    layout->addWidget(running);
    layout->addLayout(buttons);
    // Holds the window at the size its layout asks for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // An exception must not pass out of a slot into Qt's event loop, so the handler runs inside
    // guarded().
    connect(okButton, &QPushButton::clicked, this, [this] { guarded([this] { okClick(); }); });
    connect(recommendedButton, &QPushButton::clicked, this, &AlarmRulesWindow::recommendedClick);
    connect(repeatComboBox, &QComboBox::currentIndexChanged, this, &AlarmRulesWindow::updateEnabled);
    connect(guardCheckBox, &QCheckBox::toggled, this, &AlarmRulesWindow::updateEnabled);
}

void AlarmRulesWindow::updateEnabled()
{
    // Reminders are offered only with "Once per outage". Disabling a field here and below does not
    // clear it: alarmSettings() still reads its value, so the number or witness survives switching
    // the option off and on.
    reminderSpinBox->setEnabled(repeatComboBox->currentIndex() == int(AlarmRuleSettings::Repeat::OncePerOutage));
    witnessEdit->setEnabled(guardCheckBox->isChecked());
    internetWitnessEdit->setEnabled(guardCheckBox->isChecked());
}

AlarmRuleSettings AlarmRulesWindow::storedAlarmSettings(const QString &path)
{
    return AlarmRuleSettings::read(TIniFile(path));
}

void AlarmRulesWindow::showInFront()
{
    const TIniFile ini(SettingsKeys::filePath());
    // Overwrites whatever the controls still hold, which is how edits dropped with "Cancel"
    // disappear at the next opening.
    showValues(AlarmRuleSettings::read(ini), CheckOptions::read(ini));
    showEverydaySettings(EverydaySettings::read(ini));
    // Each opening starts at the first field, so the keyboard always finds the same order.
    DialogButtons::showInFront(this, echoesSpinBox);
}

AlarmRuleSettings AlarmRulesWindow::alarmSettings() const
{
    AlarmRuleSettings s;
    s.echoesPerCheck = echoesSpinBox->value();
    s.failuresBeforeAlarm = failuresSpinBox->value();
    // Any index other than 1, also the -1 of a combo box with no selection, counts as
    // EveryFailedCheck.
    s.repeat = repeatComboBox->currentIndex() == 1 ? AlarmRuleSettings::Repeat::OncePerOutage
                                                   : AlarmRuleSettings::Repeat::EveryFailedCheck;
    s.reminderHours = reminderSpinBox->value();
    s.recoveryNotice = recoveryCheckBox->isChecked();
    s.networkGuard = guardCheckBox->isChecked();
    // A field holding nothing but spaces becomes an empty witness, the same as one left blank.
    s.witness = witnessEdit->text().trimmed();
    s.internetWitness = internetWitnessEdit->text().trimmed();
    s.oneMailPerPass = oneMailCheckBox->isChecked();
    return s;
}

CheckOptions AlarmRulesWindow::checkOptions() const
{
    CheckOptions o;
    o.parallel = parallelCheckBox->isChecked();
    // A plain cast with no check: a new family needs its entry at the position of its enumerator,
    // or another family would be stored.
    o.family = CheckOptions::Family(familyComboBox->currentIndex());
    return o;
}

EverydaySettings AlarmRulesWindow::everydaySettings() const
{
    EverydaySettings s;
    s.startTimer = startTimerCheckBox->isChecked();
    s.closeToTray = closeToTrayCheckBox->isChecked();
    return s;
}

void AlarmRulesWindow::showEverydaySettings(const EverydaySettings &settings)
{
    startTimerCheckBox->setChecked(settings.startTimer);
    closeToTrayCheckBox->setChecked(settings.closeToTray);
}

void AlarmRulesWindow::showValues(const AlarmRuleSettings &alarms, const CheckOptions &checks)
{
    // Works on a clamped copy, so the caller's struct is left as it was.
    const AlarmRuleSettings s = alarms.clamped();
    echoesSpinBox->setValue(s.echoesPerCheck);
    failuresSpinBox->setValue(s.failuresBeforeAlarm);
    repeatComboBox->setCurrentIndex(int(s.repeat));
    reminderSpinBox->setValue(s.reminderHours);
    recoveryCheckBox->setChecked(s.recoveryNotice);
    guardCheckBox->setChecked(s.networkGuard);
    witnessEdit->setText(s.witness);
    internetWitnessEdit->setText(s.internetWitness);
    oneMailCheckBox->setChecked(s.oneMailPerPass);
    parallelCheckBox->setChecked(checks.parallel);
    familyComboBox->setCurrentIndex(int(checks.family));
    // The connected signals fire only when an index or a check mark really changes. Loading values
    // equal to those shown would not trigger them, so the enabled state is set here in any case.
    updateEnabled();
}

void AlarmRulesWindow::recommend(AlarmRuleSettings &alarms, CheckOptions &checks)
{
    // The one check option that is changed; the address family stays as the caller passed it.
    checks.parallel = true;
    // A witness the user typed is theirs; the recommendation has none of its own to offer.
    const QString witness = alarms.witness;
    const QString internetWitness = alarms.internetWitness;
    // The assignment replaces the whole struct, so both witnesses have to be copied out before it
    // and put back after. A witness "router" is still "router" afterwards, while the other rules
    // take the recommended values.
    alarms = AlarmRuleSettings::recommended();
    alarms.witness = witness;
    alarms.internetWitness = internetWitness;
}

void AlarmRulesWindow::recommendedClick()
{
    // Starts from the controls and not from the file, so a witness typed but not yet stored is
    // kept. The "Start and close" boxes are not touched, and nothing is written until "Ok".
    CheckOptions checks = checkOptions();
    AlarmRuleSettings s = alarmSettings();
    recommend(s, checks);
    showValues(s, checks);
}

void AlarmRulesWindow::okClick()
{
    // Taken once, before the writes, so that stored() passes on the same values that went into the
    // file.
    const AlarmRuleSettings alarms = alarmSettings();
    const CheckOptions checks = checkOptions();
    TIniFile ini(SettingsKeys::filePath());
    alarms.write(ini);
    checks.write(ini);
    everydaySettings().write(ini);
    // Comes after the writes: an exception from one of them skips both this and stored(), so the
    // window stays open with the typed values and no receiver is told of a save.
    accept();
    // Carries the rules and the check options only; the start and close settings are written above
    // but are not part of the signal.
    Q_EMIT stored(alarms, checks);
}
