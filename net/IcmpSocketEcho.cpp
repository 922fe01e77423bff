#include "net/IcmpSocketEcho.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// Large enough for an IPv4 header with options, an ICMP error and the datagram it quotes.
constexpr size_t kReceiveBufferSize = 2048;
constexpr size_t kControlSize = 512;

uint16_t nextRawId()
{
    static uint16_t counter = 0;
    return uint16_t((uint32_t(getpid()) << 4) ^ ++counter);
}

} // namespace

QString IcmpSocketEcho::icmpErrorText(int type, int code)
{
    static const char *const unreachable[] = { "network unreachable", "host unreachable", "protocol unreachable",
        "port unreachable", "fragmentation needed", "source route failed", "destination network unknown",
        "destination host unknown", "source host isolated", "network prohibited", "host prohibited",
        "network unreachable for type of service", "host unreachable for type of service",
        "communication administratively prohibited", "host precedence violation", "precedence cutoff in effect" };
    QString name;
    if (type == ICMP_DEST_UNREACH && code >= 0 && code < int(std::size(unreachable)))
        name = QStringLiteral("destination unreachable, %1").arg(QLatin1String(unreachable[code]));
    else if (type == ICMP_DEST_UNREACH)
        name = QStringLiteral("destination unreachable");
    else if (type == ICMP_TIME_EXCEEDED)
        name
            = code == 0 ? QStringLiteral("time to live exceeded") : QStringLiteral("fragment reassembly time exceeded");
    else
        name = QStringLiteral("ICMP error");
    return QStringLiteral("%1 (ICMP type %2, code %3)").arg(name).arg(type).arg(code);
}

QString IcmpSocketEcho::icmp6ErrorText(int type, int code)
{
    static const char *const unreachable[] = { "no route to destination", "communication administratively prohibited",
        "beyond scope of source address", "address unreachable", "port unreachable", "source address failed policy",
        "reject route to destination" };
    QString name;
    if (type == ICMP6_DST_UNREACH && code >= 0 && code < int(std::size(unreachable)))
        name = QStringLiteral("destination unreachable, %1").arg(QLatin1String(unreachable[code]));
    else if (type == ICMP6_DST_UNREACH)
        name = QStringLiteral("destination unreachable");
    else if (type == ICMP6_PACKET_TOO_BIG)
        name = QStringLiteral("packet too big");
    else if (type == ICMP6_TIME_EXCEEDED)
        name = code == 0 ? QStringLiteral("hop limit exceeded") : QStringLiteral("fragment reassembly time exceeded");
    else
        name = QStringLiteral("ICMPv6 error");
    return QStringLiteral("%1 (ICMPv6 type %2, code %3)").arg(name).arg(type).arg(code);
}

FailureReason IcmpSocketEcho::sendFailureReason(int error)
{
    switch (error) {
    case EPERM:
    case EACCES:
        return FailureReason::NotPermitted;
    case ENETUNREACH:
        return FailureReason::NetworkUnreachable;
    case EHOSTUNREACH:
        return FailureReason::HostUnreachable;
    default:
        return FailureReason::Other;
    }
}

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

qint64 nanoseconds(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

IcmpSocketEcho::IcmpSocketEcho(Kind kind, QObject *parent)
    : IcmpEcho(parent)
    , m_kind(kind)
{
    keepKernelTimestamps();
    connect(&m_timeout, &ClockTimer::timeout, this, &IcmpSocketEcho::expire);
}

IcmpSocketEcho::~IcmpSocketEcho()
{
    closeSocket();
}

void IcmpSocketEcho::keepKernelTimestamps()
{
    // The kernel turns receive timestamps on for the whole system only some time after the first socket asks for
    // them, through deferred work, and off again when the last such socket closes; a packet that arrives in
    // between is stamped when it is read, which is the very figure these timestamps are here to avoid. One socket
    // that asks for them and stays open keeps them on for the whole run; with a socket per echo they would
    // otherwise go on and off with every echo on a quiet system.
    static const int keeper = [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        const int on = 1;
        if (fd >= 0)
            setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        return fd;
    }();
    Q_UNUSED(keeper);
}

int IcmpSocketEcho::openSocket(Kind kind, bool ipv6)
{
    const int type = kind == Kind::PingSocket ? SOCK_DGRAM : SOCK_RAW;
    const int fd = ::socket(
        ipv6 ? AF_INET6 : AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, ipv6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
    if (fd < 0)
        return -1;
    if (ipv6) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        if (kind == Kind::PingSocket) {
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        } else {
            // Echo replies and the errors that can quote a request; the rest never reaches us.
            icmp6_filter filter {};
            ICMP6_FILTER_SETBLOCKALL(&filter);
            ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_PACKET_TOO_BIG, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
            setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        }
        return fd;
    }
    // The kernel's receive time of every datagram, so that the round trip does not include the time the event
    // loop took to get to it.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (kind == Kind::PingSocket) {
        // A ping socket reports ICMP errors about its requests only through the error queue.
        setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    } else {
        // A raw socket sees every ICMP packet of the namespace; let only the kinds we look at through.
        icmp_filter filter {};
        filter.data = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_TIME_EXCEEDED));
        setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    return fd;
}

QByteArray IcmpSocketEcho::identifierFilter(uint16_t id)
{
    // The packet starts with the IPv4 header. A load beyond the packet's end rejects it.
    const sock_filter program[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0), // X = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0), // A = ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 2),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4), // the reply's identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 9, 10),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_DEST_UNREACH, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TIME_EXCEEDED, 0, 8),
        // An error quotes the IPv4 header of our request after its own 8 bytes, then the request's ICMP header.
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0f),
        BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),
        BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),
        BPF_STMT(BPF_MISC | BPF_TAX, 0), // X = IP header length + quoted header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 8 + 4), // the quoted request's identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    return QByteArray(reinterpret_cast<const char *>(program), int(sizeof program));
}

void IcmpSocketEcho::attachIdentifierFilter(int fd, uint16_t id)
{
    const QByteArray filter = identifierFilter(id);
    sock_fprog program { static_cast<unsigned short>(filter.size() / sizeof(sock_filter)),
        reinterpret_cast<sock_filter *>(const_cast<char *>(filter.constData())) };
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    // Whatever arrived between the socket's creation and the filter went in unfiltered, and under a flood it fills
    // the receive queue at once, so that our reply would find no room. Nothing has been sent yet: none of it is ours.
    uint8_t discard[64];
    for (int i = 0; i < 100000 && ::recv(fd, discard, sizeof discard, MSG_DONTWAIT) >= 0; ++i) { }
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

    m_fd = openSocket(m_kind, true);
    if (m_fd < 0) {
        const int error = errno;
        failLater(sendFailureReason(error), errnoText(error));
        return;
    }
    setsockopt(m_fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
    const QByteArray packet = buildEcho6Request(m_probe6.id, m_probe6.sequence, dataSize);
    sockaddr_in6 to {};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, target.ipv6Address.data(), 16);
    to.sin6_scope_id = target.scopeId;
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &IcmpSocketEcho::readAvailable);
    m_clock.start();
    clock_gettime(CLOCK_REALTIME, &m_sentAt);
    const ssize_t sent = ::sendto(
        m_fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent != packet.size()) {
        const int error = sent < 0 ? errno : EMSGSIZE;
        closeSocket();
        failLater(sendFailureReason(error), errnoText(error));
        return;
    }
    m_timeout.start(timeoutMs);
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

    // A socket for each echo: whatever arrives after its outcome (late replies, duplicates) is never read.
    m_fd = openSocket(m_kind);
    if (m_fd < 0) {
        const int error = errno;
        failLater(sendFailureReason(error), errnoText(error));
        return;
    }
    setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    // Flags 0: the request may be fragmented, so the kernel must not set "don't fragment".
    const int pmtu = IP_PMTUDISC_DONT;
    setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
    if (m_kind == Kind::RawSocket)
        attachIdentifierFilter(m_fd, m_probe.id);

    const QByteArray packet = buildEchoRequest(m_probe.id, m_probe.sequence, dataSize);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(target);

    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &IcmpSocketEcho::readAvailable);
    m_clock.start();
    clock_gettime(CLOCK_REALTIME, &m_sentAt);
    const ssize_t sent = ::sendto(
        m_fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent != packet.size()) {
        // Unreachable network, a firewall's refusal (EPERM), no route: the request did not go out.
        const int error = sent < 0 ? errno : EMSGSIZE;
        closeSocket();
        failLater(sendFailureReason(error), errnoText(error));
        return;
    }
    m_timeout.start(timeoutMs);
}

qint64 IcmpSocketEcho::sinceSend(const msghdr &message) const
{
    auto *header = const_cast<msghdr *>(&message);
    for (cmsghdr *c = CMSG_FIRSTHDR(header); c; c = CMSG_NXTHDR(header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS || c->cmsg_len < CMSG_LEN(sizeof(timespec)))
            continue;
        timespec received {};
        std::memcpy(&received, CMSG_DATA(c), sizeof received);
        const qint64 ns = nanoseconds(received) - nanoseconds(m_sentAt);
        // The wall clock was set back or far ahead between the send and the reply: the monotonic clock, read now,
        // is the better figure.
        if (ns >= 0 && ns <= m_clock.nsecsElapsed())
            return ns;
        break;
    }
    return m_clock.nsecsElapsed();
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
    alignas(cmsghdr) uint8_t control[kControlSize];
    while (m_fd >= 0) {
        if (*budget <= 0)
            return Read::BudgetSpent;
        sockaddr_in6 from {};
        iovec iov { buffer, sizeof buffer };
        msghdr message {};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Read::Empty;
        }
        --*budget;
        const qint64 roundTrip = sinceSend(message);
        IcmpVerdict verdict;
        if (m_ipv6) {
            verdict = classifyIcmp6Packet(buffer, size_t(n), from.sin6_addr.s6_addr, m_probe6);
        } else {
            const auto *from4 = reinterpret_cast<const sockaddr_in *>(&from);
            verdict = classifyIcmpPacket(
                buffer, size_t(n), m_kind == Kind::RawSocket, ntohl(from4->sin_addr.s_addr), m_probe);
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
            const size_t header = m_ipv6 || m_kind == Kind::PingSocket ? 0 : size_t(buffer[0] & 0x0f) * 4;
            fail(FailureReason::HostUnreachable,
                m_ipv6 ? icmp6ErrorText(buffer[0], buffer[1]) : icmpErrorText(buffer[header], buffer[header + 1]));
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
    while (m_fd >= 0) {
        if (*budget <= 0)
            return Read::BudgetSpent;
        uint8_t data[kReceiveBufferSize];
        alignas(cmsghdr) uint8_t control[kControlSize];
        iovec iov { data, sizeof data };
        msghdr message {};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < 0)
            return Read::Empty;
        --*budget;
        const sock_extended_err *error = nullptr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            const bool recvErr = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
                || (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR);
            if (!recvErr)
                continue;
            if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                continue;
            error = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
        }
        // ICMP errors from a router, and the ones the local stack makes (no neighbour answered).
        if (!error
            || (error->ee_origin != SO_EE_ORIGIN_ICMP && error->ee_origin != SO_EE_ORIGIN_ICMP6
                && error->ee_origin != SO_EE_ORIGIN_LOCAL))
            continue;
        if (m_ipv6) {
            // Our own ICMPv6 request comes back: type 128 with our sequence number.
            if (n < 8 || data[0] != 128 || uint16_t((data[6] << 8) | data[7]) != m_probe6.sequence)
                continue;
        } else if (classifyQuotedRequest(data, size_t(n), m_probe) != IcmpVerdict::Error) {
            continue;
        }
        if (!inTime(sinceSend(message))) {
            fail(FailureReason::NoReply);
        } else if (error->ee_origin == SO_EE_ORIGIN_ICMP) {
            fail(FailureReason::HostUnreachable, icmpErrorText(error->ee_type, error->ee_code));
        } else if (error->ee_origin == SO_EE_ORIGIN_ICMP6) {
            fail(FailureReason::HostUnreachable, icmp6ErrorText(error->ee_type, error->ee_code));
        } else {
            const int code = int(error->ee_errno);
            fail(code == ENETUNREACH ? FailureReason::NetworkUnreachable : FailureReason::HostUnreachable,
                errnoText(code));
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
    if (read != Read::Finished && m_fd >= 0)
        read = readPackets(&budget);
    if (read == Read::Finished)
        return;
    if (read == Read::Empty) {
        fail(FailureReason::NoReply);
        return;
    }
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation && m_fd >= 0)
            expire();
    });
}

void IcmpSocketEcho::succeed(qint64 roundTripNs)
{
    closeSocket();
    m_timeout.stop();
    m_failPending = false;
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
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
