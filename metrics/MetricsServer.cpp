// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/MetricsServer.h"

#include "core/ModuleLoader.h"
#include "metrics/BasicAuth.h"
#include "metrics/ListenAddress.h"
#include "metrics/MetricsRegistry.h"
#include "metrics/WebConfig.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <linux/tcp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>

namespace {

/// The few functions of libmicrohttpd that serving needs, found when the server first starts. Nothing links the
/// library: its header gives the types only.
struct MicroHttpd
{
    using StartDaemon = MHD_Daemon *(*)(unsigned int, uint16_t, MHD_AcceptPolicyCallback, void *,
        MHD_AccessHandlerCallback, void *, ...);
    using StopDaemon = void (*)(MHD_Daemon *);
    using CreateResponse = MHD_Response *(*)(size_t, void *, enum MHD_ResponseMemoryMode);
    using AddHeader = enum MHD_Result (*)(MHD_Response *, const char *, const char *);
    using QueueResponse = enum MHD_Result (*)(MHD_Connection *, unsigned int, MHD_Response *);
    using DestroyResponse = void (*)(MHD_Response *);
    using ConnectionInfo = const union MHD_ConnectionInfo *(*)(MHD_Connection *, enum MHD_ConnectionInfoType, ...);
    using LookupValue = const char *(*)(MHD_Connection *, enum MHD_ValueKind, const char *);
    using FeatureSupported = enum MHD_Result (*)(enum MHD_FEATURE);

    StartDaemon startDaemon = nullptr;
    StopDaemon stopDaemon = nullptr;
    CreateResponse createResponse = nullptr;
    AddHeader addHeader = nullptr;
    QueueResponse queueResponse = nullptr;
    DestroyResponse destroyResponse = nullptr;
    ConnectionInfo connectionInfo = nullptr;
    LookupValue lookupValue = nullptr;
    FeatureSupported featureSupported = nullptr;

    /// Loads the library once; returns null with \a error set when it or one of its functions is missing.
    static const MicroHttpd *load(QString *error)
    {
        static MicroHttpd library;
        static QString loadError;
        static const bool loaded = [] {
            void *handle = ModuleLoader::openLibrary("libmicrohttpd.so.12", &loadError);
            if (!handle)
                return false;
            bool all = true;
            auto find
                = [&](auto &pointer, const char *name) { all = ModuleLoader::resolve(handle, pointer, name) && all; };
            find(library.startDaemon, "MHD_start_daemon");
            find(library.stopDaemon, "MHD_stop_daemon");
            find(library.createResponse, "MHD_create_response_from_buffer");
            find(library.addHeader, "MHD_add_response_header");
            find(library.queueResponse, "MHD_queue_response");
            find(library.destroyResponse, "MHD_destroy_response");
            find(library.connectionInfo, "MHD_get_connection_info");
            find(library.lookupValue, "MHD_lookup_connection_value");
            find(library.featureSupported, "MHD_is_feature_supported");
            if (!all)
                loadError = QStringLiteral("libmicrohttpd.so.12 lacks a function it should have");
            return all;
        }();
        if (!loaded) {
            *error = QStringLiteral("Serving metrics needs libmicrohttpd (Debian package libmicrohttpd12): %1")
                         .arg(loadError);
            return nullptr;
        }
        return &library;
    }
};

const MicroHttpd *g_mhd = nullptr;

qint64 nowMs()
{
    return QDeadlineTimer::current(Qt::CoarseTimer).deadline();
}

enum MHD_Result respond(MHD_Connection *connection, unsigned int status, const QByteArray &body,
    const char *contentType, const char *headerName = nullptr, const char *headerValue = nullptr)
{
    MHD_Response *response
        = g_mhd->createResponse(size_t(body.size()), const_cast<char *>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    g_mhd->addHeader(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    if (headerName)
        g_mhd->addHeader(response, headerName, headerValue);
    const enum MHD_Result result = g_mhd->queueResponse(connection, status, response);
    g_mhd->destroyResponse(response);
    return result;
}

/// The client's address without its port: what the per-address bound counts.
std::string peerOf(MHD_Connection *connection)
{
    const union MHD_ConnectionInfo *info = g_mhd->connectionInfo(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    const sockaddr *address = info->client_addr;
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        return std::string(reinterpret_cast<const char *>(&in->sin_addr), sizeof(in->sin_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return std::string(reinterpret_cast<const char *>(&in6->sin6_addr), sizeof(in6->sin6_addr));
    }
    return {};
}

/// How many connections this process can hold: the soft limit on open files is raised towards the hard one when
/// it is lower than the connections and a margin for the rest of the program need.
unsigned connectionLimit()
{
    constexpr rlim_t kMargin = 256;
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 64;
    const rlim_t wanted = MetricsServer::kConnectionLimit + kMargin;
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
        if (raised.rlim_cur > files.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= wanted)
        return MetricsServer::kConnectionLimit;
    return unsigned(std::max<rlim_t>(files.rlim_cur > kMargin ? files.rlim_cur - kMargin : 0, 64));
}

/// Room kept below the connection limit, so that the library never stops accepting while the connections cut
/// for a newcomer's sake are still being closed.
constexpr unsigned kHeadroom = 64;

quint64 g_stamp = 0;

} // namespace

struct MetricsServer::Callbacks
{
    static enum MHD_Result access(void *cls, MHD_Connection *connection, const char *url, const char *method,
        const char *, const char *, size_t *uploadSize, void **)
    {
        auto *server = static_cast<MetricsServer *>(cls);
        {
            std::lock_guard<std::mutex> lock(server->m_mutex);
            const auto it = server->m_connections.find(connection);
            if (it != server->m_connections.end() && !it->second.answering) {
                it->second.answering = true;
                it->second.sinceMs = nowMs();
            }
        }
        // A body is never read: the answer goes out at once and the connection closes behind it.
        *uploadSize = 0;
        if (server->m_auth
            && !server->m_auth->accepts(g_mhd->lookupValue(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION)))
            return respond(connection, MHD_HTTP_UNAUTHORIZED, "Unauthorized\n", "text/plain; charset=utf-8",
                MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Basic realm=\"Velmora metrics\", charset=\"UTF-8\"");
        const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
        const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (!get && !head)
            return respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed\n", "text/plain; charset=utf-8",
                MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        if (std::strcmp(url, "/metrics") != 0)
            return respond(connection, MHD_HTTP_NOT_FOUND, "Not found: the metrics are at /metrics\n",
                "text/plain; charset=utf-8");
        const std::shared_ptr<const QByteArray> text = server->m_registry->snapshot();
        return respond(
            connection, MHD_HTTP_OK, text ? *text : QByteArray(), "text/plain; version=0.0.4; charset=utf-8");
    }

    static void connectionEvent(
        void *cls, MHD_Connection *connection, void **, enum MHD_ConnectionNotificationCode code)
    {
        auto *server = static_cast<MetricsServer *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const union MHD_ConnectionInfo *info = g_mhd->connectionInfo(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (!info)
                return;
            std::string peer = peerOf(connection);
            std::lock_guard<std::mutex> lock(server->m_mutex);
            const qint64 now = nowMs();
            Connection &added = server->m_connections[connection];
            added = { info->connect_fd, std::move(peer), now, now, ++g_stamp, false, false };
            server->makeRoom(added);
        } else {
            // Erased before the library closes the socket, so that nothing here touches a descriptor reused since.
            std::lock_guard<std::mutex> lock(server->m_mutex);
            server->m_connections.erase(connection);
        }
    }

    static void requestCompleted(void *cls, MHD_Connection *connection, void **, enum MHD_RequestTerminationCode)
    {
        auto *server = static_cast<MetricsServer *>(cls);
        std::lock_guard<std::mutex> lock(server->m_mutex);
        const auto it = server->m_connections.find(connection);
        if (it != server->m_connections.end()) {
            it->second.answering = false;
            it->second.sinceMs = nowMs();
            it->second.stamp = ++g_stamp;
        }
    }
};

MetricsServer::MetricsServer(MetricsRegistry *registry, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
{
    m_watchdog.setInterval(250);
    connect(&m_watchdog, &QTimer::timeout, this, &MetricsServer::cutSlowRequests);
}

MetricsServer::~MetricsServer()
{
    if (m_daemon)
        g_mhd->stopDaemon(m_daemon);
}

bool MetricsServer::start(const ListenAddress &address, const WebConfig *web, QString *error)
{
    if (m_daemon)
        return true;
    g_mhd = MicroHttpd::load(error);
    if (!g_mhd)
        return false;
    unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    if (address.family == AF_INET6)
        flags |= MHD_USE_IPv6;
    std::vector<MHD_OptionItem> tls;
    if (web && web->tls()) {
        if (g_mhd->featureSupported(MHD_FEATURE_TLS) != MHD_YES) {
            *error = QStringLiteral("This libmicrohttpd was built without TLS, which the web configuration asks for");
            return false;
        }
        flags |= MHD_USE_TLS;
        m_keyPem = web->keyPem;
        m_certPem = web->certPem;
        // TLS 1.2 and later only, as Prometheus' exporters have it; 1.3 alone when the file asks for it.
        m_priorities = web->tls13Only ? "NORMAL:-VERS-ALL:+VERS-TLS1.3" : "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
        tls.push_back({ MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(m_keyPem.constData()) });
        tls.push_back({ MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(m_certPem.constData()) });
        tls.push_back({ MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char *>(m_priorities.constData()) });
    }
    tls.push_back({ MHD_OPTION_END, 0, nullptr });
    if (web && !web->users.empty())
        m_auth = std::make_unique<BasicAuth>(web->users);
    m_connectionLimit = connectionLimit();
    sockaddr_storage bindTo = address.address;
    errno = 0;
    m_daemon = g_mhd->startDaemon(flags, address.port, nullptr, nullptr, &Callbacks::access, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr *>(&bindTo), MHD_OPTION_CONNECTION_LIMIT, m_connectionLimit,
        MHD_OPTION_LISTEN_BACKLOG_SIZE, m_connectionLimit, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMemoryLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutS, MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connectionEvent, this,
        MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::requestCompleted, this, MHD_OPTION_ARRAY, tls.data(), MHD_OPTION_END);
    if (!m_daemon) {
        const int code = errno;
        if (web && web->tls())
            *error = QStringLiteral("Cannot serve metrics over TLS with the certificate \"%1\" and the key \"%2\" "
                                    "(do they belong together?), or on this address: %3")
                         .arg(web->certFile, web->keyFile, QString::fromLocal8Bit(std::strerror(code ? code : EINVAL)));
        else
            *error = QStringLiteral("Cannot serve metrics on this address: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(code ? code : EADDRINUSE)));
        return false;
    }
    m_watchdog.start();
    return true;
}

void MetricsServer::cut(Connection &connection)
{
    // The library sees the end of the stream and closes the connection on its own thread.
    ::shutdown(connection.fd, SHUT_RDWR);
    connection.cut = true;
}

namespace {

/// The bytes a connection's peer has sent so far, from the kernel; -1 when the kernel does not say.
qint64 bytesReceived(int fd)
{
    // The kernel's own tcp_info: the C library's lacks the byte counts.
    tcp_info info {};
    socklen_t length = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received))
        return -1;
    return qint64(info.tcpi_bytes_received);
}

} // namespace

void MetricsServer::makeRoom(Connection &newcomer)
{
    unsigned live = 0;
    Connection *oldest = nullptr;
    std::vector<Connection *> fromPeer;
    for (auto &[handle, state] : m_connections) {
        if (state.cut)
            continue;
        ++live;
        if (&state == &newcomer || state.answering)
            continue;
        if (state.peer == newcomer.peer)
            fromPeer.push_back(&state);
        if (!oldest || state.stamp < oldest->stamp)
            oldest = &state;
    }
    unsigned ofPeer = 0;
    for (const auto &[handle, state] : m_connections)
        ofPeer += !state.cut && state.peer == newcomer.peer;
    if (ofPeer > kPerAddressLimit) {
        // Of this address, the one that has sent the fewest bytes for its age goes, the oldest first among equals:
        // connections left idle or fed a byte at a time go before a scraper, which sends its request (or its TLS
        // hello) at once, however many connections are opened after it. The newcomer itself goes only when all
        // the others are being answered.
        const qint64 now = nowMs();
        Connection *victim = nullptr;
        std::pair<double, quint64> victimRank;
        for (Connection *candidate : fromPeer) {
            const qint64 bytes = bytesReceived(candidate->fd);
            const qint64 age = std::max<qint64>(now - candidate->since0Ms, 1);
            const std::pair<double, quint64> rank(bytes <= 0 ? 0.0 : double(bytes) / double(age), candidate->stamp);
            if (!victim || rank < victimRank) {
                victim = candidate;
                victimRank = rank;
            }
        }
        cut(victim ? *victim : newcomer);
        return;
    }
    if (live + kHeadroom > m_connectionLimit && oldest)
        cut(*oldest);
}

void MetricsServer::cutSlowRequests()
{
    const qint64 now = nowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &[connection, state] : m_connections) {
        if (!state.cut && now > state.sinceMs + (state.answering ? kAnswerLimitMs : kHeaderLimitMs))
            cut(state);
    }
}
