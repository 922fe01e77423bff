// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <zlib.h>

#include <memory>

class QIODevice;

/// The list file's body on its way out: the records are gathered in a 64 KiB piece, which goes to the stream as it
/// is (plain) or through deflate at the file's settings, whose output is written each time its 64 KiB buffer is full.
/// Nothing reaches the stream before the first piece is full or finish() runs.
///
/// Throws AppError "Stream write error" when the stream takes fewer bytes than it was given, "Error" when zlib
/// refuses to start or fails.
class ListBodyWriter
{
public:
    ListBodyWriter(QIODevice *out, bool compress);
    ~ListBodyWriter();

    ListBodyWriter(const ListBodyWriter &) = delete;
    ListBodyWriter &operator=(const ListBodyWriter &) = delete;

    /// \a size zero bytes (at most 64 KiB) at the end of the body, for the caller to fill in before the next call.
    unsigned char *reserve(int size);

    /// Writes what is left; for a compressed body this is the end of the zlib stream (final block and Adler-32).
    void finish();

    /// Writes all \a size bytes to \a out, or throws "Stream write error".
    static void writeAll(QIODevice *out, const unsigned char *data, qint64 size);

private:
    void drain(int flush);

    QIODevice *m_out;
    bool m_compress;
    std::unique_ptr<unsigned char[]> m_in;
    int m_used = 0;
    std::unique_ptr<unsigned char[]> m_zOut;
    z_stream m_z;
    bool m_zStarted = false;
};
