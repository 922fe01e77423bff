// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelist/TListViewExUnit.h"

#include "core/AppError.h"
#include "core/AtomicFile.h"
#include "core/ListBodyReader.h"
#include "core/ListBodyWriter.h"
#include "core/ListFileFormat.h"
#include "core/ListRows.h"
#include "core/ListTextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ListFileFormat;

namespace {

// Saves and loads a list as a short header followed by rows of fixed-size fields. Both file saves
// go through saveFile(), which lets SaveListViewToStream() write into an AtomicFile and then
// commits it. The loads all end in ListFile::loadFromStream(), which appends one whole row at a
// time between beginLoad() and endLoad(). A result of false means there was nothing to work on;
// failures on the way are thrown as AppError.
QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

AppError createError(const QString &fullName, int error)
{
    return AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(fullName, systemText(error)));
}

// Takes finished text rather than an errno value, because the reason can also come from
// QFile::errorString().
AppError openError(const QString &fullName, const QString &reason)
{
    return AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(fullName, reason));
}

AppError writeError(const QString &fullName, const QString &reason)
{
    return AppError(
        QStringLiteral("%1.\nCould not write \"%2\": %3.").arg(QLatin1String(kWriteError), fullName, reason));
}

/// Ends a load on every path, so that a store that holds back its rows during a load shows those read so far.
class LoadScope
{
public:
    explicit LoadScope(ListRows *rows)
        : m_rows(rows)
    {
        m_rows->beginLoad();
    }
    ~LoadScope() { m_rows->endLoad(); }
    // A copy would call endLoad() a second time for a single beginLoad().
    LoadScope(const LoadScope &) = delete;
    LoadScope &operator=(const LoadScope &) = delete;

private:
    ListRows *m_rows;
};

/// Whether the body after a header that announced no rows still holds a whole record.
bool holdsARecord(QIODevice *stream, bool compressed)
{
    // Needs a reader of its own, as the load makes none when no rows are announced. Damage counts
    // as "no record", so a header announcing 0 rows with junk behind it still loads as an empty
    // list.
    try {
        ListBodyReader body(stream, compressed);
        return body.next(kRecordSize) != nullptr;
    } catch (const AppError &) {
        return false;
    }
}

/// Whether a whole record follows the announced rows in \a body. Damage there is left to checkEnd(), as before.
bool holdsAnotherRecord(ListBodyReader &body)
{
    // A record found here is consumed from the reader, so the caller runs checkEnd() only when the
    // answer is false.
    try {
        return body.next(kRecordSize) != nullptr;
    } catch (const AppError &) {
        return false;
    }
}

bool saveFile(ListRows *listView, const QString &fileName, bool compress, bool keepOld)
{
    if (!listView)
        return false;
    AtomicFile file(fileName);
    const QString fullName = AtomicFile::fullPath(fileName);
    if (!file.open()) {
        if (file.failedStep() == AtomicFile::Step::Write)
            throw writeError(fullName, file.errorString());
        throw createError(fullName, file.error());
    }
    try {
        SaveListViewToStream(listView, file.device(), compress);
    } catch (const AppError &) {
        // A refused write says why; zlib's own failures keep their text.
        if (file.device()->error() != QFileDevice::NoError)
            throw writeError(fullName, file.device()->errorString());
        throw;
    }
    // Must come before commit(), which is the step that replaces the old file.
    if (keepOld)
        file.keepOldAs(ListFile::keptCopyName(fileName));
    if (!file.commit()) {
        if (file.failedStep() == AtomicFile::Step::Write)
            throw writeError(fullName, file.errorString());
        throw createError(file.failedPath(), file.error());
    }
    return true;
}

} // namespace

bool SaveListViewToStream(ListRows *ListView, QIODevice *Stream, bool Compress)
{
    if (!ListView || !Stream)
        return false;
    // The count is taken once, so the number in the header and the number of records written
    // agree.
    const int count = ListView->count();
    unsigned char header[kHeaderSize] = {};
    header[0] = Compress ? 1 : 0;
    // The header goes straight to the stream, outside the compressed body, since a reader needs
    // the flag before it can unpack anything. Three rows with compression give the bytes 01 03 00
    // 00 00.
    putLe32(header + 1, count);
    ListBodyWriter::writeAll(Stream, header, kHeaderSize);

    ListBodyWriter body(Stream, Compress);
    for (int row = 0; row < count; ++row) {
        // Read once per row for the same reason: one field too many or too few would shift every
        // row after it. A row with two sub-items takes 260 + 2 * 256 = 772 bytes before
        // compression.
        const int subItems = ListView->subItemCount(row);
        unsigned char *record = body.reserve(kRecordSize);
        ListView->encodeField(row, 0, record);
        putLe32(record + kFieldSize, subItems);
        // Field 0 is the caption, so sub-item 0 is field 1.
        for (int index = 0; index < subItems; ++index)
            ListView->encodeField(row, index + 1, body.reserve(kFieldSize));
    }
    body.finish();
    return true;
}

bool LoadListViewFromStream(ListRows *ListView, QIODevice *Stream)
{
    // Without a report the search for an extra record is skipped, and the end of the body always
    // goes to checkEnd().
    return ListFile::loadFromStream(ListView, Stream, nullptr);
}

bool ListFile::loadFromStream(ListRows *listView, QIODevice *stream, LoadReport *report)
{
    if (!listView || !stream)
        return false;
    // Opened before the size check, so a stream that is too short still passes through beginLoad()
    // and endLoad().
    const LoadScope scope(listView);
    if (stream->pos() + kHeaderSize > stream->size())
        return false;
    unsigned char header[kHeaderSize];
    // The size check has already found five bytes, so a short read here is a real failure and not
    // a missing list.
    if (ListBodyReader::readUpTo(stream, header, kHeaderSize) != kHeaderSize)
        fail(kReadError);
    const bool compressed = header[0] != 0;
    const qint32 count = getLe32(header + 1);
    // Filled in before the body is read, so a caller that catches a later failure still has the
    // count.
    if (report)
        report->announcedRows = count;
    // The count is signed: the bytes FF FF FF FF read as -1 and mean no rows, not four billion.
    if (count <= 0) {
        if (report)
            report->unloadedRows = holdsARecord(stream, compressed);
        return true;
    }

    ListBodyReader body(stream, compressed);
    // Each row is gathered whole before it is appended, so a failure never leaves half a row in the list. Nothing
    // is sized from a count in the file: memory grows only with the data that really arrives.
    QByteArray packed;
    int texts = 0;
    // Runs before each text is read. The row being read is not appended yet, so its index equals
    // the number of rows loaded: stopping in row 7 reports "the first 7 rows".
    auto countText = [&texts](int rows) {
        if (texts == ListFile::kMaxTexts)
            throw AppError(QStringLiteral("The list file holds more than %1 texts: the first %2 rows were loaded, the "
                                          "rest were not loaded")
                               .arg(ListFile::kMaxTexts)
                               .arg(rows));
        ++texts;
    };
    for (qint32 row = 0; row < count; ++row) {
        // A file of exactly kMaxRows rows leaves the loop normally; with 100001 announced, the
        // check stops at index 100000, after 100000 appends.
        if (row == ListFile::kMaxRows)
            throw AppError(
                QStringLiteral("The list file announces %1 rows: the first %2 were loaded, the rest were not loaded")
                    .arg(count)
                    .arg(ListFile::kMaxRows));
        countText(row);
        const unsigned char *record = body.next(kRecordSize);
        if (!record)
            fail(kReadError);
        // The row's packed texts are written in place; the buffer grows only when a row needs more room.
        qsizetype used = 0;
        // Makes room for the largest packed field before writing, and asks for packed.data() each
        // time because resize() may move the buffer. The first call grows it from 0 to four
        // largest fields; once those are full, it doubles to eight.
        auto pack = [&packed, &used](const unsigned char *field) {
            if (packed.size() - used < ListTextCodec::kMaxPackedField)
                packed.resize(std::max<qsizetype>(2 * packed.size(), used + 4 * ListTextCodec::kMaxPackedField));
            used += ListTextCodec::packField(field, packed.data() + used);
        };
        pack(record);
        // A negative count runs the loop zero times and gives a row with only its caption. A huge
        // one costs nothing by itself, as each field must arrive first.
        const qint32 subItemCount = getLe32(record + kFieldSize);
        int subItems = 0;
        for (qint32 index = 0; index < subItemCount; ++index) {
            countText(row);
            const unsigned char *field = body.next(kFieldSize);
            if (!field)
                fail(kReadError);
            pack(field);
            ++subItems;
        }
        // The view points into the buffer that the next row overwrites.
        listView->appendPackedRow(QByteArrayView(packed.constData(), used), subItems);
    }
    // Data after the announced rows is not loaded, but a whole record there is a row that the next save would lose.
    if (report && holdsAnotherRecord(body))
        report->unloadedRows = true;
    else
        body.checkEnd();
    body.close();
    return true;
}

bool SaveListViewToFile(ListRows *ListView, const QString &FileName, bool Compress)
{
    return saveFile(ListView, FileName, Compress, false);
}

bool LoadListViewFromFile(ListRows *ListView, const QString &FileName)
{
    return ListFile::loadFromFile(ListView, FileName, nullptr);
}

bool ListFile::loadFromFile(ListRows *listView, const QString &fileName, LoadReport *report)
{
    // A file that exists but cannot be opened throws below instead of returning false, and so does
    // one removed between this check and open().
    if (!QFileInfo::exists(fileName))
        return false;
    const QString fullName = AtomicFile::fullPath(fileName);
    // O_NONBLOCK keeps the open from waiting on a named pipe without a writer, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = ::open(QFile::encodeName(fullName).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw openError(fullName, systemText(errno));
    // Declared before the QFile, so it is destroyed after it; with DontCloseHandle the descriptor
    // is closed exactly once on every path.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throw openError(fullName, systemText(errno));
    // Opening a folder read-only succeeds, so it has to be refused here.
    if (S_ISDIR(status.st_mode))
        throw openError(fullName, systemText(EISDIR));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw openError(fullName, file.errorString());
    return loadFromStream(listView, &file, report);
}

QString ListFile::keptCopyName(const QString &fileName)
{
    return fileName + QStringLiteral(".bad");
}

// Builds the name with keptCopyName(), as saveFile() does, so the notice and the copy agree on the
// suffix.
QString ListFile::keptCopyNotice(const QString &fileName)
{
    return QStringLiteral("The file will be kept as \"%1\" when the list is next saved.")
        .arg(keptCopyName(AtomicFile::fullPath(fileName)));
}

bool ListFile::saveKeepingOld(ListRows *listView, const QString &fileName, bool compress)
{
    return saveFile(listView, fileName, compress, true);
}
