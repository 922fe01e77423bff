// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/RecommendedSettingsDialog.h"

#include "core/SettingsTable.h"
#include "core/TIniFile.h"
#include "monitor/CheckOptions.h"
#include "settings/AlarmRulesWindow.h"
#include "settings/EverydaySettings.h"
#include "settings/ViewSettingsKeys.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Lists a fixed set of recommended settings for the user to accept or reject, and separately
// stores that set. The constructor only builds the window and ends it with accepted or rejected;
// nothing is written from there. apply() is static and works on the file alone, so it needs no
// window, and it merges its values over those already stored. The list and apply() are tied only
// by hand: a setting added to one has to be added to the other.
RecommendedSettingsDialog::RecommendedSettingsDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("recommendedSettingsDialog"));
    setWindowTitle(QStringLiteral("Use Recommended Settings"));

    const AlarmRuleSettings rules = AlarmRuleSettings::recommended();
    listLabel = new QLabel(this);
    listLabel->setObjectName(QStringLiteral("listLabel"));
    // Plain text keeps QLabel from guessing at rich text, so the line breaks and bullets show as
    // written.
    listLabel->setTextFormat(Qt::PlainText);
    // Only the three numbers come from recommended(); the rest is fixed wording. Each arg() fills
    // the lowest placeholder left, so the calls must stay in the order %1, %2, %3.
    listLabel->setText(
        QStringLiteral("Velmora will turn on:\n"
                       "• the modern window: a list that can be resized, sorted and filtered\n"
                       "• the recommended alarm rules: %1 echoes per check, an alarm after %2 failed checks in a "
                       "row, once per outage with a reminder every %3 hours, a notice when a site responds again, "
                       "one e-mail per check pass, alarms held while this computer's network is down, and all "
                       "sites checked at once\n"
                       "• start checking when Velmora starts\n"
                       "• closing the window hides it to the tray\n"
                       "• down sites in the tray icon: their count on the icon, their names in its tooltip")
            .arg(rules.echoesPerCheck)
            .arg(rules.failuresBeforeAlarm)
            .arg(rules.reminderHours));
    listLabel->setWordWrap(true);

    okButton = new QPushButton(QStringLiteral("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Without this, Cancel would become the default button while it has the focus, and Return
    // would press it instead of Ok.
    cancelButton->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(listLabel);
    layout->addLayout(buttons);
    listLabel->setMinimumWidth(360);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

AlarmRuleSettings RecommendedSettingsDialog::apply(const QString &path)
{
    TIniFile ini(path);
    // The stored values are read first because recommend() changes these objects in place: a
    // member it leaves alone is written back with the value from the file.
    AlarmRuleSettings alarms = AlarmRuleSettings::read(ini);
    CheckOptions checks = CheckOptions::read(ini);
    AlarmRulesWindow::recommend(alarms, checks);
    alarms.write(ini);
    checks.write(ini);
    EverydaySettings everyday;
    everyday.startTimer = true;
    everyday.closeToTray = true;
    everyday.write(ini);
    SettingsTable::write(ini, SettingsTable::kLayout, ViewSettingsKeys::kModernLayout);
    SettingsTable::write(ini, SettingsTable::kTrayState, SettingsTable::boolText(true));
    return alarms;
}
