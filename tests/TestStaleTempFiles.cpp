// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/StaleTempFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestStaleTempFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onlyOurTemporaryNamesGo();
};

namespace {

void plant(const QString &path, const QByteArray &contents = "partial")
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(contents);
}

} // namespace

void TestStaleTempFiles::onlyOurTemporaryNamesGo()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QStringList stale = { "sitelist.dat.tmp-0", "sitelist.dat.tmp-3w5e11264sgsf", "settings.ini.tmp-k2j9x",
        "sitelist.dat.bad.tmp-1a", "settings.ini.bad.tmp-zz" };
    const QStringList keep = {
        "sitelist.dat", "settings.ini", "sitelist.dat.bad", "velmora.lock",
        "sitelist.dat.tmp-", // no suffix
        "sitelist.dat.tmp-3w5e11264sgsfx", // longer than any 64-bit number in base 36
        "sitelist.dat.tmp-ABC", // upper case is not what a save writes
        "sitelist.dat.tmp-abc.txt", "sitelist.dat.tmp-ab c", "xsitelist.dat.tmp-abc", "sitelist.datx.tmp-abc",
        "other.dat.tmp-abc", "sitelist.dat.tmp_abc", "sitelist.dat.AbC123", // a look-alike of another library's names
    };
    for (const QString &name : stale + keep)
        plant(dir.filePath(name));
    // Folders and links of a matching name are not ours either, nor what a link points to.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sitelist.dat.tmp-dir")));
    plant(dir.filePath(QStringLiteral("sitelist.dat.tmp-dir/inside")));
    plant(elsewhere.filePath(QStringLiteral("precious")));
    QVERIFY(QFile::link(
        elsewhere.filePath(QStringLiteral("precious")), dir.filePath(QStringLiteral("sitelist.dat.tmp-link"))));

    QStringList removed = StaleTempFiles::removeIn(dir.path());
    removed.sort();
    QStringList expected = stale;
    expected.sort();
    QCOMPARE(removed, expected);

    QStringList left
        = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    QStringList expectedLeft = keep + QStringList { "sitelist.dat.tmp-dir", "sitelist.dat.tmp-link" };
    expectedLeft.sort();
    QCOMPARE(left, expectedLeft);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("sitelist.dat.tmp-dir/inside"))));
    QVERIFY(QFileInfo::exists(elsewhere.filePath(QStringLiteral("precious"))));

    // A second start finds nothing more to remove.
    QVERIFY(StaleTempFiles::removeIn(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestStaleTempFiles)
#include "TestStaleTempFiles.moc"
