// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// Starting the program when the user logs on, through an XDG autostart entry.
///
/// The entry is $XDG_CONFIG_HOME/autostart/<name>.desktop (else ~/.config/autostart/), a Desktop Entry whose Exec
/// key holds the executable's full path in double quotes, escaped for both of the format's layers, so that a path
/// with blanks, quotes, dollar signs or backslashes starts exactly that file. The program only writes and deletes
/// it; it never reads it back.
class LogonStartup
{
public:
    /// The name of the entry, also the name in the error text.
    static const QString kEntryName;

    /// Where the entry lives.
    static QString entryPath();

    /// Writes the entry for \a executable, replacing one already there, atomically. Throws AppError
    /// "Failed to set data for '<name>'" when the path cannot be written into an entry or the file cannot be saved.
    static void registerProgram(const QString &executable);

    /// Deletes the entry; a missing entry or a failed delete is not reported.
    static void unregisterProgram();

    /// The whole entry for \a executable, or an empty text when the path cannot stand in an Exec key (a line
    /// break, another control character or "=").
    static QString entryText(const QString &executable);

    /// The value of the Exec key for \a executable, as it stands in the file: quoted and escaped by the Exec rules,
    /// with "%" doubled, then escaped by the string rules. Empty when the path cannot stand in an Exec key.
    static QString execValue(const QString &executable);
};
