// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/CheckOptions.h"

#include "core/SettingsTable.h"
#include "core/TIniFile.h"

// Moves the check options between the settings file and a CheckOptions value, with section, key
// names and defaults taken from SettingsTable. familyText() and familyFromText() are each other's
// inverse for the three families, so what write() stores is what read() gets back.
const QString CheckOptions::kSection = SettingsTable::kParallel.sectionName();
const QString CheckOptions::kParallel = SettingsTable::kParallel.keyName();
const QString CheckOptions::kAddressFamily = SettingsTable::kAddressFamily.keyName();

QString CheckOptions::familyText(Family family)
{
    switch (family) {
    case Family::Ipv4:
        return QStringLiteral("ipv4");
    case Family::Ipv6:
        return QStringLiteral("ipv6");
    case Family::Auto:
        break;
    }
    // Auto leaves the switch to end here, so a value outside the enumeration is also stored as
    // "auto".
    return QStringLiteral("auto");
}

CheckOptions::Family CheckOptions::familyFromText(const QString &text)
{
    // Hand-edited text is accepted loosely: " IPv6 " becomes "ipv6" and matches, while "ip6" falls
    // through to Auto.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("ipv4"))
        return Family::Ipv4;
    if (t == QLatin1String("ipv6"))
        return Family::Ipv6;
    return Family::Auto;
}

CheckOptions CheckOptions::read(const TIniFile &ini)
{
    CheckOptions o;
    o.parallel = SettingsTable::readBool(ini, SettingsTable::kParallel);
    o.family = familyFromText(SettingsTable::readText(ini, SettingsTable::kAddressFamily));
    return o;
}

CheckOptions CheckOptions::readFile(const QString &path)
{
    // A missing or unreadable file reads as empty: the defaults.
    return read(TIniFile(path));
}

void CheckOptions::write(TIniFile &ini) const
{
    // Both keys are collected first and go out in one call under kSection, so they must belong to
    // the same section.
    SettingsTable::Lines lines;
    SettingsTable::add(lines, ini, SettingsTable::kParallel, SettingsTable::boolText(parallel));
    SettingsTable::add(lines, ini, SettingsTable::kAddressFamily, familyText(family));
    ini.writeStrings(kSection, lines);
}
