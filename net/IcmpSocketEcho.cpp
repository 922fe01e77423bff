// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/IcmpSocketEcho.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstring>
#include <unistd.h>

namespace {

/// Large enough for an IPv4 header with options, an ICMP error and the datagram it quotes.
constexpr size_t kReceiveBufferSize = 2048;

uint16_t nextRawId()
{
    static uint16_t counter = 0;
    return uint16_t((uint32_t(getpid()) << 4) ^ ++counter);
}

} // namespace

IcmpSocketEcho::IcmpSocketEcho(Kind kind, QObject *parent)
    : IcmpEcho(parent)
    , m_kind(kind)
{
    IcmpSocket::keepKernelTimestamps();
    connect(&m_timeout, &ClockTimer::timeout, this, &IcmpSocketEcho::expire);
}

IcmpSocketEcho::~IcmpSocketEcho()
{
    closeSocket();
}

void IcmpSocketEcho::start6(const EchoTarget &target, int dataSize, int ttl, int timeoutMs)
{
    cancel();
    ++m_generation;
    m_ipv6 = true;
    m_expiring = false;
    m_timeoutMs = timeoutMs;
    setFailure(FailureReason::NoReply);
    std::memcpy(m_probe6.target, target.ipv6Address.data(), 16);
    m_probe6.sequence = ++m_sequence;
    m_probe6.checkId = m_kind == Kind::RawSocket;
    m_probe6.id = m_probe6.checkId ? nextRawId() : 0;
    send(target, buildEcho6Request(m_probe6.id, m_probe6.sequence, dataSize), ttl, m_probe6.id);
}

void IcmpSocketEcho::start(uint32_t target, const QString &dotted, int dataSize, int ttl, int timeoutMs)
{
    Q_UNUSED(dotted);
    cancel();
    ++m_generation;
    m_ipv6 = false;
    m_expiring = false;
    m_timeoutMs = timeoutMs;
    setFailure(FailureReason::NoReply);
    m_probe.target = target;
    m_probe.sequence = ++m_sequence;
    m_probe.checkId = m_kind == Kind::RawSocket;
    m_probe.id = m_probe.checkId ? nextRawId() : 0;
    send(EchoTarget::fromIpv4(target), buildEchoRequest(m_probe.id, m_probe.sequence, dataSize), ttl, m_probe.id);
}

void IcmpSocketEcho::send(const EchoTarget &target, const QByteArray &packet, int ttl, uint16_t rawId)
{
    // A socket for each echo: whatever arrives after its outcome (late replies, duplicates) is never read.
    if (!m_socket.open(m_kind, target.ipv6, ttl, rawId)) {
        const int error = m_socket.openError();
        failLater(IcmpSocket::sendFailureReason(error), IcmpSocket::errnoText(error));
        return;
    }
    m_notifier = new QSocketNotifier(qintptr(m_socket.fd()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &IcmpSocketEcho::readAvailable);
    m_clock.start();
    clock_gettime(CLOCK_REALTIME, &m_sentAt);
    const int error = m_socket.send(packet, target);
    if (error != 0) {
        // Unreachable network, a firewall's refusal (EPERM), no route: the request did not go out.
        closeSocket();
        failLater(IcmpSocket::sendFailureReason(error), IcmpSocket::errnoText(error));
        return;
    }
    m_timeout.start(m_timeoutMs);
}

void IcmpSocketEcho::readAvailable()
{
    int budget = kDatagramsPerWake;
    if (m_kind == Kind::PingSocket && readErrorQueue(&budget) == Read::Finished)
        return;
    readPackets(&budget);
    // A spent budget leaves the rest queued; the notifier fires again on the next turn of the event loop.
}

IcmpSocketEcho::Read IcmpSocketEcho::readPackets(int *budget)
{
    uint8_t buffer[kReceiveBufferSize];
    while (m_socket.isOpen()) {
        if (*budget <= 0)
            return Read::BudgetSpent;
        IcmpSocket::Datagram datagram;
        if (!m_socket.receive(buffer, sizeof buffer, &datagram))
            return Read::Empty;
        --*budget;
        const qint64 roundTrip = IcmpSocket::roundTripNs(datagram, m_sentAt, m_clock.nsecsElapsed());
        const size_t n = datagram.length;
        IcmpVerdict verdict;
        if (m_ipv6) {
            verdict = classifyIcmp6Packet(buffer, n, datagram.from.sin6_addr.s6_addr, m_probe6);
        } else {
            const auto *from4 = reinterpret_cast<const sockaddr_in *>(&datagram.from);
            verdict = classifyIcmpPacket(buffer, n, m_socket.withIpHeader(), ntohl(from4->sin_addr.s_addr), m_probe);
        }
        if (verdict != IcmpVerdict::Unrelated && !inTime(roundTrip)) {
            // About our request, but after its time limit: it came back too late.
            fail(FailureReason::NoReply);
            return Read::Finished;
        }
        if (verdict == IcmpVerdict::Reply) {
            succeed(roundTrip);
            return Read::Finished;
        }
        if (verdict == IcmpVerdict::Error) {
            const size_t header = m_socket.withIpHeader() ? size_t(buffer[0] & 0x0f) * 4 : 0;
            fail(FailureReason::HostUnreachable,
                m_ipv6 ? IcmpSocket::icmp6ErrorText(buffer[0], buffer[1])
                       : IcmpSocket::icmpErrorText(buffer[header], buffer[header + 1]));
            return Read::Finished;
        }
        if (m_expiring && !inTime(roundTrip)) {
            // Datagrams queue in the order they arrived: nothing after this one came in time.
            fail(FailureReason::NoReply);
            return Read::Finished;
        }
    }
    return Read::Finished;
}

IcmpSocketEcho::Read IcmpSocketEcho::readErrorQueue(int *budget)
{
    uint8_t data[kReceiveBufferSize];
    while (m_socket.isOpen()) {
        if (*budget <= 0)
            return Read::BudgetSpent;
        IcmpSocket::QueuedError queued;
        if (!m_socket.receiveError(data, sizeof data, &queued))
            return Read::Empty;
        --*budget;
        if (!queued.aboutEcho)
            continue;
        const size_t n = queued.length;
        if (m_ipv6) {
            // Our own ICMPv6 request comes back: type 128 with our sequence number.
            if (n < 8 || data[0] != 128 || uint16_t((data[6] << 8) | data[7]) != m_probe6.sequence)
                continue;
        } else if (classifyQuotedRequest(data, n, m_probe) != IcmpVerdict::Error) {
            continue;
        }
        if (!inTime(IcmpSocket::roundTripNs(queued, m_sentAt, m_clock.nsecsElapsed()))) {
            fail(FailureReason::NoReply);
        } else {
            QString detail;
            const FailureReason reason = IcmpSocket::errorReason(queued.error, &detail);
            fail(reason, detail);
        }
        return Read::Finished;
    }
    return Read::Finished;
}

void IcmpSocketEcho::expire()
{
    // The time limit has passed on the monotonic clock. What is still queued may have arrived in time and only been
    // read late: judge it by its receive time, a bounded number of datagrams per turn of the event loop.
    m_expiring = true;
    int budget = kDatagramsPerWake;
    Read read = Read::Empty;
    if (m_kind == Kind::PingSocket)
        read = readErrorQueue(&budget);
    if (read != Read::Finished && m_socket.isOpen())
        read = readPackets(&budget);
    if (read == Read::Finished)
        return;
    if (read == Read::Empty) {
        fail(FailureReason::NoReply);
        return;
    }
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation && m_socket.isOpen())
            expire();
    });
}

void IcmpSocketEcho::succeed(qint64 roundTripNs)
{
    closeSocket();
    m_timeout.stop();
    m_failPending = false;
    setRoundTripUs(roundTripNs / 1000);
    // Truncated to whole milliseconds.
    Q_EMIT finished(1, quint32(roundTripNs / 1000000));
}

void IcmpSocketEcho::fail(FailureReason reason, const QString &detail)
{
    closeSocket();
    m_timeout.stop();
    m_failPending = false;
    setFailure(reason, detail);
    Q_EMIT finished(0, 0);
}

void IcmpSocketEcho::failLater(FailureReason reason, const QString &detail)
{
    // The outcome of a request that could not go out still comes from the event loop, as any other.
    m_failPending = true;
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, reason, detail] {
        if (generation == m_generation && m_failPending)
            fail(reason, detail);
    });
}

void IcmpSocketEcho::cancel()
{
    ++m_generation;
    m_failPending = false;
    m_expiring = false;
    m_timeout.stop();
    closeSocket();
}

void IcmpSocketEcho::closeSocket()
{
    if (m_notifier) {
        // The notifier may be the one whose signal is running now.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_socket.close();
}
