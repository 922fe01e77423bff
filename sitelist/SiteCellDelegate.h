// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QStyledItemDelegate>

#include <vector>

class QStyle;

/// Draws the cells of the modern site table.
///
/// A plain cell (its text, the state or hold icon, the row's tint) is drawn straight with QPainter: the style draws
/// the cell's panel, the icon and the elided text go where the style's own layout of such a cell puts them, worked out
/// once for each cell size. A screen of the table holds some hundred cells and the style's full path lays out and
/// measures each one's text anew; this keeps the looks of the style at a fraction of that. A cell that is selected,
/// current, under the pointer, being edited or has a check box goes through the style's full path.
class SiteCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    /// Whether a cell in \a option's state is drawn by the short path (the rest go through the style's).
    static bool drawnDirectly(const QStyleOptionViewItem &option);

private:
    /// Where the style puts a cell's icon and text, relative to the cell's top left.
    struct CellLayout
    {
        QSize cell;
        QSize decoration;
        bool hasIcon = false;
        int alignment = 0;
        QRect icon;
        QRect text;
    };
    const CellLayout &layoutFor(
        const QStyleOptionViewItem &option, const QModelIndex &index, bool hasIcon, int alignment) const;

    mutable std::vector<CellLayout> m_layouts;
    mutable const QStyle *m_layoutStyle = nullptr;
    mutable QFont m_layoutFont;
};
