// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class TIniFile;

/// How checks go out, stored in the settings file's own section "[Checks]"; the one reader of these keys. Missing
/// keys keep the first behaviour: one entry after the other, the address family chosen automatically.
///
/// | Field | Key | Values | Default |
/// |---|---|---|---|
/// | parallel | "Parallel" | 0 one site after another, 1 all sites at once | 0 |
/// | family | "Address family" | "auto", "ipv4", "ipv6" | auto |
struct CheckOptions
{
    enum class Family { Auto, Ipv4, Ipv6 };

    static const QString kSection;
    static const QString kParallel;
    static const QString kAddressFamily;

    bool parallel = false;
    Family family = Family::Auto;

    /// The values stored in \a ini; a missing key or a text that names no family is the default.
    static CheckOptions read(const TIniFile &ini);
    /// The values stored in the settings file at \a path; a file that is missing or unreadable gives the defaults.
    static CheckOptions readFile(const QString &path);
    /// Throws AppError when the file cannot be written.
    void write(TIniFile &ini) const;

    static QString familyText(Family family);
    /// "auto", "ipv4" or "ipv6" in any case, trimmed; anything else is Auto.
    static Family familyFromText(const QString &text);

    bool operator==(const CheckOptions &other) const = default;
};
