// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WebCheckStep.h"

#include "core/Clock.h"

#include "core/AppError.h"
#include "core/SiteSettings.h"
#include "monitor/CheckReporter.h"
#include "web/WebProbe.h"

// Runs one web or port check at a time and turns its result into reporter calls. start() parses
// the address, remembers the target and entry, and keeps the id the probe returns; the probe's
// finished signal is passed on as resultReady(), and the handler hands the result back through
// finish(). That id ties the steps together: 0 means nothing is under way, and a result with a
// different id is dropped. The static helpers hold no state and only map targets and results to
// texts, kinds and reasons.
WebCheckStep::WebCheckStep(SiteListModel *sites, CheckReporter *reporter, Notify notify, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_reporter(reporter)
    , m_notify(std::move(notify))
{ }

WebCheckStep::~WebCheckStep() = default;

QString WebCheckStep::incompleteAddressText()
{
    return QStringLiteral("not a complete web address");
}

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

QString WebCheckStep::startedText(const WebTarget &target)
{
    return target.kind == WebTarget::Kind::Tcp ? connectingText(target.host, target.port) : requestText(target.host);
}

CheckKind WebCheckStep::kindOf(const WebTarget &target)
{
    return target.kind == WebTarget::Kind::Tcp ? CheckKind::Tcp : CheckKind::Http;
}

CheckKind WebCheckStep::kindOf(const QString &address)
{
    // Looks only at the raw prefix, so it also works on text that WebTarget::parse() rejected:
    // "TCP:host" gives Tcp, while anything else, even an empty string, gives Http.
    return address.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive) ? CheckKind::Tcp : CheckKind::Http;
}

FailureReason WebCheckStep::reasonOf(WebFailure failure)
{
    switch (failure) {
    case WebFailure::None:
        return FailureReason::None;
    case WebFailure::NameNotFound:
        return FailureReason::NameNotFound;
    case WebFailure::NoAddress:
        return FailureReason::NoAddress;
    case WebFailure::NameServerFailure:
        return FailureReason::NameServerFailure;
    case WebFailure::LookupTimedOut:
        return FailureReason::LookupTimedOut;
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
    case WebFailure::RedirectToLocal: // the detail says where it went
    case WebFailure::Other:
        break;
    }
    // Reached by the cases that break above. The switch has no default label, so a compiler can
    // warn when a new WebFailure value is not handled.
    return FailureReason::Other;
}

QString WebCheckStep::successText(const WebTarget &target, const WebCheckResult &result, const QDateTime &now)
{
    QString text = target.kind == WebTarget::Kind::Tcp ? connectedText(target.port, result.elapsedMs)
                                                       : receivedText(result.httpCode, result.elapsedMs);
    // An empty optional leaves the text without a suffix.
    if (const auto days = CertificateWatch::daysLeft(result.certificateExpiry, now))
        text += CertificateWatch::statusSuffix(*days);
    return text;
}

void WebCheckStep::describe(const WebTarget &target, const WebCheckResult &result, CheckOutcome *outcome)
{
    outcome->kind = kindOf(target);
    outcome->success = result.success;
    // -1 stands for no round trip, so the time a failed check took is not passed on; the HTTP code
    // and the expiry are copied either way.
    outcome->roundTripMs = result.success ? result.elapsedMs : -1;
    outcome->httpCode = result.httpCode;
    outcome->reason = reasonOf(result.failure);
    outcome->detail = result.success ? QString() : result.detail;
    outcome->certificateExpiry = result.certificateExpiry;
}

void WebCheckStep::warnAboutCertificate(SiteListModel::RowId entry, const QDateTime &expiry)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto days = CertificateWatch::daysLeft(expiry, now);
    // The entry may have been removed or renamed while the request ran; the notice names it as it stands.
    const int row = m_sites->rowOf(entry);
    // warningDue() is tested last, so it is asked only when there are days to state, a row to name
    // and a callback to call. The clock's nanoseconds are divided down to milliseconds: 5000000000
    // becomes 5000.
    if (days && row >= 0 && m_notify && m_certificates.warningDue(entry, now, Clock::current()->nowNs() / 1000000)) {
        m_notify(CertificateWatch::kBalloonTitle, CertificateWatch::noticeText(m_sites->caption(row), *days),
            CertificateWatch::kMailSubject);
    }
}

void WebCheckStep::start(const QString &address, int row)
{
    // Comes before the parse, so even an incomplete address ends the earlier check and leaves
    // pending() false.
    abandon();
    const auto target = WebTarget::parse(address);
    if (!target) {
        m_reporter->setCheckKind(kindOf(address));
        m_reporter->fail(FailureReason::Other, incompleteAddressText());
        return;
    }
    m_target = *target;
    // Kept as an id because the row may have changed by the time the result arrives.
    m_entry = m_sites->idAt(row);
    m_reporter->setCheckKind(kindOf(m_target));
    m_reporter->checkStarted(startedText(m_target));
    // Made and connected once, then reused; connecting at each start would emit resultReady()
    // several times for one result.
    if (!m_probe) {
        m_probe = new WebProbe(this);
        connect(m_probe, &WebProbe::finished, this, &WebCheckStep::resultReady);
    }
    try {
        // If this throws, m_check keeps the 0 that abandon() set, so the failure is reported with
        // nothing left pending.
        m_check = m_probe->start(m_target, WebExpectation::of(m_sites->settings(row)));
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
    // If check 7 was abandoned and 8 is running, a late result 7 returns false here and leaves 8
    // pending.
    if (result.id != m_check)
        return false;
    // Cleared before the reporter is called, so an exception from it cannot leave the check
    // pending.
    m_check = 0;
    m_reporter->setCheckKind(kindOf(m_target), result.httpCode);
    if (!result.success) {
        // A failure still passes the certificate's expiry to the reporter, but returns before the
        // expiry notice is considered.
        m_reporter->fail(reasonOf(result.failure), result.detail, result.certificateExpiry);
        return true;
    }
    m_reporter->checkSucceeded(
        successText(m_target, result, QDateTime::currentDateTimeUtc()), result.elapsedMs, result.certificateExpiry);
    warnAboutCertificate(m_entry, result.certificateExpiry);
    return true;
}
