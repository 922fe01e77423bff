// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FailureReason.h"

#include <QString>

/// What a finished name lookup means for a check: one mapping for every route that looks a name up (the passes'
/// pings, the headless check, the web checks), so that a name reads the same everywhere.
///
///     no such name (NXDOMAIN)                          NameNotFound
///     the name exists without an address (NODATA)      NoAddress
///     the name server failed or refused (SERVFAIL)     NameServerFailure
///     no answer within the check's own time limit      LookupTimedOut
///
/// glibc reports a server's failure and its own retries running out alike (EAI_AGAIN); only the check's time limit,
/// which is shorter than the resolver's retries, tells a lookup that got no answer at all.
struct LookupOutcome
{
    /// The addresses the check asked for.
    enum class Wanted { Any, Ipv4, Ipv6 };

    FailureReason reason = FailureReason::None;
    /// A short text for people: what the resolver said.
    QString detail;

    bool found() const { return reason == FailureReason::None; }

    /// \a error is the lookup's netdb error (HOST_NOT_FOUND, NO_DATA, TRY_AGAIN, NO_RECOVERY; 0 when it found
    /// addresses), \a hasWanted whether an address the check can use came back.
    static LookupOutcome of(int error, bool hasWanted, Wanted wanted = Wanted::Any);
    /// The lookup had not ended when the check's limit of \a limitMs ran out.
    static LookupOutcome timedOut(int limitMs);
};
