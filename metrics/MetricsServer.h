// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>
#include <string>

class BasicAuth;
class MetricsRegistry;
struct ListenAddress;
struct MHD_Connection;
struct MHD_Daemon;
struct WebConfig;

/// Serves the registry's text at /metrics over HTTP or HTTPS, on a thread of libmicrohttpd's own, so that no client,
/// however slow or hostile, ever holds the window's thread.
///
/// libmicrohttpd is loaded when the server starts, not at the program's start; a program that serves no metrics
/// never loads it. A scrape must get through whatever other clients do, so:
/// - a connection has kHeaderLimitMs, from its start (the TLS handshake included) or from the end of its last
///   request, to send a complete request header, however it trickles; then it is cut. An idle connection is closed
///   after kIdleTimeoutS, and kMemoryLimit bytes of request are the most a connection may send (a larger header is
///   refused); an answer still not taken by its reader after kAnswerLimitMs is cut too;
/// - one client address holds at most kPerAddressLimit connections, and all of them together at most
///   kConnectionLimit (less when the process may not open that many files): a new connection over either bound
///   takes the place of one that is not being answered (of its own address the one that has sent the fewest
///   bytes for its age; over the total bound the oldest), so that connections opened and left
///   idle, or fed a byte at a time, never keep a new scrape out;
/// One thread serves (with TLS a pool of them let a flood of cut connections end a scrape's handshake). A password
/// is checked with bcrypt once per user and password, then remembered (see BasicAuth).
/// GET and HEAD of /metrics are answered; other paths get 404, other methods 405; with users configured, every
/// request without their credentials gets 401 first.
class MetricsServer : public QObject
{
    Q_OBJECT
public:
    static constexpr unsigned kConnectionLimit = 1024;
    static constexpr unsigned kPerAddressLimit = 16;
    static constexpr size_t kMemoryLimit = 32 * 1024;
    static constexpr unsigned kIdleTimeoutS = 5;
    static constexpr int kHeaderLimitMs = 3000;
    static constexpr int kAnswerLimitMs = 30000;

    explicit MetricsServer(MetricsRegistry *registry, QObject *parent = nullptr);
    /// Stops serving and waits for the server's thread.
    ~MetricsServer() override;

    /// Starts serving on \a address, with the TLS and users of \a web (may be null: plain HTTP for anyone). Returns
    /// false with \a error set (the library is missing or lacks TLS, the port is taken, the key does not fit).
    bool start(const ListenAddress &address, const WebConfig *web, QString *error);

    /// Called by the server's thread.
    struct Callbacks;

private:
    struct Connection
    {
        int fd;
        std::string peer; ///< the client's address bytes
        qint64 since0Ms; ///< the connection's start
        qint64 sinceMs; ///< the connection's start, the end of its last request, or the start of its answer
        quint64 stamp; ///< the same as an order: the smallest is the oldest
        bool answering;
        bool cut;
    };

    void cutSlowRequests();
    /// Keeps the bounds after \a newcomer was added, cutting one connection when it must; called with m_mutex held.
    void makeRoom(Connection &newcomer);
    void cut(Connection &connection);

    MetricsRegistry *m_registry;
    MHD_Daemon *m_daemon = nullptr;
    unsigned m_connectionLimit = kConnectionLimit;
    std::unique_ptr<BasicAuth> m_auth;
    // The key and certificate must outlive the daemon.
    QByteArray m_keyPem;
    QByteArray m_certPem;
    QByteArray m_priorities;
    QTimer m_watchdog;
    std::mutex m_mutex;
    std::map<MHD_Connection *, Connection> m_connections;
};
