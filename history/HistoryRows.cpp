// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryRows.h"

#include <algorithm>

namespace HistoryReason {

namespace {

// One line of the table that both lookups share: fromFailure() searches it by reason, text() by
// code.
struct Entry
{
    FailureReason reason;
    int code;
    const char *text;
};

// Codes are stored in history.db: add new ones at the end, never renumber.
constexpr Entry kEntries[] = {
    { FailureReason::None, 0, "" },
    { FailureReason::Unknown, 1, "Failed" },
    { FailureReason::NoAddress, 2, "No address" },
    { FailureReason::NameNotFound, 3, "Name not found" },
    { FailureReason::LookupTimedOut, 4, "Lookup timed out" },
    { FailureReason::NoReply, 5, "No reply" },
    { FailureReason::HostUnreachable, 6, "Host unreachable" },
    { FailureReason::NetworkUnreachable, 7, "Network unreachable" },
    { FailureReason::NotPermitted, 8, "Not permitted" },
    { FailureReason::ConnectionRefused, 9, "Connection refused" },
    { FailureReason::TlsError, 10, "TLS error" },
    { FailureReason::HttpStatus, 11, "HTTP status" },
    { FailureReason::TooManyRedirects, 12, "Too many redirects" },
    { FailureReason::Other, 13, "Other" },
    { FailureReason::NameServerFailure, 14, "Name server failure" },
};

} // namespace

int fromFailure(FailureReason reason)
{
    for (const Entry &entry : kEntries)
        if (entry.reason == reason)
            return entry.code;
    // A reason the table does not list is stored as code 1, the plain "Failed".
    return 1;
}

QString text(int code)
{
    for (const Entry &entry : kEntries)
        if (entry.code == code)
            return QString::fromLatin1(entry.text);
    return QStringLiteral("Failed");
}

} // namespace HistoryReason

HistoryCheck historyCheckFrom(const CheckOutcome &outcome)
{
    HistoryCheck check;
    check.row = outcome.site;
    check.name = outcome.name;
    check.address = outcome.address;
    // An outcome without a valid finish time is dated now, so that it still lands in the right
    // hour of the history.
    check.at
        = outcome.finishedAt.isValid() ? outcome.finishedAt.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    check.success = outcome.success;
    // Below zero means failed, so a success is held at 0 or more.
    check.roundTripMs = outcome.success ? qMax(0, outcome.roundTripMs) : -1;
    check.reason = outcome.success ? 0 : HistoryReason::fromFailure(outcome.reason);
    // A failure that came without a reason maps to 0, the code of a success; 1 keeps the two
    // apart.
    if (check.reason == 0 && !outcome.success)
        check.reason = 1;
    check.detail = outcome.detail;
    const RoundTripStats &r = outcome.roundTrips;
    // Left alone when nothing was measured: the counts stay 0 and the times -1, which the store
    // writes as NULL.
    if (r.measured()) {
        check.sent = r.sent;
        check.received = r.received;
        check.minUs = r.minUs;
        check.medianUs = r.medianUs;
        check.maxUs = r.maxUs;
        check.mdevUs = r.mdevUs;
    }
    return check;
}

qint64 percentileUs(std::vector<qint64> &values, int percent)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value that at least percent of them do not exceed.
    const size_t rank = (size_t(percent) * values.size() + 99) / 100;
    // With 20 values and 95 percent the rank is (1900 + 99) / 100 = 19, the second largest. The
    // clamp turns rank 0, from 0 percent, into the smallest value.
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

void rollUpQuality(const std::vector<HistoryCheck> &checks, qint64 nextAt, HistoryHour &hour)
{
    constexpr qint64 kHourMs = 3600 * 1000;
    std::vector<qint64> rtts;
    rtts.reserve(checks.size());
    qint64 slow = 0;
    qint64 maintenance = 0;
    for (size_t i = 0; i < checks.size(); ++i) {
        const HistoryCheck &c = checks[i];
        if (const qint64 us = c.roundTripUs(); us >= 0)
            rtts.push_back(us);
        hour.sent += c.sent;
        // More replies than echoes count as no loss, not as a negative one that would hide the
        // loss of another check.
        hour.lost += std::max(0, c.sent - c.received);
        // A slow check (or one in maintenance) stands for the time until the next one, within its hour.
        const qint64 next = i + 1 < checks.size() ? checks[i + 1].at : nextAt > 0 ? nextAt : c.at;
        // A slow check at 10:50 followed by one at 11:05 stands for 10 minutes, up to 11:00. The
        // last check with nothing after it stands for none.
        const qint64 hourEnd = c.at - c.at % kHourMs + kHourMs;
        const qint64 stands = std::max<qint64>(0, std::min(next, hourEnd) - c.at);
        if (c.slow)
            slow += stands;
        if (c.maintenance) {
            maintenance += stands;
            ++hour.maintenanceChecks;
            hour.maintenanceFailures += c.success ? 0 : 1;
        }
    }
    // Added to what the hour already holds, and capped at the length of an hour.
    hour.slowMs = std::min(kHourMs, hour.slowMs + slow);
    hour.maintenanceMs = std::min(kHourMs, hour.maintenanceMs + maintenance);
    // Placed after the sums, so an hour of failures still gets its echoes, slow time and
    // maintenance while the median and percentile stay -1.
    if (rtts.empty())
        return;
    std::vector<qint64> sorted = rtts;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    // An even count takes the mean of the middle two: 10000 and 13000 give 11500.
    hour.medianUs = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    hour.p95Us = percentileUs(sorted, 95);
}
