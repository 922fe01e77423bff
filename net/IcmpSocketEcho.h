#pragma once

#include "core/IcmpPacket.h"
#include "net/IcmpEcho.h"

#include <QElapsedTimer>
#include <QTimer>

class QSocketNotifier;

/// The echo over an ICMP socket of our own: an unprivileged ping socket (SOCK_DGRAM) or a raw socket.
class IcmpSocketEcho : public IcmpEcho
{
    Q_OBJECT
public:
    enum class Kind { PingSocket, RawSocket };

    explicit IcmpSocketEcho(Kind kind, QObject *parent = nullptr);
    ~IcmpSocketEcho() override;

    /// Opens a socket of \a kind, non-blocking; -1 with errno set when the system refuses it.
    static int openSocket(Kind kind);

    void start(uint32_t target, const QString &dotted, int dataSize, int ttl, int timeoutMs) override;
    void cancel() override;
    bool isPending() const override { return m_fd >= 0 || m_failPending; }

private:
    void readPackets();
    void readErrorQueue();
    void finish(int replies, quint32 roundTripMs);
    void finishLater();
    void closeSocket();

    Kind m_kind;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_timeout;
    QElapsedTimer m_clock;
    IcmpProbe m_probe;
    uint16_t m_sequence = 0;
    bool m_failPending = false;
    quint64 m_generation = 0;
};
