#include "app/WebCheckStep.h"

#include "core/AppError.h"
#include "monitor/CheckReporter.h"
#include "web/WebProbe.h"

namespace {

FailureReason reasonOf(WebFailure failure)
{
    switch (failure) {
    case WebFailure::None:
        return FailureReason::None;
    case WebFailure::NameNotFound:
        return FailureReason::NameNotFound;
    case WebFailure::ConnectionRefused:
        return FailureReason::ConnectionRefused;
    case WebFailure::HostUnreachable:
        return FailureReason::HostUnreachable;
    case WebFailure::NetworkUnreachable:
        return FailureReason::NetworkUnreachable;
    case WebFailure::TimedOut:
        return FailureReason::NoReply;
    case WebFailure::TlsError:
        return FailureReason::TlsError;
    case WebFailure::HttpStatus:
        return FailureReason::HttpStatus;
    case WebFailure::TooManyRedirects:
        return FailureReason::TooManyRedirects;
    case WebFailure::Other:
        break;
    }
    return FailureReason::Other;
}

} // namespace

WebCheckStep::WebCheckStep(SiteListModel *sites, CheckReporter *reporter, Notify notify, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_reporter(reporter)
    , m_notify(std::move(notify))
{ }

WebCheckStep::~WebCheckStep() = default;

QString WebCheckStep::requestText(const QString &host)
{
    return QStringLiteral("Sending request to %1").arg(host);
}

QString WebCheckStep::connectingText(const QString &host, int port)
{
    return QStringLiteral("Connecting to %1:%2").arg(host).arg(port);
}

QString WebCheckStep::receivedText(int httpCode, int elapsedMs)
{
    return QStringLiteral("Received HTTP %1 in %2 msecs").arg(httpCode).arg(elapsedMs);
}

QString WebCheckStep::connectedText(int port, int elapsedMs)
{
    return QStringLiteral("Connected to port %1 in %2 msecs").arg(port).arg(elapsedMs);
}

void WebCheckStep::start(const QString &address, int row)
{
    abandon();
    const auto target = WebTarget::parse(address);
    if (!target) {
        m_reporter->fail(FailureReason::Other, QStringLiteral("not a complete web address"));
        return;
    }
    m_target = *target;
    m_entry = m_sites->idAt(row);
    const bool tcp = m_target.kind == WebTarget::Kind::Tcp;
    m_reporter->checkStarted(tcp ? connectingText(m_target.host, m_target.port) : requestText(m_target.host));
    if (!m_probe) {
        m_probe = new WebProbe(this);
        connect(m_probe, &WebProbe::finished, this, &WebCheckStep::resultReady);
    }
    try {
        m_check = m_probe->start(m_target);
    } catch (...) {
        m_reporter->fail(FailureReason::Other, exceptionText(std::current_exception()));
    }
}

void WebCheckStep::abandon()
{
    if (m_check != 0 && m_probe)
        m_probe->cancel(m_check);
    m_check = 0;
}

bool WebCheckStep::finish(const WebCheckResult &result)
{
    if (result.id != m_check)
        return false;
    m_check = 0;
    if (!result.success) {
        m_reporter->fail(reasonOf(result.failure), result.detail);
        return true;
    }
    const bool tcp = m_target.kind == WebTarget::Kind::Tcp;
    QString text
        = tcp ? connectedText(m_target.port, result.elapsedMs) : receivedText(result.httpCode, result.elapsedMs);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto days = CertificateWatch::daysLeft(result.certificateExpiry, now);
    if (days)
        text += CertificateWatch::statusSuffix(*days);
    m_reporter->checkSucceeded(text, result.elapsedMs, result.certificateExpiry);

    // The entry may have been removed or renamed while the request ran; the notice names it as it stands.
    const int row = m_sites->rowOf(m_entry);
    if (days && row >= 0 && m_notify && m_certificates.warningDue(m_entry, now)) {
        m_notify(CertificateWatch::kBalloonTitle, CertificateWatch::noticeText(m_sites->caption(row), *days),
            CertificateWatch::kMailSubject);
    }
    return true;
}
