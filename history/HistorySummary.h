// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryRows.h"

#include <utility>
#include <vector>

/// Figures drawn from a site's history, for the history window and the list's columns.
namespace HistorySummary {

struct Uptime
{
    qint64 checks = 0;
    qint64 failures = 0;
    /// The share of checks that succeeded, 0 to 100; -1 when there were no checks.
    double percent() const { return checks > 0 ? 100.0 * double(checks - failures) / double(checks) : -1.0; }
};

/// The checks from \a from (inclusive) to \a to (inclusive). An hourly row counts when its hour starts in the span.
/// Checks made during maintenance are left out.
Uptime uptime(const SiteHistory &history, qint64 from, qint64 to);

/// The time in maintenance from \a from to \a to: each check in maintenance until the next one (at most an hour, the
/// last one until \a to), and the rolled-up hours' maintenance time (hours count when they start in the span).
qint64 maintenanceMs(const SiteHistory &history, qint64 from, qint64 to);

/// The stretches of time in maintenance of \a history up to \a to, oldest first, touching ones joined: a rolled-up
/// hour with any maintenance is one whole hour; a check in maintenance lasts as in maintenanceMs().
std::vector<std::pair<qint64, qint64>> maintenancePeriods(const SiteHistory &history, qint64 to);

/// "Uptime leaves out 2 h 0 min of maintenance", or empty when there was none.
QString maintenanceText(qint64 milliseconds);

/// "99.95 %", or "–" when there were no checks.
QString uptimeText(const Uptime &uptime);

struct Outage
{
    qint64 start = 0;
    qint64 end = -1; ///< the first check that succeeded again; -1 while it lasts
    QString reason;
    int failedChecks = 0;
};

/// The outages, oldest first. Raw checks give exact ones: from the first failed check to the next one that
/// succeeded. Rolled-up hours give whole hours: a run of hours whose every check failed is one outage, an hour with
/// some failures is one outage of that hour whose reason counts them.
std::vector<Outage> outages(const SiteHistory &history);

/// "2 h 5 min", "45 s" and the like.
QString durationText(qint64 milliseconds);

} // namespace HistorySummary
