// SPDX-License-Identifier: GPL-3.0-or-later
// The site list file: its bytes, its faults, and its round trip through the main window.
//
// The faults of a real file system (a disk that fills up, read-only mounts) run in a child process of this same
// binary inside a mount namespace of its own, made with unshare; as root, permission bits would stop no write.
#include "app/Unit1.h"
#include "core/AppError.h"
#include "core/CompactRows.h"
#include "core/ListTextCodec.h"
#include "core/PlainRows.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"
#include "sitelist/ListFileSaver.h"
#include "sitelist/TListViewExUnit.h"
#include "sitelist/Unit2.h"
#include "TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using Rows = QList<QStringList>;

namespace {

// faultsInMountNamespace sets this variable for the child process and mountDir reads it back. A
// non-empty value makes main run MountFaults instead of TestListFile.
const char *const kMountDirVariable = "VELMORA_LIST_FILE_MOUNT_DIR";

// ---- Building files by hand ----

QByteArray le32(qint32 value)
{
    // The low byte comes first whatever the byte order of the machine. The cast to quint32 makes
    // the shifts well defined for negative counts: -1 becomes FF FF FF FF.
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(quint32(value) >> (8 * i));
    return bytes;
}

// The five bytes in front of the body: the compression flag, then the row count. The flag is a
// number and not a bool so that tests can also write 2 or 255, and the count is written as given,
// negative ones included.
QByteArray header(quint8 compressed, qint32 count)
{
    return QByteArray(1, char(compressed)) + le32(count);
}

/// A 256-byte text field holding \a bytes, zero-filled (no zero at all when \a bytes has 256).
QByteArray field(const QByteArray &bytes)
{
    // A longer text would push all later fields out of place. Exactly 256 bytes are allowed: the
    // fill is then empty and the field has no closing zero.
    Q_ASSERT(bytes.size() <= 256);
    return bytes + QByteArray(256 - bytes.size(), '\0');
}

// The fixed part of a row, 256 + 4 = 260 bytes. The count is passed on its own, so a test can
// announce more sub-items than follow, or a negative number of them.
QByteArray record(const QByteArray &caption, qint32 subItemCount)
{
    return field(caption) + le32(subItemCount);
}

// A consistent row: the count is taken from the list, and each sub-item adds 256 bytes, so "Three"
// with a, b and c takes 260 + 3 * 256 = 1028 bytes.
QByteArray row(const QByteArray &caption, const QList<QByteArray> &subItems = {})
{
    QByteArray bytes = record(caption, qint32(subItems.size()));
    for (const QByteArray &text : subItems)
        bytes += field(text);
    return bytes;
}

/// zlib's own one-call compression at the file's settings.
QByteArray zlib(const QByteArray &body)
{
    // size goes in as the room available and comes back as the length used. compressBound gives
    // the worst case, so compress2 cannot run out of room.
    uLongf size = compressBound(uLong(body.size()));
    QByteArray out(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(body.constData()),
            uLong(body.size()), 9)
        != Z_OK)
        qFatal("compress2 failed");
    // Cuts off the unused rest of the worst-case buffer; left in place, it would count as data
    // after the zlib stream.
    out.resize(qsizetype(size));
    return out;
}

/// A zlib stream that is flushed to a byte boundary after \a first, so cutting it just past that point leaves
/// exactly \a first decodable. Returns the stream; \a flushAt is the length that decodes to \a first.
QByteArray zlibFlushedAfter(const QByteArray &first, const QByteArray &rest, qsizetype &flushAt)
{
    // Zeroed fields select zlib's default allocators. The settings that follow are those that
    // compress2 uses at level 9, so the stream starts with the same 78 DA.
    z_stream z {};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound reckons with a single finishing call; the 64 extra bytes leave room for the
    // marker that the flush in the middle adds.
    QByteArray out(qsizetype(deflateBound(&z, uLong(first.size() + rest.size()))) + 64, '\0');
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    // next_in is not a pointer to const in zlib's default build, hence the const_cast; deflate
    // does not write to its input.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(first.constData()));
    z.avail_in = uInt(first.size());
    // The full flush ends the block on a byte boundary and forgets the history, so the part after
    // it holds no back references into first.
    deflate(&z, Z_FULL_FLUSH);
    // Must be read between the two deflate calls: total_out goes on growing with the second one.
    flushAt = qsizetype(z.total_out);
    // The output pointers are left alone, so the second part lands straight behind the first in
    // the same stream, under one Adler-32 for both.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(rest.constData()));
    z.avail_in = uInt(rest.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Gives the uncompressed body, for comparing files by content and not by their compressed bytes. A
// stream that is damaged, or larger than the 16 MiB buffer once unpacked, yields the marker text,
// which then shows up in the failed comparison.
QByteArray inflated(const QByteArray &stream)
{
    QByteArray out(16 << 20, '\0');
    uLongf size = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(stream.constData()),
            uLong(stream.size()))
        != Z_OK)
        return QByteArray("(not a zlib stream)");
    out.resize(qsizetype(size));
    return out;
}

/// The worked example's body, laid out offset by offset: one site entry, Router, "Not yet checked", 192.168.1.1.
QByteArray routerBody()
{
    // 772 = 256 for the caption + 4 for the sub-item count + 2 * 256 for the sub-items, which puts
    // the parts at offsets 0, 256, 260 and 516. It is written out without record() and field(), so
    // it also checks those helpers' layout independently.
    QByteArray body(772, '\0');
    // The lengths leave out the terminator; the zero fill of the buffer closes each text.
    std::memcpy(body.data() + 0, "Router", 6);
    std::memcpy(body.data() + 256, "\x02\x00\x00\x00", 4);
    std::memcpy(body.data() + 260, "Not yet checked", 15);
    std::memcpy(body.data() + 516, "192.168.1.1", 11);
    return body;
}

// The same entry as routerBody, in the form the comparisons use: the caption first, then the
// sub-items in order.
const QStringList kRouter { QStringLiteral("Router"), QStringLiteral("Not yet checked"),
    QStringLiteral("192.168.1.1") };

// ---- Running the routines ----

Rows rowsOf(const ListRows &rows)
{
    // Flattens a store into caption plus sub-items per row. It goes through the ListRows
    // interface, so PlainRows, CompactRows and SiteListModel can all be compared with the same
    // expected rows.
    Rows out;
    for (int r = 0; r < rows.count(); ++r) {
        QStringList texts { rows.caption(r) };
        for (int i = 0; i < rows.subItemCount(r); ++i)
            texts << rows.subItem(r, i);
        out << texts;
    }
    return out;
}

// The reverse of rowsOf. Each inner list needs at least its caption, since first() must not be
// called on an empty list; a list of one text gives a row without sub-items.
PlainRows plainRows(const Rows &rows)
{
    PlainRows out;
    for (const QStringList &texts : rows)
        out.add(texts.first(), texts.mid(1));
    return out;
}

/// "true", "false" or the text of the error the load threw.
QString loadOutcome(PlainRows &rows, QByteArray bytes)
{
    // QBuffer wants a pointer to a modifiable array, which is why bytes is taken by value. The
    // rows come by reference, so the caller can still look at what was loaded before an error.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        return LoadListViewFromStream(&rows, &buffer) ? QStringLiteral("true") : QStringLiteral("false");
    } catch (const AppError &error) {
        return error.text();
    }
}

// The counterpart of loadOutcome for a path. Folding the result and the exception into one text
// lets a single QCOMPARE tell "no file" (false) from a failure to open or read.
QString loadFileOutcome(PlainRows &rows, const QString &path)
{
    try {
        return LoadListViewFromFile(&rows, path) ? QStringLiteral("true") : QStringLiteral("false");
    } catch (const AppError &error) {
        return error.text();
    }
}

// Gives the complete file as bytes, header included. A refusal ends the program through qFatal,
// because the QtTest macros return without a value and so cannot be used in a function that has
// one.
QByteArray saved(const Rows &rows, bool compress)
{
    PlainRows list = plainRows(rows);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!SaveListViewToStream(&list, &buffer, compress))
        qFatal("save refused");
    return bytes;
}

// Saves compressed, as the window does. The outcome is "true", "false" or the error's text, in the
// same form as the load helpers.
QString saveFileOutcome(const Rows &rows, const QString &path)
{
    PlainRows list = plainRows(rows);
    try {
        return SaveListViewToFile(&list, path, true) ? QStringLiteral("true") : QStringLiteral("false");
    } catch (const AppError &error) {
        return error.text();
    }
}

using TestSupport::readFile;
using TestSupport::writeFile;

/// What lies in \a dir besides the settings file, which the main window's close writes too.
QStringList entries(const QString &dir)
{
    // Hidden and system entries are listed too, so a temporary file left behind by a save shows up
    // whatever its name. Sorting by name makes the result comparable with a literal list.
    QStringList names
        = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.removeAll(QStringLiteral("settings.ini"));
    return names;
}

// The expected text when a file cannot be opened or created; what is the verb and error the errno
// value expected from the system. The three-argument arg() replaces in one pass, so a percent sign
// in the path is not taken for a placeholder.
QString cannot(const char *what, const QString &path, int error)
{
    return QStringLiteral("Cannot %1 file \"%2\". %3")
        .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(error)));
}

/// The full-disk text of a save to \a path: the stream's own message, then the file and the system's reason.
QString writeFailed(const QString &path, int error)
{
    return QStringLiteral("Stream write error.\nCould not write \"%1\": %2.")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

/// Rows whose texts compress badly, so their file is large.
Rows noisyRows(int count)
{
    // The fixed seed gives the same rows on each run, so sizes and piece boundaries do not vary. A
    // larger count starts with the same rows as a smaller one.
    QRandomGenerator random(4711);
    // Characters from '!' to 'z', 90 of them, picked evenly: about 6.5 bits each. The 360
    // characters of a row therefore stay near 290 bytes after compression, out of 772 in the plain
    // file.
    auto noise = [&random](int length) {
        QString text;
        for (int i = 0; i < length; ++i)
            text += QChar(u'!' + random.bounded(90));
        return text;
    };
    Rows rows;
    for (int i = 0; i < count; ++i)
        rows << QStringList { noise(120), noise(120), noise(120) };
    return rows;
}

/// A device that takes \a limit bytes and then refuses; it records the size of every write it was given.
class FailingDevice : public QBuffer
{
public:
    // The array is attached in the body because the members do not exist yet when the QBuffer base
    // is built, and it must be attached before open(), since an open buffer does not accept
    // another one.
    explicit FailingDevice(qint64 limit)
        : m_limit(limit)
    {
        setBuffer(&m_bytes);
        open(QIODevice::WriteOnly);
    }
    // Sizes in the order of the calls, refused writes included.
    QList<qint64> writes;

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        writes << size;
        // A write that would cross the limit is refused whole, not taken in part. With a limit of
        // 5 the five header bytes pass (0 + 5 is not above 5) and the next byte fails.
        if (pos() + size > m_limit)
            return -1;
        // The base class stores the data; QIODevice moves pos() on afterwards, which is what the
        // limit check of the next write relies on.
        return QBuffer::writeData(data, size);
    }

private:
    QByteArray m_bytes;
    qint64 m_limit;
};

// ---- The main window ----

QMessageBox *openErrorBox()
{
    // The window does not hand out its message box, so it is looked up by object name among the
    // top-level widgets. A hidden box is passed over: it has been closed and may still be waiting
    // for its deletion.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->objectName() == QLatin1String("errorBox") && box->isVisible())
            return box;
    }
    return nullptr;
}

/// The text of the error box that is open, closed here; an empty text when none is open.
QString takeErrorBox()
{
    QMessageBox *box = openErrorBox();
    if (!box)
        return QString();
    // The text is copied before the close, since the box may be gone after it.
    const QString text = box->text();
    box->close();
    // Carries out deletions that the close has queued now, without waiting for an event loop, so
    // the box does not linger into the next check. The pointer must not be used from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return text;
}

/// Types a site into the Add New Site dialog and presses its OK button, as the user does.
void addSiteByHand(TForm2 &dialog, const QString &name, const QString &address)
{
    dialog.showInFront();
    dialog.Edit1->setText(name);
    dialog.Edit2->setText(address);
    // click() runs the connected handlers before it returns, so the new row is in the list at once
    // and a caller may set its status right away.
    dialog.xpButton1->click();
}

/// Shows \a window and closes it as the user does; true when that ended the program (which saves the list).
bool closeEnds(TForm1 &window)
{
    // The window is shown first so that close() acts on a visible window. A false result means the
    // window refused to close, as it does when the list cannot be saved.
    window.show();
    window.close();
    return window.isEnding();
}

// Reading the rows through sites() also waits for a load that is still running on a worker, so the
// result is the full list and not a part of it.
Rows windowRows(TForm1 &window)
{
    return rowsOf(*window.sites());
}

// Empty in an ordinary run, where the variable is not set.
QString mountDir()
{
    return qEnvironmentVariable(kMountDirVariable);
}

} // namespace

/// The routines' bytes and results, file handling on an ordinary folder, and the main window.
class TestListFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest finds the tests by their slot names and runs them in this order. A slot ending in
    // _data fills the table for the test of the same name, so the two must be renamed together.
    void load_data();
    void load();
    void positionAfterLoad();
    void saveWorkedExamples();
    void saveTexts_data();
    void saveTexts();
    void roundTripMixedRows();
    void saveWriteFailures_data();
    void saveWriteFailures();
    void compressedOutputInPiecesOf64KiB();
    void noStreamOrRows();
    void rowCap();
    void textCap();
    void files();
    void keptCopy();
    void windowRoundTrip();
    void windowKeepsPlainFilesBodyAndCompressesIt();
    void windowKeepsDamagedFile();
    void windowCannotOpenFile();
    void windowKeepsRowsBehindTheCount_data();
    void windowKeepsRowsBehindTheCount();
    void windowLoadsLongListBehindItsWindow();
    void compactRowsFollowPlainRows();
    void snapshotStaysAsTaken();
    void saverLatestSnapshotWins();
    void saverCloseSaveComesLast();
    void faultsInMountNamespace();
};

// Each entry gives the file's bytes, the rows the list must hold afterwards and the outcome text.
// The rows matter in the failing cases too: a load that throws keeps the rows it had read whole.
void TestListFile::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QString>("result");

    const QString ok = QStringLiteral("true");
    const QString readError = QStringLiteral("Stream read error");
    const QString zlibError = QStringLiteral("Error");
    const QByteArray router = routerBody();
    const QByteArray routerZ = zlib(router);
    const QByteArray bare = row("Bare");
    const QByteArray three = row("Three", { "a", "b", "c" });

    QTest::newRow("worked example, compressed") << header(1, 1) + routerZ << Rows { kRouter } << ok;
    QTest::newRow("worked example, plain 777 bytes") << header(0, 1) + router << Rows { kRouter } << ok;
    // The 8 bytes after the header are a complete zlib stream of nothing: 78 DA, an empty final
    // block (03 00) and the Adler-32 of no data, 00000001.
    QTest::newRow("empty list, 13 bytes") << QByteArray::fromHex("0100000000"
                                                                 "78DA030000000001")
                                          << Rows {} << ok;
    QTest::newRow("0 bytes") << QByteArray() << Rows {} << QStringLiteral("false");
    // One byte short of a header. The result is false and not an error, yet the list is emptied,
    // unlike the case of a file that does not exist.
    QTest::newRow("4 bytes") << QByteArray::fromHex("01010000") << Rows {} << QStringLiteral("false");
    QTest::newRow("5 bytes, count 0") << header(0, 0) << Rows {} << ok;
    QTest::newRow("5 bytes, compressed, count 0") << header(1, 0) << Rows {} << ok;
    // With no rows announced the body is not opened at all; otherwise "not zlib" would end in a
    // zlib error.
    QTest::newRow("count 0, body not examined") << header(1, 0) + "not zlib" << Rows {} << ok;
    QTest::newRow("count -1, body not examined") << header(1, -1) + routerZ << Rows {} << ok;
    QTest::newRow("count INT_MIN") << header(0, INT_MIN) + router << Rows {} << ok;
    // Any flag other than 0 means compressed, not just 1.
    QTest::newRow("Compressed 2 is compressed") << header(2, 1) + routerZ << Rows { kRouter } << ok;
    QTest::newRow("Compressed 255 is compressed") << header(255, 1) + routerZ << Rows { kRouter } << ok;
    QTest::newRow("rows with 0 and 3 sub-items")
        << header(1, 2) + zlib(bare + three) << Rows { { "Bare" }, { "Three", "a", "b", "c" } } << ok;
    // The count of -7 is read as 0, so the next record starts right after those four bytes.
    QTest::newRow("negative SubItemCount means none")
        << header(0, 2) + record("Minus", -7) + row("Next", { "x" }) << Rows { { "Minus" }, { "Next", "x" } } << ok;

    // Texts.
    QTest::newRow("255 bytes and a zero")
        << header(0, 1) + row(QByteArray(255, 'x')) << Rows { { QString(255, u'x') } } << ok;
    // A text may fill its field to the last byte; reading has to stop at the field's end and not
    // look for a zero in the count that follows.
    QTest::newRow("256 bytes, no zero") << header(0, 1) + row(QByteArray(256, 'y')) << Rows { { QString(256, u'y') } }
                                        << ok;
    // The explicit length 7 is needed because a plain C string would stop at the zero and leave
    // out the bytes this case is about.
    QTest::newRow("bytes after the first zero")
        << header(0, 1) + row(QByteArray("abc\0def", 7)) << Rows { { "abc" } } << ok;
    // 253 + 2 = 255 bytes: the longest text that still has its closing zero, ending in a whole
    // character.
    QTest::newRow("two-byte character ending at byte 255")
        << header(0, 1) + row(QByteArray(253, 'a') + "\xC3\xA9") << Rows { { QString(253, u'a') + u'\u00E9' } } << ok;
    // The lone C3 makes the text invalid as UTF-8, so the whole text is read as Windows-1252,
    // where C3 is U+00C3. Nothing is dropped.
    QTest::newRow("character cut at byte 255 by another writer")
        << header(0, 1) + row(QByteArray(254, 'a') + "\xC3") << Rows { { QString(254, u'a') + u'\u00C3' } } << ok;
    QTest::newRow("four-byte character") << header(0, 1) + row("\xF0\x9F\x98\x80 up")
                                         << Rows { { QString::fromUtf8("\xF0\x9F\x98\x80 up") } } << ok;
    // E9 followed by a space cannot be UTF-8, so the fallback applies to this text. Byte 81 has no
    // character in Windows-1252 and comes back as U+0081. The sub-items are plain ASCII and read
    // the same either way.
    QTest::newRow("Windows-1252 name")
        << header(0, 1) + row("Caf\xE9 M\xFCller \x80 \x85 \x91q\x92 \x9F \x81", { "Failed", "10.0.0.1" })
        << Rows { { QString::fromUtf8("Café Müller € … ‘q’ Ÿ \xC2\x81"), "Failed", "10.0.0.1" } } << ok;
    // C0 AF would be a two-byte form of the slash, which strict UTF-8 forbids. Its rejection sends
    // the text to the fallback, giving one character per byte.
    QTest::newRow("overlong UTF-8 is Windows-1252")
        << header(0, 1) + row("\xC0\xAF") << Rows { { QString::fromUtf8("À¯") } } << ok;
    // ED A0 80 would decode to the surrogate U+D800, which UTF-8 does not allow. Read as
    // Windows-1252 it is three characters, the middle one a no-break space.
    QTest::newRow("encoded surrogate is Windows-1252")
        << header(0, 1) + row("\xED\xA0\x80") << Rows { { QString::fromUtf8("í\xC2\xA0€") } } << ok;

    // Bodies shorter than their counts: the rows read whole stay, the one cut off does not.
    QTest::newRow("plain, cut inside the first caption") << header(0, 1) + router.left(100) << Rows {} << readError;
    // 600 bytes hold the caption, the count and the first sub-item (up to 516) and 84 bytes of the
    // second. The unfinished row is not added to the list.
    QTest::newRow("plain, cut inside the first row's sub-items")
        << header(0, 1) + router.left(600) << Rows {} << readError;
    // The cut falls exactly between records, so it can be noticed solely because the header
    // announces a second row.
    QTest::newRow("plain, cut at a record boundary") << header(0, 2) + router << Rows { kRouter } << readError;
    // The announced number must not be trusted for reserving memory or for arithmetic: the load
    // has to run into the end of the data after one sub-item.
    QTest::newRow("plain, SubItemCount 2^31-1")
        << header(0, 1) + record("Many", INT_MAX) + field("one") << Rows {} << readError;
    QTest::newRow("compressed, nothing after the header") << header(1, 1) << Rows {} << readError;
    QTest::newRow("compressed, stream ends at a record boundary")
        << header(1, 2) + routerZ << Rows { kRouter } << readError;
    // The count is far above the row cap, but the data ends after one row, so the read error is
    // reported and not the cap's message.
    QTest::newRow("compressed, count 2^31-1") << header(1, INT_MAX) + routerZ << Rows { kRouter } << readError;
    // Router in the first part and "Bare" in the second, split at flushAt; the cases below cut or
    // damage the stream around that point.
    qsizetype flushAt = 0;
    const QByteArray flushed = zlibFlushedAfter(router, bare, flushAt);
    // Two bytes beyond the flush point the second row has begun but cannot be completed. Running
    // out of input is a read error; the zlib error is kept for data that is wrong.
    QTest::newRow("compressed, cut inside the second row")
        << header(1, 2) + flushed.left(flushAt + 2) << Rows { kRouter } << readError;
    // All 772 bytes of the body decode here, and the row is kept. The load still fails, because it
    // reads on to the end of the stream to have the checksum verified.
    QTest::newRow("compressed, cut before the Adler-32")
        << header(1, 1) + routerZ.chopped(4) << Rows { kRouter } << readError;
    QTest::newRow("compressed, cut inside the Adler-32")
        << header(1, 1) + routerZ.chopped(2) << Rows { kRouter } << readError;

    // Damaged compressed data: "Error", rows read before it kept.
    QByteArray badChecksum = routerZ;
    // Flipping the lowest bit of the last byte changes the stored Adler-32 and leaves the
    // compressed data intact, so the row decodes and just the final check fails.
    badChecksum[badChecksum.size() - 1] = char(badChecksum.back() ^ 1);
    QTest::newRow("compressed, bad checksum") << header(1, 1) + badChecksum << Rows { kRouter } << zlibError;
    QByteArray badHeader = routerZ;
    // The first two bytes, read as one big-endian number, must be divisible by 31. 78 DA is 30938
    // = 31 * 998; 78 DB leaves a remainder of 1.
    badHeader[1] = char(0xDB);
    QTest::newRow("compressed, bad zlib header") << header(1, 1) + badHeader << Rows {} << zlibError;
    // 78 F9 passes the division check (30969 = 31 * 999) but has the dictionary bit set, and the
    // next four bytes name the dictionary. With none to offer, the load cannot go on.
    QTest::newRow("compressed, preset dictionary asked") << header(1, 1)
            + QByteArray::fromHex("78F9"
                                  "00000001")
            + "x" << Rows {} << zlibError;
    // The first FF starts a new block at the flush boundary, and its two type bits are both set, a
    // type deflate does not define. That is damage and not a short file, hence the other message.
    QTest::newRow("compressed, invalid block after the first row")
        << header(1, 2) + flushed.left(flushAt) + QByteArray(8, char(0xFF)) << Rows { kRouter } << zlibError;

    // Data after the announced rows is not examined.
    QTest::newRow("plain, trailing data") << header(0, 1) + router + "trailing" << Rows { kRouter } << ok;
    QTest::newRow("compressed, data after the zlib stream")
        << header(1, 1) + routerZ + "trailing" << Rows { kRouter } << ok;
    // The loader stops at the announced count. The window looks behind it separately; see
    // windowKeepsRowsBehindTheCount.
    QTest::newRow("compressed, more rows in the stream than announced")
        << header(1, 1) + zlib(router + three) << Rows { kRouter } << ok;
}

void TestListFile::load()
{
    QFETCH(QByteArray, file);
    QFETCH(Rows, rows);
    QFETCH(QString, result);

    PlainRows list;
    // A row from before must be gone in each case of the table, those ending in "false" or an
    // error included.
    list.add(QStringLiteral("left over"), { QStringLiteral("from before") });
    QCOMPARE(loadOutcome(list, file), result);
    QCOMPARE(rowsOf(list), rows);
}

void TestListFile::positionAfterLoad()
{
    // Read-ahead is given back: the stream stands just after the zlib stream, or after the plain records.
    for (const QByteArray &file : { header(1, 1) + zlib(routerBody()), header(0, 1) + routerBody() }) {
        // The extra four bytes give the loader something to read too far into. Both files hold
        // exactly the row they announce, so the right position is file.size().
        QByteArray bytes = file + "tail";
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        PlainRows list;
        QVERIFY(LoadListViewFromStream(&list, &buffer));
        QCOMPARE(buffer.pos(), file.size());
    }
}

void TestListFile::saveWorkedExamples()
{
    const QByteArray body = routerBody();
    const QByteArray compressed = saved({ kRouter }, true);
    // Flag 1, the count 1 in four bytes, then the zlib header: 78 for deflate with a 32 KiB
    // window, DA for the highest compression level.
    QCOMPARE(compressed.left(7).toHex(' '), QByteArray("01 01 00 00 00 78 da"));
    // Level 9, 15-bit window, memory level 8, default strategy: zlib's own one-call result, byte for byte.
    QCOMPARE(compressed, header(1, 1) + zlib(body));
    // Skips the five header bytes, which are not part of the zlib stream.
    QCOMPARE(inflated(compressed.mid(5)), body);
    // The checksum starts from 1, as zlib defines it. The stream stores it with the high byte
    // first, so its hex digits match the printed number once that is padded to eight digits.
    const quint32 adler = quint32(adler32(1, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    QCOMPARE(compressed.right(4).toHex(), QByteArray::number(adler, 16).rightJustified(8, '0'));

    const QByteArray plain = saved({ kRouter }, false);
    QCOMPARE(plain.size(), 777);
    QCOMPARE(plain, header(0, 1) + body);

    // An empty list still gets a complete zlib stream behind its header, 13 bytes in all.
    // Uncompressed there is no body and the header alone is the file.
    QCOMPARE(saved({}, true).toHex(' '), QByteArray("01 00 00 00 00 78 da 03 00 00 00 00 01"));
    QCOMPARE(saved({}, false).toHex(' '), QByteArray("00 00 00 00 00"));
}

// stored is what must lie in the field before its zero fill. A save keeps at most 255 bytes, so
// that a closing zero is left, and drops a character that would cross this limit rather than
// cutting it.
void TestListFile::saveTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("255 characters whole") << QString(255, u'x') << QByteArray(255, 'x');
    QTest::newRow("256 characters cut to 255") << QString(256, u'x') << QByteArray(255, 'x');
    // 253 + 2 = 255 bytes, just within the limit.
    QTest::newRow("two-byte character fits at 254")
        << QString(253, u'a') + u'\u00E9' << QByteArray(253, 'a') + "\xC3\xA9";
    // 254 + 2 = 256 bytes, one too many: the whole character goes and 254 bytes stay.
    QTest::newRow("two-byte character across the cut") << QString(254, u'a') + u'\u00E9' << QByteArray(254, 'a');
    QTest::newRow("three-byte character across the cut") << QString(253, u'a') + u'\u20AC' << QByteArray(253, 'a');
    // 252 + 4 = 256 bytes. The character is a surrogate pair in the QString, and neither half may
    // be left behind.
    QTest::newRow("four-byte character across the cut")
        << QString(252, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray(252, 'a');
    QTest::newRow("four-byte character fits")
        << QString(251, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray(251, 'a') + "\xF0\x9F\x98\x80";
    // Half a surrogate pair has no UTF-8 form; it is stored as U+FFFD, the bytes EF BF BD, and the
    // text after it is kept.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u'z' << QByteArray("\xEF\xBF\xBDz");
    QTest::newRow("accents as UTF-8") << QString::fromUtf8("Müller €") << QByteArray("M\xC3\xBCller \xE2\x82\xAC");
}

void TestListFile::saveTexts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);

    // The text is used as the caption and as a sub-item, because both kinds of field have to
    // follow the same limit.
    const QByteArray file = saved({ { text, text } }, false);
    QCOMPARE(file, header(0, 1) + record(stored, 1) + field(stored));
    PlainRows back;
    QCOMPARE(loadOutcome(back, file), QStringLiteral("true"));
    // Compared with the stored bytes and not with text: a text that was cut comes back cut. The
    // stored bytes are valid UTF-8 in each case, so the fallback to Windows-1252 must not be
    // triggered.
    QCOMPARE(rowsOf(back), (Rows { { QString::fromUtf8(stored), QString::fromUtf8(stored) } }));
}

void TestListFile::roundTripMixedRows()
{
    // Many rows of differing shapes, so records straddle every 64 KiB piece, in and out.
    Rows rows = noisyRows(900);
    // Adds records of 260 and 1284 bytes to the noisy ones of 772. The first 84 noisy rows take
    // 64848 bytes, so the 85th already lies across the first 64 KiB mark.
    for (int i = 0; i < 300; ++i)
        rows << QStringList { QStringLiteral("bare %1").arg(i) }
             << QStringList { QString::fromUtf8("Zürich %1").arg(i), "a", "b", "c", "d" };
    for (bool compress : { true, false }) {
        const QByteArray file = saved(rows, compress);
        PlainRows back;
        QCOMPARE(loadOutcome(back, file), QStringLiteral("true"));
        QCOMPARE(rowsOf(back), rows);
        // Saving what was loaded must give the same bytes again, in both forms.
        QCOMPARE(saved(rowsOf(back), compress), file);
    }
}

void TestListFile::saveWriteFailures_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<bool>("compress");
    QTest::addColumn<qint64>("limit");

    // The limits are positions in the file. At 0 not even the five header bytes fit.
    QTest::newRow("header refused") << Rows { kRouter } << true << qint64(0);
    // The header fits exactly, so the first write of the body is the one refused.
    QTest::newRow("compressed body refused") << Rows { kRouter } << true << qint64(5);
    // Lets the header and the first full piece through, with 100 bytes to spare, so the error
    // arises in the middle of compressing. The rows must be noisy enough to compress to more than
    // one piece.
    QTest::newRow("second 64 KiB piece refused") << noisyRows(1000) << true << qint64(5 + 65536 + 100);
    // 300 lies inside the 777 bytes of the plain file, past its header.
    QTest::newRow("plain body refused") << Rows { kRouter } << false << qint64(300);
}

void TestListFile::saveWriteFailures()
{
    QFETCH(Rows, rows);
    QFETCH(bool, compress);
    QFETCH(qint64, limit);

    PlainRows list = plainRows(rows);
    FailingDevice device(limit);
    try {
        SaveListViewToStream(&list, &device, compress);
        // QFAIL returns from the function and does not throw an AppError, so the handler below
        // cannot take it for the expected error.
        QFAIL("the save went through");
    } catch (const AppError &error) {
        QCOMPARE(error.text(), QStringLiteral("Stream write error"));
    }
    // A failed save must leave the rows in memory as they were, since they may be the one complete
    // copy.
    QCOMPARE(rowsOf(list), rows);
}

void TestListFile::compressedOutputInPiecesOf64KiB()
{
    PlainRows list = plainRows(noisyRows(1500));
    // The limit cannot be reached; the device serves here for its record of write sizes.
    FailingDevice device(LLONG_MAX);
    QVERIFY(SaveListViewToStream(&list, &device, true));
    // The header on its own, then whole 64 KiB buffers, then the rest.
    QVERIFY(device.writes.size() > 3);
    QCOMPARE(device.writes.first(), 5);
    // Starts behind the header and stops before the last write, which may be shorter. With more
    // than three writes at least two full pieces are checked.
    for (qsizetype i = 1; i + 1 < device.writes.size(); ++i)
        QCOMPARE(device.writes.at(i), 65536);
    // An empty write at the end is not allowed either, even if the data should fill the last
    // buffer exactly.
    QVERIFY(device.writes.last() > 0 && device.writes.last() <= 65536);
}

void TestListFile::noStreamOrRows()
{
    PlainRows list = plainRows({ kRouter });
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    // A null pointer gives false and no exception, on either side.
    QVERIFY(!SaveListViewToStream(&list, nullptr, true));
    QVERIFY(!SaveListViewToStream(nullptr, &buffer, true));
    // The refusal comes before the header is written, so the stream stays empty.
    QCOMPARE(bytes.size(), 0);
    QVERIFY(!LoadListViewFromStream(&list, nullptr));
    // Without a stream the list is left alone; it is cleared for a stream that is merely too
    // short.
    QCOMPARE(rowsOf(list), Rows { kRouter });
}

void TestListFile::rowCap()
{
    // 100,001 empty rows: a small file that must not load past the cap.
    const QByteArray file = header(1, ListFile::kMaxRows + 1) + zlib(QByteArray(260 * (ListFile::kMaxRows + 1), '\0'));
    PlainRows list;
    QCOMPARE(loadOutcome(list, file),
        QStringLiteral("The list file announces 100001 rows: the first 100000 were loaded, the rest were not loaded"));
    // The rows up to the cap stay in the list although the load ended in an error.
    QCOMPARE(list.count(), ListFile::kMaxRows);
}

void TestListFile::textCap()
{
    // One row with almost all the texts allowed, then a row that goes over: it is not loaded.
    const int first = ListFile::kMaxTexts - 2;
    // Captions count as texts. The first row has 1 + 499998 = 499999 of the 500000 allowed, and
    // the second would add 3. The body is about 128 MB before compression, nearly all zeros, so
    // the file itself is small.
    const QByteArray body = record("one", first) + QByteArray(qsizetype(first) * 256, '\0') + row("two", { "a", "b" });
    PlainRows list;
    QCOMPARE(loadOutcome(list, header(1, 2) + zlib(body)),
        QStringLiteral("The list file holds more than 500000 texts: the first 1 rows were loaded, the rest were not "
                       "loaded"));
    QCOMPARE(list.count(), 1);
    // The first row is complete, and the second is left out as a whole instead of being cut to the
    // one text that would still fit.
    QCOMPARE(list.subItemCount(0), first);
}

// Runs the path-based routines through a missing file, a new and a replaced one, and targets that
// cannot be written. After each stage entries() shows whether a temporary file was left behind.
void TestListFile::files()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sitelist.dat"));
    // The existing row shows whether a load from a path without a file touches the list; it must
    // not.
    PlainRows list = plainRows({ { "untouched" } });

    QCOMPARE(loadFileOutcome(list, path), QStringLiteral("false"));
    QCOMPARE(rowsOf(list), Rows { { "untouched" } });

    // A new file, then a replaced one: the mode of the old file stays, and nothing but the file is left.
    QCOMPARE(saveFileOutcome({ kRouter }, path), QStringLiteral("true"));
    QCOMPARE(readFile(path), header(1, 1) + zlib(routerBody()));
    // Read for the group and nothing for others, set by hand so that a mode newly given by the
    // save would most likely differ from it.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    QCOMPARE(saveFileOutcome({ kRouter, { "Second" } }, path), QStringLiteral("true"));
    struct stat status;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &status) == 0);
    // The mask drops the file type, leaving the permission bits together with set-user-ID,
    // set-group-ID and sticky.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(entries(dir.path()), QStringList { "sitelist.dat" });
    QCOMPARE(loadFileOutcome(list, path), QStringLiteral("true"));
    QCOMPARE(rowsOf(list), (Rows { kRouter, { "Second" } }));

    // A folder that does not exist; a folder where the file should be.
    const QString missing = dir.filePath(QStringLiteral("missing/sitelist.dat"));
    QCOMPARE(saveFileOutcome({ kRouter }, missing), cannot("create", missing, ENOENT));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkdir(folder));
    // The folder must be refused and not replaced, and with the same wording as other failures to
    // create the file.
    QCOMPARE(saveFileOutcome({ kRouter }, folder), cannot("create", folder, EISDIR));
    QCOMPARE(loadFileOutcome(list, folder), cannot("open", folder, EISDIR));
    QCOMPARE(entries(dir.path()), (QStringList { "folder", "sitelist.dat" }));
    // No temporary file was placed inside the folder either.
    QCOMPARE(entries(folder), QStringList());

    // A relative name is reported with its full path.
    const QString current = QDir::currentPath();
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    QVERIFY(QDir::setCurrent(dir.path()));
    QCOMPARE(saveFileOutcome({ kRouter }, QStringLiteral("folder")), cannot("create", folder, EISDIR));
    QDir::setCurrent(current);
}

// The sequence behind the window's handling of a damaged file, without the window: load with an
// error, save once with the old file kept, then save normally.
void TestListFile::keptCopy()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sitelist.dat"));
    const QString copy = path + QStringLiteral(".bad");
    // Announces two rows and holds one, so Router is loaded before the read error and is what the
    // next save writes.
    const QByteArray damaged = header(0, 2) + routerBody();
    writeFile(path, damaged);
    // An older kept copy is replaced: the file just found damaged is the one worth having.
    writeFile(copy, "an older copy");

    PlainRows list;
    QCOMPARE(loadFileOutcome(list, path), QStringLiteral("Stream read error"));
    QCOMPARE(ListFile::keptCopyNotice(path),
        QStringLiteral("The file will be kept as \"%1\" when the list is next saved.").arg(copy));
    // The damaged bytes must be set aside before the new file takes their place under the same
    // name.
    QVERIFY(ListFile::saveKeepingOld(&list, path, true));
    QCOMPARE(readFile(copy), damaged);
    QCOMPARE(readFile(path), header(1, 1) + zlib(routerBody()));

    // Later saves leave the kept copy alone.
    QVERIFY(SaveListViewToFile(&list, path, false));
    QCOMPARE(readFile(copy), damaged);
    QCOMPARE(entries(dir.path()), (QStringList { "sitelist.dat", "sitelist.dat.bad" }));
}

void TestListFile::windowRoundTrip()
{
    QTemporaryDir dir;
    // Has to come before the window is made, because its constructor loads the list from this
    // folder.
    ProgramFolder::initFrom(dir.path());
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    const Rows expected { { "Router", "Failed", "192.168.1.1" },
        { QString::fromUtf8("Büro-Drucker"), "Not yet checked", "printer.lan" } };
    {
        TForm1 window;
        // The dialog adds to the window's own list and is declared after the window, so it is
        // destroyed before the list it works on.
        TForm2 dialog(window.sites());
        QCOMPARE(window.sites()->count(), 0);
        addSiteByHand(dialog, "Router", "192.168.1.1");
        addSiteByHand(dialog, QString::fromUtf8("Büro-Drucker"), "printer.lan");
        // The status is the first sub-item. A changed one shows that the save stores it and does
        // not write the starting text.
        window.sites()->setStatus(0, QStringLiteral("Failed"));
        QVERIFY(closeEnds(window));
        QCOMPARE(takeErrorBox(), QString());
    }
    const QByteArray first = readFile(path);
    // Flag 1 and two rows: the window saves compressed.
    QCOMPARE(first.left(5), header(1, 2));
    {
        // A second window reads what the first one left on disk, as a restart of the program
        // would.
        TForm1 window;
        QCOMPARE(takeErrorBox(), QString());
        QCOMPARE(windowRows(window), expected);
        QVERIFY(closeEnds(window));
    }
    // Loaded and saved again: the same header and the same uncompressed body.
    const QByteArray second = readFile(path);
    QCOMPARE(second.left(5), first.left(5));
    // Umlauts, statuses and field padding are all covered by comparing the unpacked bodies.
    QCOMPARE(inflated(second.mid(5)), inflated(first.mid(5)));
    QCOMPARE(entries(dir.path()), QStringList { "sitelist.dat" });
}

// A file with flag 0 is read like any other and comes back compressed. The row shapes are
// preserved, including those with no sub-items or three, which the dialog does not produce.
void TestListFile::windowKeepsPlainFilesBodyAndCompressesIt()
{
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    const Rows rows { { "Bare" }, { "Three", "a", "b", "c" }, kRouter };
    const QByteArray plain = saved(rows, false);
    writeFile(path, plain);
    {
        TForm1 window;
        QCOMPARE(takeErrorBox(), QString());
        QCOMPARE(windowRows(window), rows);
        QVERIFY(closeEnds(window));
    }
    const QByteArray after = readFile(path);
    QCOMPARE(after.left(5), header(1, 3));
    // plain has no compression, so its part after the five header bytes is the expected body as it
    // stands.
    QCOMPARE(inflated(after.mid(5)), plain.mid(5));
}

void TestListFile::windowKeepsDamagedFile()
{
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    qsizetype flushAt = 0;
    const QByteArray stream = zlibFlushedAfter(routerBody(), routerBody(), flushAt);
    // One complete row, then two bytes of the next block: the load yields Router and a read error.
    const QByteArray damaged = header(1, 2) + stream.left(flushAt + 2);
    writeFile(path, damaged);
    // Must be overwritten by the file that is damaged now.
    writeFile(path + ".bad", "older");
    {
        TForm1 window;
        // The box is already open when the constructor returns, since this file is short. Its
        // second line is the text from keptCopyNotice.
        QCOMPARE(takeErrorBox(),
            QStringLiteral("Stream read error\nThe file will be kept as \"%1.bad\" when the list is next saved.")
                .arg(path));
        QCOMPARE(windowRows(window), Rows { kRouter });
        TForm2 dialog(window.sites());
        // Adding a site after the failed load shows that the partly loaded list can be edited and
        // saved.
        addSiteByHand(dialog, "Added", "10.1.1.1");
        QVERIFY(closeEnds(window));
        QCOMPARE(takeErrorBox(), QString());
    }
    QCOMPARE(readFile(path + ".bad"), damaged);
    {
        // The second run finds a file that loads whole, so there is no message, and its save must
        // not move that file over the kept copy.
        TForm1 window;
        QCOMPARE(takeErrorBox(), QString());
        QCOMPARE(windowRows(window), (Rows { kRouter, { "Added", "Not yet checked", "10.1.1.1" } }));
        QVERIFY(closeEnds(window));
    }
    QCOMPARE(readFile(path + ".bad"), damaged);
    QCOMPARE(entries(dir.path()), (QStringList { "sitelist.dat", "sitelist.dat.bad" }));
}

void TestListFile::windowCannotOpenFile()
{
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    // A folder under the file's name makes opening fail with EISDIR, which works for root too.
    QVERIFY(QDir().mkdir(path));
    TForm1 window;
    QCOMPARE(takeErrorBox(),
        cannot("open", path, EISDIR)
            + QStringLiteral("\nThe file will be kept as \"%1.bad\" when the list is next saved.").arg(path));
    // The window still comes up, with an empty list.
    QCOMPARE(window.sites()->count(), 0);
}

// Files whose header announces fewer rows than the body holds. Such a load reports no error, so
// the window has to notice the extra rows itself and keep the file if there are any. kept is true
// when at least one whole record, 260 bytes, lies behind the announced rows.
void TestListFile::windowKeepsRowsBehindTheCount_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("loaded"); // the first rows of the three
    QTest::addColumn<bool>("kept");

    const QByteArray threeRows = routerBody() + row("Second", { "Failed", "10.0.0.2" }) + row("Third");
    const QByteArray twoRows = routerBody() + row("Second", { "Failed", "10.0.0.2" });
    // A negative count loads nothing, although three rows are there to be lost.
    QTest::newRow("count -5, three rows compressed") << header(1, -5) + zlib(threeRows) << 0 << true;
    QTest::newRow("count -5, three rows plain") << header(0, -5) + threeRows << 0 << true;
    QTest::newRow("count 0, one row compressed") << header(1, 0) + zlib(routerBody()) << 0 << true;
    // The stream is valid but holds nothing, so there is no row to keep.
    QTest::newRow("count -1, empty zlib stream") << header(1, -1) + zlib(QByteArray()) << 0 << false;
    QTest::newRow("count -1, header only") << header(1, -1) << 0 << false;
    // 259 bytes are one short of the smallest record and cannot contain a row.
    QTest::newRow("count 0, less than a record") << header(0, 0) + QByteArray(259, 'x') << 0 << false;
    QTest::newRow("count 2, three rows compressed") << header(1, 2) + zlib(threeRows) << 2 << true;
    QTest::newRow("count 2, three rows plain") << header(0, 2) + threeRows << 2 << true;
    QTest::newRow("count 2, two rows and less than a record")
        << header(0, 2) + twoRows + QByteArray(259, 'x') << 2 << false;
    // The count agrees with the body: an ordinary file, which must not leave a copy behind.
    QTest::newRow("count 2, two rows compressed") << header(1, 2) + zlib(twoRows) << 2 << false;
}

void TestListFile::windowKeepsRowsBehindTheCount()
{
    QFETCH(QByteArray, file);
    QFETCH(int, loaded);
    QFETCH(bool, kept);

    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    writeFile(path, file);
    // loaded is 0 or 2, so this is an empty list or both rows.
    const Rows announced = Rows { kRouter, { "Second", "Failed", "10.0.0.2" } }.mid(0, loaded);
    {
        // The rows the header announces, without a word, as such a file always loaded; the save must not lose the
        // rows behind them.
        TForm1 window;
        QCOMPARE(takeErrorBox(), QString());
        QCOMPARE(windowRows(window), announced);
        TForm2 dialog(window.sites());
        // Makes the saved list differ from the announced rows, so the later comparison proves that
        // the save took place.
        addSiteByHand(dialog, "Added", "10.1.1.1");
        QVERIFY(closeEnds(window));
        QCOMPARE(takeErrorBox(), QString());
    }
    // readFile gives "<missing>" for a file that is not there, so one comparison covers both
    // outcomes.
    QCOMPARE(readFile(path + ".bad"), kept ? file : QByteArray("<missing>"));
    PlainRows list;
    QCOMPARE(loadFileOutcome(list, path), QStringLiteral("true"));
    QCOMPARE(rowsOf(list), (announced + Rows { { "Added", "Not yet checked", "10.1.1.1" } }));
    if (!kept)
        return;
    // Kept once: the next save replaces the list alone.
    {
        TForm1 window;
        // Row 0 exists in each case, since "Added" was saved even when nothing had been loaded.
        window.sites()->setStatus(0, QStringLiteral("Failed"));
        QVERIFY(closeEnds(window));
    }
    // Still the bytes of the original file: the list saved in between announced its rows correctly
    // and gave no reason for another copy.
    QCOMPARE(readFile(path + ".bad"), file);
}

void TestListFile::windowLoadsLongListBehindItsWindow()
{
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    const Rows rows = noisyRows(1500);
    const Rows withAdded = rows + Rows { { "Added", "Not yet checked", "10.1.1.1" } };
    const QByteArray file = saved(rows, true);
    QVERIFY(file.size() > 64 * 1024); // long enough to come in on a worker
    writeFile(path, file);
    {
        TForm1 window;
        // An edit made before the rows are in place lands after them: whatever asks for the rows waits for them.
        window.sites()->addSite(QStringLiteral("Added"), QStringLiteral("10.1.1.1"));
        QCOMPARE(windowRows(window), withAdded);
        // The view's model gets its rows through the event loop, so this has to be polled: the
        // 1500 from the file and the added one.
        QTRY_COMPARE(window.ListView1->model()->rowCount(), 1501);
        QVERIFY(closeEnds(window));
        QCOMPARE(takeErrorBox(), QString());
    }
    PlainRows list;
    QCOMPARE(loadFileOutcome(list, path), QStringLiteral("true"));
    QCOMPARE(rowsOf(list), withAdded);
    {
        // Closed before anything asked for the rows: the close saves them all.
        TForm1 window;
        // No call touches the rows before the close. Saving without waiting for the worker would
        // write an empty or partial list over the file.
        QVERIFY(closeEnds(window));
    }
    // The count in the header is enough here, as the content was compared above.
    QCOMPARE(readFile(path).left(5), header(1, 1501));

    // A long file that cannot be read whole: the rows read before the damage, the message once they are in, and the
    // file kept at the next save.
    const QByteArray damaged = file.left(file.size() / 2);
    writeFile(path, damaged);
    {
        TForm1 window;
        // With a long file the error is known after the constructor has returned, so the box is
        // waited for while events are processed. The short file in windowKeepsDamagedFile needs no
        // wait.
        QTRY_VERIFY(openErrorBox());
        QCOMPARE(takeErrorBox(),
            QStringLiteral("Stream read error\nThe file will be kept as \"%1.bad\" when the list is next saved.")
                .arg(path));
        QVERIFY(window.sites()->count() > 0);
        // Half the compressed file cannot give all the rows; some must have come in, and they
        // stay.
        QVERIFY(window.sites()->count() < 1500);
        QVERIFY(closeEnds(window));
    }
    QCOMPARE(readFile(path + ".bad"), damaged);
}

void TestListFile::compactRowsFollowPlainRows()
{
    // The compact store against the plain one under the same random edits, through enough replaced texts that its
    // block is tidied up more than once; ids follow their rows. It starts with rows of both kinds: appended one by
    // one, and appended at once as not yet checked (their status kept once for all), into an empty store and after
    // other rows.
    CompactRows compact;
    // The reference store, kept in step by hand with each edit of compact.
    std::vector<PlainRows::Row> plain;
    // ids[i] is the id that compact gave to row i. The vector gets the same insertions and
    // removals as the rows, so it always shows where an id should be found.
    std::vector<CompactRows::RowId> ids;
    // Fixed, so a failure can be repeated with the same edits.
    QRandomGenerator random(7);
    // Up to five pieces with characters of one to four UTF-8 bytes, so byte lengths and character
    // counts differ. Empty texts occur as well, and the longer piece makes replacements grow and
    // shrink.
    auto text = [&random] {
        static const QStringList pieces { QStringLiteral("a"), QString::fromUtf8("\xc3\xbc"),
            QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), QString::fromUtf8("\xf0\x9f\x98\x80"),
            QStringLiteral("Received ping in 12 msecs"), QString() };
        QString out;
        for (int i = int(random.bounded(6)); i > 0; --i)
            out += pieces.at(int(random.bounded(int(pieces.size()))));
        return out;
    };
    auto appendUnchecked = [&](int rows, int subItemCount) {
        QByteArray packed;
        for (int row = 0; row < rows; ++row) {
            // The status goes into the reference row but not into packed: the compact store
            // supplies it for such rows by itself.
            PlainRows::Row r { text(), { QString::fromLatin1(CompactRows::kNotYetChecked) } };
            ListTextCodec::appendPacked(QByteArrayView(r.caption.toUtf8()), packed);
            // Starts at 1 because subItemCount includes the status. With 2 one text is packed
            // after the caption, with 1 none.
            for (int i = 1; i < subItemCount; ++i) {
                r.subItems << text();
                ListTextCodec::appendPacked(QByteArrayView(r.subItems.back().toUtf8()), packed);
            }
            plain.push_back(r);
        }
        // Taken before the append, so the loop below collects the ids of just the new rows, in
        // their order.
        const int first = compact.count();
        compact.appendUncheckedRows(std::move(packed), rows, subItemCount);
        for (int row = first; row < compact.count(); ++row)
            ids.push_back(compact.idAt(row));
    };
    appendUnchecked(300, 2);
    for (int i = 0; i < 50; ++i) {
        plain.push_back({ text(), { text() } });
        compact.appendRow(plain.back().caption, QStringList(plain.back().subItems));
        ids.push_back(compact.idAt(compact.count() - 1));
    }
    appendUnchecked(300, 1);
    appendUnchecked(300, 3);
    // Builds a PlainRows from the reference rows, for rowsOf and for the save at the end.
    auto plainRowsNow = [&plain] {
        PlainRows rows;
        for (const PlainRows::Row &r : plain)
            rows.add(r.caption, r.subItems);
        return rows;
    };
    for (int step = 0; step < 20000; ++step) {
        // Of ten values, two append a row, one takes a row out, three change a caption, three
        // change a sub-item and one adds a sub-item. More rows come than go, so the store grows
        // during the run.
        const int op = int(random.bounded(10));
        const int n = int(plain.size());
        // Also taken when no row is left, since the other branches need one to pick.
        if (op < 2 || n == 0) {
            const QString caption = text();
            QStringList subItems;
            for (int i = int(random.bounded(4)); i > 0; --i)
                subItems << text();
            plain.push_back({ caption, subItems });
            compact.appendRow(caption, QStringList(subItems));
            ids.push_back(compact.idAt(compact.count() - 1));
        } else if (op < 3 && step % 2 == 0) {
            // Taken out and put back: the same row, with its id.
            const int row = int(random.bounded(n));
            const CompactRows::Removed removed = compact.takeRow(row);
            // restoreRow reports where it put the row, which must be the place it came from. plain
            // and ids need no change.
            QCOMPARE(compact.restoreRow(removed), row);
            QCOMPARE(compact.idAt(row), ids[size_t(row)]);
        } else if (op < 3) {
            const int row = int(random.bounded(n));
            compact.removeRow(row);
            plain.erase(plain.begin() + row);
            // The id of a removed row must lead nowhere. It is checked before ids loses its entry,
            // because ids[row] is the next row's id afterwards.
            QCOMPARE(compact.rowOf(ids[size_t(row)]), -1);
            ids.erase(ids.begin() + row);
        } else if (op < 6) {
            const int row = int(random.bounded(n));
            const QString caption = text();
            compact.setCaption(row, caption);
            plain[size_t(row)].caption = caption;
        } else if (op < 9) {
            const int row = int(random.bounded(n));
            const int index = int(random.bounded(4));
            const QString value = text();
            // Text 0 of a row is the caption, so sub-item index is text index + 1.
            compact.setText(row, index + 1, value.toUtf8());
            QStringList &items = plain[size_t(row)].subItems;
            // Setting a sub-item beyond the end fills the gap with empty ones. With one sub-item
            // and index 3, three are appended and the last of them then takes the value. The
            // compact store has to do the same.
            while (items.size() <= index)
                items.append(QString());
            items[index] = value;
        } else {
            const int row = int(random.bounded(n));
            const QString value = text();
            compact.appendSubItem(row, value);
            plain[size_t(row)].subItems.append(value);
        }
        // The comparison walks through all rows, so it runs every thousandth step and once more
        // after the last edit.
        if (step % 1000 == 0 || step == 19999) {
            QCOMPARE(rowsOf(compact), rowsOf(plainRowsNow()));
            for (size_t i = 0; i < ids.size(); ++i)
                QCOMPARE(compact.rowOf(ids[i]), int(i));
        }
    }
    // Replaced texts do not pile up: the block stays within a small multiple of what the rows hold.
    qsizetype live = 0;
    // What the rows hold now: the UTF-8 bytes of each text plus one byte per text.
    for (const PlainRows::Row &r : plain)
        live += r.caption.toUtf8().size() + 1
            + std::accumulate(r.subItems.begin(), r.subItems.end(), qsizetype(0),
                [](qsizetype sum, const QString &t) { return sum + t.toUtf8().size() + 1; });
    // Some slack is allowed, since the block is tidied up from time to time and not at each edit.
    // With 100000 live bytes it may hold up to 265536.
    QVERIFY2(compact.textBytes() <= 2 * live + 64 * 1024, qPrintable(QString::number(compact.textBytes())));
    // Saved from either store, the same file.
    PlainRows reference = plainRowsNow();
    QByteArray fromCompact;
    QByteArray fromPlain;
    QBuffer a(&fromCompact);
    QBuffer b(&fromPlain);
    a.open(QIODevice::WriteOnly);
    b.open(QIODevice::WriteOnly);
    // Both stores go through the same save routine, so a difference in the bytes would come from
    // what the stores hand out.
    QVERIFY(SaveListViewToStream(&compact, &a, true));
    QVERIFY(SaveListViewToStream(&reference, &b, true));
    QCOMPARE(fromCompact, fromPlain);
}

void TestListFile::snapshotStaysAsTaken()
{
    SiteListModel model;
    model.addSite(QStringLiteral("One"), QStringLiteral("10.0.0.1"));
    model.addSite(QStringLiteral("Two"), QStringLiteral("10.0.0.2"));
    // Taken by value before the edits; a save on a worker depends on it not changing while the
    // model does.
    const CompactRows snapshot = model.snapshot();
    model.setStatus(0, QStringLiteral("Failed"));
    // The three edits cover a status, a caption and a removal. The renaming uses row 1 and so has
    // to come before row 0 is removed.
    model.setData(model.index(1, 0), QStringLiteral("Renamed"), Qt::EditRole);
    model.removeSite(0);
    QCOMPARE(rowsOf(snapshot),
        (Rows { { "One", "Not yet checked", "10.0.0.1" }, { "Two", "Not yet checked", "10.0.0.2" } }));
    QCOMPARE(rowsOf(model), (Rows { { "Renamed", "Not yet checked", "10.0.0.2" } }));
}

void TestListFile::saverLatestSnapshotWins()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sitelist.dat"));
    SiteListModel model;
    ListFileSaver saver;
    QSignalSpy saves(&saver, &ListFileSaver::saved);
    // Many snapshots in a row: each one either replaces the one still waiting or follows the save under way, and the
    // file ends with the last.
    for (int i = 0; i < 200; ++i) {
        model.addSite(QStringLiteral("Site %1").arg(i), QStringLiteral("10.0.%1.1").arg(i));
        // Each snapshot is one row longer than the one before, so the file shows which one was
        // written last.
        saver.saveLater(model.snapshot(), path);
    }
    saver.waitForIdle();
    // waitForIdle ends when the worker is done, but its signal may still be queued for this
    // thread, so the events are processed until it arrives.
    QTRY_VERIFY(saves.count() >= 1);
    // Fewer saves than requests: snapshots that were still waiting have been replaced by later
    // ones.
    QVERIFY(saves.count() < 200);
    PlainRows list;
    QCOMPARE(loadFileOutcome(list, path), QStringLiteral("true"));
    QCOMPARE(rowsOf(list), rowsOf(model));
    QCOMPARE(entries(dir.path()), QStringList { "sitelist.dat" });

    // A worker's failure is reported, not thrown.
    QSignalSpy failures(&saver, &ListFileSaver::saveFailed);
    saver.saveLater(model.snapshot(), dir.filePath(QStringLiteral("missing/sitelist.dat")));
    saver.waitForIdle();
    QTRY_COMPARE(failures.count(), 1);
    // Just the start is compared; the rest of the text holds the path and the system's reason.
    QVERIFY(failures.first().first().toString().startsWith(QLatin1String("Cannot create file")));
}

void TestListFile::saverCloseSaveComesLast()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sitelist.dat"));
    // Large, so that its save is likely to be still running when saveNow is called.
    SiteListModel big;
    for (const QStringList &texts : noisyRows(3000))
        big.addSite(texts.at(0), texts.at(1));
    SiteListModel small;
    small.addSite(QStringLiteral("Last"), QStringLiteral("10.9.9.9"));
    ListFileSaver saver;
    // A slow save under way and one waiting: the save on this thread waits for the first, drops the second, and
    // nothing overwrites it afterwards.
    saver.saveLater(big.snapshot(), path);
    saver.saveLater(big.snapshot(), path);
    saver.saveNow(&small, path);
    // Gives a wrongly kept job the chance to finish before the file is read, so that it would be
    // noticed.
    saver.waitForIdle();
    PlainRows list;
    QCOMPARE(loadFileOutcome(list, path), QStringLiteral("true"));
    QCOMPARE(rowsOf(list), rowsOf(small));

    // Its failures are thrown, as a save of the routines would.
    try {
        // saveNow works on the calling thread, so its error reaches the caller directly, whereas
        // saveLater reports through the saveFailed signal.
        saver.saveNow(&small, dir.filePath(QStringLiteral("missing/sitelist.dat")));
        QFAIL("the save went through");
    } catch (const AppError &error) {
        QVERIFY(error.text().startsWith(QLatin1String("Cannot create file")));
    }
}

namespace {

/// The faults of a real file system, run as root inside a private mount namespace (see faultsInMountNamespace).
class MountFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init before and cleanup after each test function, once per data row, even when
    // the test has failed. The names must stay as they are.
    void init();
    void cleanup();
    void diskFillsUpDuringSave();
    void noRoomForTemporaryFile();
    void readOnly_data();
    void readOnly();
    void windowWithFullDisk();
    void windowWithReadOnlyFile();

private:
    /// A fresh folder for each test: a tmpfs with \a options, or a plain folder when \a options is empty.
    QString makeFolder(const QString &name, const QByteArray &options = QByteArray());
    // Makes a file or a folder read-only, also for root, by mounting it over itself.
    void mountReadOnly(const QString &path);

    // The mounts still in place, in the order they were made.
    QStringList m_mounts;
};

void MountFaults::init()
{
    m_mounts.clear();
}

void MountFaults::cleanup()
{
    // Newest first, so a mount lying on top of another comes off before it. MNT_DETACH takes it
    // out of the tree even if something still has it open. The list itself is not cleared here;
    // init does that.
    for (auto it = m_mounts.crbegin(); it != m_mounts.crend(); ++it)
        ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
}

QString MountFaults::makeFolder(const QString &name, const QByteArray &options)
{
    const QString path = mountDir() + QLatin1Char('/') + name;
    // A name may be used again, as readOnly does for each of its data rows, so whatever the
    // previous use left is removed.
    QDir(path).removeRecursively();
    if (!QDir().mkpath(path))
        qFatal("cannot make %s", qPrintable(path));
    if (!options.isEmpty()) {
        // tmpfs has no device, so the first argument is merely a label. The options set the limits
        // a test wants to hit, such as "size=64k".
        if (::mount(
                "velmora-test", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
            != 0)
            qFatal("mount tmpfs: %s", std::strerror(errno));
        // Entered after the mount has succeeded, so cleanup does not try to detach something that
        // was not mounted.
        m_mounts << path;
    }
    return path;
}

void MountFaults::mountReadOnly(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Two calls are needed: Linux ignores the read-only flag when a bind mount is made and applies
    // it on a remount. Binding the path onto itself limits the change to this path and leaves the
    // file system around it writable.
    if (::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0)
        qFatal("bind mount: %s", std::strerror(errno));
    m_mounts << path;
    if (::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        qFatal("read-only remount: %s", std::strerror(errno));
}

void MountFaults::diskFillsUpDuringSave()
{
    const QString dir = makeFolder(QStringLiteral("full"), "size=64k");
    const QString path = dir + QStringLiteral("/sitelist.dat");
    // The file that must survive the failed save.
    QCOMPARE(saveFileOutcome({ kRouter }, path), QStringLiteral("true"));
    const QByteArray old = readFile(path);

    // About 400 KB compressed: more than the 60 KiB left.
    QCOMPARE(saveFileOutcome(noisyRows(1500), path), writeFailed(path, ENOSPC));
    // The new content goes to a temporary file first, so running out of room halfway does not
    // touch the list.
    QCOMPARE(readFile(path), old);
    // The partly written temporary file has been removed, which also gives its space back.
    QCOMPARE(entries(dir), QStringList { "sitelist.dat" });

    // The space came back: the same save goes through.
    QCOMPARE(saveFileOutcome(noisyRows(100), path), QStringLiteral("true"));
}

void MountFaults::noRoomForTemporaryFile()
{
    // Inodes for the folder and one file only.
    const QString dir = makeFolder(QStringLiteral("inodes"), "size=64k,nr_inodes=2");
    const QString path = dir + QStringLiteral("/sitelist.dat");
    QCOMPARE(saveFileOutcome({ kRouter }, path), QStringLiteral("true"));
    const QByteArray old = readFile(path);
    // The third inode would be that of the temporary file. The reason is ENOSPC again, but it
    // strikes on creating and not on writing, hence the other text.
    QCOMPARE(saveFileOutcome({ { "other" } }, path), cannot("create", path, ENOSPC));
    QCOMPARE(readFile(path), old);
    QCOMPARE(entries(dir), QStringList { "sitelist.dat" });
}

void MountFaults::readOnly_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("mountFileOnly");

    QTest::newRow("read-only folder, file exists") << true << false;
    QTest::newRow("read-only folder, no file yet") << false << false;
    // Here a temporary file could be created next to the list. The save must still report the file
    // itself as not writable.
    QTest::newRow("read-only file in a writable folder") << true << true;
}

void MountFaults::readOnly()
{
    QFETCH(bool, fileExists);
    QFETCH(bool, mountFileOnly);

    const QString dir = makeFolder(QStringLiteral("readonly"));
    const QString path = dir + QStringLiteral("/sitelist.dat");
    if (fileExists)
        QCOMPARE(saveFileOutcome({ kRouter }, path), QStringLiteral("true"));
    // Without a file this is readFile's text for a missing one, so the comparison after the save
    // also proves that none appeared.
    const QByteArray old = readFile(path);
    // Comes after the first save, which needs the folder writable.
    mountReadOnly(mountFileOnly ? path : dir);

    QCOMPARE(saveFileOutcome({ { "other" } }, path), cannot("create", path, EROFS));
    QCOMPARE(readFile(path), old);
    QCOMPARE(entries(dir), fileExists ? QStringList { "sitelist.dat" } : QStringList());
    // Loading needs no write access, so the list must still come in from a read-only place.
    if (fileExists) {
        PlainRows list;
        QCOMPARE(loadFileOutcome(list, path), QStringLiteral("true"));
        QCOMPARE(rowsOf(list), Rows { kRouter });
    }
}

void MountFaults::windowWithFullDisk()
{
    const QString dir = makeFolder(QStringLiteral("windowfull"), "size=64k");
    ProgramFolder::initFrom(dir);
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    QCOMPARE(saveFileOutcome({ kRouter }, path), QStringLiteral("true"));
    const QByteArray old = readFile(path);

    TForm1 window;
    QCOMPARE(windowRows(window), Rows { kRouter });
    // Two texts of 120 noisy characters per site. Even compressed, 1500 of them need several times
    // the 64 KiB of the folder.
    for (const QStringList &texts : noisyRows(1500))
        window.sites()->addSite(texts.at(0), texts.at(1));
    window.show();
    window.close();
    // The stream's message first, as it always read, then which file and why.
    QCOMPARE(takeErrorBox(), writeFailed(path, ENOSPC));
    // A failed save stops the close, so the unsaved rows remain on screen and the user can try
    // again.
    QVERIFY(!window.isEnding());
    QVERIFY(window.isVisible());
    QCOMPARE(readFile(path), old);
    QCOMPARE(entries(dir), QStringList { "sitelist.dat" });
}

void MountFaults::windowWithReadOnlyFile()
{
    const QString dir = makeFolder(QStringLiteral("windowreadonly"));
    ProgramFolder::initFrom(dir);
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    QCOMPARE(saveFileOutcome({ kRouter }, path), QStringLiteral("true"));
    const QByteArray old = readFile(path);
    // Mounts the file alone. The folder stays writable, so the window can still write its settings
    // there.
    mountReadOnly(path);

    TForm1 window;
    QCOMPARE(windowRows(window), Rows { kRouter });
    window.sites()->addSite(QStringLiteral("New"), QStringLiteral("10.0.0.2"));
    window.show();
    window.close();
    // In the box the message ends with a period, which the text of the error itself does not have.
    QCOMPARE(takeErrorBox(), cannot("create", path, EROFS) + QLatin1Char('.'));
    QVERIFY(!window.isEnding());
    QCOMPARE(readFile(path), old);

    // Writable again: the user quits once more and the list is saved.
    cleanup();
    // QtTest calls cleanup once more after the test, so the mount already taken off must not be in
    // the list any longer.
    m_mounts.clear();
    window.close();
    // The same window, whose first close failed, can be closed normally once the cause is gone.
    QVERIFY(window.isEnding());
    // Router from the file and the site added while it was read-only.
    QCOMPARE(windowRows(window).size(), 2);
    PlainRows list;
    QCOMPARE(loadFileOutcome(list, path), QStringLiteral("true"));
    QCOMPARE(rowsOf(list), windowRows(window));
}

} // namespace

void TestListFile::faultsInMountNamespace()
{
    QTemporaryDir dir;
    // Private propagation keeps the mounts made by the child from appearing in the rest of the
    // system. They vanish with the namespace when its last process ends.
    QStringList arguments { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private") };
    const bool root = ::geteuid() == 0;
    // Without root, a user namespace where this user is root may still be allowed.
    if (!root)
        arguments = QStringList { QStringLiteral("--user"), QStringLiteral("--map-root-user") } + arguments;
    // The double dash ends the options of unshare; what follows is this same binary. The arguments
    // of the parent's run are not passed on, so the child runs all of MountFaults.
    arguments << QStringLiteral("--") << QCoreApplication::applicationFilePath();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes main choose MountFaults and tells it where to create its folders. The temporary folder
    // belongs to the parent, which removes it at the end.
    environment.insert(QLatin1String(kMountDirVariable), dir.path());
    // The child creates windows too and must not need a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    // One stream for both, so that a complaint from unshare is in output as well and can be shown
    // as the reason for a skip.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), arguments);
    QVERIFY2(child.waitForStarted(), "unshare is missing");
    // Up to four minutes, in milliseconds.
    QVERIFY(child.waitForFinished(240000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    // main prints this line before its first test. If it is missing, the namespace was not set up
    // and no fault test has run: that is a skip for an ordinary user, whom the system may forbid
    // it, and a failure for root.
    if (!output.contains(QLatin1String("mount namespace ready"))) {
        if (!root)
            QSKIP(qPrintable(QStringLiteral("no mount namespace without root: ") + output.trimmed()));
        QFAIL(qPrintable(output));
    }
    // Puts the child's test log into the parent's, so a failed fault test can be read there.
    qInfo().noquote() << output.trimmed();
    // A crash is told apart from failed tests; its exit code would mean nothing.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // qExec returns the number of failed tests, and the child's main passes it on as the exit
    // code.
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The tests close windows over and over. By default, closing the last one would ask the
    // application to quit in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!mountDir().isEmpty()) {
        std::printf("mount namespace ready\n");
        // Into a pipe, stdout is buffered. The flush gets the line out even if a test later ends
        // the process abruptly.
        std::fflush(stdout);
        MountFaults faults;
        return QTest::qExec(&faults, argc, argv);
    }
    TestListFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestListFile.moc"
