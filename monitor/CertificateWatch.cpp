#include "monitor/CertificateWatch.h"

const QString CertificateWatch::kBalloonTitle = QStringLiteral("Certificate Expiring");
const QString CertificateWatch::kMailSubject = QStringLiteral("A Site's Certificate Is Expiring");

std::optional<int> CertificateWatch::daysLeft(const QDateTime &expiry, const QDateTime &now)
{
    if (!expiry.isValid() || !now.isValid())
        return std::nullopt;
    const qint64 seconds = now.secsTo(expiry);
    if (seconds < 0)
        return std::nullopt;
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

bool CertificateWatch::warningDue(SiteListModel::RowId site, const QDateTime &now)
{
    const QDate today = now.toLocalTime().date();
    auto [it, inserted] = m_lastWarned.emplace(site, today);
    if (inserted)
        return true;
    if (it->second == today)
        return false;
    it->second = today;
    return true;
}
