// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ListBodyReader.h"

#include "core/ListFileFormat.h"

#include <QIODevice>

#include <cstring>

using namespace ListFileFormat;

namespace {

/// The decompressor's output buffer. inflate copies the last 32 KiB of each call's output into its own window, so a
/// larger buffer saves a good part of a load's time (512 KiB: a few per cent over one call into a buffer of the
/// whole body), while each load pays for its fresh pages.
constexpr int kInflateBuffer = 8 * kChunk;

} // namespace

ListBodyReader::ListBodyReader(QIODevice *in, bool compressed)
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

ListBodyReader::~ListBodyReader()
{
    if (m_zStarted)
        inflateEnd(&m_z);
    giveBackReadAhead();
}

qint64 ListBodyReader::readUpTo(QIODevice *in, unsigned char *data, qint64 size)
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

const unsigned char *ListBodyReader::next(int size)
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

void ListBodyReader::checkEnd()
{
    if (!m_compressed || m_pos < m_end || m_streamEnded)
        return;
    if (m_pendingError)
        fail(m_pendingError);
    // One byte of room: the first byte of any further data stops here, while the end of the stream and its checksum
    // need none.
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

void ListBodyReader::close()
{
    if (!m_zStarted)
        return;
    m_zStarted = false;
    if (inflateEnd(&m_z) != Z_OK)
        fail(kZlibError);
}

bool ListBodyReader::readInput()
{
    const qint64 got = readUpTo(m_in, m_zIn.get(), kChunk);
    m_z.next_in = m_zIn.get();
    m_z.avail_in = uInt(got);
    return got > 0;
}

/// Inflates into the free end of the buffer. Returns true when bytes were added, false when the zlib stream ended.
/// Damage or a premature end of the input is reported only once the bytes inflated before it are used.
bool ListBodyReader::inflateMore()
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

void ListBodyReader::giveBackReadAhead()
{
    if (!m_compressed || m_z.avail_in == 0 || m_in->isSequential())
        return;
    m_in->seek(m_in->pos() - qint64(m_z.avail_in));
    m_z.avail_in = 0;
}
