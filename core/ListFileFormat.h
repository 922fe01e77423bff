// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AppError.h"

#include <QString>

/// The list file's fixed layout: a 5-byte header (Compressed: one byte; ItemCount: signed 32-bit little-endian at
/// offset 1), then the body, one zlib stream (level 9, 32 KiB window, memory level 8) when Compressed is not 0, the
/// plain records otherwise. Each row is a 260-byte record (a 256-byte caption field, then a signed 32-bit
/// little-endian SubItemCount) followed by one 256-byte field per sub-item.
namespace ListFileFormat {

constexpr int kHeaderSize = 5;
constexpr int kFieldSize = 256;
constexpr int kRecordSize = kFieldSize + 4;
/// The most bytes of a text a field keeps: at least one zero byte follows them.
constexpr int kMaxTextBytes = kFieldSize - 1;
/// The compressor's output and the decompressor's input travel in pieces of this size.
constexpr int kChunk = 65536;
constexpr int kLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

inline const char *const kWriteError = "Stream write error";
inline const char *const kReadError = "Stream read error";
inline const char *const kZlibError = "Error";

[[noreturn]] inline void fail(const char *text)
{
    throw AppError(QString::fromLatin1(text));
}

inline qint32 getLe32(const unsigned char *p)
{
    return qint32(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
}

inline void putLe32(unsigned char *p, qint32 value)
{
    const auto v = quint32(value);
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
}

} // namespace ListFileFormat
