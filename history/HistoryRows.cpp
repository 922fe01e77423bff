// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryRows.h"

namespace HistoryReason {

namespace {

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
    check.at
        = outcome.finishedAt.isValid() ? outcome.finishedAt.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    check.success = outcome.success;
    check.roundTripMs = outcome.success ? qMax(0, outcome.roundTripMs) : -1;
    check.reason = outcome.success ? 0 : HistoryReason::fromFailure(outcome.reason);
    if (check.reason == 0 && !outcome.success)
        check.reason = 1;
    check.detail = outcome.detail;
    return check;
}
