// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/IcmpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

qint64 nanoseconds(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

/// The kernel's receive time in \a message, when it carries one.
bool receiveTime(msghdr *message, timespec *received)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS
            && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            std::memcpy(received, CMSG_DATA(c), sizeof *received);
            return true;
        }
    }
    return false;
}

qint64 roundTrip(bool stamped, const timespec &received, const timespec &sentWall, qint64 sinceSendNs)
{
    if (stamped) {
        const qint64 ns = nanoseconds(received) - nanoseconds(sentWall);
        // The wall clock was set back or far ahead between the send and the reply: the monotonic clock, read now,
        // is the better figure.
        if (ns >= 0 && ns <= sinceSendNs)
            return ns;
    }
    return sinceSendNs;
}

void attachFilter(int fd, const QByteArray &filter)
{
    sock_fprog program { static_cast<unsigned short>(filter.size() / sizeof(sock_filter)),
        reinterpret_cast<sock_filter *>(const_cast<char *>(filter.constData())) };
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    // Whatever arrived between the socket's creation and the filter went in unfiltered, and under a flood it fills
    // the receive queue at once, so that our reply would find no room. Nothing has been sent yet: none of it is ours.
    uint8_t discard[64];
    for (int i = 0; i < 100000 && ::recv(fd, discard, sizeof discard, MSG_DONTWAIT) >= 0; ++i) { }
}

} // namespace

QString IcmpSocket::icmpErrorText(int type, int code)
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

QString IcmpSocket::icmp6ErrorText(int type, int code)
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

FailureReason IcmpSocket::sendFailureReason(int error)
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

QString IcmpSocket::errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void IcmpSocket::keepKernelTimestamps()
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

int IcmpSocket::openSocket(Kind kind, bool ipv6)
{
    const int type = kind == Kind::PingSocket ? SOCK_DGRAM : SOCK_RAW;
    const int fd = ::socket(
        ipv6 ? AF_INET6 : AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, ipv6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
    if (fd < 0)
        return -1;
    // The kernel's receive time of every datagram, so that the round trip does not include the time the event
    // loop took to get to it.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (kind == Kind::PingSocket) {
        // A ping socket reports ICMP errors about its requests only through the error queue.
        if (ipv6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        else
            setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    } else if (ipv6) {
        // Echo replies and the errors that can quote a request; the rest never reaches us.
        icmp6_filter filter {};
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_PACKET_TOO_BIG, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
        setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    } else {
        // A raw socket sees every ICMP packet of the namespace; let only the kinds we look at through.
        icmp_filter filter {};
        filter.data = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_TIME_EXCEEDED));
        setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    return fd;
}

QByteArray IcmpSocket::identifierFilter(uint16_t id)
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

QByteArray IcmpSocket::identifierFilter6(uint16_t id)
{
    // The packet starts with the ICMPv6 header. A load beyond the packet's end rejects it.
    const sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0), // the ICMPv6 type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_ECHO_REPLY, 0, 2),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4), // the reply's identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 9, 10),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_DST_UNREACH, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_PACKET_TOO_BIG, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TIME_EXCEEDED, 0, 7),
        // An error quotes the IPv6 header of our request after its own 8 bytes (next header at its byte 6), then
        // the request's ICMPv6 header; extension headers between them are not ours.
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 8 + 6),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMPV6, 0, 5),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 8 + 40),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_ECHO_REQUEST, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 8 + 40 + 4), // the quoted request's identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    return QByteArray(reinterpret_cast<const char *>(program), int(sizeof program));
}

bool IcmpSocket::open(Kind kind, bool ipv6, int ttl, uint16_t rawId)
{
    close();
    m_kind = kind;
    m_ipv6 = ipv6;
    m_fd = openSocket(kind, ipv6);
    if (m_fd < 0) {
        m_openError = errno;
        return false;
    }
    m_openError = 0;
    if (ipv6) {
        setsockopt(m_fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
    } else {
        setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
        // Flags 0: the request may be fragmented, so the kernel must not set "don't fragment".
        const int pmtu = IP_PMTUDISC_DONT;
        setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
    }
    if (kind == Kind::RawSocket)
        attachFilter(m_fd, ipv6 ? identifierFilter6(rawId) : identifierFilter(rawId));
    return true;
}

void IcmpSocket::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int IcmpSocket::send(const QByteArray &packet, const EchoTarget &target)
{
    sockaddr_in to4 {};
    sockaddr_in6 to6 {};
    const sockaddr *to = nullptr;
    socklen_t toLength = 0;
    if (target.ipv6) {
        to6.sin6_family = AF_INET6;
        std::memcpy(&to6.sin6_addr, target.ipv6Address.data(), 16);
        to6.sin6_scope_id = target.scopeId;
        to = reinterpret_cast<const sockaddr *>(&to6);
        toLength = sizeof to6;
    } else {
        to4.sin_family = AF_INET;
        to4.sin_addr.s_addr = htonl(target.ipv4);
        to = reinterpret_cast<const sockaddr *>(&to4);
        toLength = sizeof to4;
    }
    const ssize_t sent = ::sendto(m_fd, packet.constData(), size_t(packet.size()), 0, to, toLength);
    if (sent == packet.size())
        return 0;
    return sent < 0 ? errno : EMSGSIZE;
}

bool IcmpSocket::receive(uint8_t *buffer, size_t size, Datagram *datagram)
{
    alignas(cmsghdr) uint8_t control[512];
    for (;;) {
        *datagram = Datagram();
        iovec iov { buffer, size };
        msghdr message {};
        message.msg_name = &datagram->from;
        message.msg_namelen = sizeof datagram->from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        datagram->length = size_t(n);
        datagram->stamped = receiveTime(&message, &datagram->received);
        return true;
    }
}

bool IcmpSocket::receiveError(uint8_t *buffer, size_t size, QueuedError *queued)
{
    alignas(cmsghdr) uint8_t control[512];
    *queued = QueuedError();
    iovec iov { buffer, size };
    msghdr message {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0)
        return false;
    queued->length = size_t(n);
    const sock_extended_err *error = nullptr;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        const bool recvErr = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
            || (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR);
        if (recvErr && c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err)))
            error = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
    }
    // ICMP errors from a router, and the ones the local stack makes (no neighbour answered).
    if (error
        && (error->ee_origin == SO_EE_ORIGIN_ICMP || error->ee_origin == SO_EE_ORIGIN_ICMP6
            || error->ee_origin == SO_EE_ORIGIN_LOCAL)) {
        std::memcpy(&queued->error, error, sizeof queued->error);
        queued->aboutEcho = true;
    }
    queued->stamped = receiveTime(&message, &queued->received);
    return true;
}

qint64 IcmpSocket::roundTripNs(const Datagram &datagram, const timespec &sentWall, qint64 sinceSendNs)
{
    return roundTrip(datagram.stamped, datagram.received, sentWall, sinceSendNs);
}

qint64 IcmpSocket::roundTripNs(const QueuedError &queued, const timespec &sentWall, qint64 sinceSendNs)
{
    return roundTrip(queued.stamped, queued.received, sentWall, sinceSendNs);
}

FailureReason IcmpSocket::errorReason(const sock_extended_err &error, QString *detail)
{
    if (error.ee_origin == SO_EE_ORIGIN_ICMP) {
        *detail = icmpErrorText(error.ee_type, error.ee_code);
        return FailureReason::HostUnreachable;
    }
    if (error.ee_origin == SO_EE_ORIGIN_ICMP6) {
        *detail = icmp6ErrorText(error.ee_type, error.ee_code);
        return FailureReason::HostUnreachable;
    }
    const int code = int(error.ee_errno);
    *detail = errnoText(code);
    return code == ENETUNREACH ? FailureReason::NetworkUnreachable : FailureReason::HostUnreachable;
}
