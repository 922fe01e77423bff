// SPDX-License-Identifier: GPL-3.0-or-later
#include "historyview/MaintenanceShade.h"

#include "history/HistorySummary.h"

#include <QAreaSeries>
#include <QChart>
#include <QLineSeries>
#include <QPalette>

#include <algorithm>

namespace MaintenanceShade {

// Turns maintenance periods into one filled area for the chart. outline() cuts each period at the
// start of the shown span, drops those that end by then and gives four corners per block: 10:00 to
// 10:30 with a top of 200 rises from 0 to 200 at 10:00 and falls back to 0 at 10:30. addTo() makes
// an area series of these points in the shade that colour() picks.
QList<QPointF> outline(const SiteHistory &shown, double top)
{
    QList<QPointF> points;
    for (const auto &[start, end] : HistorySummary::maintenancePeriods(shown, shown.to)) {
        const qint64 from = std::max(start, shown.from);
        if (end <= from)
            continue;
        points << QPointF(double(from), 0) << QPointF(double(from), top) << QPointF(double(end), top)
               << QPointF(double(end), 0);
    }
    return points;
}

QColor colour(const QPalette &palette)
{
    // Lightness runs from 0 to 255, so a window below the middle counts as dark.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    return dark ? QColor(0xb0, 0x90, 0xff, 0x60) : QColor(0x80, 0x60, 0xc8, 0x48);
}

QList<QAbstractSeries *> addTo(QChart *chart, const SiteHistory &shown, double top, const QPalette &palette)
{
    const QList<QPointF> points = outline(shown, top);
    if (points.isEmpty())
        return {};
    // One area over the whole span, flat at 0 between the periods: one legend entry however many periods there are.
    auto *upper = new QLineSeries;
    upper->replace(points);
    auto *shade = new QAreaSeries(upper);
    shade->setName(QStringLiteral("Maintenance"));
    shade->setColor(colour(palette));
    shade->setPen(Qt::NoPen);
    chart->addSeries(shade);
    return { shade };
}

} // namespace MaintenanceShade
