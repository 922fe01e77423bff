// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/WebOutcome.h"

#include <curl/curl.h>

#include <cerrno>

namespace {

WebFailure connectFailure(long osErrno)
{
    switch (osErrno) {
    case ECONNREFUSED:
        return WebFailure::ConnectionRefused;
    case EHOSTUNREACH:
        return WebFailure::HostUnreachable;
    case ENETUNREACH:
        return WebFailure::NetworkUnreachable;
    case ETIMEDOUT:
        return WebFailure::TimedOut;
    default:
        return WebFailure::Other;
    }
}

WebFailure failureOf(const WebTransferFacts &facts)
{
    switch (CURLcode(facts.curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return WebFailure::NameNotFound;
    case CURLE_COULDNT_CONNECT:
        return connectFailure(facts.osErrno);
    case CURLE_OPERATION_TIMEDOUT:
        // The time limit ran out while the name was still being looked up: no server was reached.
        return facts.error.startsWith(QLatin1String("Resolving timed out")) ? WebFailure::LookupTimedOut
                                                                            : WebFailure::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return WebFailure::TooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return WebFailure::TlsError;
    default:
        return WebFailure::Other;
    }
}

} // namespace

QString WebOutcome::redirectToLocalText()
{
    return QStringLiteral("redirected from another computer to a loopback or link-local address");
}

QString WebOutcome::headerTooLargeText()
{
    return QStringLiteral("the server's response header is too large");
}

WebOutcome WebOutcome::of(const WebTransferFacts &facts)
{
    WebOutcome outcome;
    if (facts.redirectToLocal) {
        // The stop is ours (the pre-request callback refused), whatever code libcurl made of it.
        outcome.failure = WebFailure::RedirectToLocal;
        outcome.detail = redirectToLocalText();
        return outcome;
    }
    const auto code = CURLcode(facts.curlCode);
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && facts.bodyCapped)) {
        if (facts.tcp || (facts.httpStatus >= 200 && facts.httpStatus <= 399)) {
            outcome.success = true;
            return outcome;
        }
        outcome.failure = WebFailure::HttpStatus;
        outcome.detail = QStringLiteral("HTTP %1").arg(facts.httpStatus);
        return outcome;
    }
    outcome.failure = failureOf(facts);
    outcome.detail = facts.error;
    // libcurl refuses a header line of more than its limit (100 KiB) with its out-of-memory code; the computer is not
    // short of memory. Nothing else in a request of ours allocates enough to run out.
    if (code == CURLE_OUT_OF_MEMORY && !facts.tcp)
        outcome.detail = headerTooLargeText();
    return outcome;
}
