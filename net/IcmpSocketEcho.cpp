#include "net/IcmpSocketEcho.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
    connect(&m_timeout, &ClockTimer::timeout, this, [this] { finish(0, 0); });
}

IcmpSocketEcho::~IcmpSocketEcho()
{
    closeSocket();
}

int IcmpSocketEcho::openSocket(Kind kind)
{
    const int type = kind == Kind::PingSocket ? SOCK_DGRAM : SOCK_RAW;
    return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
}

void IcmpSocketEcho::start(uint32_t target, const QString &dotted, int dataSize, int ttl, int timeoutMs)
{
    cancel();
    ++m_generation;
    m_probe.target = target;
    m_probe.sequence = ++m_sequence;
    m_probe.checkId = m_kind == Kind::RawSocket;
    m_probe.id = m_probe.checkId ? nextRawId() : 0;

    // A socket for each echo: whatever arrives after its outcome (late replies, duplicates) is never read.
    m_fd = openSocket(m_kind);
    if (m_fd < 0) {
        finishLater();
        return;
    }
    setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    // Flags 0: the request may be fragmented, so the kernel must not set "don't fragment".
    const int pmtu = IP_PMTUDISC_DONT;
    setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
    if (m_kind == Kind::PingSocket) {
        // A ping socket reports ICMP errors about its requests only through the error queue.
        const int on = 1;
        setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    } else {
        // A raw socket sees every ICMP packet of the namespace; let only the kinds we look at wake us.
        icmp_filter filter {};
        filter.data = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_TIME_EXCEEDED));
        setsockopt(m_fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }

    const QByteArray packet = buildEchoRequest(m_probe.id, m_probe.sequence, dataSize);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(target);
    Q_UNUSED(dotted);

    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        if (m_kind == Kind::PingSocket)
            readErrorQueue();
        readPackets();
    });
    m_clock.start();
    const ssize_t sent = ::sendto(
        m_fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent != packet.size()) {
        // Unreachable network, a firewall's refusal (EPERM), no route: the request did not go out.
        closeSocket();
        finishLater();
        return;
    }
    m_timeout.start(timeoutMs);
}

void IcmpSocketEcho::readPackets()
{
    uint8_t buffer[kReceiveBufferSize];
    while (m_fd >= 0) {
        sockaddr_in from {};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const quint32 elapsed = quint32(m_clock.elapsed());
        const IcmpVerdict verdict
            = classifyIcmpPacket(buffer, size_t(n), m_kind == Kind::RawSocket, ntohl(from.sin_addr.s_addr), m_probe);
        if (verdict == IcmpVerdict::Reply) {
            finish(1, elapsed);
            return;
        }
        if (verdict == IcmpVerdict::Error) {
            finish(0, 0);
            return;
        }
    }
}

void IcmpSocketEcho::readErrorQueue()
{
    while (m_fd >= 0) {
        uint8_t data[kReceiveBufferSize];
        alignas(cmsghdr) uint8_t control[512];
        iovec iov { data, sizeof data };
        msghdr message {};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < 0)
            return;
        bool icmpError = false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
                continue;
            if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                continue;
            const auto *error = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
            // ICMP errors from a router, and the ones the local stack makes (no neighbour answered).
            icmpError = error->ee_origin == SO_EE_ORIGIN_ICMP || error->ee_origin == SO_EE_ORIGIN_LOCAL;
        }
        if (icmpError && classifyQuotedRequest(data, size_t(n), m_probe) == IcmpVerdict::Error) {
            finish(0, 0);
            return;
        }
    }
}

void IcmpSocketEcho::finish(int replies, quint32 roundTripMs)
{
    closeSocket();
    m_timeout.stop();
    m_failPending = false;
    Q_EMIT finished(replies, roundTripMs);
}

void IcmpSocketEcho::finishLater()
{
    // The outcome of a request that could not go out still comes from the event loop, as any other.
    m_failPending = true;
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation && m_failPending)
            finish(0, 0);
    });
}

void IcmpSocketEcho::cancel()
{
    ++m_generation;
    m_failPending = false;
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
