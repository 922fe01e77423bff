#pragma once

#include "core/ListRows.h"

#include <QByteArray>
#include <QList>

/// Rows kept compactly: every text of every row lies as UTF-8 in one shared block of bytes, each row's texts
/// together as packed texts (see ListTextCodec::appendPacked()), and a row costs 16 bytes beside them. Texts are
/// decoded only when they are asked for.
///
/// A copy is cheap (the block and the row table are shared until one side changes) and may be read on another
/// thread while the original goes on changing: that is how a save takes its snapshot.
///
/// Every row carries an id, given when it is appended, that stays with it while rows before it are removed.
class CompactRows : public ListRows
{
public:
    using RowId = quint64;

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

    /// Text \a text of \a row (0 the caption, 1 + i sub-item i) as UTF-8; valid until the rows change.
    QByteArrayView text(int row, int text) const;
    /// Sets text \a text of \a row, adding empty sub-items before it as needed.
    void setText(int row, int text, QByteArrayView utf8);
    /// Removes \a row; later rows move up one place.
    void removeRow(int row);

    RowId idAt(int row) const { return m_rows.at(row).id; }
    /// The current index of the row with \a id, or -1.
    int rowOf(RowId id) const;

    /// Frees the room that growing left over; for the end of a load.
    void squeeze();

    /// The bytes of the texts, including those of texts replaced since the last tidy-up.
    qsizetype textBytes() const { return m_text.size(); }

private:
    struct Row
    {
        RowId id;
        quint32 offset; ///< of the row's packed texts in m_text
        quint32 subItems;
    };

    /// The size of the packed texts of \a row.
    qsizetype packedSize(const Row &row) const;
    void appendPacked(QByteArrayView packed, int subItemCount);
    /// Gives \a row the packed texts \a packed, placed at the end of the block.
    void replacePacked(int row, QByteArrayView packed, int subItemCount);
    /// Rewrites the block without the texts no row uses any more, once they make up most of it.
    void tidyUp();

    QList<Row> m_rows;
    QByteArray m_text;
    qsizetype m_unused = 0;
    RowId m_nextId = 1;
};
