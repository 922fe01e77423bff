// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/LookupOutcome.h"

#include <netdb.h>

// Turns the end of a name lookup, given as a netdb error code or an expired time limit, into a
// failure reason with a short text. Both functions start from a default outcome, which counts as
// found, and set a reason only on failure.
LookupOutcome LookupOutcome::of(int error, bool hasWanted, Wanted wanted)
{
    LookupOutcome outcome;
    switch (error) {
    case 0:
        if (hasWanted)
            return outcome;
        // Addresses came back, none of the family the check asks for.
        outcome.reason = FailureReason::NoAddress;
        outcome.detail = wanted == Wanted::Ipv4 ? QStringLiteral("the name has no IPv4 address")
            : wanted == Wanted::Ipv6            ? QStringLiteral("the name has no IPv6 address")
                                                : QStringLiteral("the name has no address");
        break;
    case HOST_NOT_FOUND:
        outcome.reason = FailureReason::NameNotFound;
        outcome.detail = QStringLiteral("no such name");
        break;
    case NO_DATA:
        outcome.reason = FailureReason::NoAddress;
        outcome.detail = QStringLiteral("the name has no address");
        break;
    case TRY_AGAIN:
        outcome.reason = FailureReason::NameServerFailure;
        outcome.detail = QStringLiteral("the name server could not answer");
        break;
    case NO_RECOVERY:
        outcome.reason = FailureReason::NameServerFailure;
        outcome.detail = QStringLiteral("the name server refused the query");
        break;
    // An unlisted code is a failure too, so only error 0 with a wanted address leaves the outcome
    // found.
    default:
        outcome.reason = FailureReason::NameServerFailure;
        outcome.detail = QStringLiteral("the name could not be resolved");
        break;
    }
    return outcome;
}

LookupOutcome LookupOutcome::timedOut(int limitMs)
{
    LookupOutcome outcome;
    outcome.reason = FailureReason::LookupTimedOut;
    // Dividing by 1000.0 keeps the fraction: a limit of 2500 reads "2.5 s", one of 3000 reads "3
    // s".
    outcome.detail = QStringLiteral("no answer within %1 s").arg(limitMs / 1000.0);
    return outcome;
}
