#include "core/StaleTempFiles.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kInfix(".tmp-");
constexpr int kMaxSuffix = 13; // digits of 2^64 - 1 in base 36

bool isSuffixCharacter(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

} // namespace

QStringList StaleTempFiles::dataFolderTargets()
{
    return { QStringLiteral("sitelist.dat"), QStringLiteral("sitelist.dat.bad"), QStringLiteral("settings.ini"),
        QStringLiteral("settings.ini.bad") };
}

bool StaleTempFiles::isTemporaryNameOf(const QString &fileName, const QString &target)
{
    const qsizetype prefix = target.size() + kInfix.size();
    if (!fileName.startsWith(target) || fileName.mid(target.size(), kInfix.size()) != kInfix)
        return false;
    const qsizetype suffix = fileName.size() - prefix;
    if (suffix < 1 || suffix > kMaxSuffix)
        return false;
    for (qsizetype i = prefix; i < fileName.size(); ++i) {
        if (!isSuffixCharacter(fileName.at(i)))
            return false;
    }
    return true;
}

QStringList StaleTempFiles::removeIn(const QString &dir, const QStringList &targets)
{
    QStringList removed;
    const QDir folder(dir);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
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
        if (::unlink(path.constData()) == 0)
            removed.append(name);
    }
    return removed;
}
