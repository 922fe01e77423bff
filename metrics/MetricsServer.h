#pragma once

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>

class MetricsRegistry;
struct ListenAddress;
struct MHD_Connection;
struct MHD_Daemon;

/// Serves the registry's text at /metrics over HTTP, on a thread of libmicrohttpd's own, so that no client, however
/// slow or hostile, ever holds the window's thread.
///
/// libmicrohttpd is loaded when the server starts, not at the program's start; a program that serves no metrics
/// never loads it. Bounds: at most kConnectionLimit connections at once (more are closed at once), kMemoryLimit bytes
/// of request per connection (a larger header is refused), an idle connection closed after kIdleTimeoutS, and no
/// request, counted from the connection's start or the end of its last request, allowed longer than kRequestLimitMs
/// (a client that sends its header a byte at a time is cut off). GET and HEAD of /metrics are answered; other paths
/// get 404, other methods 405.
class MetricsServer : public QObject
{
    Q_OBJECT
public:
    static constexpr unsigned kConnectionLimit = 64;
    static constexpr size_t kMemoryLimit = 32 * 1024;
    static constexpr unsigned kIdleTimeoutS = 10;
    static constexpr int kRequestLimitMs = 10000;

    explicit MetricsServer(MetricsRegistry *registry, QObject *parent = nullptr);
    /// Stops serving and waits for the server's thread.
    ~MetricsServer() override;

    /// Starts serving on \a address. Returns false with \a error set (the library is missing, the port is taken).
    bool start(const ListenAddress &address, QString *error);

    /// Called by the server's thread.
    struct Callbacks;

private:
    void cutSlowRequests();

    MetricsRegistry *m_registry;
    MHD_Daemon *m_daemon = nullptr;
    QTimer m_watchdog;
    struct Connection
    {
        int fd;
        qint64 deadlineMs;
        bool cut;
    };
    std::mutex m_mutex;
    std::map<MHD_Connection *, Connection> m_connections;
};
