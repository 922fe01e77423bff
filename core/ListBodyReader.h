// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <zlib.h>

#include <memory>

class QIODevice;

/// The list file's body on its way in. A plain body is read from the stream as asked; a compressed one is inflated
/// into a buffer from input read in pieces of up to 64 KiB. When it is let go, the stream's position is moved back
/// over input that was read ahead but not used.
///
/// Throws AppError "Stream read error" when the stream fails or the zlib stream ends early, "Error" when zlib
/// refuses to start or reports damaged data.
class ListBodyReader
{
public:
    ListBodyReader(QIODevice *in, bool compressed);
    ~ListBodyReader();

    ListBodyReader(const ListBodyReader &) = delete;
    ListBodyReader &operator=(const ListBodyReader &) = delete;

    /// The next \a size bytes of the body (at most one record), valid until the next call; nullptr when the body
    /// ends before them.
    const unsigned char *next(int size);

    /// For a compressed body whose announced rows have all been read: when nothing more was stored in the zlib
    /// stream, its end and Adler-32 must follow. Data after the rows is left unread.
    void checkEnd();

    /// Ends a load that went well; zlib's own end is checked here, not in the destructor.
    void close();

    /// Reads up to \a size bytes; fewer only at the end of the stream. Throws "Stream read error" when it fails.
    static qint64 readUpTo(QIODevice *in, unsigned char *data, qint64 size);

private:
    bool readInput();
    bool inflateMore();
    void giveBackReadAhead();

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
