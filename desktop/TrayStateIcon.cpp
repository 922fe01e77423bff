// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/TrayStateIcon.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace TrayStateIcon {

namespace {

/// Two white bars on a dark disc over the upper left part of the icon: not red, so it reads apart from the count.
void drawPauseMark(QPainter &painter, int size)
{
    const qreal diameter = size * 0.56;
    const QRectF disc(0, 0, diameter, diameter);
    painter.setPen(QPen(Qt::white, qMax(1.0, size / 22.0)));
    painter.setBrush(QColor(0x30, 0x40, 0x58));
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // At size 16 the disc is 8.96 wide, the bars about 1.43 by 4.12 and the gap 1.08; the bars
    // stand half a gap either side of the centre.
    const qreal barWidth = qMax(1.0, diameter * 0.16);
    const qreal barHeight = diameter * 0.46;
    const qreal top = (diameter - barHeight) / 2;
    const qreal gap = qMax(1.0, diameter * 0.12);
    painter.drawRect(QRectF(diameter / 2 - gap / 2 - barWidth, top, barWidth, barHeight));
    painter.drawRect(QRectF(diameter / 2 + gap / 2, top, barWidth, barHeight));
}

} // namespace

QIcon icon(const QIcon &base, int downCount, bool paused)
{
    // A negative count is treated like zero, here and below.
    if (downCount <= 0 && !paused)
        return base;
    const QString count = downCount > 9 ? QStringLiteral("9+") : QString::number(downCount);
    QIcon marked;
    // Each size is painted on its own, so that pen widths and digits fit its pixels instead of
    // being scaled from another size.
    for (int size : { 16, 22, 32, 48, 64, 128 }) {
        QPixmap pixmap = base.pixmap(size, size);
        if (pixmap.isNull())
            pixmap = QPixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Painted before the count, which must stay on top where the discs meet: at size 16 their
        // radii add up to 9.44, but their centres are only 9.28 apart.
        if (paused)
            drawPauseMark(painter, size);
        if (downCount <= 0) {
            painter.end();
            marked.addPixmap(pixmap);
            continue;
        }
        // Most of the icon's lower right quarter and more: a mark that reads at 16 pixels.
        const qreal diameter = size * 0.62;
        const QRectF disc(size - diameter, size - diameter, diameter, diameter);
        painter.setPen(QPen(Qt::white, qMax(1.0, size / 22.0)));
        painter.setBrush(QColor(0xd0, 0x10, 0x10));
        painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        QFont font;
        font.setBold(true);
        // Two characters need a smaller font to fit the disc: at size 32 (diameter 19.84) one
        // digit gets 14 pixels and "9+" gets 10. At size 16 both come to 7, the lower bound.
        font.setPixelSize(qMax(7, int(diameter * (count.size() > 1 ? 0.55 : 0.75))));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(disc, Qt::AlignCenter, count);
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

QString toolTip(const QStringList &downNames)
{
    if (downNames.isEmpty())
        return QString();
    constexpr int kShown = 5;
    // Names keep the caller's order. With seven, the first five are listed, then "and 2 more";
    // with exactly five nothing is added.
    QString text = QStringLiteral("Down: ") + downNames.mid(0, kShown).join(QStringLiteral(", "));
    if (downNames.size() > kShown)
        text += QStringLiteral(" and %1 more").arg(downNames.size() - kShown);
    return text;
}

} // namespace TrayStateIcon
