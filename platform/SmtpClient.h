#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>

/// One e-mail, checked and ready to send: the envelope and the complete message bytes.
struct MailMessage
{
    /// The SMTP host as the URL takes it: a host name in ASCII, an IPv4 address or a bracketed IPv6 address.
    QString host;
    QString sender;
    QStringList recipients;
    /// Header lines, an empty line and the body, every line ending in CRLF.
    QByteArray content;

    /// Builds a plain-text message from texts typed by the user. The host must be a host name or an IP address;
    /// \a addresses is split at commas, each piece trimmed and empty pieces dropped; the first address is also the
    /// sender. The body becomes one line: line breaks (and other control characters) turn into spaces.
    /// Throws AppError, before any connection is made, when the host or an address cannot be used.
    static MailMessage compose(const QString &host, const QString &addresses, const QString &subject,
        const QString &body, const QDateTime &date = QDateTime::currentDateTime());

    /// The pieces of an address text: split at commas, trimmed, empty pieces dropped.
    static QStringList splitAddresses(const QString &addresses);
    /// Throws AppError when \a address holds a line break, an angle bracket, white space or another control
    /// character, any of which would let the text step out of its SMTP command.
    static void checkAddress(const QString &address);
    /// The host as the URL takes it, or throws AppError when \a host is neither a host name nor an IP address
    /// (a port, a path or user credentials would change where and how the session goes).
    static QString checkedHost(const QString &host);
    /// The body as one line.
    static QString oneLine(const QString &text);
    /// A date as a message header gives it: "Tue, 22 Dec 2026 02:34:07 +0000".
    static QByteArray headerDate(const QDateTime &date);
};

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

    /// Starts the mail library. Call once at start-up, before any other thread runs; later calls do nothing.
    /// Returns false when the library could not be started; send() then reports that.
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
