// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AppError.h"
#include "core/TIniFile.h"
#include "ReadOnlyMount.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <climits>
#include <cstring>
#include <malloc.h>

namespace {

const QString kSection = QStringLiteral("Settings");
// No row holds 77 as a value, so getting it back shows that the default was used.
constexpr int kDefault = 77;

using TestSupport::readFile;
using TestSupport::writeFile;

/// The heap in use, from the allocator's own books.
qint64 heapInUse()
{
    // Large blocks are mapped separately and counted in hblkhd, not in uordblks, so both are
    // needed to see a big buffer.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

} // namespace

// Checks reading, writing and failure handling of TIniFile, mostly against real files. init()
// gives each test function, and each row of a table, a fresh temporary folder, and cleanup()
// removes it, so no test sees files left by another. Tests that write compare the bytes on disk
// and often read them back through a second TIniFile, which can know only what was saved.
// writeFailure() records what it protected or mounted in members, because cleanup() must undo that
// before the folder can go.
class TestIniFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void readInteger_data();
    void readInteger();
    void parseIntegerBlanks();
    void readBool_data();
    void readBool();
    void readString_data();
    void readString();

    void write_data();
    void write();
    void writeMakesFileAndReadingDoesNot();
    void duplicateKeyIsTheOneUpdated();
    void byteOrderMarkOnlyAtTheFileStart();
    void writeFailure_data();
    void writeFailure();
    void memoryInStepWithSize_data();
    void memoryInStepWithSize();
    void tooLargeFile();
    void writeStringsInOneSave();

private:
    // Usable only between init() and cleanup(), while m_dir is set. It just names the file;
    // nothing exists there until a test writes it.
    QString path() const { return m_dir->filePath(QStringLiteral("settings.ini")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // The path made read-only by writeFailure(), empty when there is none.
    QString m_readOnly;
    // The folder with a small disk mounted on it, empty when there is none.
    QString m_mounted;
};

void TestIniFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Qt Test calls this after a failed or skipped test as well, so what a test left behind when it
// returned early is undone here. The order matters: protection and mount must be gone before
// m_dir.reset() deletes the folder.
void TestIniFile::cleanup()
{
    if (!m_readOnly.isEmpty())
        ReadOnlyMount::makeWritable(m_readOnly);
    m_readOnly.clear();
    // MNT_DETACH takes the mount out of the tree at once, even if something on it is still in use.
    if (!m_mounted.isEmpty())
        ::umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
    m_mounted.clear();
    m_dir.reset();
}

void TestIniFile::readInteger_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("decimal") << "60000" << 60000;
    QTest::newRow("thirty minutes") << "1800000" << 1800000;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("minus") << "-1" << -1;
    QTest::newRow("plus") << "+5" << 5;
    QTest::newRow("blanks around") << "  \t42 \t" << 42;
    QTest::newRow("int max") << "2147483647" << INT_MAX;
    QTest::newRow("int min") << "-2147483648" << INT_MIN;
    // A decimal outside the range of int gives the default; it is neither clamped nor wrapped.
    QTest::newRow("above int max") << "2147483648" << kDefault;
    QTest::newRow("below int min") << "-2147483649" << kDefault;
    QTest::newRow("far beyond") << "99999999999999999999" << kDefault;
    QTest::newRow("0x") << "0x1F" << 31;
    QTest::newRow("0X") << "0X1f" << 31;
    // The prefix may be 0x, a bare x or $, in either case of the letter, and a sign goes before
    // it.
    QTest::newRow("x") << "x10" << 16;
    QTest::newRow("X") << "Xff" << 255;
    QTest::newRow("dollar") << "$10" << 16;
    QTest::newRow("minus hex") << "-$10" << -16;
    QTest::newRow("plus hex") << "+0x10" << 16;
    // Hexadecimal is taken as a 32-bit pattern, so a set top bit makes the number negative:
    // 0xFFFFFFFF is -1, and $80000000 is INT_MIN.
    QTest::newRow("hex fills 32 bits") << "0xFFFFFFFF" << -1;
    QTest::newRow("hex sign bit") << "$80000000" << INT_MIN;
    QTest::newRow("hex max positive") << "0x7FFFFFFF" << INT_MAX;
    // The limit is on the value and not on the count of digits: twelve digits are fine when they
    // amount to 1, while 0x100000000 needs 33 bits and is refused.
    QTest::newRow("hex leading zeros") << "0x000000000001" << 1;
    QTest::newRow("hex 33 bits") << "0x100000000" << kDefault;
    QTest::newRow("hex prefix only") << "0x" << kDefault;
    QTest::newRow("dollar only") << "$" << kDefault;
    QTest::newRow("bad hex digit") << "0x1G" << kDefault;
    QTest::newRow("empty") << "" << kDefault;
    QTest::newRow("sign only") << "-" << kDefault;
    QTest::newRow("two signs") << "+-1" << kDefault;
    QTest::newRow("blank after sign") << "- 1" << kDefault;
    QTest::newRow("blank inside") << "4 2" << kDefault;
    // A number followed by anything else is refused as a whole; the 12 is not used.
    QTest::newRow("trailing letters") << "12abc" << kDefault;
    QTest::newRow("exponent") << "1e3" << kDefault;
    QTest::newRow("fraction") << "1.5" << kDefault;
    QTest::newRow("letters") << "abc" << kDefault;
    QTest::newRow("word") << "true" << kDefault;
    QTest::newRow("hex after zero-less sign") << "-x1" << -1;
    // The bytes are U+FF15, a digit in Unicode but not in ASCII, so it must not be read as 5.
    QTest::newRow("full-width digit") << QString::fromUtf8("\xef\xbc\x95") << kDefault;
}

void TestIniFile::readInteger()
{
    QFETCH(QString, value);
    QFETCH(int, expected);
    // The value passes through the file parser, which trims it first. That is why the row with
    // blanks on both sides gives 42 here, though parseInteger() refuses a trailing blank.
    const TIniFile ini = TIniFile::fromBytes("[Settings]\nkey=" + value.toUtf8() + "\n");
    QCOMPARE(ini.readInteger(kSection, QStringLiteral("key"), kDefault), expected);
    QCOMPARE(ini.readInteger(kSection, QStringLiteral("missing"), kDefault), kDefault);
}

void TestIniFile::parseIntegerBlanks()
{
    // Blanks may lead; a trailing one is "any other character" (values read from a file are trimmed before this).
    QCOMPARE(TIniFile::parseInteger(QStringLiteral("  -12")), std::optional<int>(-12));
    // The result is empty rather than 12, so a caller can tell bad text from a number.
    QCOMPARE(TIniFile::parseInteger(QStringLiteral("12 ")), std::nullopt);
}

void TestIniFile::readBool_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");

    QTest::newRow("1") << QByteArray("b=1") << false << true;
    QTest::newRow("0") << QByteArray("b=0") << true << false;
    // Any integer other than 0 is true, including negative and hexadecimal ones.
    QTest::newRow("2") << QByteArray("b=2") << false << true;
    QTest::newRow("-1") << QByteArray("b=-1") << false << true;
    QTest::newRow("0x1") << QByteArray("b=0x1") << false << true;
    QTest::newRow("$0") << QByteArray("b=$0") << true << false;
    // Words are not integers, so the default decides. The next row shows the consequence: "yes"
    // with a default of false reads as false.
    QTest::newRow("true keeps default true") << QByteArray("b=true") << true << true;
    QTest::newRow("yes keeps default false") << QByteArray("b=yes") << false << false;
    QTest::newRow("empty keeps default") << QByteArray("b=") << true << true;
    QTest::newRow("missing, default true") << QByteArray("other=0") << true << true;
    QTest::newRow("missing, default false") << QByteArray("other=1") << false << false;
}

void TestIniFile::readBool()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    const TIniFile ini = TIniFile::fromBytes("[Settings]\n" + line + "\n");
    QCOMPARE(ini.readBool(kSection, QStringLiteral("b"), defaultValue), expected);
}

void TestIniFile::readString_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // Must stay the same text as the default that readString() passes, or the rows for missing
    // keys can't match.
    const QString def = QStringLiteral("<default>");
    const QByteArray longValue(3000, 'a');
    QTest::newRow("plain") << QByteArray("[Settings]\nemail=a@example.com\n") << kSection << "email"
                           << "a@example.com";
    QTest::newRow("missing key") << QByteArray("[Settings]\nsmtp=x\n") << kSection << "email" << def;
    // A key that is present with nothing after the = counts as found; only a missing key gives the
    // default.
    QTest::newRow("empty value is not the default") << QByteArray("[Settings]\nemail=\n") << kSection << "email"
                                                    << "";
    QTest::newRow("blank value is empty") << QByteArray("[Settings]\nemail=  \t\n") << kSection << "email"
                                          << "";
    QTest::newRow("trimmed, inner blanks kept")
        << QByteArray("[Settings]\n  email \t=  a  b \t\n") << kSection << "email"
        << "a  b";
    // Longer values are cut on reading, here from 3000 characters to the first 2047.
    QTest::newRow("3000 characters read as 2047")
        << QByteArray("[Settings]\nk=" + longValue + "\n") << kSection << "k" << QString(2047, QLatin1Char('a'));
    QTest::newRow("names ignore case") << QByteArray("[sETTINGS]\nSHOW BALLOON=1\n") << kSection << "show balloon"
                                       << "1";
    QTest::newRow("section name trimmed") << QByteArray("  [ Settings ]  \nk=v\n") << kSection << "k"
                                          << "v";
    QTest::newRow("CRLF") << QByteArray("[Settings]\r\na=1\r\nb=2\r\n") << kSection << "b"
                          << "2";
    // The last line has no line end and must still be read.
    QTest::newRow("LF") << QByteArray("[Settings]\na=1\nb=2") << kSection << "b"
                        << "2";
    QTest::newRow("CR") << QByteArray("[Settings]\ra=1\rb=2\r") << kSection << "b"
                        << "2";
    // CRLF, a lone CR and a lone LF each end one line, even within one file. The b=0 in the other
    // section must not be found first.
    QTest::newRow("mixed line ends") << QByteArray("[Other]\r\nb=0\r[Settings]\n\r\nb=2\r\n") << kSection << "b"
                                     << "2";
    QTest::newRow("duplicate key: first wins") << QByteArray("[Settings]\nk=first\nK=second\n") << kSection << "k"
                                               << "first";
    // A repeated section is not merged into the first one.
    QTest::newRow("duplicate section: first wins")
        << QByteArray("[Settings]\nk=first\n[settings]\nk=second\n") << kSection << "k"
        << "first";
    QTest::newRow("key of another section") << QByteArray("[Other]\nk=1\n[Settings]\nj=2\n") << kSection << "k" << def;
    QTest::newRow("key before any section") << QByteArray("k=1\n[Settings]\n") << kSection << "k" << def;
    QTest::newRow("key of the next section") << QByteArray("[Settings]\nj=2\n[Other]\nk=1\n") << kSection << "k" << def;
    // The first = separates name and value; later ones belong to the value.
    QTest::newRow("value holds =") << QByteArray("[Settings]\nk=a=b\n") << kSection << "k"
                                   << "a=b";
    QTest::newRow("comment is no key") << QByteArray("[Settings]\n;k=1\n") << kSection << ";k" << def;
    QTest::newRow("line without =") << QByteArray("[Settings]\nk\n") << kSection << "k" << def;
    QTest::newRow("UTF-8") << QByteArray("[Settings]\nk=Caf\xc3\xa9 \xe2\x82\xac\n") << kSection << "k"
                           << QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac");
    // 0xE9 followed by a blank is not valid UTF-8, so the text is read in the other encoding,
    // where 0xE9 is é, 0x80 is € and 0x9F is Ÿ.
    QTest::newRow("invalid UTF-8 reads as Windows-1252")
        << QByteArray("[Settings]\nk=Caf\xe9 \x80\x9f\n") << kSection << "k"
        << QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac\xc5\xb8");
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[Settings]\nk=v\n") << kSection << "k"
                                     << "v";
    QTest::newRow("no section") << QByteArray("k=v\n") << kSection << "k" << def;
    QTest::newRow("empty file") << QByteArray() << kSection << "k" << def;
}

void TestIniFile::readString()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    // From disk as well as from memory: the file object must read exactly what the parser sees.
    writeFile(path(), contents);
    // Constructed after the file is written, so the contents come from disk.
    const TIniFile ini(path());
    QCOMPARE(ini.readString(section, key, QStringLiteral("<default>")), expected);
}

void TestIniFile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The complete file as bytes, so that changes to lines the write should leave alone show up
    // too.
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("key with blanks written as it is") << QByteArray("[Settings]\n") << "Show Balloon"
                                                      << "0" << QByteArray("[Settings]\nShow Balloon=0\n");
    // Only what follows the = is replaced: the indent, the spelling MINS and the blank before the
    // = stay, while the blank after it goes. All lines come out with LF.
    QTest::newRow("rewrite keeps the line and the name's spelling, LF line ends")
        << QByteArray("[settings]\r\n  MINS = 5\r\nother=x\r\n") << "mins"
        << "7" << QByteArray("[settings]\n  MINS =7\nother=x\n");
    // The new key goes after the last line of its section that isn't blank, so the gap before the
    // next section survives.
    QTest::newRow("new key at the end of its section, before blank lines")
        << QByteArray("[Settings]\na=1\n\n[Other]\nb=2\n") << "c"
        << "3" << QByteArray("[Settings]\na=1\nc=3\n\n[Other]\nb=2\n");
    QTest::newRow("key of the next section left alone, a new one made in its own")
        << QByteArray("[Settings]\na=1\n[Other]\nk=1\n") << "k"
        << "2" << QByteArray("[Settings]\na=1\nk=2\n[Other]\nk=1\n");
    // The last line has no line end and must get one first, or the new section header would be
    // joined to b=2.
    QTest::newRow("missing section goes at the end, other lines kept")
        << QByteArray("; comment\r[Other]\rb=2") << "k"
        << "v" << QByteArray("; comment\n[Other]\nb=2\n[Settings]\nk=v\n");
    // 0xE9 alone is not UTF-8. It has to survive as the same byte, so untouched lines must not be
    // decoded and encoded again.
    QTest::newRow("bytes of other lines kept") << QByteArray("[Settings]\n; caf\xe9\nk=1\n") << "k"
                                               << "2" << QByteArray("[Settings]\n; caf\xe9\nk=2\n");
    QTest::newRow("text unchanged, UTF-8, no quotes")
        << QByteArray("[Settings]\n") << "email" << QString::fromUtf8("\"J\xc3\xb6rg\" <j@example.com>")
        << QByteArray("[Settings]\nemail=\"J\xc3\xb6rg\" <j@example.com>\n");
    QTest::newRow("empty value") << QByteArray("[Settings]\nemail=x\n") << "email"
                                 << "" << QByteArray("[Settings]\nemail=\n");
    // CR and LF each become a blank, hence two in the result. Written as they are, they would put
    // b on a line of its own. The empty file also gains its section here.
    QTest::newRow("line break in a value becomes a blank") << QByteArray() << "k"
                                                           << "a\r\nb" << QByteArray("[Settings]\nk=a  b\n");
}

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    writeFile(path(), before);
    TIniFile ini(path());
    ini.writeString(kSection, key, value);
    QCOMPARE(readFile(path()), after);
    // The object that wrote must give the same answer as one that loads the saved file.
    QCOMPARE(TIniFile(path()).readString(kSection, key, QString()), ini.readString(kSection, key, QString()));
}

void TestIniFile::writeMakesFileAndReadingDoesNot()
{
    // The folder sub doesn't exist either, so the first write has to create it along with the
    // file.
    const QString nested = m_dir->filePath(QStringLiteral("sub/settings.ini"));
    {
        // The inner block destroys the object before the check, so a file made by its destructor
        // would be noticed as well.
        const TIniFile ini(nested);
        QCOMPARE(ini.readInteger(kSection, QStringLiteral("mins"), 60000), 60000);
    }
    QVERIFY(!QFile::exists(nested));
    // A path that exists but is a folder doesn't count as an INI file.
    QVERIFY(!TIniFile::exists(m_dir->path()));

    TIniFile ini(nested);
    ini.writeInteger(kSection, QStringLiteral("mins"), -5);
    ini.writeBool(kSection, QStringLiteral("Show Balloon"), true);
    // The second write to mins replaces -5 in place, which is why mins still comes before Show
    // Balloon.
    ini.writeInteger(kSection, QStringLiteral("mins"), 60000);
    QCOMPARE(readFile(nested), QByteArray("[Settings]\nmins=60000\nShow Balloon=1\n"));
    QVERIFY(TIniFile::exists(nested));
}

void TestIniFile::duplicateKeyIsTheOneUpdated()
{
    writeFile(path(), "[Settings]\nk=first\nk=second\n[Settings]\nk=third\n");
    TIniFile ini(path());
    // The write must pick the same entry that a read finds, the first in the first section.
    // Changing a later one would leave reads returning the old value. The name differs in case but
    // keeps its spelling in the file.
    ini.writeString(kSection, QStringLiteral("K"), QStringLiteral("new"));
    QCOMPARE(readFile(path()), QByteArray("[Settings]\nk=new\nk=second\n[Settings]\nk=third\n"));
    QCOMPARE(TIniFile(path()).readString(kSection, QStringLiteral("k"), QString()), QStringLiteral("new"));
}

void TestIniFile::byteOrderMarkOnlyAtTheFileStart()
{
    // The file's own mark is no part of its first line; a mark starting a later line is text, so a key whose name
    // begins with one stays a key when it is written into a file of its own.
    const QString bomKey = QChar(0xFEFF) + QStringLiteral("[odd");
    writeFile(path(), "\xEF\xBB\xBF[Settings]\nmins=5\n  \xEF\xBB\xBF[odd=7\n");
    const TIniFile ini(path());
    QCOMPARE(ini.readInteger(kSection, QStringLiteral("mins"), kDefault), 5);
    QCOMPARE(ini.readInteger(kSection, bomKey, kDefault), 7);

    // Removing the file makes the next object start with no lines, so both keys are newly written.
    QVERIFY(QFile::remove(path()));
    TIniFile fresh(path());
    fresh.writeString(kSection, QStringLiteral("mins"), QStringLiteral("5"));
    fresh.writeString(kSection, bomKey, QStringLiteral("7"));
    const TIniFile back(path());
    // Without its mark the line would begin with [ and could pass for a section header, which
    // would add a second name to this list.
    QCOMPARE(back.sectionNames(), QStringList { kSection });
    QCOMPARE(back.readInteger(kSection, bomKey, kDefault), 7);
}

void TestIniFile::writeFailure_data()
{
    QTest::addColumn<bool>("existingFile");
    QTest::addColumn<bool>("fullDisk"); // else read-only
    QTest::addColumn<int>("reason"); // errno
    QTest::newRow("read-only file") << true << false << EROFS;
    // With no file to protect, the folder is made read-only instead, so that creating one fails.
    QTest::newRow("read-only folder, no file") << false << false << EROFS;
    QTest::newRow("full disk") << true << true << ENOSPC;
}

void TestIniFile::writeFailure()
{
    QFETCH(bool, existingFile);
    QFETCH(bool, fullDisk);
    QFETCH(int, reason);
    const QByteArray before("[Settings]\nmins=5\n");
    // The two ways to fail need different setups. Either may be impossible on the machine, in
    // which case the row is skipped and not failed.
    if (fullDisk) {
        // A small disk of the test's own, filled up but for the file already on it.
        if (!ReadOnlyMount::inOwnNamespace()
            || ::mount("tmpfs", QFile::encodeName(m_dir->path()).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("cannot mount a small disk here");
        // Recorded only once the mount has succeeded, and before any check that could leave the
        // function, so cleanup() detaches exactly what was mounted.
        m_mounted = m_dir->path();
        // Has to come after the mount, which hides whatever the folder held before, and ahead of
        // the filler, while there is still space.
        writeFile(path(), before);
        QFile filler(m_dir->filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // The flush is what finds the disk full: write() alone may only fill QFile's buffer and
        // report success.
        while (filler.write(QByteArray(1024, '\0')) == 1024 && filler.flush()) { }
    } else {
        if (existingFile)
            writeFile(path(), before);
        // Set before the attempt, so cleanup() lifts the protection even if makeReadOnly() fails.
        m_readOnly = existingFile ? path() : m_dir->path();
        if (!ReadOnlyMount::makeReadOnly(m_readOnly))
            QSKIP("cannot make a read-only file here (root without a mount namespace of its own)");
    }

    TIniFile ini(path());
    try {
        // 8192 characters are far more than the old contents, so saving them needs space that the
        // full disk doesn't have.
        ini.writeString(kSection, QStringLiteral("email"), QString(8192, QLatin1Char('a')));
        // QFAIL records the failure and returns; it doesn't throw an AppError that the handler
        // below could take for the expected one.
        QFAIL("the write succeeded");
    } catch (const AppError &error) {
        // The path and the system's reason: a full disk and a read-only file want different remedies.
        QCOMPARE(error.text(),
            QStringLiteral("Unable to write to %1: %2").arg(path(), QString::fromLocal8Bit(std::strerror(reason))));
    }
    // A failed write must leave the old contents whole, and no file where there was none.
    // "<missing>" is what readFile() is expected to give for an absent file.
    QCOMPARE(readFile(path()), existingFile ? before : QByteArray("<missing>"));
}

void TestIniFile::memoryInStepWithSize_data()
{
    QTest::addColumn<QByteArray>("line");
    // Just under the cap, of the shortest lines of each kind.
    QTest::newRow("bare CRs") << QByteArray("\r");
    QTest::newRow("blank LF lines") << QByteArray(" \n");
    QTest::newRow("comments") << QByteArray(";\n");
    QTest::newRow("keys") << QByteArray("a=\n");
    QTest::newRow("sections") << QByteArray("[\n");
}

void TestIniFile::memoryInStepWithSize()
{
    QFETCH(QByteArray, line);
    QByteArray contents = "[Settings]\nmins=5\n";
    // The division rounds down, so the file never exceeds the cap and would not be refused for its
    // size.
    contents += line.repeated((TIniFile::kMaxFileSize - contents.size()) / line.size());
    writeFile(path(), contents);

    // Measured once contents is already allocated, so the difference leaves out the test's own
    // buffer.
    const qint64 before = heapInUse();
    {
        const TIniFile ini(path());
        QVERIFY(!ini.wasTooLarge());
        QCOMPARE(ini.readInteger(kSection, QStringLiteral("mins"), kDefault), 5);
        // Read while the object is still alive, as its memory is what is being measured.
        const qint64 used = heapInUse() - before;
        // Eight bytes of heap for each byte of file leave 8 for a line holding just a CR and 16
        // for a two-byte comment line. A separately allocated object for each line would soon
        // exceed that.
        QVERIFY2(used < 8 * contents.size(),
            qPrintable(QStringLiteral("%1 bytes for a file of %2").arg(used).arg(contents.size())));
    }
}

void TestIniFile::tooLargeFile()
{
    QByteArray contents = "[Settings]\nmins=5\n";
    // Pads with blank lines to exactly kMaxFileSize, which still counts as allowed.
    contents += QByteArray(TIniFile::kMaxFileSize - contents.size(), '\n');
    // At the cap it is read; one byte more and it is not.
    writeFile(path(), contents);
    QVERIFY(!TIniFile(path()).wasTooLarge());
    contents += ';';
    writeFile(path(), contents);
    TIniFile ini(path());
    QVERIFY(ini.wasTooLarge());
    // mins=5 stands at the very start, yet the default comes back: a file that is too large is not
    // read in part.
    QCOMPARE(ini.readInteger(kSection, QStringLiteral("mins"), kDefault), kDefault);
    QVERIFY(ini.sectionNames().isEmpty());

    // The first write keeps the file aside and replaces it with the written key alone.
    ini.writeInteger(kSection, QStringLiteral("mins"), 7);
    // The kept copy must hold every byte of the large file, since its settings are no longer in
    // the new one.
    QCOMPARE(readFile(TIniFile::keptCopyName(path())), contents);
    QCOMPARE(readFile(path()), QByteArray("[Settings]\nmins=7\n"));
    const TIniFile back(path());
    QVERIFY(!back.wasTooLarge());
    QCOMPARE(back.readInteger(kSection, QStringLiteral("mins"), kDefault), 7);
}

void TestIniFile::writeStringsInOneSave()
{
    writeFile(path(), "; kept\r\n[Settings]\r\nsmtp=old\r\n\r\n[Other]\r\nx=1\r\n");
    TIniFile ini(path());
    // smtp exists and changes where it stands; the other two are added after it in the order
    // given, before the blank line. The null string for email is written as an empty value and not
    // left out.
    ini.writeStrings(kSection,
        { { QStringLiteral("Show Balloon"), QStringLiteral("1") }, { QStringLiteral("smtp"), QStringLiteral("new") },
            { QStringLiteral("email"), QString() } });
    QCOMPARE(readFile(path()), QByteArray("; kept\n[Settings]\nsmtp=new\nShow Balloon=1\nemail=\n\n[Other]\nx=1\n"));
}

// QCoreApplication is enough, as no test here needs a GUI. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
VELMORA_TEST_MAIN_WITH_MOUNTS(TestIniFile, QCoreApplication)

#include "TestIniFile.moc"
