// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

// Saves through a symbolic link and checks that the file behind it is replaced only if each link
// on the way and the file itself belong to the user running the test. Each data row sets the
// owners, and "replaced" says whether the save must succeed. A refused save must leave the old
// content and the link in place and report the step, error and path.
class TestAtomicFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aLinkIsFollowedOnlyWhenItAndItsTargetAreOurs_data();
    void aLinkIsFollowedOnlyWhenItAndItsTargetAreOurs();
};

namespace {

/// A user id that is not the test's: the unprivileged account's.
constexpr uid_t kOtherUser = 65534;

// The fallback text equals neither "old" nor "new", so a file that cannot be read fails the
// comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

void TestAtomicFile::aLinkIsFollowedOnlyWhenItAndItsTargetAreOurs_data()
{
    // Owners along the way from the saved name to the file: the link, a second link when there is one, the file.
    QTest::addColumn<bool>("linkTheirs");
    QTest::addColumn<bool>("chain");
    QTest::addColumn<bool>("middleTheirs");
    QTest::addColumn<bool>("fileTheirs");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("our link to our file") << false << false << false << false << true;
    QTest::newRow("our links one after the other to our file") << false << true << false << false << true;
    QTest::newRow("another user's link to our file") << true << false << false << false << false;
    QTest::newRow("our link to another user's file") << false << false << false << true << false;
    // Both ends are ours here and only the middle link is not, so looking at the first link and
    // the final file alone would miss it.
    QTest::newRow("our link through another user's link to our file") << false << true << true << false << false;
}

void TestAtomicFile::aLinkIsFollowedOnlyWhenItAndItsTargetAreOurs()
{
    QFETCH(bool, linkTheirs);
    QFETCH(bool, chain);
    QFETCH(bool, middleTheirs);
    QFETCH(bool, fileTheirs);
    QFETCH(bool, replaced);
    if ((linkTheirs || middleTheirs || fileTheirs) && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");

    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString file = elsewhere.filePath(QStringLiteral("kept.dat"));
    const QString middle = elsewhere.filePath(QStringLiteral("middle.dat"));
    const QString link = folder.filePath(QStringLiteral("sitelist.dat"));
    {
        // The inner scope closes the file, so "old" is on disk before the save starts.
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // In a chain this link points at a name that does not exist yet, which a symbolic link allows.
    QVERIFY(QFile::link(chain ? middle : file, link));
    if (chain)
        QVERIFY(QFile::link(file, middle));
    // Who may write a folder may put a link of theirs there, pointing anywhere.
    if (linkTheirs)
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), kOtherUser, kOtherUser), 0);
    // lchown changes the link itself; chown would follow it to the file.
    if (middleTheirs)
        QCOMPARE(::lchown(QFile::encodeName(middle).constData(), kOtherUser, kOtherUser), 0);
    if (fileTheirs)
        QCOMPARE(::chown(QFile::encodeName(file).constData(), kOtherUser, kOtherUser), 0);

    AtomicFile save(link);
    const bool saved = save.open() && save.write("new") && save.commit();
    QCOMPARE(saved, replaced);
    QCOMPARE(readAll(file), replaced ? QByteArray("new") : QByteArray("old"));
    // Renaming a new file over the saved name would have turned the link into a plain file.
    QVERIFY(QFileInfo(link).isSymLink());
    // These rows run as root, whom ordinary file modes do not stop, so the refusal has to come
    // from the ownership rule.
    if (!replaced) {
        QCOMPARE(save.failedStep(), AtomicFile::Step::Create);
        QCOMPARE(save.error(), EACCES);
        QCOMPARE(save.failedPath(), link);
    }
    // Nothing else made in either folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 1);
    // A leftover temporary file would raise the count above kept.dat, plus middle.dat in a chain.
    QCOMPARE(
        QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), chain ? 2 : 1);
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "TestAtomicFile.moc"
