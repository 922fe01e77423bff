// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// Why a check failed. The status text stays "Failed" whatever the reason; the reason is for tooltips, history,
/// metrics and the headless report. It lives in core so that the echo routes, which see the reason first, and the
/// monitor, which hands it on, share one type.
enum class FailureReason {
    None, ///< the check succeeded
    Unknown,
    NoAddress, ///< the entry has no address, or its name has none (NODATA)
    NameNotFound, ///< no such name (NXDOMAIN)
    LookupTimedOut, ///< no answer from the name server within the check's time limit
    NameServerFailure, ///< the name server failed or refused to answer (SERVFAIL, REFUSED)
    NoReply, ///< no reply within the time limit
    HostUnreachable, ///< an ICMP error ended the echo (detail names its type and code)
    NetworkUnreachable,
    NotPermitted, ///< the send was refused locally (EPERM, EACCES)
    ConnectionRefused,
    TlsError,
    HttpStatus,
    TooManyRedirects,
    Other, ///< see detail
};
