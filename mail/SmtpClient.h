// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mail/MailMessage.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

struct sockaddr;

/// The time limits of one SMTP session.
struct SmtpLimits
{
    /// From the start of the session until the TCP connection is up, name lookup included.
    std::chrono::milliseconds connect { 30000 };
    /// For the whole session, from the lookup to QUIT.
    std::chrono::milliseconds session { 60000 };
    /// For the greeting on port 465 without TLS: a server there normally waits for a TLS handshake, so a silence
    /// this long means the security setting is wrong, not that the server is slow.
    std::chrono::seconds tlsPortGreeting { 5 };
};

/// Sends e-mails over SMTP, one complete session per message, through libcurl.
///
/// A session runs EHLO (HELO when the server refuses it) with this computer's fully qualified name, else the address
/// literal of the connection's own end ("[192.0.2.1]", as RFC 5321 asks of a client without one), MAIL FROM, one RCPT
/// TO per recipient, DATA and QUIT, to the port and with the security of the message's server settings: plain (the
/// default, port 25), STARTTLS (required: a server that does not offer it is refused) or TLS from the first byte.
/// TLS always verifies the server's certificate and its name against the system's CA store and the optional CA file.
/// With a user name it logs in; the password never goes over a plain connection to anything but a loopback address
/// (the session is refused before it connects). It ignores proxy settings of the environment. send() blocks, so it
/// belongs on a worker thread; abort() may be called from any thread.
class SmtpClient
{
public:
    using Limits = SmtpLimits;

    explicit SmtpClient(Limits limits = {});
    SmtpClient(const SmtpClient &) = delete;
    SmtpClient &operator=(const SmtpClient &) = delete;

    /// Loads and starts the mail library, once; send() does this itself when needed. Returns false when the library
    /// cannot be loaded, which send() then reports.
    static bool initGlobal();

    /// Sends \a message and returns once the server has accepted it and the session is closed. Throws AppError with
    /// a readable text otherwise; for an error answer of the server the text is the server's reply, and a failed
    /// login, TLS set-up or STARTTLS names that step. When \a transcript is given it receives the session's commands
    /// ("C: ") and the server's replies ("S: "), with everything sent for the login masked, also when send() throws.
    void send(const MailMessage &message, QStringList *transcript = nullptr);

    /// Whether \a host (as the URL takes it) is an address in the loopback range.
    static bool isLoopbackHost(const QString &host);

    /// Ends the session under way at once and makes every later send() fail. Safe from any thread.
    void abort();
    bool aborted() const { return m_aborted.load(); }

    /// The name this computer goes by (its host name unless set here); a name with a dot is taken as fully qualified,
    /// one without is looked up for its canonical name.
    void setComputerName(const QString &name) { m_computerName = name; }

    /// What EHLO names: \a canonicalName when it is a fully qualified host name (dotted), else the address literal of
    /// \a localAddress ("[192.0.2.1]", "[IPv6:2001:db8::1]"), else an empty text.
    static QString greetingName(const QString &canonicalName, const QHostAddress &localAddress);

    /// Whether \a address (a socket address of family AF_INET or AF_INET6) is on the loopback range; an IPv4 address
    /// written as IPv6 counts as the IPv4 address it carries.
    static bool isLoopbackAddress(const sockaddr *address);

private:
    /// Runs \a source on a thread of its own and waits for it until \a limit (none: no limit); an abort() ends the
    /// wait at once. Returns no value when the limit passed; throws AppError when \a source does.
    std::optional<QString> waitFor(
        const std::function<QString()> &source, std::optional<std::chrono::milliseconds> limit = std::nullopt);
    /// The fully qualified name of this computer, or an empty text when it has none (within the connect limit).
    QString fullyQualifiedName();
    /// The name to greet \a host with on \a port. When that takes a lookup of \a host, \a resolveEntry receives
    /// its addresses in libcurl's "host:port:addresses" form. Throws AppError when \a host cannot be found.
    QString greetingFor(const QString &host, int port, QString *resolveEntry);

    /// Runs the transfer of \a easy (a libcurl easy handle) until it ends or abort() cuts it short; returns its
    /// CURLcode, CURLE_ABORTED_BY_CALLBACK when it was cut short. Throws AppError when the library itself fails.
    int runTransfer(void *easy);

    Limits m_limits;
    QString m_computerName;
    std::atomic<bool> m_aborted { false };
    std::mutex m_runningMutex;
    /// The multi handle of the session under way, so that abort() can wake it; guarded by m_runningMutex.
    void *m_running = nullptr;
};
