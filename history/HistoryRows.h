// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/CheckOutcome.h"

#include <QString>

#include <vector>

/// One check as history keeps it. Times are milliseconds since 1970 UTC.
struct HistoryCheck
{
    SiteListModel::RowId row = SiteListModel::kNoRow; ///< the list entry while the program runs
    QString name;
    QString address;
    qint64 at = 0;
    bool success = false;
    int roundTripMs = -1; ///< -1 when the check failed
    int reason = 0; ///< a HistoryReason code
    QString detail;
    /// A ping's echoes: how many went out and came back (0 and 0 when not measured), and their round trips in
    /// microseconds (-1 when none came back).
    int sent = 0;
    int received = 0;
    qint64 minUs = -1;
    qint64 medianUs = -1;
    qint64 maxUs = -1;
    qint64 mdevUs = -1;
    bool slow = false; ///< the site was slow after this check
    /// Made while a maintenance window covered the site: stored as usual, left out of its uptime.
    bool maintenance = false;

    /// The round trip in microseconds: the echoes' median where measured, else the whole check; -1 when it failed.
    qint64 roundTripUs() const
    {
        if (!success)
            return -1;
        return medianUs >= 0 ? medianUs : roundTripMs >= 0 ? qint64(roundTripMs) * 1000 : -1;
    }
};

/// One hour of rolled-up checks of one site.
struct HistoryHour
{
    qint64 hour = 0; ///< start of the hour
    int checks = 0;
    int failures = 0;
    int minRoundTripMs = -1; ///< -1 when no check of the hour succeeded
    double meanRoundTripMs = -1;
    int maxRoundTripMs = -1;
    qint64 medianUs = -1; ///< the median round trip of the hour's checks; -1 when none succeeded (or not kept)
    qint64 p95Us = -1; ///< the 95th percentile
    int sent = 0; ///< echoes sent by the hour's measured checks
    int lost = 0;
    qint64 slowMs = 0; ///< time the site was slow in the hour
    /// The hour's checks made during maintenance, of them the ones that failed (both counted in checks and failures
    /// too), and the time in maintenance within the hour.
    int maintenanceChecks = 0;
    int maintenanceFailures = 0;
    qint64 maintenanceMs = 0;
};

/// What history holds of one site over a span: the raw checks of the last two days, hourly rows before that.
struct SiteHistory
{
    qint64 from = 0;
    qint64 to = 0;
    QString name;
    QString address;
    std::vector<HistoryCheck> checks; ///< oldest first
    std::vector<HistoryHour> hours; ///< oldest first; all older than the first raw check
};

/// Stable codes for failure reasons as history.db stores them. The codes never change meaning, whatever the order
/// of FailureReason becomes.
namespace HistoryReason {

int fromFailure(FailureReason reason);
/// A short text for the user, such as "No reply"; empty for a success.
QString text(int code);

} // namespace HistoryReason

/// The figures an hour of checks rolls up into beyond counts and extremes: median and 95th percentile of the round
/// trips, the echoes sent and lost, the time the site was slow, and its checks and time in maintenance. \a checks are
/// one site's, oldest first, all in one hour; \a nextAt is the time of the check after them (0 when none), which ends
/// the last one's slow time (and its maintenance time).
void rollUpQuality(const std::vector<HistoryCheck> &checks, qint64 nextAt, HistoryHour &hour);
/// The \a percent percentile (nearest rank) of \a values, which it sorts; -1 when empty.
qint64 percentileUs(std::vector<qint64> &values, int percent);

/// A check outcome as history keeps it.
HistoryCheck historyCheckFrom(const CheckOutcome &outcome);
