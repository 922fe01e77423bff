// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// Why a web check failed.
enum class WebFailure {
    None,
    NameNotFound,
    NoAddress, ///< the name exists without an address
    NameServerFailure, ///< the name server failed or refused to answer
    LookupTimedOut,
    ConnectionRefused,
    HostUnreachable,
    NetworkUnreachable,
    TimedOut,
    TlsError,
    HttpStatus,
    TooManyRedirects,
    /// A redirect from an address off this computer led to a loopback or link-local one.
    RedirectToLocal,
    Other,
};

/// What one finished transfer left behind, as libcurl reports it.
struct WebTransferFacts
{
    /// A TCP connection check rather than an HTTP(S) request.
    bool tcp = false;
    /// libcurl's result code (a CURLcode).
    int curlCode = 0;
    /// The final HTTP status, 0 when no response came.
    long httpStatus = 0;
    /// The body was cut off at the read cap, which ends the transfer with a write error.
    bool bodyCapped = false;
    /// The transfer was stopped before a redirect's request went to a loopback or link-local address.
    bool redirectToLocal = false;
    /// The system's error number of the failed connection (CURLINFO_OS_ERRNO), 0 when none.
    long osErrno = 0;
    /// libcurl's error text (its error buffer, else the code's own text).
    QString error;
};

/// The verdict on one web check.
struct WebOutcome
{
    bool success = false;
    WebFailure failure = WebFailure::None;
    /// A short text for the failure: libcurl's error text, "HTTP 404", or ours where libcurl's would mislead.
    QString detail;

    /// Maps a finished transfer to its verdict. HTTP(S) succeeds on a final status from 200 to 399 (a 3xx that
    /// names no place to go is an answer too), TCP once the connection is accepted.
    static WebOutcome of(const WebTransferFacts &facts);

    /// The detail of a redirect stopped on its way to a local address.
    static QString redirectToLocalText();
    /// The detail of a response whose header lines exceed what is read.
    static QString headerTooLargeText();
};
