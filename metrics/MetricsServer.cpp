#include "metrics/MetricsServer.h"

#include "metrics/ListenAddress.h"
#include "metrics/MetricsRegistry.h"

#include <QDeadlineTimer>

#include <cstring>
#include <dlfcn.h>
#include <microhttpd.h>
#include <sys/socket.h>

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

    StartDaemon startDaemon = nullptr;
    StopDaemon stopDaemon = nullptr;
    CreateResponse createResponse = nullptr;
    AddHeader addHeader = nullptr;
    QueueResponse queueResponse = nullptr;
    DestroyResponse destroyResponse = nullptr;
    ConnectionInfo connectionInfo = nullptr;

    /// Loads the library once; returns null with \a error set when it or one of its functions is missing.
    static const MicroHttpd *load(QString *error)
    {
        static MicroHttpd library;
        static QString loadError;
        static const bool loaded = [] {
            void *handle = ::dlopen("libmicrohttpd.so.12", RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                loadError = QString::fromLocal8Bit(::dlerror());
                return false;
            }
            bool all = true;
            auto find = [&](auto &pointer, const char *name) {
                pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(handle, name));
                all = all && pointer;
            };
            find(library.startDaemon, "MHD_start_daemon");
            find(library.stopDaemon, "MHD_stop_daemon");
            find(library.createResponse, "MHD_create_response_from_buffer");
            find(library.addHeader, "MHD_add_response_header");
            find(library.queueResponse, "MHD_queue_response");
            find(library.destroyResponse, "MHD_destroy_response");
            find(library.connectionInfo, "MHD_get_connection_info");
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
    const char *contentType, const char *allow = nullptr)
{
    MHD_Response *response
        = g_mhd->createResponse(size_t(body.size()), const_cast<char *>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    g_mhd->addHeader(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    if (allow)
        g_mhd->addHeader(response, MHD_HTTP_HEADER_ALLOW, allow);
    const enum MHD_Result result = g_mhd->queueResponse(connection, status, response);
    g_mhd->destroyResponse(response);
    return result;
}

} // namespace

struct MetricsServer::Callbacks
{
    static enum MHD_Result access(void *cls, MHD_Connection *connection, const char *url, const char *method,
        const char *, const char *, size_t *uploadSize, void **)
    {
        auto *server = static_cast<MetricsServer *>(cls);
        const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
        const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        // A body is never read: the answer goes out at once and the connection closes behind it.
        *uploadSize = 0;
        if (!get && !head)
            return respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed\n", "text/plain; charset=utf-8",
                "GET, HEAD");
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
        std::lock_guard<std::mutex> lock(server->m_mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const union MHD_ConnectionInfo *info = g_mhd->connectionInfo(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info)
                server->m_connections[connection] = { info->connect_fd, nowMs() + kRequestLimitMs, false };
        } else {
            // Erased before the library closes the socket, so the watchdog never touches a descriptor reused since.
            server->m_connections.erase(connection);
        }
    }

    static void requestCompleted(void *cls, MHD_Connection *connection, void **, enum MHD_RequestTerminationCode)
    {
        auto *server = static_cast<MetricsServer *>(cls);
        std::lock_guard<std::mutex> lock(server->m_mutex);
        const auto it = server->m_connections.find(connection);
        if (it != server->m_connections.end())
            it->second.deadlineMs = nowMs() + kRequestLimitMs;
    }
};

MetricsServer::MetricsServer(MetricsRegistry *registry, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
{
    m_watchdog.setInterval(500);
    connect(&m_watchdog, &QTimer::timeout, this, &MetricsServer::cutSlowRequests);
}

MetricsServer::~MetricsServer()
{
    if (m_daemon)
        g_mhd->stopDaemon(m_daemon);
}

bool MetricsServer::start(const ListenAddress &address, QString *error)
{
    if (m_daemon)
        return true;
    g_mhd = MicroHttpd::load(error);
    if (!g_mhd)
        return false;
    unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    if (address.family == AF_INET6)
        flags |= MHD_USE_IPv6;
    sockaddr_storage bindTo = address.address;
    m_daemon = g_mhd->startDaemon(flags, address.port, nullptr, nullptr, &Callbacks::access, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr *>(&bindTo), MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMemoryLimit, MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutS,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connectionEvent, this, MHD_OPTION_NOTIFY_COMPLETED,
        &Callbacks::requestCompleted, this, MHD_OPTION_END);
    if (!m_daemon) {
        const int code = errno;
        *error = QStringLiteral("Cannot serve metrics on this address: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(code ? code : EADDRINUSE)));
        return false;
    }
    m_watchdog.start();
    return true;
}

void MetricsServer::cutSlowRequests()
{
    const qint64 now = nowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &[connection, state] : m_connections) {
        if (!state.cut && now > state.deadlineMs) {
            // The library sees the end of the stream and closes the connection on its own thread.
            ::shutdown(state.fd, SHUT_RDWR);
            state.cut = true;
        }
    }
}
