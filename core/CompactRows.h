// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/ListRows.h"

#include <QByteArray>
#include <QHash>
#include <QList>

/// Rows kept compactly: every text of every row lies as UTF-8 in one shared block of bytes, each row's texts
/// together as packed texts (see ListTextCodec::appendPacked()), and a row costs 16 bytes beside them. Texts are
/// decoded only when they are asked for.
///
/// A copy is cheap (the block and the row table are shared until one side changes) and may be read on another
/// thread while the original goes on changing: that is how a save takes its snapshot.
///
/// Every row carries an id, given when it is appended, that stays with it while rows before it are removed.
///
/// A row's per-site settings are kept by its id beside the rows, only for the rows that have any: a row without
/// settings costs nothing more. They follow the row through changes of its texts and go with it when it is removed.
class CompactRows : public ListRows
{
public:
    using RowId = quint64;

    /// A row taken out by takeRow(), with everything it carried, to be put back by restoreRow().
    struct Removed
    {
        RowId id = 0;
        QByteArray packed;
        int subItems = 0;
        SiteSettings settings;
    };

    // ListRows
    void deleteAll() override;
    int appendRow() override;
    int count() const override { return int(m_rows.size()); }
    QString caption(int row) const override { return QString::fromUtf8(text(row, 0)); }
    void setCaption(int row, const QString &text) override { setText(row, 0, text.toUtf8()); }
    int subItemCount(int row) const override { return int(m_rows.at(row).subItems); }
    QString subItem(int row, int index) const override;
    void appendSubItem(int row, const QString &text) override;
    void appendRow(const QString &caption, QStringList &&subItems) override;
    void appendPackedRow(QByteArrayView packed, int subItemCount) override;
    void encodeField(int row, int text, unsigned char *field) const override;
    SiteSettings siteSettings(int row) const override { return settings(row); }
    void setSiteSettings(int row, const SiteSettings &settings) override;

    /// The settings of \a row (empty ones when it has none); valid until the settings change.
    const SiteSettings &settings(int row) const;
    /// How many rows have settings.
    int rowsWithSettings() const { return int(m_settings.size()); }

    /// Text \a text of \a row (0 the caption, 1 + i sub-item i) as UTF-8; valid until the rows change.
    QByteArrayView text(int row, int text) const;
    /// Sets text \a text of \a row, adding empty sub-items before it as needed.
    void setText(int row, int text, QByteArrayView utf8);
    /// Removes \a row; later rows move up one place.
    void removeRow(int row);
    /// Removes \a row as removeRow() does and returns it with its id, texts and settings.
    Removed takeRow(int row);
    /// Puts a row taken by takeRow() back, with its id, at the place its id gives it among the rows there now (where
    /// it was, when its neighbours are still there). Returns its index, or -1 when a row with its id is there.
    int restoreRow(const Removed &removed);

    RowId idAt(int row) const { return m_rows.at(row).id; }
    /// The current index of the row with \a id, or -1.
    int rowOf(RowId id) const;
    /// The index of the first row whose id is not below \a id: where restoreRow() puts a row with that id.
    int placeOf(RowId id) const;

    /// Appends \a rows rows at once, each with \a subItemCount sub-items: \a packed holds their packed texts one after
    /// the other, row i's from \a offsets[i] on. An empty store takes the block over as it is.
    void appendPackedRows(QByteArray &&packed, const quint32 *offsets, int rows, int subItemCount);
    /// Appends \a rows rows at once whose sub-item 0 is kNotYetChecked, each with \a subItemCount sub-items (at least
    /// one): \a packed holds, one row after the other, each row's texts but that one. The status is kept once for all
    /// of them, not in every row, until a row's texts change. An empty store takes the block over as it is.
    void appendUncheckedRows(QByteArray &&packed, int rows, int subItemCount);

    /// The status of a site that has not been checked yet.
    static constexpr QByteArrayView kNotYetChecked { "Not yet checked" };

    /// Frees the room that growing left over; for the end of a load.
    void squeeze();
    /// Makes room for \a rows rows and \a textBytes bytes of packed texts in all, and for the settings of
    /// \a withSettings rows; for the start of a load.
    void reserve(int rows, qsizetype textBytes, int withSettings = 0);

    /// The bytes of the texts, including those of texts replaced since the last tidy-up.
    qsizetype textBytes() const { return m_text.size(); }

private:
    struct Row
    {
        RowId id;
        quint32 offset; ///< of the row's packed texts in m_text
        quint32 subItems : 31;
        /// Sub-item 0 is kNotYetChecked and is left out of the row's packed texts.
        quint32 unchecked : 1;
    };

    /// The size of the packed texts of \a row (as they lie in the block).
    qsizetype packedSize(const Row &row) const;
    /// The packed texts of \a row, all of them.
    QByteArray packedTexts(int row) const;
    void appendPacked(QByteArrayView packed, int subItemCount);
    /// Puts \a packed at the end of the block (taking it whole when the block is empty) and \a rows new rows after
    /// the others; returns the first new row, to be filled in, and where \a packed begins in the block in \a base.
    Row *appendBlock(QByteArray &&packed, int rows, qsizetype *base);
    /// Gives \a row the packed texts \a packed, placed at the end of the block.
    void replacePacked(int row, QByteArrayView packed, int subItemCount);
    /// Rewrites the block without the texts no row uses any more, once they make up most of it.
    void tidyUp();

    QList<Row> m_rows;
    QHash<RowId, SiteSettings> m_settings;
    QByteArray m_text;
    qsizetype m_unused = 0;
    RowId m_nextId = 1;
};
