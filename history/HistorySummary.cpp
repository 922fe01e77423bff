// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistorySummary.h"

#include "history/HistoryStore.h"

#include <algorithm>

namespace HistorySummary {

// Rolled-up hours and raw checks are added together, so a check must not appear in both. An hour
// counts whole or not at all, by its start: with from at 10:30, the 10:00 row is left out
// entirely. Both bounds are inclusive.
Uptime uptime(const SiteHistory &history, qint64 from, qint64 to)
{
    Uptime result;
    for (const HistoryHour &hour : history.hours) {
        if (hour.hour >= from && hour.hour <= to) {
            // Hour rows include maintenance checks in their totals, so these come off here: 60
            // checks with 6 failures, of which 10 checks and 4 failures fell in maintenance, add
            // 50 checks and 2 failures.
            result.checks += hour.checks - hour.maintenanceChecks;
            result.failures += hour.failures - hour.maintenanceFailures;
        }
    }
    for (const HistoryCheck &check : history.checks) {
        if (check.at >= from && check.at <= to && !check.maintenance) {
            ++result.checks;
            if (!check.success)
                ++result.failures;
        }
    }
    return result;
}

namespace {

/// The span a check in maintenance stands for: until the next check, at most an hour; the last one until \a to.
std::pair<qint64, qint64> maintenanceSpan(const std::vector<HistoryCheck> &checks, size_t i, qint64 to)
{
    const qint64 at = checks[i].at;
    // The next check ends the span whether or not it is in maintenance itself, so callers must
    // pass the full list in time order, not a filtered one. With checks at 10:00 and 13:00 the cap
    // gives 10:00 to 11:00; the lower clamp makes the span empty when the check lies after the end
    // of the range.
    const qint64 next = i + 1 < checks.size() ? std::min(checks[i + 1].at, to) : to;
    return { at, at + std::clamp<qint64>(next - at, 0, HistoryStore::kHourMs) };
}

} // namespace

qint64 maintenanceMs(const SiteHistory &history, qint64 from, qint64 to)
{
    qint64 total = 0;
    for (const HistoryHour &hour : history.hours)
        if (hour.hour >= from && hour.hour <= to)
            total += hour.maintenanceMs;
    for (size_t i = 0; i < history.checks.size(); ++i) {
        const HistoryCheck &check = history.checks[i];
        if (!check.maintenance || check.at < from || check.at > to)
            continue;
        const auto [start, end] = maintenanceSpan(history.checks, i, to);
        total += end - start;
    }
    return total;
}

// Unlike maintenanceMs(), which sums the stored time, this marks a rolled-up hour as a whole as
// soon as one of its checks was in maintenance.
std::vector<std::pair<qint64, qint64>> maintenancePeriods(const SiteHistory &history, qint64 to)
{
    std::vector<std::pair<qint64, qint64>> periods;
    auto add = [&periods](qint64 start, qint64 end) {
        if (end <= start)
            return;
        // Only the last period is compared, so spans must arrive by ascending start; hours
        // therefore go in before the raw checks. Touching spans join too: 10:00 to 11:00 and 11:00
        // to 12:00 become one period.
        if (!periods.empty() && start <= periods.back().second)
            periods.back().second = std::max(periods.back().second, end);
        else
            periods.emplace_back(start, end);
    };
    for (const HistoryHour &hour : history.hours)
        if (hour.maintenanceChecks > 0)
            add(hour.hour, std::min(to, hour.hour + HistoryStore::kHourMs));
    for (size_t i = 0; i < history.checks.size(); ++i) {
        if (history.checks[i].maintenance && history.checks[i].at <= to) {
            const auto [start, end] = maintenanceSpan(history.checks, i, to);
            add(start, end);
        }
    }
    return periods;
}

QString maintenanceText(qint64 milliseconds)
{
    if (milliseconds <= 0)
        return QString();
    return QStringLiteral("Uptime leaves out %1 of maintenance").arg(durationText(milliseconds));
}

QString uptimeText(const Uptime &uptime)
{
    const double percent = uptime.percent();
    if (percent < 0)
        return QStringLiteral("\u2013");
    // Never round a site with failures up to a clean 100 %.
    if (uptime.failures > 0 && percent > 99.99)
        return QStringLiteral("99.99 %");
    return QStringLiteral("%1 %").arg(percent, 0, 'f', 2);
}

// Walks the hours, then the raw checks, both oldest first. While open is true, the last entry of
// the result is the outage still running; an end of -1 means no success has ended it yet.
std::vector<Outage> outages(const SiteHistory &history)
{
    std::vector<Outage> result;
    bool open = false;
    auto closeAt = [&](qint64 end) {
        if (open)
            result.back().end = end;
        open = false;
    };
    for (const HistoryHour &hour : history.hours) {
        if (hour.failures == 0) {
            closeAt(hour.hour);
            continue;
        }
        if (hour.failures == hour.checks) {
            if (!open) {
                result.push_back({ hour.hour, -1, QStringLiteral("Every check failed"), 0 });
                open = true;
            }
            result.back().failedChecks += hour.failures;
            result.back().end = hour.hour + HistoryStore::kHourMs;
            continue;
        }
        // An hour with some failures gets an entry of its own and leaves nothing open, since the
        // row does not tell when in the hour they fell. Two such hours in a row give two entries.
        closeAt(hour.hour);
        result.push_back({ hour.hour, hour.hour + HistoryStore::kHourMs,
            QStringLiteral("%1 of %2 checks failed").arg(hour.failures).arg(hour.checks), hour.failures });
    }
    // A run of failed hours reaching the raw checks goes on there.
    const bool carried = open;
    // The first successful raw check sets the real end; until then the outage counts as running,
    // and failed raw checks add to its count.
    if (carried)
        result.back().end = -1;
    for (const HistoryCheck &check : history.checks) {
        if (check.success) {
            closeAt(check.at);
            continue;
        }
        // The reason comes from the first failed check of a run; later failures only raise the
        // count, even when theirs differs.
        if (!open) {
            QString reason = HistoryReason::text(check.reason);
            if (!check.detail.isEmpty())
                reason += QStringLiteral(" (%1)").arg(check.detail);
            result.push_back({ check.at, -1, reason, 0 });
            open = true;
        }
        ++result.back().failedChecks;
    }
    // Without raw checks nothing shows that the outage went on, so it ends with the last stored
    // hour.
    if (carried && history.checks.empty())
        closeAt(history.hours.back().hour + HistoryStore::kHourMs);
    return result;
}

// Shows the two largest units and cuts off the rest: 93784000 ms is 1 d 2 h, with 3 min 4 s
// dropped. Negative input gives 0 s.
QString durationText(qint64 milliseconds)
{
    const qint64 seconds = qMax<qint64>(0, milliseconds / 1000);
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    if (days > 0)
        return QStringLiteral("%1 d %2 h").arg(days).arg(hours);
    if (hours > 0)
        return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes);
    if (minutes > 0)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(seconds % 60);
    return QStringLiteral("%1 s").arg(seconds);
}

} // namespace HistorySummary
