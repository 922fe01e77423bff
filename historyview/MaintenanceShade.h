// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryRows.h"

#include <QColor>
#include <QList>
#include <QPointF>

class QAbstractSeries;
class QChart;
class QPalette;

/// The maintenance periods of a site in the Site History window's chart: shaded from the bottom of the chart to its
/// top, in one series named "Maintenance". A history without checks in maintenance adds nothing, and the chart looks
/// as it always did.
namespace MaintenanceShade {

/// The outline of the shaded area of \a shown up to \a top milliseconds: each period of
/// HistorySummary::maintenancePeriods() as a block rising from 0, in milliseconds over milliseconds since 1970; empty
/// when there is none.
QList<QPointF> outline(const SiteHistory &shown, double top);

/// The shade for a window of \a palette: translucent violet, lighter under a dark style.
QColor colour(const QPalette &palette);

/// Adds the shaded periods of \a shown to \a chart, \a top milliseconds high; returns the series added (none when
/// there is nothing to shade), for the caller to attach its axes.
QList<QAbstractSeries *> addTo(QChart *chart, const SiteHistory &shown, double top, const QPalette &palette);

} // namespace MaintenanceShade
