// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/WebExpectation.h"

#include "core/SiteSettings.h"
#include "web/WebProbe.h"

// Turns a site's settings into an expectation and judges finished responses by it, the status
// first and the keyword only once the status has passed. judge() sets success, failure and detail
// on every path and leaves the other fields, such as httpCode and certificateExpiry, to its
// caller.
WebExpectation WebExpectation::of(const SiteSettings &settings)
{
    WebExpectation expect;
    expect.statuses = settings.expectStatus();
    expect.keyword = settings.keyword().toUtf8();
    expect.keywordAbsent = settings.keywordAbsent();
    return expect;
}

void WebExpectation::judge(int status, QByteArrayView page, WebCheckResult *result) const
{
    const bool statusUp
        = statuses.isEmpty() ? status >= 200 && status <= 399 : SiteSettings::statusListContains(statuses, status);
    if (!statusUp) {
        result->success = false;
        result->failure = WebFailure::HttpStatus;
        result->detail = statuses.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                            : QStringLiteral("HTTP %1, expected %2").arg(status).arg(statuses);
        return;
    }
    // An empty keyword must skip the search, since indexOf() would find it at 0.
    if (!keyword.isEmpty()) {
        const bool found = page.indexOf(keyword) >= 0;
        // Equal values mean failure: found though it must be absent, or missing though it is
        // required.
        if (found == keywordAbsent) {
            result->success = false;
            result->failure = WebFailure::Other;
            const QString quoted = QLatin1Char('"') + QString::fromUtf8(keyword) + QLatin1Char('"');
            result->detail = found ? quoted + QStringLiteral(" found in the page")
                                   : quoted + QStringLiteral(" not found in the page");
            return;
        }
    }
    result->success = true;
    result->failure = WebFailure::None;
    result->detail.clear();
}
