#include "sitelist/TListViewExUnit.h"

#include "core/AppError.h"
#include "core/ListRows.h"
#include "core/Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>
#include <QStringList>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kHeaderSize = 5;
constexpr int kFieldSize = 256;
constexpr int kRecordSize = kFieldSize + 4;
constexpr int kMaxTextBytes = kFieldSize - 1;
/// The compressor's output and the decompressor's input travel in pieces of this size.
constexpr int kChunk = 65536;
/// The decompressor's output buffer. inflate copies the last 32 KiB of each call's output into its own window, so a
/// larger buffer saves a good part of a load's time.
constexpr int kInflateBuffer = 4 * kChunk;
constexpr int kLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

const char *const kWriteError = "Stream write error";
const char *const kReadError = "Stream read error";
const char *const kZlibError = "Error";

[[noreturn]] void fail(const char *text)
{
    throw AppError(QString::fromLatin1(text));
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString fullPath(const QString &fileName)
{
    return QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

AppError createError(const QString &fullName, int error)
{
    return AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(fullName, systemText(error)));
}

AppError openError(const QString &fullName, int error)
{
    return AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(fullName, systemText(error)));
}

qint32 getLe32(const unsigned char *p)
{
    return qint32(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
}

void putLe32(unsigned char *p, qint32 value)
{
    const auto v = quint32(value);
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
}

// ---- Texts ----

/// Writes the UTF-8 form of \a text to the start of a zeroed field: whole characters only, at most kMaxTextBytes
/// bytes, so at least one zero byte follows. A lone surrogate is written as U+FFFD.
void encodeText(const QString &text, unsigned char *field)
{
    const auto *s = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    int o = 0;
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1]))
            c = QChar::surrogateToUcs4(char16_t(c), s[++i]);
        else if (QChar::isSurrogate(c))
            c = 0xFFFD;
        if (c < 0x80) {
            if (o + 1 > kMaxTextBytes)
                break;
            field[o++] = uchar(c);
        } else if (c < 0x800) {
            if (o + 2 > kMaxTextBytes)
                break;
            field[o++] = uchar(0xC0 | c >> 6);
            field[o++] = uchar(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (o + 3 > kMaxTextBytes)
                break;
            field[o++] = uchar(0xE0 | c >> 12);
            field[o++] = uchar(0x80 | (c >> 6 & 0x3F));
            field[o++] = uchar(0x80 | (c & 0x3F));
        } else {
            if (o + 4 > kMaxTextBytes)
                break;
            field[o++] = uchar(0xF0 | c >> 18);
            field[o++] = uchar(0x80 | (c >> 12 & 0x3F));
            field[o++] = uchar(0x80 | (c >> 6 & 0x3F));
            field[o++] = uchar(0x80 | (c & 0x3F));
        }
    }
}

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

/// Decodes \a n bytes of strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into \a out, which
/// has room for \a n units. Returns the number of units, or -1 when the bytes are not valid UTF-8.
qsizetype decodeUtf8(const unsigned char *p, qsizetype n, char16_t *out)
{
    qsizetype i = 0;
    qsizetype o = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out[o++] = b;
            ++i;
            continue;
        }
        char32_t c;
        int length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
            if (b == 0xE0)
                low = 0xA0; // overlong
            else if (b == 0xED)
                high = 0x9F; // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
            if (b == 0xF0)
                low = 0x90; // overlong
            else if (b == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return -1;
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return -1;
        for (int k = 1; k < length; ++k) {
            if (!isContinuation(p[i + k]))
                return -1;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        i += length;
        if (c >= 0x10000) {
            out[o++] = QChar::highSurrogate(c);
            out[o++] = QChar::lowSurrogate(c);
        } else {
            out[o++] = char16_t(c);
        }
    }
    return o;
}

/// A text field by the reader's rule: the bytes before the first zero byte, all of them when there is none; UTF-8
/// when they are valid UTF-8, Windows-1252 otherwise.
QString decodeText(const unsigned char *field)
{
    // One pass, eight bytes at a time, finds the first zero byte and whether a byte above 0x7F comes before it:
    // most texts are plain ASCII, which Latin-1 widens the fastest.
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighBits = 0x8080808080808080ULL;
    qsizetype n = 0;
    bool ascii = true;
    for (; n + 8 <= kFieldSize; n += 8) {
        quint64 word;
        std::memcpy(&word, field + n, sizeof word);
        if (((word - kOnes) & ~word & kHighBits) != 0 || (word & kHighBits) != 0)
            break;
    }
    for (; n < kFieldSize && field[n] != 0; ++n)
        ascii = ascii && field[n] < 0x80;
    if (ascii)
        return QString::fromLatin1(reinterpret_cast<const char *>(field), n);
    QString text(n, Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(text.data());
    qsizetype units = decodeUtf8(field, n, out);
    if (units < 0) {
        for (qsizetype i = 0; i < n; ++i) {
            out[i] = fromWindows1252(field[i]);
        }
        units = n;
    }
    text.truncate(units);
    return text;
}

// ---- Streams ----

void writeAll(QIODevice *out, const unsigned char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = out->write(reinterpret_cast<const char *>(data), size);
        if (written <= 0)
            fail(kWriteError);
        data += written;
        size -= written;
    }
}

/// Reads up to \a size bytes; fewer only at the end of the stream.
qint64 readUpTo(QIODevice *in, unsigned char *data, qint64 size)
{
    qint64 total = 0;
    while (total < size) {
        const qint64 got = in->read(reinterpret_cast<char *>(data) + total, size - total);
        if (got < 0)
            fail(kReadError);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

/// The body on its way out: the records are gathered in a 64 KiB piece, which goes to the stream as it is (plain)
/// or through deflate, whose output is written each time its 64 KiB buffer is full.
class BodyWriter
{
public:
    BodyWriter(QIODevice *out, bool compress)
        : m_out(out)
        , m_compress(compress)
        , m_in(new unsigned char[kChunk])
    {
        if (!m_compress)
            return;
        m_zOut.reset(new unsigned char[kChunk]);
        std::memset(&m_z, 0, sizeof m_z);
        if (deflateInit2(&m_z, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
            fail(kZlibError);
        m_zStarted = true;
        m_z.next_out = m_zOut.get();
        m_z.avail_out = kChunk;
    }

    ~BodyWriter()
    {
        // Only reached with the stream still open when an error is on its way out; that error is the one reported.
        if (m_zStarted)
            deflateEnd(&m_z);
    }

    BodyWriter(const BodyWriter &) = delete;
    BodyWriter &operator=(const BodyWriter &) = delete;

    /// \a size zero bytes at the end of the body, for the caller to fill in before the next call.
    unsigned char *reserve(int size)
    {
        if (m_used + size > kChunk)
            drain(Z_NO_FLUSH);
        unsigned char *p = m_in.get() + m_used;
        std::memset(p, 0, size_t(size));
        m_used += size;
        return p;
    }

    /// Writes what is left; for a compressed body this is the end of the zlib stream (final block and Adler-32).
    void finish()
    {
        drain(Z_FINISH);
        if (!m_compress)
            return;
        writeAll(m_out, m_zOut.get(), kChunk - m_z.avail_out);
        m_zStarted = false;
        if (deflateEnd(&m_z) != Z_OK)
            fail(kZlibError);
    }

private:
    void drain(int flush)
    {
        if (!m_compress) {
            writeAll(m_out, m_in.get(), m_used);
            m_used = 0;
            return;
        }
        m_z.next_in = m_in.get();
        m_z.avail_in = uInt(m_used);
        for (;;) {
            if (m_z.avail_out == 0) {
                writeAll(m_out, m_zOut.get(), kChunk);
                m_z.next_out = m_zOut.get();
                m_z.avail_out = kChunk;
            }
            const int ret = deflate(&m_z, flush);
            // Without Z_FINISH, output that deflate still holds goes out with the next piece.
            if (flush == Z_FINISH ? ret == Z_STREAM_END : ret == Z_OK && m_z.avail_in == 0)
                break;
            if (ret != Z_OK)
                fail(kZlibError);
        }
        m_used = 0;
    }

    QIODevice *m_out;
    bool m_compress;
    std::unique_ptr<unsigned char[]> m_in;
    int m_used = 0;
    std::unique_ptr<unsigned char[]> m_zOut;
    z_stream m_z;
    bool m_zStarted = false;
};

/// The body on its way in. A plain body is read from the stream as asked; a compressed one is inflated into a
/// buffer from input read in pieces of up to 64 KiB. When it is let go, the stream's position is moved back
/// over input that was read ahead but not used.
class BodyReader
{
public:
    BodyReader(QIODevice *in, bool compressed)
        : m_in(in)
        , m_compressed(compressed)
        , m_buffer(new unsigned char[compressed ? kInflateBuffer : kRecordSize])
    {
        if (!m_compressed)
            return;
        m_zIn.reset(new unsigned char[kChunk]);
        std::memset(&m_z, 0, sizeof m_z);
        if (inflateInit2(&m_z, kWindowBits) != Z_OK)
            fail(kZlibError);
        m_zStarted = true;
    }

    ~BodyReader()
    {
        if (m_zStarted)
            inflateEnd(&m_z);
        giveBackReadAhead();
    }

    BodyReader(const BodyReader &) = delete;
    BodyReader &operator=(const BodyReader &) = delete;

    /// The next \a size bytes of the body (at most kRecordSize), valid until the next call; nullptr when the body
    /// ends before them.
    const unsigned char *next(int size)
    {
        if (!m_compressed)
            return readUpTo(m_in, m_buffer.get(), size) == size ? m_buffer.get() : nullptr;
        while (m_end - m_pos < size) {
            if (m_pos > 0) {
                std::memmove(m_buffer.get(), m_buffer.get() + m_pos, size_t(m_end - m_pos));
                m_end -= m_pos;
                m_pos = 0;
            }
            if (!inflateMore())
                return nullptr;
        }
        const unsigned char *p = m_buffer.get() + m_pos;
        m_pos += size;
        return p;
    }

    /// For a compressed body whose announced rows have all been read: when nothing more was stored in the zlib
    /// stream, its end and Adler-32 must follow. Data after the rows is left unread.
    void checkEnd()
    {
        if (!m_compressed || m_pos < m_end || m_streamEnded)
            return;
        if (m_pendingError)
            fail(m_pendingError);
        // One byte of room: the first byte of any further data stops here, while the end of the stream and its
        // checksum need none.
        unsigned char spare;
        for (;;) {
            if (m_z.avail_in == 0 && !readInput())
                fail(kReadError);
            m_z.next_out = &spare;
            m_z.avail_out = 1;
            const int ret = inflate(&m_z, Z_NO_FLUSH);
            if (ret == Z_STREAM_END || m_z.avail_out == 0)
                return;
            if (ret != Z_OK && !(ret == Z_BUF_ERROR && m_z.avail_in == 0))
                fail(kZlibError);
        }
    }

    /// Ends a load that went well; zlib's own end is checked here, not in the destructor.
    void close()
    {
        if (!m_zStarted)
            return;
        m_zStarted = false;
        if (inflateEnd(&m_z) != Z_OK)
            fail(kZlibError);
    }

private:
    bool readInput()
    {
        const qint64 got = readUpTo(m_in, m_zIn.get(), kChunk);
        m_z.next_in = m_zIn.get();
        m_z.avail_in = uInt(got);
        return got > 0;
    }

    /// Inflates into the free end of the buffer. Returns true when bytes were added, false when the zlib stream
    /// ended. Damage or a premature end of the input is reported only once the bytes inflated before it are used.
    bool inflateMore()
    {
        if (m_pendingError)
            fail(m_pendingError);
        if (m_streamEnded)
            return false;
        const uInt room = uInt(kInflateBuffer - m_end);
        m_z.next_out = m_buffer.get() + m_end;
        m_z.avail_out = room;
        while (m_z.avail_out == room) {
            if (m_z.avail_in == 0 && !readInput()) {
                m_pendingError = kReadError;
                break;
            }
            const int ret = inflate(&m_z, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                m_streamEnded = true;
                break;
            }
            if (ret == Z_OK || (ret == Z_BUF_ERROR && m_z.avail_in == 0))
                continue;
            // Z_DATA_ERROR (damage, a wrong checksum), Z_NEED_DICT, Z_MEM_ERROR, Z_STREAM_ERROR.
            m_pendingError = kZlibError;
            break;
        }
        const int added = int(room - m_z.avail_out);
        m_end += added;
        if (added > 0)
            return true;
        if (m_pendingError)
            fail(m_pendingError);
        return false;
    }

    void giveBackReadAhead()
    {
        if (!m_compressed || m_z.avail_in == 0 || m_in->isSequential())
            return;
        m_in->seek(m_in->pos() - qint64(m_z.avail_in));
        m_z.avail_in = 0;
    }

    QIODevice *m_in;
    bool m_compressed;
    std::unique_ptr<unsigned char[]> m_buffer;
    int m_pos = 0;
    int m_end = 0;
    std::unique_ptr<unsigned char[]> m_zIn;
    z_stream m_z;
    bool m_zStarted = false;
    bool m_streamEnded = false;
    const char *m_pendingError = nullptr;
};

// ---- Files ----

/// Closes a descriptor at the end of its scope unless it was closed already.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    /// Returns 0, or the errno of a failed close.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

QByteArray randomSuffix()
{
    return ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

/// The new file under a temporary name beside the one it will replace; removed again unless it was renamed.
class TemporaryFile
{
public:
    /// Creates the file; \a mode is its final mode, or -1 for a new file's usual mode.
    TemporaryFile(const QByteArray &target, const QString &fullName, int mode)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_name = target + randomSuffix();
            const int fd = ::open(
                m_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode < 0 ? 0666 : 0600);
            if (fd >= 0) {
                m_fd = std::make_unique<FileDescriptor>(fd);
                // The replaced file's mode, exactly, not as the umask would have it.
                if (mode >= 0)
                    ::fchmod(fd, mode_t(mode));
                return;
            }
            if (errno != EEXIST)
                break;
        }
        const int error = errno;
        m_name.clear();
        throw createError(fullName, error);
    }

    ~TemporaryFile()
    {
        m_fd.reset();
        if (!m_name.isEmpty())
            ::unlink(m_name.constData());
    }

    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return m_fd->get(); }
    /// Flushes the contents to the disk and closes the file.
    void sync()
    {
        if (::fsync(fd()) != 0 || m_fd->close() != 0)
            fail(kWriteError);
    }
    /// Moves the file to \a target. Throws the create error when that fails.
    void rename(const QByteArray &target, const QString &fullName)
    {
        if (::rename(m_name.constData(), target.constData()) != 0)
            throw createError(fullName, errno);
        m_name.clear();
    }

private:
    QByteArray m_name;
    std::unique_ptr<FileDescriptor> m_fd;
};

/// Gives the file \a target a second name, its kept copy, replacing an older copy. A hard link made under a
/// temporary name and renamed into place keeps the list file where it is throughout; on a file system without hard
/// links the file itself is renamed.
void keepCopy(const QByteArray &target)
{
    const QString copyFullName = ListFile::keptCopyName(QDir::toNativeSeparators(QFile::decodeName(target)));
    const QByteArray copy = target + ".bad";
    const QByteArray link = copy + randomSuffix();
    if (::link(target.constData(), link.constData()) == 0) {
        if (::rename(link.constData(), copy.constData()) != 0) {
            const int error = errno;
            ::unlink(link.constData());
            throw createError(copyFullName, error);
        }
        return;
    }
    if (errno == ENOENT)
        return;
    if (::rename(target.constData(), copy.constData()) != 0 && errno != ENOENT)
        throw createError(copyFullName, errno);
}

bool saveFile(ListRows *listView, const QString &fileName, bool compress, bool keepOld)
{
    if (!listView)
        return false;
    const QString fullName = fullPath(fileName);
    // A symbolic link stays: the file it points to is the one replaced.
    QString targetName = QFileInfo(fullName).absoluteFilePath();
    const QFileInfo info(targetName);
    if (info.isSymLink() && info.exists())
        targetName = info.canonicalFilePath();
    const QByteArray target = QFile::encodeName(targetName);

    int mode = -1;
    struct stat old;
    if (::stat(target.constData(), &old) == 0) {
        // The rename below would replace a file that cannot be written (its mode, a read-only mount, a folder)
        // without a word, so the file is asked first. Opening it for writing without truncating changes nothing.
        const int probe = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0)
            throw createError(fullName, errno);
        ::close(probe);
        mode = int(old.st_mode & 07777);
    }

    TemporaryFile temp(target, fullName, mode);
    {
        QFile file;
        if (!file.open(temp.fd(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            fail(kWriteError);
        SaveListViewToStream(listView, &file, compress);
        file.close();
    }
    temp.sync();
    if (keepOld && mode >= 0)
        keepCopy(target);
    temp.rename(target, fullName);

    // The rename itself reaches the disk with the folder; a failure here loses nothing that was there before.
    const int dir = ::open(
        QFile::encodeName(QFileInfo(targetName).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace

bool SaveListViewToStream(ListRows *ListView, QIODevice *Stream, bool Compress)
{
    if (!ListView || !Stream)
        return false;
    const int count = ListView->count();
    unsigned char header[kHeaderSize] = {};
    header[0] = Compress ? 1 : 0;
    putLe32(header + 1, count);
    writeAll(Stream, header, kHeaderSize);

    BodyWriter body(Stream, Compress);
    for (int row = 0; row < count; ++row) {
        const int subItems = ListView->subItemCount(row);
        unsigned char *record = body.reserve(kRecordSize);
        encodeText(ListView->caption(row), record);
        putLe32(record + kFieldSize, subItems);
        for (int index = 0; index < subItems; ++index)
            encodeText(ListView->subItem(row, index), body.reserve(kFieldSize));
    }
    body.finish();
    return true;
}

bool LoadListViewFromStream(ListRows *ListView, QIODevice *Stream)
{
    if (!ListView || !Stream)
        return false;
    ListView->deleteAll();
    if (Stream->pos() + kHeaderSize > Stream->size())
        return false;
    unsigned char header[kHeaderSize];
    if (readUpTo(Stream, header, kHeaderSize) != kHeaderSize)
        fail(kReadError);
    const bool compressed = header[0] != 0;
    const qint32 count = getLe32(header + 1);
    if (count <= 0)
        return true;

    BodyReader body(Stream, compressed);
    // Each row is gathered whole before it is appended, so a failure never leaves half a row in the list. Nothing
    // is sized from a count in the file: memory grows only with the data that really arrives.
    QString caption;
    QStringList subItems;
    int texts = 0;
    auto countText = [&texts](int rows) {
        if (texts == ListFile::kMaxTexts)
            throw AppError(QStringLiteral("The list file holds more than %1 texts: the first %2 rows were loaded, the "
                                          "rest were not loaded")
                               .arg(ListFile::kMaxTexts)
                               .arg(rows));
        ++texts;
    };
    for (qint32 row = 0; row < count; ++row) {
        if (row == ListFile::kMaxRows)
            throw AppError(
                QStringLiteral("The list file announces %1 rows: the first %2 were loaded, the rest were not loaded")
                    .arg(count)
                    .arg(ListFile::kMaxRows));
        countText(row);
        const unsigned char *record = body.next(kRecordSize);
        if (!record)
            fail(kReadError);
        caption = decodeText(record);
        const qint32 subItemCount = getLe32(record + kFieldSize);
        subItems.clear();
        for (qint32 index = 0; index < subItemCount; ++index) {
            countText(row);
            const unsigned char *field = body.next(kFieldSize);
            if (!field)
                fail(kReadError);
            subItems.append(decodeText(field));
        }
        ListView->appendRow(caption, std::move(subItems));
    }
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
    if (!QFileInfo::exists(FileName))
        return false;
    const QString fullName = fullPath(FileName);
    FileDescriptor fd(::open(QFile::encodeName(fullName).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        throw openError(fullName, errno);
    struct stat status;
    if (::fstat(fd.get(), &status) != 0)
        throw openError(fullName, errno);
    if (S_ISDIR(status.st_mode))
        throw openError(fullName, EISDIR);
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(fullName, file.errorString()));
    return LoadListViewFromStream(ListView, &file);
}

QString ListFile::keptCopyName(const QString &fileName)
{
    return fileName + QStringLiteral(".bad");
}

QString ListFile::keptCopyNotice(const QString &fileName)
{
    return QStringLiteral("The file will be kept as \"%1\" when the list is next saved.")
        .arg(keptCopyName(fullPath(fileName)));
}

bool ListFile::saveKeepingOld(ListRows *listView, const QString &fileName, bool compress)
{
    return saveFile(listView, fileName, compress, true);
}
