// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryRows.h"

#include <QList>
#include <QPointF>
#include <QString>

class QAbstractSeries;
class QChart;
class QLabel;
class QWidget;

/// The spread of a site's round trips in the Site History window, where its checks sent several echoes: the range
/// from the fastest to the slowest echo as a band, the median as a line, and the checks that lost echoes as marks;
/// and, below the uptimes, the share of echoes lost and the time the site was slow over each span. A history
/// without such checks shows neither, and the window looks as it always did.
namespace RoundTripBand {

/// The points of the band, the median and the loss marks of \a shown, in milliseconds over milliseconds since
/// 1970; empty when no check or hour of it measured several echoes.
struct Points
{
    QList<QPointF> low;
    QList<QPointF> high;
    QList<QPointF> median;
    QList<QPointF> loss;
    double highest = 0; ///< the highest point, for the axis
    bool isEmpty() const { return low.isEmpty() && loss.isEmpty(); }
};
Points points(const SiteHistory &shown);

/// Adds the band, the median line and the loss marks of \a shown to \a chart; raises \a highest to their highest
/// point. Returns the series added, for the caller to attach its axes; none when there is nothing to draw.
QList<QAbstractSeries *> addTo(QChart *chart, const SiteHistory &shown, double &highest);

/// Echoes lost and sent from \a from to \a to (hours count when they start in the span).
std::pair<qint64, qint64> lostAndSent(const SiteHistory &history, qint64 from, qint64 to);
/// The time the site was slow from \a from to \a to: each slow check until the next one (at most an hour), the
/// rolled-up hours' slow time, the last check until \a to.
qint64 slowMs(const SiteHistory &history, qint64 from, qint64 to);

/// "Lost echoes: 24 h 1.2 %, 7 d 0.4 %, 30 d 0.1 %   Slow: 24 h 12 min 0 s, 7 d ..., 30 d ..."; empty when the
/// history has neither echoes nor slow time. The spans end at \a now.
QString summaryText(const SiteHistory &history, qint64 now);
/// The label that shows summaryText() ("qualityLabel"), hidden while that is empty.
QLabel *createSummaryLabel(QWidget *parent);
void showSummary(QLabel *label, const SiteHistory &history, qint64 now);

} // namespace RoundTripBand
