// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class SiteSettings;
struct WebCheckResult;

/// What one site asks of its web page beyond the usual rule (a final status 200–399): the statuses that count as up,
/// and a text that must appear, or must not, in the first WebProbe::kBodyCap bytes of the page. An empty expectation
/// leaves the usual rule alone.
struct WebExpectation
{
    /// A status list in the site settings' form ("200-299,301"); empty: 200–399.
    QString statuses;
    /// UTF-8, matched byte for byte; empty: the page's content is not looked at.
    QByteArray keyword;
    /// The keyword must not appear.
    bool keywordAbsent = false;

    /// The expectation a site's settings (expect_status, keyword, keyword_absent) make.
    static WebExpectation of(const SiteSettings &settings);

    bool isSet() const { return !statuses.isEmpty() || !keyword.isEmpty(); }
    /// Whether the page's first bytes must be kept for judge().
    bool readsPage() const { return !keyword.isEmpty(); }

    /// Decides \a result for a response that ended with \a status and whose first bytes are \a page: its success,
    /// and when it failed, why ("HTTP 302, expected 200-299", "\"Welcome\" not found in the page").
    void judge(int status, QByteArrayView page, WebCheckResult *result) const;

    bool operator==(const WebExpectation &other) const = default;
};
