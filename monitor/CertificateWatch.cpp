// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/CertificateWatch.h"

#include <QTimeZone>

#include <algorithm>

// Picks out certificates close to their end, words the warning and limits how often it is given. A
// day count from daysLeft() is what statusSuffix() and noticeText() turn into words, both through
// inDays(), while warningDue() keeps a record for each site of its last warning.
const QString CertificateWatch::kBalloonTitle = QStringLiteral("Certificate Expiring");
const QString CertificateWatch::kMailSubject = QStringLiteral("A Site's Certificate Is Expiring");

std::optional<int> CertificateWatch::daysLeft(const QDateTime &expiry, const QDateTime &now)
{
    if (!expiry.isValid() || !now.isValid())
        return std::nullopt;
    const qint64 seconds = now.secsTo(expiry);
    if (seconds < 0)
        return std::nullopt;
    // Whole days, the rest cut off: 13 days and 23 hours give 13 and are reported, exactly 14 days
    // give nothing, and the last 24 hours give 0.
    const qint64 days = seconds / 86400;
    if (days >= kWarnDays)
        return std::nullopt;
    return int(days);
}

namespace {

QString inDays(int days)
{
    return days == 1 ? QStringLiteral("expires in 1 day") : QStringLiteral("expires in %1 days").arg(days);
}

} // namespace

QString CertificateWatch::statusSuffix(int days)
{
    return QStringLiteral(", certificate ") + inDays(days);
}

QString CertificateWatch::noticeText(const QString &siteName, int days)
{
    return QStringLiteral("The certificate of ") + siteName + QLatin1Char(' ') + inDays(days);
}

bool CertificateWatch::warningDue(SiteListModel::RowId site, const QDateTime &now, qint64 monotonicMs)
{
    const auto it = m_lastWarned.find(site);
    if (it != m_lastWarned.end() && monotonicMs - it->second.atMs < it->second.untilNextDayMs)
        return false;
    const QDateTime local = now.toLocalTime();
    const QDateTime midnight(local.date().addDays(1), QTime(0, 0), local.timeZone());
    // Warned at 23:00, a site stays quiet for 3,600,000 ms. The minimum of 1 keeps a second call
    // at the same monotonic instant from warning again.
    m_lastWarned[site] = Warned { monotonicMs, std::max<qint64>(1, local.msecsTo(midnight)) };
    return true;
}
