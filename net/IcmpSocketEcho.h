// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Clock.h"
#include "core/IcmpPacket.h"
#include "net/IcmpEcho.h"
#include "net/IcmpSocket.h"

#include <QElapsedTimer>

#include <ctime>

class QSocketNotifier;

/// The echo over an ICMP socket of our own: an unprivileged ping socket (SOCK_DGRAM) or a raw socket.
///
/// The round trip runs from the moment just before the send to the kernel's receive time of the reply, so a reply
/// read late (a busy event loop, a flood of other packets) keeps its true round trip, and one that arrived within
/// the time limit counts even when it is read after the limit. Each wake-up reads a bounded number of datagrams and
/// then returns to the event loop; on the raw socket the kernel drops what cannot be ours before it is queued.
class IcmpSocketEcho : public IcmpEcho
{
    Q_OBJECT
public:
    using Kind = IcmpSocket::Kind;

    /// Datagrams read per wake-up before the event loop gets its turn.
    static constexpr int kDatagramsPerWake = 64;

    explicit IcmpSocketEcho(Kind kind, QObject *parent = nullptr);
    ~IcmpSocketEcho() override;

    void start(uint32_t target, const QString &dotted, int dataSize, int ttl, int timeoutMs) override;
    void start6(const EchoTarget &target, int dataSize, int ttl, int timeoutMs) override;
    void cancel() override;
    bool isPending() const override { return m_socket.isOpen() || m_failPending; }

private:
    enum class Read { BudgetSpent, Empty, Finished };

    Read readPackets(int *budget);
    Read readErrorQueue(int *budget);
    void send(const EchoTarget &target, const QByteArray &packet, int ttl, uint16_t rawId);
    void readAvailable();
    void expire();
    bool inTime(qint64 roundTripNs) const { return roundTripNs <= qint64(m_timeoutMs) * 1000000; }
    void succeed(qint64 roundTripNs);
    void fail(FailureReason reason, const QString &detail = QString());
    void failLater(FailureReason reason, const QString &detail);
    void closeSocket();

    Kind m_kind;
    IcmpSocket m_socket;
    QSocketNotifier *m_notifier = nullptr;
    ClockTimer m_timeout; ///< the echo's time limit, on the program's clock
    QElapsedTimer m_clock;
    timespec m_sentAt {};
    int m_timeoutMs = 0;
    bool m_expiring = false;
    bool m_ipv6 = false;
    IcmpProbe m_probe;
    Icmp6Probe m_probe6;
    uint16_t m_sequence = 0;
    bool m_failPending = false;
    quint64 m_generation = 0;
};
