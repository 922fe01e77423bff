// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/SmtpClient.h"

#include "core/AppError.h"
#include "core/CurlLibrary.h"
#include "mail/MailPassword.h"

#include <QHostAddress>
#include <QSysInfo>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace {

/// The loaded library; only called once send() has made sure it is there.
const CurlLibrary &curlLib()
{
    return *CurlLibrary::get();
}

/// What stands in the transcript for every text sent during the login.
constexpr char kMasked[] = "****";
/// The informational lines of libcurl worth showing in a transcript: where it connected and what TLS made of the
/// server's certificate. The rest is noise about handshake steps.
constexpr const char *kTranscriptNotes[] = { "Connected to", "SSL connection using", "Server certificate",
    " subject:", " issuer:", "SSL certificate verify" };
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

/// The addresses \a host resolves to, in the resolver's order; empty when it resolves to none. Blocks.
QList<QHostAddress> lookUp(const QString &host)
{
    QList<QHostAddress> out;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.toLatin1().constData(), nullptr, &hints, &found) != 0)
        return out;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        const QHostAddress address(a->ai_addr);
        if (!address.isNull() && !out.contains(address))
            out.append(address);
    }
    ::freeaddrinfo(found);
    return out;
}

/// The canonical name of \a name as the resolver knows it, or an empty text. Blocks.
QString canonicalName(const QString &name)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    if (name.isEmpty() || ::getaddrinfo(name.toLatin1().constData(), nullptr, &hints, &found) != 0)
        return QString();
    const QString canonical = found->ai_canonname ? QString::fromLatin1(found->ai_canonname) : QString();
    ::freeaddrinfo(found);
    return canonical;
}

/// The address this computer would send from to reach \a peer: a UDP socket's connect() picks the route and the
/// source address without sending anything.
QHostAddress localAddressTowards(const QHostAddress &peer, int port)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (peer.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(quint16(port));
        in->sin_addr.s_addr = htonl(peer.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(quint16(port));
        const Q_IPV6ADDR bytes = peer.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        length = sizeof(sockaddr_in6);
    }
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    QHostAddress local;
    sockaddr_storage own {};
    socklen_t ownLength = sizeof own;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ownLength) == 0)
        local = QHostAddress(reinterpret_cast<sockaddr *>(&own));
    ::close(fd);
    return local;
}

} // namespace

// --- SmtpSession -----------------------------------------------------------------------------------------------

/// What the callbacks of one transfer share.
struct SmtpSession
{
    explicit SmtpSession(SmtpClient &sessionClient, const MailMessage &message)
        : client(sessionClient)
        , content(message.content)
        , security(message.server.security)
        , wantLogin(!message.server.user.isEmpty())
        , tlsUp(message.server.security == MailSecurity::Tls)
        , tlsPortWithoutTls(
              message.server.port == MailServer::kSmtpsPort && message.server.security != MailSecurity::Tls)
    { }

    SmtpClient &client;
    const QByteArray &content;
    const MailSecurity security;
    const bool wantLogin;
    qsizetype sent = 0;
    /// TLS protects the connection (from the start, or since the server accepted STARTTLS).
    bool tlsUp;
    /// The port is the one of TLS from the first byte, and the session does not start with TLS.
    const bool tlsPortWithoutTls;
    /// Whether any reply line came from the server.
    bool answered = false;
    /// The verb of the last command sent.
    QByteArray lastVerb;
    /// Between our AUTH and the server's last answer to it: every text we send then is a credential.
    bool inLogin = false;
    /// The greeting reply being read lists AUTH.
    bool loginOffered = false;
    /// The session ended because the server, on a connection where a login is due, offers none.
    bool noLoginOffered = false;
    /// A connection was refused because it would carry the password unencrypted to a non-loopback address.
    bool refusedPlainLogin = false;
    QStringList transcript;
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
        // A different count ends the transfer (CURLE_WRITE_ERROR) before libcurl sends anything more.
        return self->takeReplyLine(QByteArray(buffer, qsizetype(n))) ? n : 0;
    }

    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *session)
    {
        auto *self = static_cast<SmtpSession *>(session);
        const QByteArray text(data, qsizetype(size));
        if (type == CURLINFO_HEADER_OUT) {
            for (QByteArray line : text.split('\n')) {
                while (line.endsWith('\r'))
                    line.chop(1);
                if (!line.isEmpty())
                    self->takeCommand(line);
            }
        } else if (type == CURLINFO_TEXT) {
            for (const char *note : kTranscriptNotes) {
                if (text.startsWith(note)) {
                    self->transcript.append(
                        QStringLiteral("* ") + MailMessage::printable(QString::fromUtf8(text)).trimmed());
                    break;
                }
            }
        }
        return 0;
    }

    // A failure to create the socket ends the attempt at that address with CURLE_COULDNT_CONNECT.
    static curl_socket_t openSocket(void *session, curlsocktype, curl_sockaddr *address)
    {
        auto *self = static_cast<SmtpSession *>(session);
        if (self->wantLogin && self->security == MailSecurity::None
            && !SmtpClient::isLoopbackAddress(reinterpret_cast<const sockaddr *>(&address->addr))) {
            self->refusedPlainLogin = true;
            return CURL_SOCKET_BAD;
        }
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    void takeCommand(const QByteArray &line)
    {
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        if (inLogin) {
            // A continuation of the login: the user name or the password, however encoded.
            transcript.append(QStringLiteral("C: ") + QLatin1String(kMasked));
            return;
        }
        lastVerb = verb;
        if (verb == "AUTH") {
            inLogin = true;
            // "AUTH PLAIN <credentials>": the mechanism may show, what follows it may not.
            const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
            const qsizetype next = rest.indexOf(' ');
            const QByteArray mechanism = next < 0 ? rest : rest.left(next);
            QString shown = QStringLiteral("C: AUTH");
            if (!mechanism.isEmpty())
                shown += QLatin1Char(' ') + MailMessage::printable(QString::fromUtf8(mechanism));
            if (next >= 0)
                shown += QLatin1Char(' ') + QLatin1String(kMasked);
            transcript.append(shown);
            return;
        }
        if (verb == "EHLO" || verb == "HELO")
            loginOffered = false;
        transcript.append(QStringLiteral("C: ") + MailMessage::printable(QString::fromUtf8(line)));
    }

    static int progress(void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // Non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl asks at every curlLib().multi_perform()
        // and about once a second while it blocks for the answer to the message's final dot.
        return static_cast<SmtpSession *>(data)->client.aborted() ? 1 : 0;
    }

    /// Takes one reply line; false ends the session.
    bool takeReplyLine(QByteArray line)
    {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return true;
        transcript.append(QStringLiteral("S: ") + MailMessage::printable(QString::fromUtf8(line)));
        answered = true;
        if (line.size() < 3)
            return true;
        const bool last = line.size() == 3 || line.at(3) != '-';
        const QByteArray keyword = line.mid(4).trimmed().toUpper();
        if (keyword == "AUTH" || keyword.startsWith("AUTH ") || keyword.startsWith("AUTH="))
            loginOffered = true;
        replyLines.append(MailMessage::printable(QString::fromUtf8(line.mid(4))).trimmed());
        if (!last)
            return true;
        const char kind = line.at(0);
        if (inLogin && !line.startsWith("334"))
            inLogin = false;
        if (lastVerb == "STARTTLS" && kind == '2')
            tlsUp = true;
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
        // libcurl goes on without a login when the server offers none; with a user name set that would send the
        // alarm unauthenticated and report success. The greeting that counts is the one on the protected connection.
        if (kind == '2' && (lastVerb == "EHLO" || lastVerb == "HELO") && wantLogin
            && (security != MailSecurity::StartTls || tlsUp) && !loginOffered) {
            noLoginOffered = true;
            return false;
        }
        return true;
    }

    QString failureText(CURLcode code, const QString &host, const MailServer &server, long verifyResult) const
    {
        if (refusedPlainLogin)
            return plainLoginRefusal(host);
        if (noLoginOffered)
            return QStringLiteral("%1 does not offer a login on this connection, so the e-mail was not sent").arg(host);
        const QString detail
            = errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curlLib().easy_strerror(code));
        switch (code) {
        case CURLE_LOGIN_DENIED:
            return QStringLiteral("Login refused by %1: %2").arg(host, errorReply.isEmpty() ? detail : errorReply);
        case CURLE_USE_SSL_FAILED:
            if (!errorReply.isEmpty())
                return QStringLiteral("%1 refused STARTTLS: %2").arg(host, errorReply);
            return QStringLiteral("%1 does not offer STARTTLS").arg(host);
        case CURLE_PEER_FAILED_VERIFICATION:
            // libcurl checks the name itself once the chain is trusted; its text is the one sign of that step.
            if (verifyResult == kHostnameMismatch
                || (detail.contains(QLatin1String("subject name")) && detail.contains(QLatin1String("match"))))
                return QStringLiteral("The certificate of %1 is not valid for that name").arg(host);
            return QStringLiteral("The certificate of %1 is not trusted: %2").arg(host, detail);
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return QStringLiteral("The CA file \"%1\" cannot be used: %2").arg(server.caFile, detail);
        case CURLE_SSL_CONNECT_ERROR:
            // OpenSSL's words for a peer that answered the handshake with something other than TLS: a server that
            // greets in plain text and expects STARTTLS.
            if (security == MailSecurity::Tls
                && (detail.contains(QLatin1String("wrong version number"))
                    || detail.contains(QLatin1String("packet length too long"))))
                return QStringLiteral(
                    "%1 answers in plain text on port %2, not with TLS: choose STARTTLS for this port "
                    "in the Mail Server window")
                    .arg(host)
                    .arg(server.port);
            return QStringLiteral("No TLS connection could be set up with %1 on port %2: %3")
                .arg(host)
                .arg(server.port)
                .arg(detail);
        default:
            break;
        }
        if (!errorReply.isEmpty())
            return errorReply;
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("The SMTP host %1 could not be found").arg(host);
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral("No mail server accepts connections on port %1 of %2").arg(server.port).arg(host);
        case CURLE_OPERATION_TIMEDOUT:
            if (tlsPortWithoutTls && !answered)
                return QStringLiteral("%1 did not greet on port %2, which expects TLS from the first byte: choose TLS "
                                      "in the Mail Server window")
                    .arg(host)
                    .arg(server.port);
            return QStringLiteral("The mail server %1 did not answer in time").arg(host);
        case CURLE_ABORTED_BY_CALLBACK:
            return QStringLiteral("Sending the e-mail was cancelled");
        default:
            break;
        }
        return QStringLiteral("Sending the e-mail through %1 failed: %2").arg(host, detail);
    }

    static QString plainLoginRefusal(const QString &host)
    {
        return QStringLiteral("The password is not sent to %1 over an unencrypted connection: choose STARTTLS or TLS "
                              "in the Mail Server window")
            .arg(host);
    }

    /// OpenSSL's X509_V_ERR_HOSTNAME_MISMATCH.
    static constexpr long kHostnameMismatch = 62;
};

// --- SmtpClient ------------------------------------------------------------------------------------------------

SmtpClient::SmtpClient(Limits limits)
    : m_limits(limits)
    , m_computerName(QSysInfo::machineHostName())
{ }

bool SmtpClient::isLoopbackAddress(const sockaddr *address)
{
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

QString SmtpClient::greetingName(const QString &canonicalName, const QHostAddress &localAddress)
{
    QString name = canonicalName;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.contains(QLatin1Char('.')) && MailMessage::isHostName(name))
        return name;
    if (localAddress.protocol() == QAbstractSocket::IPv4Protocol)
        return QLatin1Char('[') + localAddress.toString() + QLatin1Char(']');
    if (localAddress.protocol() == QAbstractSocket::IPv6Protocol) {
        QHostAddress bare = localAddress;
        bare.setScopeId(QString());
        bool mapped = false;
        const quint32 v4 = bare.toIPv4Address(&mapped);
        if (mapped)
            return QLatin1Char('[') + QHostAddress(v4).toString() + QLatin1Char(']');
        return QStringLiteral("[IPv6:") + bare.toString() + QLatin1Char(']');
    }
    return QString();
}

QString SmtpClient::fullyQualifiedName()
{
    const QString name = m_computerName;
    if (name.contains(QLatin1Char('.')))
        return name;
    if (!MailMessage::isHostName(name))
        return QString();
    // A name without a dot may be known to the resolver under its full name (the hosts file, a search domain).
    return waitFor([name] { return canonicalName(name); }, m_limits.connect).value_or(QString());
}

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

std::optional<QString> SmtpClient::waitFor(
    const std::function<QString()> &source, std::optional<std::chrono::milliseconds> limit)
{
    // The keyring may take long to answer (it may be waiting for the user to unlock it), and so may a name lookup;
    // abort() must wait for neither: the work runs on a thread of its own, which is left to finish alone when the
    // session is aborted or the limit passes.
    struct Read
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        QString password;
        QString error;
        bool locked = false;
    };
    auto read = std::make_shared<Read>();
    std::thread([read, source] {
        QString password;
        QString error;
        bool locked = false;
        try {
            password = source();
        } catch (const KeyringLocked &e) {
            error = e.text();
            locked = true;
        } catch (const AppError &e) {
            error = e.text();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        {
            const std::lock_guard<std::mutex> lock(read->mutex);
            read->password = password;
            read->error = error;
            read->locked = locked;
            read->finished = true;
        }
        read->done.notify_one();
    }).detach();
    const auto started = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(read->mutex);
    while (!read->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return read->finished; })) {
        if (m_aborted.load())
            throw AppError(QStringLiteral("Sending the e-mail was cancelled"));
        if (limit && std::chrono::steady_clock::now() - started >= *limit)
            return std::nullopt;
    }
    if (read->locked)
        throw KeyringLocked(read->error);
    if (!read->error.isEmpty())
        throw AppError(read->error);
    return read->password;
}

QString SmtpClient::greetingFor(const QString &host, int port, QString *resolveEntry)
{
    const QString named = greetingName(fullyQualifiedName(), QHostAddress());
    if (!named.isEmpty())
        return named;
    // No full name: the address literal of our end of the connection, which needs the server's address first.
    QHostAddress peer;
    const QString bare = host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host;
    if (!peer.setAddress(bare)) {
        const auto addresses = waitFor(
            [bare] {
                QStringList texts;
                for (const QHostAddress &address : lookUp(bare))
                    texts.append(address.toString());
                return texts.join(QLatin1Char(','));
            },
            m_limits.connect);
        if (!addresses)
            throw AppError(QStringLiteral("The mail server %1 did not answer in time").arg(host));
        if (addresses->isEmpty())
            throw AppError(QStringLiteral("The SMTP host %1 could not be found").arg(host));
        // The first address this computer has a route to decides the literal, and goes first: libcurl starts with
        // the family of the first address it is given.
        QStringList ordered = addresses->split(QLatin1Char(','));
        QHostAddress local;
        for (qsizetype i = 0; i < ordered.size() && local.isNull(); ++i) {
            local = localAddressTowards(QHostAddress(ordered.at(i)), port);
            if (!local.isNull())
                ordered.move(i, 0);
        }
        // "host:port:address,address": libcurl then connects to these and looks nothing up.
        QStringList literal;
        for (const QString &address : std::as_const(ordered))
            literal.append(
                address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address);
        *resolveEntry
            = bare + QLatin1Char(':') + QString::number(port) + QLatin1Char(':') + literal.join(QLatin1Char(','));
        return greetingName(QString(), local);
    }
    return greetingName(QString(), localAddressTowards(peer, port));
}

bool SmtpClient::isLoopbackHost(const QString &host)
{
    QString inner = host;
    if (inner.startsWith(QLatin1Char('[')) && inner.endsWith(QLatin1Char(']')))
        inner = inner.mid(1, inner.size() - 2);
    QHostAddress address;
    return address.setAddress(inner) && address.isLoopback();
}

// --- The session's steps ---------------------------------------------------------------------------------------

namespace {

/// What every send checks before anything goes out, a message put together by hand included; returns the host to
/// connect to.
QString vettedHost(const MailMessage &message)
{
    if (message.recipients.isEmpty())
        throw AppError(QStringLiteral("No e-mail address is set for the alarm e-mail"));
    MailMessage::checkAddress(message.sender);
    for (const QString &address : message.recipients)
        MailMessage::checkAddress(address);
    const QString host = MailMessage::checkedHost(message.host);
    const MailServer &server = message.server;
    if (!MailServer::validPort(server.port))
        throw AppError(
            QStringLiteral("The mail server port %1 cannot be used: give a number from 1 to 65535").arg(server.port));
    // An address is judged here, before anything is looked up; a name is judged by the addresses it leads to, as
    // each connection is opened (SmtpSession::openSocket).
    QHostAddress literal;
    if (!server.user.isEmpty() && server.security == MailSecurity::None
        && literal.setAddress(host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host)
        && !literal.isLoopback())
        throw AppError(SmtpSession::plainLoginRefusal(host));
    return host;
}

/// The RCPT TO list, one "<address>" each.
SlistHandle recipientList(const QStringList &addresses)
{
    SlistHandle list;
    for (const QString &address : addresses) {
        curl_slist *next
            = curlLib().slist_append(list.get(), (QLatin1Char('<') + address + QLatin1Char('>')).toUtf8().constData());
        if (!next)
            throw setupError(CURLE_OUT_OF_MEMORY);
        list.release();
        list.reset(next);
    }
    return list;
}

/// Where the session goes: the URL, and the addresses a looked-up host resolved to (handed to libcurl so that the
/// session goes where the greeting's address literal was worked out for).
struct SessionTarget
{
    UrlHandle url;
    SlistHandle pinned;
};

/// The URL of the session with \a host, greeting with \a greeting (libcurl greets the server with the URL's path),
/// pinned to \a resolveEntry's addresses when there are any.
SessionTarget sessionTarget(
    const MailServer &server, const QString &host, const QString &greeting, const QString &resolveEntry)
{
    SessionTarget target;
    target.url.reset(curlLib().url());
    if (!target.url)
        throw setupError(CURLE_OUT_OF_MEMORY);
    CURLU *url = target.url.get();
    setUrlPart(url, CURLUPART_SCHEME, server.security == MailSecurity::Tls ? "smtps" : "smtp");
    setUrlPart(url, CURLUPART_HOST, host.toLatin1());
    setUrlPart(url, CURLUPART_PORT, QByteArray::number(server.port));
    if (!resolveEntry.isEmpty()) {
        target.pinned.reset(curlLib().slist_append(nullptr, resolveEntry.toLatin1().constData()));
        if (!target.pinned)
            throw setupError(CURLE_OUT_OF_MEMORY);
    }
    if (!greeting.isEmpty())
        setUrlPart(url, CURLUPART_PATH, ('/' + greeting).toLatin1(), CURLU_URLENCODE);
    return target;
}

/// The options that say how the session travels: its protocol and security, its time limits and its callbacks.
void setTransportOptions(CURL *e, SmtpSession &session, const MailServer &server, CURLU *url, const curl_slist *pinned,
    const SmtpLimits &limits)
{
    setOption(e, CURLOPT_ERRORBUFFER, session.errorBuffer);
    setOption(e, CURLOPT_CURLU, url);
    setOption(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Neither the environment's proxy variables nor a .netrc may reroute the session or add credentials.
    setOption(e, CURLOPT_PROXY, "");
    setOption(e, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    // STARTTLS is all or nothing: CURLUSESSL_ALL fails the session when the server does not offer it, where "try"
    // would go on in the clear.
    setOption(e, CURLOPT_USE_SSL, long(server.security == MailSecurity::StartTls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    // Verification is always on; no setting turns it off. A CA file adds a private relay's authority.
    setOption(e, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(e, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!server.caFile.isEmpty())
        setOption(e, CURLOPT_CAINFO, server.caFile.toLocal8Bit().constData());
    if (pinned)
        setOption(e, CURLOPT_RESOLVE, pinned);
    setOption(e, CURLOPT_OPENSOCKETFUNCTION, &SmtpSession::openSocket);
    setOption(e, CURLOPT_OPENSOCKETDATA, &session);
    // The commands go to the transcript through the debug callback; nothing is printed.
    setOption(e, CURLOPT_DEBUGFUNCTION, &SmtpSession::debug);
    setOption(e, CURLOPT_DEBUGDATA, &session);
    setOption(e, CURLOPT_VERBOSE, 1L);
    // The session runs on a worker thread: no alarm signals for the name lookup's time limit.
    setOption(e, CURLOPT_NOSIGNAL, 1L);
    setOption(e, CURLOPT_FORBID_REUSE, 1L);
    // An aborted session's name lookup is left to its thread: otherwise libcurl waits for it (the resolver's whole
    // timeout) when the handle is taken out, and so does the program's end.
    setOption(e, CURLOPT_QUICK_EXIT, 1L);
    setOption(e, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count()));
    setOption(e, CURLOPT_TIMEOUT_MS, long(limits.session.count()));
    // The wait for each reply; in whole seconds only in this libcurl.
    long replyLimit = long((limits.session.count() + 999) / 1000);
    if (session.tlsPortWithoutTls)
        replyLimit = std::min(replyLimit, long(limits.tlsPortGreeting.count()));
    setOption(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, replyLimit);
    setOption(e, CURLOPT_NOPROGRESS, 0L);
    setOption(e, CURLOPT_XFERINFOFUNCTION, &SmtpSession::progress);
    setOption(e, CURLOPT_XFERINFODATA, &session);
}

/// The options that say what the session carries: the login, the envelope and the message itself.
void setMessageOptions(
    CURL *e, SmtpSession &session, const MailMessage &message, const curl_slist *recipients, const QString &password)
{
    if (!message.server.user.isEmpty()) {
        setOption(e, CURLOPT_USERNAME, message.server.user.toUtf8().constData());
        setOption(e, CURLOPT_PASSWORD, password.toUtf8().constData());
    }
    setOption(e, CURLOPT_MAIL_FROM, (QLatin1Char('<') + message.sender + QLatin1Char('>')).toUtf8().constData());
    setOption(e, CURLOPT_MAIL_RCPT, recipients);
    setOption(e, CURLOPT_UPLOAD, 1L);
    setOption(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.content.size()));
    setOption(e, CURLOPT_READFUNCTION, &SmtpSession::read);
    setOption(e, CURLOPT_READDATA, &session);
    setOption(e, CURLOPT_HEADERFUNCTION, &SmtpSession::header);
    setOption(e, CURLOPT_HEADERDATA, &session);
}

} // namespace

int SmtpClient::runTransfer(void *easy)
{
    CURL *e = static_cast<CURL *>(easy);
    MultiHandle multi(curlLib().multi_init());
    if (!multi)
        throw setupError(CURLE_FAILED_INIT);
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
            throw AppError(
                QStringLiteral("The mail library failed: %1").arg(QString::fromUtf8(curlLib().multi_strerror(code))));
        if (!running)
            break;
        if (m_aborted.load()) {
            // Should libcurl not ask the callback in some state, the handle is taken out all the same.
            const auto now = std::chrono::steady_clock::now();
            if (!abortSeen)
                abortSeen = now;
            else if (now - *abortSeen > kAbortGrace)
                return CURLE_ABORTED_BY_CALLBACK;
        }
        code = curlLib().multi_poll(multi.get(), nullptr, 0, abortSeen ? 100 : 1000, nullptr);
        if (code != CURLM_OK)
            throw AppError(
                QStringLiteral("The mail library failed: %1").arg(QString::fromUtf8(curlLib().multi_strerror(code))));
    }
    CURLcode result = CURLE_GOT_NOTHING;
    int left = 0;
    while (CURLMsg *done = curlLib().multi_info_read(multi.get(), &left)) {
        if (done->msg == CURLMSG_DONE && done->easy_handle == e)
            result = done->data.result;
    }
    return result;
}

void SmtpClient::send(const MailMessage &message, QStringList *transcript)
{
    if (!CurlLibrary::get())
        throw AppError(QStringLiteral("The mail library could not be loaded: %1")
                           .arg(QString::fromLocal8Bit(CurlLibrary::error())));
    if (m_aborted.load())
        throw AppError(QStringLiteral("Sending the e-mail was cancelled"));
    const QString host = vettedHost(message);
    const MailServer &server = message.server;
    QString password;
    if (!server.user.isEmpty()) {
        if (!message.password)
            throw AppError(QStringLiteral("No password is known for %1 on %2").arg(server.user, host));
        password = *waitFor(message.password);
    }

    // Declared in this order so that each is released after everything that uses it.
    SmtpSession session(*this, message);
    // The transcript goes out on every path, the failing ones above all.
    struct TranscriptOut
    {
        SmtpSession &session;
        QStringList *out;
        ~TranscriptOut()
        {
            if (out)
                *out = session.transcript;
        }
    } transcriptOut { session, transcript };
    const SlistHandle recipients = recipientList(message.recipients);
    QString resolveEntry;
    const QString greeting = greetingFor(host, server.port, &resolveEntry);
    const SessionTarget target = sessionTarget(server, host, greeting, resolveEntry);
    EasyHandle easy(curlLib().easy_init());
    if (!easy)
        throw setupError(CURLE_FAILED_INIT);
    setTransportOptions(easy.get(), session, server, target.url.get(), target.pinned.get(), m_limits);
    setMessageOptions(easy.get(), session, message, recipients.get(), password);

    const auto result = CURLcode(runTransfer(easy.get()));
    if (result == CURLE_ABORTED_BY_CALLBACK)
        throw AppError(QStringLiteral("Sending the e-mail was cancelled"));
    if (result != CURLE_OK) {
        long verifyResult = 0;
        curlLib().easy_getinfo(easy.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        throw AppError(session.failureText(result, host, server, verifyResult));
    }
}
