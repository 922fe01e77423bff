// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/EverydaySettings.h"

#include "core/TIniFile.h"

const QString EverydaySettings::kChecksSection = QStringLiteral("Checks");
const QString EverydaySettings::kStartTimer = QStringLiteral("Start timer");
const QString EverydaySettings::kViewSection = QStringLiteral("View");
const QString EverydaySettings::kCloseToTray = QStringLiteral("Close to tray");

EverydaySettings EverydaySettings::read(const TIniFile &ini)
{
    EverydaySettings s;
    s.startTimer = ini.readBool(kChecksSection, kStartTimer, s.startTimer);
    s.closeToTray = ini.readBool(kViewSection, kCloseToTray, s.closeToTray);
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
    const EverydaySettings stored = read(ini);
    if (startTimer != stored.startTimer)
        ini.writeBool(kChecksSection, kStartTimer, startTimer);
    if (closeToTray != stored.closeToTray)
        ini.writeBool(kViewSection, kCloseToTray, closeToTray);
}
