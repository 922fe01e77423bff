// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/ProgramFolder.h"
#include "ReadOnlyMount.h"

#include <QTemporaryDir>
#include <QTest>

// Checks where the program's files go: into the program folder while it can be written to,
// otherwise into a folder under the user's configuration directory. Each test calls initFrom
// before it asks for a path. The fallback test makes its own folder read-only and sets HOME and
// XDG_CONFIG_HOME before initFrom, so the expected result lies inside its temporary tree.
class TestProgramFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writableProgramFolderHoldsTheFiles();
    void readOnlyProgramFolderFallsBackToTheConfigFolder_data();
    void readOnlyProgramFolderFallsBackToTheConfigFolder();
};

void TestProgramFolder::writableProgramFolderHoldsTheFiles()
{
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    QCOMPARE(ProgramFolder::dataDir(), dir.path() + QLatin1Char('/'));
    QCOMPARE(ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat")), dir.path() + QStringLiteral("/sitelist.dat"));
}

void TestProgramFolder::readOnlyProgramFolderFallsBackToTheConfigFolder_data()
{
    QTest::addColumn<QString>("xdgConfigHome");
    QTest::addColumn<QString>("expectedBase");
    QTest::newRow("XDG_CONFIG_HOME set") << "xdg"
                                         << "xdg/";
    QTest::newRow("XDG_CONFIG_HOME unset") << ""
                                           << "home/.config/";
    QTest::newRow("XDG_CONFIG_HOME relative is ignored") << "relative/path"
                                                         << "home/.config/";
}

void TestProgramFolder::readOnlyProgramFolderFallsBackToTheConfigFolder()
{
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, expectedBase);

    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(program));
    if (!ReadOnlyMount::inOwnNamespace())
        ReadOnlyMount::enterPrivateNamespace();
    if (!ReadOnlyMount::makeReadOnly(program))
        QSKIP("nothing here stops a write to the program folder");

    const QString home = root.filePath(QStringLiteral("home"));
    qputenv("HOME", home.toLocal8Bit());
    // An empty row value unsets the variable. The relative value is passed as it stands: prefixing
    // root would make it absolute, and the row would no longer show that it is ignored.
    if (xdgConfigHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else if (xdgConfigHome.startsWith(QLatin1String("relative")))
        qputenv("XDG_CONFIG_HOME", xdgConfigHome.toLocal8Bit());
    else
        qputenv("XDG_CONFIG_HOME", root.filePath(xdgConfigHome).toLocal8Bit());

    ProgramFolder::initFrom(program);
    QCOMPARE(ProgramFolder::dataDir(), root.filePath(expectedBase) + QStringLiteral("velmora/"));
    // initFrom only chooses the path; the folder appears on disk once ensureDataDir is called.
    QVERIFY(!QFileInfo::exists(ProgramFolder::dataDir()));
    ProgramFolder::ensureDataDir();
    QVERIFY(QFileInfo(ProgramFolder::dataDir()).isDir());
    // root deletes its tree when the function ends, so the folder is made writable again first.
    ReadOnlyMount::makeWritable(program);
}

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "TestProgramFolder.moc"
