// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/TIniFile.h"

#include <QString>

/// The check options of the settings file's section [Checks]. Missing keys keep today's behaviour: one entry after
/// the other, IPv4 first.
struct CheckSettings
{
    static inline const QString kSection = QStringLiteral("Checks");
    static inline const QString kParallel = QStringLiteral("Parallel");
    static inline const QString kAddressFamily = QStringLiteral("Address family");

    enum class Family { Automatic, Ipv4, Ipv6 };

    /// "Check all sites at once".
    bool parallel = false;
    Family family = Family::Automatic;

    /// Reads the section from the settings file at \a path; a file that is missing or unreadable gives the defaults.
    static CheckSettings read(const QString &path)
    {
        CheckSettings settings;
        try {
            if (!TIniFile::exists(path))
                return settings;
            const TIniFile ini(path);
            settings.parallel = ini.readBool(kSection, kParallel, false);
            const QString family = ini.readString(kSection, kAddressFamily, QString()).trimmed().toLower();
            if (family == QLatin1String("ipv4"))
                settings.family = Family::Ipv4;
            else if (family == QLatin1String("ipv6"))
                settings.family = Family::Ipv6;
        } catch (...) {
            // The settings file's own errors are reported where it is loaded; here the defaults stand.
        }
        return settings;
    }
};
