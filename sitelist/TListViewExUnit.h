// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class ListRows;
class QIODevice;

/// The list file: a 5-byte header (Compressed: one byte, 1 or 0; ItemCount: signed 32-bit little-endian at offset
/// 1), then the body, one zlib stream when Compressed is not 0 or the plain records otherwise. Each row is a
/// 260-byte record (256-byte caption field, signed 32-bit little-endian SubItemCount) followed by one 256-byte field
/// per sub-item. A field holds the text's UTF-8 bytes (at most 255, never a cut character) and zero bytes up to its
/// end; a reader takes the bytes before the first zero (all 256 when there is none), and decodes a field that is not
/// valid UTF-8 as Windows-1252.
///
/// Failures throw AppError with the text the user sees:
/// - "Stream write error": the output took fewer bytes than it was given; a save to a file adds a second line with
///   the file's full path and the system's reason ("Stream write error.\nCould not write "<full path>": <system
///   text>.");
/// - "Stream read error": the body ends before the rows it announces (or before the end of its zlib stream);
/// - "Error": zlib refused to start or reported damaged data;
/// - "Cannot create file "<full path>". <system text>", "Cannot open file "<full path>". <system text>";
/// - a load that reaches kMaxRows rows or kMaxTexts texts stops there and says that the rest were not loaded.
/// A load that throws keeps the rows read whole before the failure; the row being read is dropped.

/// Writes the rows of \a ListView to \a Stream, its body compressed when \a Compress is set. Returns false, writing
/// nothing, when no stream or no rows object is given.
bool SaveListViewToStream(ListRows *ListView, QIODevice *Stream, bool Compress);

/// Replaces the rows of \a ListView with those read from \a Stream, from its current position. Returns false when
/// no stream or no rows object is given (the rows are not touched) or when fewer than 5 bytes are left (the rows
/// are left empty); true once the header and the rows it announces were read.
bool LoadListViewFromStream(ListRows *ListView, QIODevice *Stream);

/// Saves through a temporary file beside \a FileName that replaces it only once everything was written and flushed:
/// on any failure the old file is left as it was and no temporary file remains. An existing file that cannot be
/// written fails with the create error, as does a folder where no file can be made.
bool SaveListViewToFile(ListRows *ListView, const QString &FileName, bool Compress);

/// Returns false when no file \a FileName exists (the rows are not touched), otherwise the result of
/// LoadListViewFromStream() on it.
bool LoadListViewFromFile(ListRows *ListView, const QString &FileName);

namespace ListFile {

/// The most rows a load appends.
constexpr int kMaxRows = 100000;
/// The most texts (captions and sub-items together) a load keeps; with kMaxRows this bounds a load's memory.
constexpr int kMaxTexts = 500000;

/// Where a list file that failed to load is kept: \a fileName + ".bad".
QString keptCopyName(const QString &fileName);

/// The line added to a failed load's message: the file will be kept under keptCopyName() at the next save.
QString keptCopyNotice(const QString &fileName);

/// SaveListViewToFile() for a file whose last load failed: the file being replaced is first kept as
/// keptCopyName(\a fileName), replacing an older copy, so the next save cannot lose the rows that were not loaded.
bool saveKeepingOld(ListRows *listView, const QString &fileName, bool compress);

/// What a load saw beyond its result.
struct LoadReport
{
    /// The file holds at least one whole record after the rows its header announces (also when it announces none,
    /// ItemCount 0 or negative): rows that were not loaded, which the next save would lose.
    bool unloadedRows = false;
    /// The header's ItemCount, once the header was read.
    qint32 announcedRows = 0;
};

/// LoadListViewFromStream(), reporting to \a report.
bool loadFromStream(ListRows *listView, QIODevice *stream, LoadReport *report);

/// LoadListViewFromFile(), reporting to \a report.
bool loadFromFile(ListRows *listView, const QString &fileName, LoadReport *report);

} // namespace ListFile
