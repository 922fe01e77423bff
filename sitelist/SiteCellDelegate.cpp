// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelist/SiteCellDelegate.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <limits>

// Paints the plain cells of a view directly and leaves selected, focused, hovered, edited and
// checkable ones to QStyledItemDelegate. paint() asks layoutFor() where the icon and text go, then
// draws the panel, the icon and the text over each other in that order. The places are measured
// once through the style and kept relative to the cell's corner, so cells of the same shape share
// them. The kept layouts belong to one style and one font at a time.
bool SiteCellDelegate::drawnDirectly(const QStyleOptionViewItem &option)
{
    return !(option.state
        & (QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_Editing));
}

// The reference points into m_layouts and holds only until the next call, which may clear or grow
// it.
const SiteCellDelegate::CellLayout &SiteCellDelegate::layoutFor(
    const QStyleOptionViewItem &option, const QModelIndex &index, bool hasIcon, int alignment) const
{
    const QWidget *widget = option.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    // Every kept rectangle was measured with the old style and font, so a change of either makes
    // them all useless.
    if (style != m_layoutStyle || option.font != m_layoutFont) {
        m_layouts.clear();
        m_layoutStyle = style;
        m_layoutFont = option.font;
    }
    const QSize cell = option.rect.size();
    for (const CellLayout &each : m_layouts)
        if (each.cell == cell && each.decoration == option.decorationSize && each.hasIcon == hasIcon
            && each.alignment == alignment)
            return each;
    // The style's own layout of this cell, once: it places the icon and the text whatever the text says.
    QStyleOptionViewItem probe = option;
    initStyleOption(&probe, index);
    // Measured at the origin, so that one result serves each row; paint() moves it to the cell's
    // real corner.
    probe.rect = QRect(QPoint(0, 0), cell);
    CellLayout layout;
    layout.cell = cell;
    layout.decoration = option.decorationSize;
    layout.hasIcon = hasIcon;
    layout.alignment = alignment;
    if (hasIcon)
        layout.icon = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &probe, widget);
    // The style leaves this much room either side of a cell's text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // A text area from x 20, 100 wide, with a margin of 3 becomes one from x 23, 94 wide.
    layout.text = style->subElementRect(QStyle::SE_ItemViewItemText, &probe, widget).adjusted(margin, 0, -margin, 0);
    // A table shows a handful of columns at two kinds of cell each; a resized column adds its sizes.
    if (m_layouts.size() >= 64)
        m_layouts.clear();
    // Added after the clearing above, so the entry returned is still there.
    m_layouts.push_back(layout);
    return m_layouts.back();
}

void SiteCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!drawnDirectly(option) || index.data(Qt::CheckStateRole).isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget *widget = option.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    // The model's alignment comes first, the view's is the fallback. The result is part of the key
    // in layoutFor().
    const int align = alignment.isValid() ? alignment.toInt() : int(option.displayAlignment);
    const CellLayout &layout = layoutFor(option, index, !icon.isNull(), align);

    QStyleOptionViewItem panel = option;
    const QVariant background = index.data(Qt::BackgroundRole);
    // The brush goes into a copy, as the option is const; the style paints it with the panel.
    if (background.canConvert<QBrush>())
        panel.backgroundBrush = qvariant_cast<QBrush>(background);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    const QPoint at = option.rect.topLeft();
    const bool enabled = option.state & QStyle::State_Enabled;
    if (!icon.isNull())
        icon.paint(painter, layout.icon.translated(at), option.decorationAlignment,
            enabled ? QIcon::Normal : QIcon::Disabled, QIcon::Off);

    const QVariant display = index.data(Qt::DisplayRole);
    // A cell without text still has its panel and icon by now.
    if (!display.isValid())
        return;
    QString text = displayText(display, option.locale);
    if (text.isEmpty())
        return;
    // Disabled wins over inactive; a cell in a window without the focus takes the inactive
    // colours.
    QPalette::ColorGroup group = enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(option.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const QVariant foreground = index.data(Qt::ForegroundRole);
    const QColor colour = foreground.canConvert<QBrush>() ? qvariant_cast<QBrush>(foreground).color()
                                                          : option.palette.color(group, QPalette::Text);
    const QRect textRect = layout.text.translated(at);

    // One layout of the text, measured and drawn; laid out again only when it has to be elided.
    QTextLayout line(text, option.font, painter->device());
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    textOption.setTextDirection(option.direction);
    line.setTextOption(textOption);
    auto layOut = [&line] {
        line.beginLayout();
        QTextLine first = line.createLine();
        // The line is made far wider than a cell, so that its natural width can be measured uncut.
        // The division keeps the number within the range of the fixed-point values that text
        // layout uses.
        if (first.isValid())
            first.setLineWidth(std::numeric_limits<int>::max() / 256);
        line.endLayout();
        return first;
    };
    QTextLine first = layOut();
    if (!first.isValid())
        return;
    if (first.naturalTextWidth() > textRect.width()) {
        // The shortened text needs a new layout, and the old line object must be replaced with it.
        text = option.fontMetrics.elidedText(text, option.textElideMode, textRect.width());
        line.setText(text);
        first = layOut();
        if (!first.isValid())
            return;
    }
    // Left and right change places in a right-to-left view.
    const Qt::Alignment aligned = QStyle::visualAlignment(option.direction, Qt::Alignment(align));
    const qreal width = first.naturalTextWidth();
    qreal x = textRect.left();
    // With the area from x 23, 94 wide, a text of 40 starts at 77 when right-aligned and at 50
    // when centred.
    if (aligned & Qt::AlignRight)
        x = textRect.left() + textRect.width() - width;
    else if (aligned & Qt::AlignHCenter)
        x = textRect.left() + (textRect.width() - width) / 2;
    qreal y = textRect.top();
    // Without a top or bottom flag the text is centred, also when no vertical flag is given at
    // all.
    if (aligned & Qt::AlignBottom)
        y = textRect.top() + textRect.height() - first.height();
    else if (!(aligned & Qt::AlignTop))
        y = textRect.top() + (textRect.height() - first.height()) / 2;
    // The view goes on painting other cells with this painter, so its pen is put back after the
    // text.
    const QPen pen = painter->pen();
    painter->setPen(colour);
    line.draw(painter, QPointF(x, y));
    painter->setPen(pen);
}
