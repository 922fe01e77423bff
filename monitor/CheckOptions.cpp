// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/CheckOptions.h"

#include "core/TIniFile.h"

const QString CheckOptions::kSection = QStringLiteral("Checks");
const QString CheckOptions::kParallel = QStringLiteral("Parallel");
const QString CheckOptions::kAddressFamily = QStringLiteral("Address family");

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
    return QStringLiteral("auto");
}

CheckOptions::Family CheckOptions::familyFromText(const QString &text)
{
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
    o.parallel = ini.readBool(kSection, kParallel, o.parallel);
    o.family = familyFromText(ini.readString(kSection, kAddressFamily, familyText(o.family)));
    return o;
}

CheckOptions CheckOptions::readFile(const QString &path)
{
    return read(TIniFile(path));
}

void CheckOptions::write(TIniFile &ini) const
{
    ini.writeStrings(kSection, { { kParallel, TIniFile::boolText(parallel) }, { kAddressFamily, familyText(family) } });
}
