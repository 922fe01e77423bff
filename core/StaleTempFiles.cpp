// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/StaleTempFiles.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

// Clears leftover temporary files from one folder: each name in the folder is tested against the
// targets with AtomicFile's own naming rule, and a match is unlinked only if it is a regular file.
QStringList StaleTempFiles::dataFolderTargets()
{
    return { QStringLiteral("sitelist.dat"), QStringLiteral("sitelist.dat.bad"), QStringLiteral("settings.ini"),
        QStringLiteral("settings.ini.bad") };
}

bool StaleTempFiles::isTemporaryNameOf(const QString &fileName, const QString &target)
{
    return AtomicFile::isTemporaryName(fileName, target);
}

QStringList StaleTempFiles::removeIn(const QString &dir, const QStringList &targets)
{
    QStringList removed;
    const QDir folder(dir);
    // The list is complete before the first unlink, so removals don't disturb the loop; a missing
    // folder gives an empty list.
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Stays false when targets is empty, so nothing is removed then.
        bool ours = false;
        for (const QString &target : targets)
            ours = ours || isTemporaryNameOf(name, target);
        if (!ours)
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        struct stat st
        {
        };
        // lstat, so that a link of that name is left alone rather than followed.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A file that can't be unlinked is passed over without an error and left out of the
        // result.
        if (::unlink(path.constData()) == 0)
            removed.append(name);
    }
    return removed;
}
