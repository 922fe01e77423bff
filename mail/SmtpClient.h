#pragma once

#include "mail/MailMessage.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

/// The time limits of one SMTP session.
struct SmtpLimits
{
    /// From the start of the session until the TCP connection is up, name lookup included.
    std::chrono::milliseconds connect { 30000 };
    /// For the whole session, from the lookup to QUIT.
    std::chrono::milliseconds session { 60000 };
};

/// Sends e-mails over SMTP, one complete session per message, through libcurl.
///
/// A session runs EHLO (HELO when the server refuses it) with this computer's host name, MAIL FROM, one RCPT TO per
/// recipient, DATA and QUIT, to the port and with the security of the message's server settings: plain (the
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

    /// The name this client greets the server with.
    QString greetingName() const { return m_greetingName; }

private:
    /// Reads the password from \a source; an abort() ends the wait at once.
    QString readPassword(const std::function<QString()> &source);

    Limits m_limits;
    QString m_greetingName;
    std::atomic<bool> m_aborted { false };
    std::mutex m_runningMutex;
    /// The multi handle of the session under way, so that abort() can wake it; guarded by m_runningMutex.
    void *m_running = nullptr;
};
