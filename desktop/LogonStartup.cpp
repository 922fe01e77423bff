// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/LogonStartup.h"

#include "core/AppError.h"
#include "core/AtomicFile.h"
#include "desktop/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The entry's fixed name, which is not the program's; the error text names it too.
const QString LogonStartup::kEntryName = QStringLiteral("Corvane");

QString LogonStartup::entryPath()
{
    return ProgramFolder::configHome() + QStringLiteral("autostart/") + kEntryName + QStringLiteral(".desktop");
}

QString LogonStartup::execValue(const QString &executable)
{
    if (executable.isEmpty())
        return QString();
    // The Exec layer: inside double quotes, '"', '`', '$' and '\' take a backslash; "%" starts a field code, so a
    // literal one is doubled. The executable itself must not hold "=".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executable) {
        const char16_t u = c.unicode();
        if (u == '=' || u < 0x20 || u == 0x7F)
            return QString();
        if (u == '"' || u == '`' || u == '$' || u == '\\')
            quoted += QLatin1Char('\\');
        if (u == '%')
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');

    // The string layer, undone first by a reader: every backslash is doubled. GLib drops an entry whose Exec holds
    // a backslash this layer does not explain.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

QString LogonStartup::entryText(const QString &executable)
{
    const QString exec = execValue(executable);
    if (exec.isEmpty())
        return QString();
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velmora\n"
                          "Exec=%1\n")
        .arg(exec);
}

void LogonStartup::registerProgram(const QString &executable)
{
    const AppError failure(QStringLiteral("Failed to set data for '%1'").arg(kEntryName));
    const QString text = entryText(executable);
    if (text.isEmpty())
        throw failure;

    const QString path = entryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    AtomicFile file(path);
    if (!file.open() || !file.write(text.toUtf8()) || !file.commit())
        throw failure;
}

void LogonStartup::unregisterProgram()
{
    QFile::remove(entryPath());
}
