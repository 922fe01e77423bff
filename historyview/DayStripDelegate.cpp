// SPDX-License-Identifier: GPL-3.0-or-later
#include "historyview/DayStripDelegate.h"

#include "historyview/HistoryColumnsModel.h"

#include <QApplication>
#include <QPainter>

#include <iterator>

// Paints a history cell as a row of coloured bars, one for each mark the model gives under
// kStripRole. The style draws the item first, with its text removed, so that selection looks as in
// other cells, and the bars go on top; without marks only that background shows. sizeHint() asks
// for a width to match.
void DayStripDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const QVariantList marks = index.data(HistoryColumnsModel::kStripRole).toList();
    if (marks.isEmpty())
        return;
    static const QColor kColours[] = { QColor(0xc8, 0xc8, 0xc8), QColor(0x2e, 0xa0, 0x43), QColor(0xf0, 0x90, 0x20),
        QColor(0xd0, 0x20, 0x20), QColor(0x80, 0x60, 0xc8) };
    const QRect area = option.rect.adjusted(2, 3, -2, -3);
    // At the hinted width of 124 the area is 120 wide, so 24 marks get a step of 5: a bar of 4 and
    // a gap of 1.
    const int step = qMax(2, area.width() / int(marks.size()));
    const int width = qMax(1, step - 1);
    painter->save();
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < marks.size(); ++i) {
        // The mark is an index into kColours, in the order of Mark; a value outside is clamped to
        // the nearest end.
        const int mark = qBound(0, marks.at(i).toInt(), int(std::size(kColours)) - 1);
        painter->setBrush(kColours[mark]);
        painter->drawRect(QRect(area.left() + i * step, area.top(), width, area.height()));
    }
    painter->restore();
}

QSize DayStripDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    return QSize(HistoryColumnsModel::kHours * 5 + 4, base.height());
}
