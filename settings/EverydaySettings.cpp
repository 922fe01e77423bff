// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/EverydaySettings.h"

#include "core/SettingsTable.h"
#include "core/TIniFile.h"

const QString EverydaySettings::kChecksSection = SettingsTable::kStartTimer.sectionName();
const QString EverydaySettings::kStartTimer = SettingsTable::kStartTimer.keyName();
const QString EverydaySettings::kViewSection = SettingsTable::kCloseToTray.sectionName();
const QString EverydaySettings::kCloseToTray = SettingsTable::kCloseToTray.keyName();

EverydaySettings EverydaySettings::read(const TIniFile &ini)
{
    EverydaySettings s;
    s.startTimer = SettingsTable::readBool(ini, SettingsTable::kStartTimer);
    s.closeToTray = SettingsTable::readBool(ini, SettingsTable::kCloseToTray);
    return s;
}

EverydaySettings EverydaySettings::readFile(const QString &path)
{
    try {
        if (!TIniFile::exists(path))
            return EverydaySettings();
        return read(TIniFile(path));
    } catch (...) {
        // The settings file's own errors are reported where it is loaded; here the defaults stand.
        return EverydaySettings();
    }
}

void EverydaySettings::write(TIniFile &ini) const
{
    // Both keys are written only when they change, each in its own save.
    SettingsTable::write(ini, SettingsTable::kStartTimer, SettingsTable::boolText(startTimer));
    SettingsTable::write(ini, SettingsTable::kCloseToTray, SettingsTable::boolText(closeToTray));
}
