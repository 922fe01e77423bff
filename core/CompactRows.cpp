// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CompactRows.h"

#include "core/ListFileFormat.h"
#include "core/ListTextCodec.h"

#include <algorithm>
#include <cstring>

namespace {

/// Below this many bytes of texts no row uses, the block is not rewritten.
constexpr qsizetype kTidyFloor = 64 * 1024;

} // namespace

// Stores rows as packed UTF-8 texts in one shared block, with a small Row holding id, offset and
// subitem count. New and edited texts go to the block's end; the bytes an edit or removal leaves
// behind are counted in m_unused until tidyUp() closes the gaps. Ids grow along the list, so
// lookups bisect and restoreRow() finds a removed row's old place; deleteAll() therefore leaves
// m_nextId running. Site settings sit in a hash by id, which row moves do not touch.
void CompactRows::deleteAll()
{
    m_rows = QList<Row>();
    m_settings = QHash<RowId, SiteSettings>();
    m_text = QByteArray();
    m_unused = 0;
}

int CompactRows::appendRow()
{
    appendPacked(QByteArrayView("\0", 1), 0);
    return count() - 1;
}

void CompactRows::appendRow(const QString &caption, QStringList &&subItems)
{
    // The caption is text 0 and subitem n is text n + 1; the whole class counts texts this way.
    QByteArray packed;
    ListTextCodec::appendPacked(QByteArrayView(caption.toUtf8()), packed);
    for (const QString &text : std::as_const(subItems))
        ListTextCodec::appendPacked(QByteArrayView(text.toUtf8()), packed);
    appendPacked(packed, int(subItems.size()));
}

void CompactRows::appendPackedRow(QByteArrayView packed, int subItemCount)
{
    appendPacked(packed, subItemCount);
}

void CompactRows::appendPacked(QByteArrayView packed, int subItemCount)
{
    // Grown by doubling and copied in place: a load appends one row at a time, and QByteArray::append's general
    // path costs a good part of a load.
    const qsizetype at = m_text.size();
    if (m_text.capacity() < at + packed.size())
        m_text.reserve(std::max<qsizetype>(2 * m_text.capacity(), at + packed.size()));
    m_text.resize(at + packed.size());
    // The packed bytes must not lie in m_text itself, since the reserve() above may have moved
    // that block.
    std::memcpy(m_text.data() + at, packed.data(), size_t(packed.size()));
    m_rows.append({ m_nextId++, quint32(at), quint32(subItemCount), 0 });
}

CompactRows::Row *CompactRows::appendBlock(QByteArray &&packed, int rows, qsizetype *base)
{
    *base = m_text.size();
    // An empty block takes over the caller's buffer without copying.
    if (*base == 0)
        m_text = std::move(packed);
    else
        m_text.append(packed);
    // Grown once and written in place: an append a row costs more than the row.
    const qsizetype first = m_rows.size();
    m_rows.resize(first + rows);
    return m_rows.data() + first;
}

void CompactRows::appendPackedRows(QByteArray &&packed, const quint32 *offsets, int rows, int subItemCount)
{
    qsizetype base = 0;
    Row *const out = appendBlock(std::move(packed), rows, &base);
    // The caller's offsets count from the start of its own buffer: with 500 bytes already stored,
    // offsets 0 and 12 become 500 and 512.
    for (int i = 0; i < rows; ++i)
        out[i] = { m_nextId++, quint32(base + offsets[i]), quint32(subItemCount), 0 };
}

void CompactRows::appendUncheckedRows(QByteArray &&packed, int rows, int subItemCount)
{
    Q_ASSERT(subItemCount >= 1);
    qsizetype base = 0;
    Row *const out = appendBlock(std::move(packed), rows, &base);
    // Each row's place found by stepping over the texts before it: cheaper than a table of them made by the caller.
    const QByteArrayView block(m_text);
    qsizetype pos = base;
    for (int i = 0; i < rows; ++i) {
        // An unchecked row does not store its first subitem. With a subItemCount of 4 the block
        // holds the caption and three subitems, so the loop below steps over 4 texts, not 5.
        out[i] = { m_nextId++, quint32(pos), quint32(subItemCount), 1 };
        for (int t = 0; t < subItemCount; ++t)
            ListTextCodec::nextPacked(block, pos);
    }
}

QString CompactRows::subItem(int row, int index) const
{
    return index >= 0 && index < subItemCount(row) ? QString::fromUtf8(text(row, index + 1)) : QString();
}

void CompactRows::appendSubItem(int row, const QString &text)
{
    setText(row, subItemCount(row) + 1, text.toUtf8());
}

QByteArrayView CompactRows::text(int row, int text) const
{
    const Row &r = m_rows.at(row);
    if (text < 0 || quint32(text) > r.subItems)
        return QByteArrayView();
    // Text 1 comes from the constant and later ones sit one place earlier in the block: text 3 is
    // the stored text 2, while the caption stays at 0.
    if (r.unchecked) {
        if (text == 1)
            return kNotYetChecked;
        if (text > 1)
            --text;
    }
    const QByteArrayView block(m_text);
    qsizetype pos = r.offset;
    QByteArrayView found;
    for (int i = 0; i <= text; ++i)
        found = ListTextCodec::nextPacked(block, pos);
    return found;
}

qsizetype CompactRows::packedSize(const Row &row) const
{
    const QByteArrayView block(m_text);
    qsizetype pos = row.offset;
    // Starts at 1 for an unchecked row, which has one stored text fewer.
    for (quint32 i = row.unchecked; i <= row.subItems; ++i)
        ListTextCodec::nextPacked(block, pos);
    return pos - row.offset;
}

QByteArray CompactRows::packedTexts(int row) const
{
    const Row &r = m_rows.at(row);
    // Bytes of an ordinary row are copied as they are. An unchecked row is written out with its
    // constant text, so the result fits a Row whose unchecked is 0, as restoreRow() makes it.
    if (!r.unchecked)
        return QByteArray(m_text.constData() + r.offset, packedSize(r));
    QByteArray packed;
    for (int i = 0; i <= int(r.subItems); ++i)
        ListTextCodec::appendPacked(text(row, i), packed);
    return packed;
}

void CompactRows::setText(int row, int text, QByteArrayView utf8)
{
    // A text past the end extends the row: setting text 4 of a row with 1 subitem gives 4
    // subitems, with texts 2 and 3 empty.
    const int subItems = std::max(subItemCount(row), text);
    QByteArray packed;
    for (int i = 0; i <= subItems; ++i)
        ListTextCodec::appendPacked(i == text ? utf8 : this->text(row, i), packed);
    replacePacked(row, packed, subItems);
}

void CompactRows::replacePacked(int row, QByteArrayView packed, int subItemCount)
{
    // The old size has to be taken before the offset and count it is worked out from are
    // overwritten.
    m_unused += packedSize(m_rows.at(row));
    Row &r = m_rows[row];
    r.offset = quint32(m_text.size());
    r.subItems = quint32(subItemCount);
    r.unchecked = 0;
    m_text.append(packed.data(), packed.size());
    tidyUp();
}

void CompactRows::removeRow(int row)
{
    m_unused += packedSize(m_rows.at(row));
    m_settings.remove(m_rows.at(row).id);
    m_rows.remove(row);
    tidyUp();
}

CompactRows::Removed CompactRows::takeRow(int row)
{
    // This reference is dead once removeRow() has run, so everything is copied out first.
    const Row &r = m_rows.at(row);
    Removed removed;
    removed.id = r.id;
    removed.packed = packedTexts(row);
    removed.subItems = int(r.subItems);
    removed.settings = m_settings.value(r.id);
    removeRow(row);
    return removed;
}

// Gives the first row whose id is not smaller: with ids 3, 5 and 9, id 7 gives 2 and id 10 gives
// 3, the end.
int CompactRows::placeOf(RowId id) const
{
    const auto it = std::lower_bound(
        m_rows.cbegin(), m_rows.cend(), id, [](const Row &row, RowId wanted) { return row.id < wanted; });
    return int(it - m_rows.cbegin());
}

int CompactRows::restoreRow(const Removed &removed)
{
    const int row = placeOf(removed.id);
    // Id 0 marks an empty Removed, and an id already in the list is refused, so restoring twice
    // adds no second row.
    if (removed.id == 0 || (row < count() && m_rows.at(row).id == removed.id))
        return -1;
    // The offset is the block's size before the texts are appended, so this must come first.
    m_rows.insert(row, { removed.id, quint32(m_text.size()), quint32(removed.subItems), 0 });
    m_text.append(removed.packed);
    if (!removed.settings.isEmpty())
        m_settings.insert(removed.id, removed.settings);
    return row;
}

const SiteSettings &CompactRows::settings(int row) const
{
    static const SiteSettings none;
    const auto it = m_settings.constFind(m_rows.at(row).id);
    return it == m_settings.cend() ? none : *it;
}

void CompactRows::setSiteSettings(int row, const SiteSettings &settings)
{
    const RowId id = m_rows.at(row).id;
    // Empty settings are kept as no entry at all; settings() answers for such rows with its shared
    // empty object.
    if (settings.isEmpty())
        m_settings.remove(id);
    else
        m_settings.insert(id, settings);
}

int CompactRows::rowOf(RowId id) const
{
    // Ids only grow along the list, so the row is found by bisection.
    const auto it = std::lower_bound(
        m_rows.cbegin(), m_rows.cend(), id, [](const Row &row, RowId wanted) { return row.id < wanted; });
    // For a missing id the search stops at the next larger one, hence the comparison.
    return it != m_rows.cend() && it->id == id ? int(it - m_rows.cbegin()) : -1;
}

void CompactRows::encodeField(int row, int text, unsigned char *field) const
{
    ListTextCodec::encodeUtf8(this->text(row, text), field);
}

void CompactRows::squeeze()
{
    m_rows.squeeze();
    m_settings.squeeze();
    m_text.squeeze();
}

void CompactRows::reserve(int rows, qsizetype textBytes, int withSettings)
{
    m_rows.reserve(rows);
    m_text.reserve(textBytes);
    if (withSettings > 0)
        m_settings.reserve(withSettings);
}

void CompactRows::tidyUp()
{
    // Both limits must be reached, so small lists are left alone and large ones are not copied for
    // each edit. In a 300 KiB block, 100 KiB unused stays and 160 KiB is cleared.
    if (m_unused < kTidyFloor || m_unused < m_text.size() / 2)
        return;
    QByteArray text;
    text.reserve(m_text.size() - m_unused);
    for (Row &row : m_rows) {
        // Measured at the old offset in the old block, so m_text may be replaced only after the
        // last row. Views from text() do not outlast that.
        const qsizetype size = packedSize(row);
        const quint32 offset = quint32(text.size());
        text.append(m_text.constData() + row.offset, size);
        row.offset = offset;
    }
    m_text = std::move(text);
    m_unused = 0;
}
