// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the list file loader. Whatever it loads, even from a load that failed, must save and load
// back whole: the file saved from those rows, loaded and saved again, is the same file byte for byte, and its plain
// form loads to the same rows. The compact store the main window uses loads the same rows and saves the same file.
#include "core/AppError.h"
#include "core/CompactRows.h"
#include "core/PlainRows.h"
#include "sitelist/TListViewExUnit.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray save(PlainRows &rows, bool compress)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    if (!SaveListViewToStream(&rows, &out, compress))
        std::abort();
    return bytes;
}

PlainRows loadWhole(QByteArray bytes)
{
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    PlainRows rows;
    try {
        if (!LoadListViewFromStream(&rows, &in))
            std::abort();
    } catch (const AppError &) {
        std::abort();
    }
    if (rows.count() > 0 && in.pos() != bytes.size())
        std::abort();
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    PlainRows rows;
    try {
        LoadListViewFromStream(&rows, &buffer);
    } catch (const AppError &) { }
    if (rows.count() > ListFile::kMaxRows || buffer.pos() > qint64(size))
        std::abort();

    const QByteArray first = save(rows, true);
    PlainRows again = loadWhole(first);
    if (save(again, true) != first)
        std::abort();
    if (loadWhole(save(again, false)).rows() != again.rows())
        std::abort();

    QBuffer compactBuffer(&input);
    compactBuffer.open(QIODevice::ReadOnly);
    CompactRows compact;
    try {
        LoadListViewFromStream(&compact, &compactBuffer);
    } catch (const AppError &) { }
    if (compact.count() != rows.count() || compactBuffer.pos() != buffer.pos())
        std::abort();
    for (int row = 0; row < rows.count(); ++row) {
        if (compact.caption(row) != rows.caption(row) || compact.subItemCount(row) != rows.subItemCount(row))
            std::abort();
        for (int index = 0; index < rows.subItemCount(row); ++index)
            if (compact.subItem(row, index) != rows.subItem(row, index))
                std::abort();
    }
    QByteArray fromCompact;
    QBuffer out(&fromCompact);
    out.open(QIODevice::WriteOnly);
    if (!SaveListViewToStream(&compact, &out, true) || fromCompact != first)
        std::abort();
    return 0;
}
