// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ListBodyWriter.h"

#include "core/ListFileFormat.h"

#include <QIODevice>

#include <cstring>

using namespace ListFileFormat;

// Gathers the body's records in one piece and hands it to the device, either as it is or through
// deflate and a second buffer. Callers take space with reserve() and end with one finish(); both
// empty the piece through drain(), and all output goes through writeAll(). The m_zStarted flag
// tells whether a zlib stream still has to be ended.
ListBodyWriter::ListBodyWriter(QIODevice *out, bool compress)
    : m_out(out)
    , m_compress(compress)
    , m_in(new unsigned char[kChunk])
{
    if (!m_compress)
        return;
    m_zOut.reset(new unsigned char[kChunk]);
    // Zeroed zalloc, zfree and opaque make zlib use its own allocator.
    std::memset(&m_z, 0, sizeof m_z);
    if (deflateInit2(&m_z, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        fail(kZlibError);
    m_zStarted = true;
    m_z.next_out = m_zOut.get();
    m_z.avail_out = kChunk;
}

ListBodyWriter::~ListBodyWriter()
{
    // Only reached with the stream still open when an error is on its way out; that error is the one reported.
    if (m_zStarted)
        deflateEnd(&m_z);
}

void ListBodyWriter::writeAll(QIODevice *out, const unsigned char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = out->write(reinterpret_cast<const char *>(data), size);
        // Zero counts as a failure too, or the loop would never end.
        if (written <= 0)
            fail(kWriteError);
        data += written;
        size -= written;
    }
}

unsigned char *ListBodyWriter::reserve(int size)
{
    // A reservation is not split between pieces: 252 records of 260 bytes take 65520, one more
    // would need 65780 of 65536, so the piece is drained first.
    if (m_used + size > kChunk)
        drain(Z_NO_FLUSH);
    unsigned char *p = m_in.get() + m_used;
    std::memset(p, 0, size_t(size));
    m_used += size;
    return p;
}

void ListBodyWriter::finish()
{
    drain(Z_FINISH);
    if (!m_compress)
        return;
    writeAll(m_out, m_zOut.get(), kChunk - m_z.avail_out);
    // Cleared before deflateEnd(), so that the destructor does not end the stream again when
    // fail() throws.
    m_zStarted = false;
    if (deflateEnd(&m_z) != Z_OK)
        fail(kZlibError);
}

void ListBodyWriter::drain(int flush)
{
    if (!m_compress) {
        writeAll(m_out, m_in.get(), m_used);
        m_used = 0;
        return;
    }
    m_z.next_in = m_in.get();
    m_z.avail_in = uInt(m_used);
    for (;;) {
        // A partly filled output buffer is kept from call to call; finish() writes the last one.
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
