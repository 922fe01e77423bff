// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

/// Warns about HTTPS certificates that are about to expire: at most once a day for each site.
class CertificateWatch
{
public:
    /// A certificate that expires within this many days is warned about.
    static constexpr int kWarnDays = 14;

    static const QString kBalloonTitle;
    static const QString kMailSubject;

    /// Whole days left before \a expiry (rounded down), when that is fewer than kWarnDays; nothing when the
    /// certificate is further from its end, already past it, or unknown.
    static std::optional<int> daysLeft(const QDateTime &expiry, const QDateTime &now);

    /// ", certificate expires in <d> days", appended to the status of a successful check.
    static QString statusSuffix(int days);
    /// "The certificate of <name> expires in <d> days".
    static QString noticeText(const QString &siteName, int days);

    /// Whether the warning for \a site is due at \a now (\a monotonicMs on the monotonic clock): the first time
    /// on each local calendar day. A due warning counts as given. The day is counted on the monotonic clock from the
    /// last warning, to the midnight that followed it as the wall clock stood then, so that a wall clock set
    /// forward or back brings no extra warning.
    bool warningDue(SiteListModel::RowId site, const QDateTime &now, qint64 monotonicMs);
    /// The site was removed.
    void forget(SiteListModel::RowId site) { m_lastWarned.erase(site); }

private:
    struct Warned
    {
        qint64 atMs; ///< monotonic
        qint64 untilNextDayMs; ///< from then to the next local midnight
    };
    std::map<SiteListModel::RowId, Warned> m_lastWarned;
};
