// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"
#include "core/WebTarget.h"
#include "monitor/CertificateWatch.h"
#include "monitor/CheckOutcome.h"

#include <QObject>

#include <functional>

class CheckReporter;
class WebProbe;
struct WebCheckResult;
enum class WebFailure;

/// The check of an entry whose address is a web page or a port, in the place of the lookup and the echo: its
/// texts and outcome go through the same reporter, so the relay, the feed and the alarms treat it as any check.
///
/// "Sending request to <host>" or "Connecting to <host>:<port>" while it runs; "Received HTTP <code> in N msecs" or
/// "Connected to port <port> in N msecs" when it succeeds, with ", certificate expires in <d> days" for an HTTPS
/// certificate that ends within two weeks, which also raises the "Certificate Expiring" notice once a day.
class WebCheckStep : public QObject
{
    Q_OBJECT
public:
    /// How the certificate notice is given: balloon title, text, e-mail subject.
    using Notify = std::function<void(const QString &, const QString &, const QString &)>;

    WebCheckStep(SiteListModel *sites, CheckReporter *reporter, Notify notify, QObject *parent = nullptr);
    ~WebCheckStep() override;

    /// The failure's detail for an address that has a web scheme but is no complete web address.
    static QString incompleteAddressText();
    static QString requestText(const QString &host);
    static QString connectingText(const QString &host, int port);
    static QString receivedText(int httpCode, int elapsedMs);
    static QString connectedText(int port, int elapsedMs);
    /// What a check of \a target shows while it runs: the request's or the connection's text.
    static QString startedText(const WebTarget &target);
    /// The status of a check of \a target that succeeded with \a result: received or connected, with the
    /// certificate's suffix when it ends within two weeks of \a now.
    static QString successText(const WebTarget &target, const WebCheckResult &result, const QDateTime &now);
    /// The kind of outcome a check of \a target gives.
    static CheckKind kindOf(const WebTarget &target);
    /// The kind of outcome a check of the web address \a address gives, also when the address is incomplete.
    static CheckKind kindOf(const QString &address);
    /// The failure reason of \a failure, in the terms every check shares.
    static FailureReason reasonOf(WebFailure failure);
    /// Writes what \a result says into \a outcome: its kind, success, time, HTTP status, reason, detail and
    /// certificate expiry. The entry's name, address and finishing time are the caller's.
    static void describe(const WebTarget &target, const WebCheckResult &result, CheckOutcome *outcome);

    /// Raises the "Certificate Expiring" notice for \a entry when its certificate, ending at \a expiry, ends within
    /// two weeks and the notice was not given today. Each pass, one entry after the other or all at once, comes here,
    /// so the notice is given once a day whichever pass saw the certificate.
    void warnAboutCertificate(SiteListModel::RowId entry, const QDateTime &expiry);

    /// Starts the check of \a address for the entry at \a row (the check cursor). A text that is no valid web
    /// address, or a check that cannot start, fails at once.
    void start(const QString &address, int row);
    bool pending() const { return m_check != 0; }
    /// Forgets the check under way; it is never reported.
    void abandon();

    /// Writes the outcome of a check that resultReady() announced; returns whether it was the check under way
    /// (a forgotten one is dropped). May throw, like any handler.
    bool finish(const WebCheckResult &result);

Q_SIGNALS:
    /// A check ended; the handler should pass it to finish().
    void resultReady(const WebCheckResult &result);

private:
    SiteListModel *m_sites;
    CheckReporter *m_reporter;
    Notify m_notify;
    WebProbe *m_probe = nullptr; // made at the first web check: libcurl stays unloaded until then
    quint64 m_check = 0;
    WebTarget m_target;
    SiteListModel::RowId m_entry = SiteListModel::kNoRow;
    CertificateWatch m_certificates;
};
