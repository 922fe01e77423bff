// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/ProgramFolder.h"

#include "core/AppError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

// Decides where the program keeps its data: beside the executable if that folder is writable, else
// in a folder under the user's configuration directory. The choice is made once, by init() or by
// the first dataDir() call, and kept in s_dataDir for the whole process. Choosing creates nothing,
// so ensureDataDir() has to run before a file is written to a folder that may not exist yet.
QString ProgramFolder::s_dataDir;

namespace {

QString withSeparator(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

bool isWritableDir(const QString &dir)
{
    // access() also reports a read-only mount (EROFS) for root, where permission bits would let everything through.
    const QByteArray path = QFile::encodeName(dir);
    // Creating files in a folder takes search permission as well as write permission, hence both
    // flags.
    return QFileInfo(dir).isDir() && ::access(path.constData(), W_OK | X_OK) == 0;
}

} // namespace

QString ProgramFolder::configHome()
{
    // A relative XDG_CONFIG_HOME is invalid by the base directory rules and is ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return withSeparator(base);
}

void ProgramFolder::init()
{
    initFrom(QCoreApplication::applicationDirPath());
}

void ProgramFolder::initFrom(const QString &executableDir)
{
    s_dataDir = chooseDataDir(executableDir);
}

QString ProgramFolder::chooseDataDir(const QString &executableDir)
{
    // A writable "/opt/app" gives "/opt/app/"; the closing slash lets dataFilePath() simply append
    // a file name.
    if (isWritableDir(executableDir))
        return withSeparator(QDir::cleanPath(executableDir));
    return configHome() + QStringLiteral("velmora/");
}

QString ProgramFolder::dataDir()
{
    // Empty can only mean not chosen yet, since a chosen folder ends in a slash.
    if (s_dataDir.isEmpty())
        init();
    return s_dataDir;
}

QString ProgramFolder::dataFilePath(const QString &fileName)
{
    return dataDir() + fileName;
}

void ProgramFolder::ensureDataDir()
{
    const QString dir = dataDir();
    // mkpath() also succeeds when the folder already exists, so repeated calls do no harm.
    if (!QDir().mkpath(dir))
        throw AppError(QStringLiteral("Cannot create folder \"%1\"").arg(QDir::toNativeSeparators(dir)));
}

QString ProgramFolder::executablePath()
{
    return QCoreApplication::applicationFilePath();
}
