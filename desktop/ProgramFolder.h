// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// Where Velmora keeps sitelist.dat and settings.ini.
///
/// The program folder (the executable's own folder) when it is writable, so a copy of the binary carries its files
/// with it. An installed copy (a folder the user cannot write, such as /usr/bin) uses the user's configuration
/// folder instead: $XDG_CONFIG_HOME/velmora, else ~/.config/velmora, made when a file is first written there.
/// The choice is made once, by init(), and every part of the program asks dataFilePath().
class ProgramFolder
{
public:
    /// Decides the data folder from the running executable's folder.
    static void init();
    /// Decides the data folder as if the executable lived in \a executableDir (tests use this).
    static void initFrom(const QString &executableDir);

    /// The data folder, with its final separator.
    static QString dataDir();
    /// dataDir() + \a fileName.
    static QString dataFilePath(const QString &fileName);
    /// Makes the data folder if it does not exist yet; throws AppError when that fails.
    static void ensureDataDir();

    /// The full path of the running executable.
    static QString executablePath();

    /// The rule itself: the folder used for an executable living in \a executableDir.
    static QString chooseDataDir(const QString &executableDir);

    /// The user's configuration folder, with its final separator: $XDG_CONFIG_HOME when it is an absolute path,
    /// else ~/.config. The data folder of an installed copy and the start-at-logon entry both live under it.
    static QString configHome();

private:
    static QString s_dataDir;
};
