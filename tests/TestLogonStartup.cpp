// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AppError.h"
#include "desktop/LogonStartup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    // An unreadable file yields "<missing>" instead of empty bytes, so a comparison with the
    // expected text tells a file that is absent from one that is merely empty.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// A launcher written from the Desktop Entry rules, independent of the code under test: the string layer first
/// (\s \n \t \r \\), then the Exec layer (blanks split arguments, double quotes group them, and inside quotes a
/// backslash makes the next '"', '`', '$' or '\' literal; "%%" is a literal "%", other field codes expand to nothing
/// here). Returns the argument list, or an empty one when the value breaks the rules.
QStringList parseExec(const QString &value)
{
    // First pass, the string layer. For the stored value "/opt/a\\"b/velmora" it turns the two
    // backslashes into one, and the second pass then reads the remaining \" as a literal quote.
    QString exec;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\')) {
            exec += c;
            continue;
        }
        // Steps onto the escaped character. A backslash at the very end has none, which makes the
        // whole value invalid.
        if (++i == value.size())
            return {};
        switch (value.at(i).unicode()) {
        case 's':
            exec += QLatin1Char(' ');
            break;
        case 'n':
            exec += QLatin1Char('\n');
            break;
        case 't':
            exec += QLatin1Char('\t');
            break;
        case 'r':
            exec += QLatin1Char('\r');
            break;
        case '\\':
            exec += QLatin1Char('\\');
            break;
        // An escape outside the five known ones rejects the value. A writer that escaped a quote
        // for the Exec layer but forgot to double the backslash is caught here, because \" is no
        // string escape.
        default:
            return {};
        }
    }

    QStringList args;
    QString arg;
    // Tracked apart from the text in arg, so that a quoted empty string still counts as an
    // argument while a run of blanks adds none.
    bool inArg = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Leaves inArg set: text directly after the closing quote continues the same
                // argument until an unquoted blank ends it.
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                if (++i == exec.size() || !QStringLiteral("\"`$\\").contains(exec.at(i)))
                    return {};
                arg += exec.at(i);
            } else if (c == QLatin1Char('%')) {
                // Inside quotes a field code is an error, not dropped as it is outside them; "%%"
                // alone is accepted.
                if (++i == exec.size() || exec.at(i) != QLatin1Char('%'))
                    return {};
                arg += c;
            } else {
                arg += c;
            }
        } else if (c == QLatin1Char(' ')) {
            if (inArg)
                args << arg;
            arg.clear();
            inArg = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArg = true;
        } else if (c == QLatin1Char('%')) {
            if (++i == exec.size())
                return {};
            // With any other character after the "%", both are skipped and inArg stays as it was,
            // so a lone %u leaves no empty argument behind.
            if (exec.at(i) == QLatin1Char('%')) {
                arg += c;
                inArg = true;
            }
        } else if (QStringLiteral("\t\n'\\><~|&;$*?#`()").contains(c)) {
            return {}; // reserved characters must be quoted
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (quoted)
        return {};
    // The last argument has no blank after it to push it onto the list.
    if (inArg)
        args << arg;
    return args;
}

// Takes the raw value of the first Exec line, still escaped, for parseExec() to decode. Without
// such a line the result is a null string, which parseExec() turns into an empty list.
QString execLine(const QByteArray &entry)
{
    for (const QByteArray &line : entry.split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return QString();
}

} // namespace

// Checks how LogonStartup writes, replaces and removes the autostart entry. Expected Exec values
// are compared as text and also decoded by the independent parseExec(), and real scripts with
// awkward names are launched from the written entry. Tests reach the entry through
// XDG_CONFIG_HOME, which init() points into a temporary directory and cleanup() puts back.
class TestLogonStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void execValue_data();
    void execValue();
    void hostilePaths_data();
    void hostilePaths();
    void refusedPaths_data();
    void refusedPaths();
    void overwriteAndDelete();
    void entryLocation();
    void writeFailure();

private:
    // Renewed by init() before each test function and data row, so no entry survives from one case
    // to the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_configHome;
};

void TestLogonStartup::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_configHome = qgetenv("XDG_CONFIG_HOME");
    // The "config" folder is named but not created, so registerProgram() has to make the missing
    // directories itself.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("config"))));
}

void TestLogonStartup::cleanup()
{
    qputenv("XDG_CONFIG_HOME", m_configHome);
    m_dir.reset();
}

void TestLogonStartup::execValue_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");

    QTest::newRow("plain") << "/opt/velmora/velmora"
                           << R"("/opt/velmora/velmora")";
    QTest::newRow("blank") << "/opt/my apps/velmora"
                           << R"("/opt/my apps/velmora")";
    // The quote gets a backslash for the Exec layer, and the string layer then doubles that
    // backslash: a"b becomes a\"b, then a\\"b.
    QTest::newRow("double quote") << R"(/opt/a"b/velmora)"
                                  << R"("/opt/a\\"b/velmora")";
    QTest::newRow("backquote") << "/opt/a`b/velmora"
                               << R"("/opt/a\\`b/velmora")";
    QTest::newRow("dollar") << "/opt/$HOME/velmora"
                            << R"("/opt/\\$HOME/velmora")";
    // One backslash ends up as four: the Exec layer makes it two, and the string layer doubles
    // both.
    QTest::newRow("backslash") << R"(/opt/a\b/velmora)"
                               << R"("/opt/a\\\\b/velmora")";
    QTest::newRow("percent") << "/opt/100%f/velmora"
                             << R"("/opt/100%%f/velmora")";
    // These characters are reserved outside quotes but need no escape inside them.
    QTest::newRow("single quote and semicolon") << "/opt/it's;x/velmora"
                                                << R"("/opt/it's;x/velmora")";
}

void TestLogonStartup::execValue()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(LogonStartup::execValue(path), exec);
    // Decoding the expected text must lead back to the path, which guards against a mistake in the
    // table itself.
    QCOMPARE(parseExec(exec), QStringList { path });
}

void TestLogonStartup::hostilePaths_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("program");

    // Two blanks in a row show whether blanks survive unmerged.
    QTest::newRow("blanks") << "my  apps"
                            << "run me";
    QTest::newRow("double quotes") << R"(say "hi")"
                                   << R"(run" me)";
    QTest::newRow("backquotes") << "`touch pwned`"
                                << "run`id`";
    QTest::newRow("dollars") << "$HOME"
                             << "run$(touch pwned)";
    // The program name ends in a backslash, right before the closing quote. With too little
    // escaping it would swallow that quote and leave the value unterminated.
    QTest::newRow("backslashes") << R"(a\b\\c)"
                                 << R"(run\)";
    QTest::newRow("percent") << "100%f"
                             << "run %u %%";
    QTest::newRow("everything") << R"(a "b" `c` $d \e %f ;|&<>*?#~'())"
                                << "velmora";
    QTest::newRow("UTF-8") << QString::fromUtf8("J\xc3\xb6rg's \xe2\x82\xac") << "velmora";
}

void TestLogonStartup::hostilePaths()
{
    QFETCH(QString, folder);
    QFETCH(QString, program);

    const QString work = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work + QLatin1Char('/') + folder));
    const QString executable = work + QLatin1Char('/') + folder + QLatin1Char('/') + program;
    const QString marker = m_dir->filePath(QStringLiteral("marker"));
    {
        QFile script(executable);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script records the path it was started by, without a trailing newline. The '%s'
        // format keeps percent signs and backslashes in that path from being interpreted.
        script.write("#!/bin/sh\nprintf '%s' \"$0\" > \"$VELMORA_MARKER\"\n");
        // Closed before launching, since Linux can refuse to execute a file that is still open for
        // writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    LogonStartup::registerProgram(executable);
    const QString entry = LogonStartup::entryPath();
    QVERIFY(entry.startsWith(m_dir->filePath(QStringLiteral("config/autostart/"))));
    QCOMPARE(QFileInfo(entry).fileName(), QStringLiteral("Corvane.desktop"));
    const QByteArray text = readAll(entry);
    QVERIFY(text.startsWith("[Desktop Entry]\nType=Application\nName=Velmora\nExec="));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess validate;
        validate.start(validator, { entry });
        QVERIFY(validate.waitForFinished());
        const QByteArray output = validate.readAll();
        // Text on standard output fails the row even when the exit code is 0, so mere warnings
        // count too.
        QVERIFY2(validate.exitCode() == 0 && output.isEmpty(), output.constData());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_MARKER"), marker);
    auto launchedExactly = [&](const QString &launcher, const QStringList &arguments) {
        // Removes the marker of the previous launch, which would otherwise satisfy the checks
        // below.
        QFile::remove(marker);
        QProcess process;
        process.setProcessEnvironment(environment);
        // A command hidden in the path that creates a relative file, such as pwned, would leave it
        // in this folder, where the final checks look.
        process.setWorkingDirectory(work);
        process.start(launcher, arguments);
        QVERIFY2(process.waitForFinished(), qPrintable(launcher));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        // The launcher may exit before the script has run, so the marker is waited for. Its
        // content is retried as well, because the shell creates the file before printf fills it.
        QTRY_VERIFY(QFile::exists(marker));
        QTRY_COMPARE(QString::fromUtf8(readAll(marker)), executable);
    };

    const QStringList args = parseExec(execLine(text));
    // Must come before args.first(): on a mismatch QCOMPARE leaves the test, so first() is not
    // called on an empty list.
    QCOMPARE(args, QStringList { executable });
    launchedExactly(args.first(), {});

    // GLib's launcher as well, except for a "%" in the path: GLib looks for the program before it turns "%%" back
    // into "%", and so finds none.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (!gio.isEmpty() && !executable.contains(QLatin1Char('%')))
        launchedExactly(gio, { QStringLiteral("launch"), entry });

    // Nothing the path spells out as a command ran.
    QVERIFY(!QFile::exists(work + QStringLiteral("/pwned")));
    // The script itself sits in a subfolder, so a file directly in work can come only from
    // something else that ran, for instance a redirection in the path.
    QVERIFY(QDir(work).entryList(QDir::Files).isEmpty());
}

void TestLogonStartup::refusedPaths_data()
{
    QTest::addColumn<QString>("path");
    // Written raw, this path would add a second Exec line to the entry.
    QTest::newRow("line break") << "/opt/a\nExec=/bin/false/velmora";
    QTest::newRow("equals sign") << "/opt/a=b/velmora";
    QTest::newRow("tab") << "/opt/a\tb/velmora";
    QTest::newRow("empty") << "";
}

void TestLogonStartup::refusedPaths()
{
    QFETCH(QString, path);
    // Registers a valid path first, so that there is real content to show that a refused call
    // leaves the existing entry untouched.
    LogonStartup::registerProgram(QStringLiteral("/opt/velmora/velmora"));
    const QByteArray before = readAll(LogonStartup::entryPath());
    try {
        LogonStartup::registerProgram(path);
        QFAIL("the path was written");
    } catch (const AppError &error) {
        QCOMPARE(error.text(), QStringLiteral("Failed to set data for 'Corvane'"));
    }
    QCOMPARE(readAll(LogonStartup::entryPath()), before);
}

void TestLogonStartup::overwriteAndDelete()
{
    LogonStartup::registerProgram(QStringLiteral("/opt/old/velmora"));
    LogonStartup::registerProgram(QStringLiteral("/opt/new/velmora"));
    // Comparing the whole file shows that the second registration replaces the first and appends
    // nothing.
    QCOMPARE(readAll(LogonStartup::entryPath()),
        QByteArray("[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"/opt/new/velmora\"\n"));
    LogonStartup::unregisterProgram();
    QVERIFY(!QFile::exists(LogonStartup::entryPath()));
    // Removing an entry that is already gone must pass quietly; an exception here would fail the
    // test.
    LogonStartup::unregisterProgram();
    QVERIFY(QDir(m_dir->filePath(QStringLiteral("config/autostart"))).isEmpty());
}

void TestLogonStartup::entryLocation()
{
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("home"))));
    // The XDG rules demand an absolute path, so a relative value has to be ignored in favour of
    // .config under HOME, just as when the variable is unset.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    const QString fallback = LogonStartup::entryPath();
    qunsetenv("XDG_CONFIG_HOME");
    const QString unset = LogonStartup::entryPath();
    // HOME is restored before the comparisons, because a failing QCOMPARE returns at once and
    // cleanup() does not restore HOME.
    qputenv("HOME", home);
    QCOMPARE(fallback, m_dir->filePath(QStringLiteral("home/.config/autostart/Corvane.desktop")));
    QCOMPARE(unset, fallback);
}

void TestLogonStartup::writeFailure()
{
    const QString config = m_dir->filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config));
    // A regular file takes the name of the autostart directory, so no entry can be created beneath
    // it. Unlike removed permissions, this also stops a process running as root.
    QFile blocker(config + QStringLiteral("/autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY_THROWS_EXCEPTION(AppError, LogonStartup::registerProgram(QStringLiteral("/opt/velmora/velmora")));
    // Must not throw, although the parent of the entry path is not a directory.
    LogonStartup::unregisterProgram();
}

QTEST_GUILESS_MAIN(TestLogonStartup)

#include "TestLogonStartup.moc"
