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

/// A check outcome as history keeps it.
HistoryCheck historyCheckFrom(const CheckOutcome &outcome);
