#include "mail/SmtpClient.h"

#include "core/AppError.h"
#include "mail/CurlLibrary.h"

#include <QSysInfo>

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

/// The loaded library; only called once send() has made sure it is there.
const CurlLibrary &curlLib()
{
    return *CurlLibrary::get();
}

constexpr char kPort[] = "25";
/// How long a session may go on after abort() before its handle is taken out of libcurl's hands.
constexpr std::chrono::milliseconds kAbortGrace { 1500 };

struct EasyDeleter
{
    void operator()(CURL *easy) const { curlLib().easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM *multi) const { curlLib().multi_cleanup(multi); }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const { curlLib().slist_free_all(list); }
};
struct UrlDeleter
{
    void operator()(CURLU *url) const { curlLib().url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

/// Keeps an easy handle in a multi handle; libcurl wants it taken out again before either is cleaned up.
class MultiAttachment
{
public:
    MultiAttachment(CURLM *multi, CURL *easy)
        : m_multi(multi)
        , m_easy(easy)
    {
        const CURLMcode code = curlLib().multi_add_handle(multi, easy);
        if (code != CURLM_OK)
            throw AppError(QStringLiteral("The mail library could not start the session: %1")
                               .arg(QString::fromUtf8(curlLib().multi_strerror(code))));
    }
    ~MultiAttachment() { curlLib().multi_remove_handle(m_multi, m_easy); }
    MultiAttachment(const MultiAttachment &) = delete;
    MultiAttachment &operator=(const MultiAttachment &) = delete;

private:
    CURLM *m_multi;
    CURL *m_easy;
};

AppError setupError(CURLcode code)
{
    return AppError(QStringLiteral("The mail library could not be set up: %1")
                        .arg(QString::fromUtf8(curlLib().easy_strerror(code))));
}

template <typename Value> void setOption(CURL *easy, CURLoption option, Value value)
{
    const CURLcode code = curlLib().easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        throw setupError(code);
}

void setUrlPart(CURLU *url, CURLUPart part, const QByteArray &value, unsigned int flags = 0)
{
    const CURLUcode code = curlLib().url_set(url, part, value.constData(), flags);
    if (code != CURLUE_OK)
        throw AppError(QStringLiteral("The mail server address could not be built: %1")
                           .arg(QString::fromUtf8(curlLib().url_strerror(code))));
}

QString greetingNameOfThisComputer()
{
    const QString name = QSysInfo::machineHostName();
    // libcurl greets with "localhost" when the URL has no path.
    return MailMessage::isHostName(name) ? name : QString();
}

} // namespace

// --- SmtpSession -----------------------------------------------------------------------------------------------

/// What the callbacks of one transfer share.
struct SmtpSession
{
    explicit SmtpSession(SmtpClient &sessionClient, const QByteArray &sessionContent)
        : client(sessionClient)
        , content(sessionContent)
    { }

    SmtpClient &client;
    const QByteArray &content;
    qsizetype sent = 0;
    /// The lines of the reply being read (a reply may span several "NNN-" lines).
    QStringList replyLines;
    /// The server's last error answer (4xx or 5xx) as the server worded it, while no success has followed it.
    QString errorReply;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    static size_t read(char *buffer, size_t size, size_t count, void *data)
    {
        auto *self = static_cast<SmtpSession *>(data);
        const size_t room = size * count;
        const size_t left = size_t(self->content.size() - self->sent);
        const size_t n = left < room ? left : room;
        std::memcpy(buffer, self->content.constData() + self->sent, n);
        self->sent += qsizetype(n);
        return n;
    }

    // libcurl hands every reply line of an SMTP session to the header callback.
    static size_t header(char *buffer, size_t size, size_t count, void *data)
    {
        auto *self = static_cast<SmtpSession *>(data);
        const size_t n = size * count;
        self->takeReplyLine(QByteArray(buffer, qsizetype(n)));
        return n;
    }

    static int progress(void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // Non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl asks at every curlLib().multi_perform()
        // and about once a second while it blocks for the answer to the message's final dot.
        return static_cast<SmtpSession *>(data)->client.aborted() ? 1 : 0;
    }

    void takeReplyLine(QByteArray line)
    {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.size() < 3)
            return;
        const bool last = line.size() == 3 || line.at(3) != '-';
        replyLines.append(MailMessage::printable(QString::fromUtf8(line.mid(4))).trimmed());
        if (!last)
            return;
        const char kind = line.at(0);
        if (kind == '4' || kind == '5') {
            QStringList words = replyLines;
            words.removeAll(QString());
            errorReply = QString::fromLatin1(line.left(3));
            if (!words.isEmpty())
                errorReply += QLatin1Char(' ') + words.join(QLatin1Char(' '));
        } else if (!line.startsWith("221")) {
            // A later success (HELO after a refused EHLO) makes an earlier error no longer the cause; the answer to
            // the QUIT that libcurl sends after an error does not.
            errorReply.clear();
        }
        replyLines.clear();
    }

    QString failureText(CURLcode code, const QString &host) const
    {
        if (!errorReply.isEmpty())
            return errorReply;
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("The SMTP host %1 could not be found").arg(host);
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral("No mail server accepts connections on port 25 of %1").arg(host);
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("The mail server %1 did not answer in time").arg(host);
        case CURLE_ABORTED_BY_CALLBACK:
            return QStringLiteral("Sending the e-mail was cancelled");
        default:
            break;
        }
        const QString detail
            = errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curlLib().easy_strerror(code));
        return QStringLiteral("Sending the e-mail through %1 failed: %2").arg(host, detail);
    }
};

// --- SmtpClient ------------------------------------------------------------------------------------------------

SmtpClient::SmtpClient(Limits limits)
    : m_limits(limits)
    , m_greetingName(greetingNameOfThisComputer())
{ }

bool SmtpClient::initGlobal()
{
    return CurlLibrary::get() != nullptr;
}

void SmtpClient::abort()
{
    m_aborted.store(true);
    const std::lock_guard<std::mutex> lock(m_runningMutex);
    if (m_running)
        curlLib().multi_wakeup(static_cast<CURLM *>(m_running));
}

void SmtpClient::send(const MailMessage &message)
{
    if (!CurlLibrary::get())
        throw AppError(QStringLiteral("The mail library could not be loaded: %1")
                           .arg(QString::fromLocal8Bit(CurlLibrary::error())));
    if (m_aborted.load())
        throw AppError(QStringLiteral("Sending the e-mail was cancelled"));
    // Checked again here: a message put together by hand must not reach the wire either.
    if (message.recipients.isEmpty())
        throw AppError(QStringLiteral("No e-mail address is set for the alarm e-mail"));
    MailMessage::checkAddress(message.sender);
    for (const QString &address : message.recipients)
        MailMessage::checkAddress(address);
    const QString host = MailMessage::checkedHost(message.host);

    // Declared in this order so that each is released after everything that uses it.
    SmtpSession session(*this, message.content);
    SlistHandle recipients;
    for (const QString &address : message.recipients) {
        curl_slist *next = curlLib().slist_append(
            recipients.get(), (QLatin1Char('<') + address + QLatin1Char('>')).toUtf8().constData());
        if (!next)
            throw setupError(CURLE_OUT_OF_MEMORY);
        recipients.release();
        recipients.reset(next);
    }

    UrlHandle url(curlLib().url());
    if (!url)
        throw setupError(CURLE_OUT_OF_MEMORY);
    setUrlPart(url.get(), CURLUPART_SCHEME, "smtp");
    setUrlPart(url.get(), CURLUPART_HOST, host.toLatin1());
    setUrlPart(url.get(), CURLUPART_PORT, kPort);
    // libcurl greets the server with the URL's path.
    if (!m_greetingName.isEmpty())
        setUrlPart(url.get(), CURLUPART_PATH, ('/' + m_greetingName).toLatin1(), CURLU_URLENCODE);

    EasyHandle easy(curlLib().easy_init());
    if (!easy)
        throw setupError(CURLE_FAILED_INIT);
    CURL *e = easy.get();
    setOption(e, CURLOPT_ERRORBUFFER, session.errorBuffer);
    setOption(e, CURLOPT_CURLU, url.get());
    setOption(e, CURLOPT_PROTOCOLS_STR, "smtp");
    // Neither the environment's proxy variables nor a .netrc may reroute the session or add credentials.
    setOption(e, CURLOPT_PROXY, "");
    setOption(e, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    setOption(e, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
    // The session runs on a worker thread: no alarm signals for the name lookup's time limit.
    setOption(e, CURLOPT_NOSIGNAL, 1L);
    setOption(e, CURLOPT_FORBID_REUSE, 1L);
    setOption(e, CURLOPT_CONNECTTIMEOUT_MS, long(m_limits.connect.count()));
    setOption(e, CURLOPT_TIMEOUT_MS, long(m_limits.session.count()));
    // The wait for each reply; in whole seconds only in this libcurl.
    setOption(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((m_limits.session.count() + 999) / 1000));
    setOption(e, CURLOPT_MAIL_FROM, (QLatin1Char('<') + message.sender + QLatin1Char('>')).toUtf8().constData());
    setOption(e, CURLOPT_MAIL_RCPT, recipients.get());
    setOption(e, CURLOPT_UPLOAD, 1L);
    setOption(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.content.size()));
    setOption(e, CURLOPT_READFUNCTION, &SmtpSession::read);
    setOption(e, CURLOPT_READDATA, &session);
    setOption(e, CURLOPT_HEADERFUNCTION, &SmtpSession::header);
    setOption(e, CURLOPT_HEADERDATA, &session);
    setOption(e, CURLOPT_NOPROGRESS, 0L);
    setOption(e, CURLOPT_XFERINFOFUNCTION, &SmtpSession::progress);
    setOption(e, CURLOPT_XFERINFODATA, &session);

    MultiHandle multi(curlLib().multi_init());
    if (!multi)
        throw setupError(CURLE_FAILED_INIT);
    bool cancelled = false;
    CURLcode result = CURLE_OK;
    {
        const MultiAttachment attachment(multi.get(), e);
        {
            const std::lock_guard<std::mutex> lock(m_runningMutex);
            m_running = multi.get();
        }
        struct Unregister
        {
            SmtpClient &client;
            ~Unregister()
            {
                const std::lock_guard<std::mutex> lock(client.m_runningMutex);
                client.m_running = nullptr;
            }
        } unregister { *this };

        // Our own loop over the multi interface rather than curlLib().easy_perform(): abort() wakes
        // curlLib().multi_poll() at once, and the next curlLib().multi_perform() asks the progress callback, which ends
        // the transfer. Letting libcurl end it that way matters: a handle merely taken out of a session under way is
        // "done" without an error, so libcurl would still send the end of the message and wait for the server's answer.
        int running = 1;
        std::optional<std::chrono::steady_clock::time_point> abortSeen;
        for (;;) {
            CURLMcode code = curlLib().multi_perform(multi.get(), &running);
            if (code != CURLM_OK)
                throw AppError(QStringLiteral("The mail library failed: %1")
                                   .arg(QString::fromUtf8(curlLib().multi_strerror(code))));
            if (!running)
                break;
            if (m_aborted.load()) {
                // Should libcurl not ask the callback in some state, the handle is taken out all the same.
                const auto now = std::chrono::steady_clock::now();
                if (!abortSeen)
                    abortSeen = now;
                else if (now - *abortSeen > kAbortGrace) {
                    cancelled = true;
                    break;
                }
            }
            code = curlLib().multi_poll(multi.get(), nullptr, 0, abortSeen ? 100 : 1000, nullptr);
            if (code != CURLM_OK)
                throw AppError(QStringLiteral("The mail library failed: %1")
                                   .arg(QString::fromUtf8(curlLib().multi_strerror(code))));
        }
        if (!cancelled) {
            result = CURLE_GOT_NOTHING;
            int left = 0;
            while (CURLMsg *done = curlLib().multi_info_read(multi.get(), &left)) {
                if (done->msg == CURLMSG_DONE && done->easy_handle == e)
                    result = done->data.result;
            }
        }
    }
    if (cancelled || result == CURLE_ABORTED_BY_CALLBACK)
        throw AppError(QStringLiteral("Sending the e-mail was cancelled"));
    if (result != CURLE_OK)
        throw AppError(session.failureText(result, host));
}
