#pragma once

#include "mail/MailMessage.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>

/// The time limits of one SMTP session.
struct SmtpLimits
{
    /// From the start of the session until the TCP connection is up, name lookup included.
    std::chrono::milliseconds connect { 30000 };
    /// For the whole session, from the lookup to QUIT.
    std::chrono::milliseconds session { 60000 };
};

/// Sends e-mails over plain SMTP to port 25, one complete session per message, through libcurl.
///
/// A session runs EHLO (HELO when the server refuses it) with this computer's host name, MAIL FROM, one RCPT TO per
/// recipient, DATA and QUIT. It neither authenticates nor encrypts, and it ignores proxy settings of the
/// environment. send() blocks, so it belongs on a worker thread; abort() may be called from any thread.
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
    /// a readable text otherwise; for an error answer of the server the text is the server's reply.
    void send(const MailMessage &message);

    /// Ends the session under way at once and makes every later send() fail. Safe from any thread.
    void abort();
    bool aborted() const { return m_aborted.load(); }

    /// The name this client greets the server with.
    QString greetingName() const { return m_greetingName; }

private:
    Limits m_limits;
    QString m_greetingName;
    std::atomic<bool> m_aborted { false };
    std::mutex m_runningMutex;
    /// The multi handle of the session under way, so that abort() can wake it; guarded by m_runningMutex.
    void *m_running = nullptr;
};
