#include "net/ProbeEngine.h"

#include "core/IcmpPacket.h"
#include "net/IcmpSocketEcho.h"
#include "net/SystemPingEcho.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kReceiveBufferSize = 2048;
constexpr size_t kControlSize = 512;
/// Room for a burst of replies to every echo in flight, so that none is lost to a full queue.
constexpr int kReceiveBufferBytes = 1 << 20;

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

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

uint16_t engineId()
{
    static uint16_t counter = 0;
    return uint16_t((uint32_t(getpid()) * 2654435761U) >> 16) ^ uint16_t(0x8000 + ++counter);
}

} // namespace

ProbeEngine::ProbeEngine(TPing::Route route, const QString &pingProgram, QObject *parent)
    : QObject(parent)
    , m_route(route)
    , m_pingProgram(pingProgram)
    , m_id(engineId())
{
    m_clock.start();
    m_pace.setSingleShot(true);
    m_pace.setTimerType(Qt::PreciseTimer);
    connect(&m_pace, &QTimer::timeout, this, &ProbeEngine::pump);
    m_expiry.setSingleShot(true);
    m_expiry.setTimerType(Qt::PreciseTimer);
    connect(&m_expiry, &QTimer::timeout, this, &ProbeEngine::expire);
}

ProbeEngine::~ProbeEngine()
{
    cancelAll();
    closeSocket();
}

void ProbeEngine::setLimits(int maxInFlight, int sendSpacingMs)
{
    m_maxInFlight = qMax(1, maxInFlight);
    m_sendSpacingMs = qMax(0, sendSpacingMs);
}

quint64 ProbeEngine::submit(quint32 target)
{
    Echo echo;
    echo.ticket = ++m_nextTicket;
    echo.target = target;
    m_queue.push_back(echo);
    // From the event loop, so that nothing is signalled inside the call.
    if (!m_pace.isActive())
        m_pace.start(0);
    return echo.ticket;
}

void ProbeEngine::cancelAll()
{
    ++m_generation;
    m_queue.clear();
    for (auto &[ticket, echo] : m_inFlight) {
        if (echo.process) {
            echo.process->disconnect(this);
            echo.process->cancel();
            echo.process->deleteLater();
        }
    }
    m_inFlight.clear();
    m_bySequence.clear();
    m_deadlines.clear();
    m_pace.stop();
    m_expiry.stop();
}

bool ProbeEngine::openSocket()
{
    if (m_fd >= 0)
        return true;
    const auto kind
        = m_route == TPing::Route::RawSocket ? IcmpSocketEcho::Kind::RawSocket : IcmpSocketEcho::Kind::PingSocket;
    m_fd = IcmpSocketEcho::openSocket(kind);
    if (m_fd < 0) {
        m_openError = errno;
        return false;
    }
    const int ttl = TPing::kTtl;
    setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    const int pmtu = IP_PMTUDISC_DONT;
    setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
    const int bytes = kReceiveBufferBytes;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    if (kind == IcmpSocketEcho::Kind::RawSocket)
        IcmpSocketEcho::attachIdentifierFilter(m_fd, m_id);
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ProbeEngine::readAvailable);
    return true;
}

void ProbeEngine::closeSocket()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void ProbeEngine::pump()
{
    const quint64 generation = m_generation;
    while (!m_queue.empty() && int(m_inFlight.size()) < m_maxInFlight) {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 spacing = qint64(m_sendSpacingMs) * 1000000;
        if (m_lastSendNs >= 0 && now - m_lastSendNs < spacing) {
            // Rounded up, so that the next send never comes early.
            m_pace.start(int((spacing - (now - m_lastSendNs) + 999999) / 1000000));
            return;
        }
        const Echo echo = m_queue.front();
        m_queue.pop_front();
        m_lastSendNs = now;
        sendOne(echo);
        if (generation != m_generation)
            return;
    }
}

void ProbeEngine::sendOne(const Echo &queued)
{
    const quint64 generation = m_generation;
    Echo echo = queued;
    Q_EMIT echoSent(echo.ticket);
    if (generation != m_generation)
        return;
    const QString dotted = TPing::dottedDecimal(echo.target);

    if (m_route == TPing::Route::SystemPing) {
        auto *process = new SystemPingEcho(m_pingProgram, this);
        echo.process = process;
        echo.sentNs = m_clock.nsecsElapsed();
        m_inFlight.emplace(echo.ticket, echo);
        const quint64 ticket = echo.ticket;
        connect(process, &IcmpEcho::finished, this, [this, process, ticket](int replies, quint32 roundTripMs) {
            Result result;
            result.replied = replies > 0;
            result.roundTripMs = roundTripMs;
            result.reason = result.replied ? FailureReason::None : process->failureReason();
            result.detail = result.replied ? QString() : process->failureDetail();
            process->deleteLater();
            auto it = m_inFlight.find(ticket);
            if (it != m_inFlight.end())
                it->second.process = nullptr;
            finish(ticket, result);
        });
        process->start(echo.target, dotted, TPing::kSize, TPing::kTtl, m_timeoutMs);
        return;
    }

    if (!openSocket()) {
        Result result;
        result.reason = IcmpSocketEcho::sendFailureReason(m_openError);
        result.detail = errnoText(m_openError);
        m_inFlight.emplace(echo.ticket, echo);
        finishLater(echo.ticket, result);
        return;
    }
    echo.sequence = ++m_sequence;
    // The counter wraps after 65,536 echoes; by then the echo that had this number has long ended. Should it still
    // be out (a limit far above the default), it yields its number to the new one and ends unanswered.
    const auto previous = m_bySequence.find(echo.sequence);
    if (previous != m_bySequence.end()) {
        const quint64 stale = previous->second;
        Result result;
        result.reason = FailureReason::NoReply;
        finish(stale, result);
        if (generation != m_generation)
            return;
    }
    const bool raw = m_route == TPing::Route::RawSocket;
    const QByteArray packet = buildEchoRequest(raw ? m_id : 0, echo.sequence, TPing::kSize);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(echo.target);
    echo.sentNs = m_clock.nsecsElapsed();
    clock_gettime(CLOCK_REALTIME, &echo.sentWall);
    m_inFlight.emplace(echo.ticket, echo);
    m_bySequence.emplace(echo.sequence, echo.ticket);
    const ssize_t sent = ::sendto(
        m_fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent != packet.size()) {
        const int error = sent < 0 ? errno : EMSGSIZE;
        Result result;
        result.reason = IcmpSocketEcho::sendFailureReason(error);
        result.detail = errnoText(error);
        finishLater(echo.ticket, result);
        return;
    }
    m_deadlines.push_back(echo.ticket);
    if (!m_expiry.isActive())
        scheduleExpiry();
}

void ProbeEngine::scheduleExpiry()
{
    while (!m_deadlines.empty() && m_inFlight.find(m_deadlines.front()) == m_inFlight.end())
        m_deadlines.pop_front();
    if (m_deadlines.empty()) {
        m_expiry.stop();
        return;
    }
    const Echo &first = m_inFlight.at(m_deadlines.front());
    const qint64 due = first.sentNs + qint64(m_timeoutMs) * 1000000;
    const qint64 left = due - m_clock.nsecsElapsed();
    m_expiry.start(int(left <= 0 ? 0 : (left + 999999) / 1000000));
}

qint64 ProbeEngine::roundTripNs(const Echo &echo, const timespec *received) const
{
    const qint64 sinceSendMono = m_clock.nsecsElapsed() - echo.sentNs;
    if (received) {
        const qint64 ns = nanoseconds(*received) - nanoseconds(echo.sentWall);
        // A wall clock set between the send and the reply: the monotonic clock, read now, is the better figure.
        if (ns >= 0 && ns <= sinceSendMono)
            return ns;
    }
    return sinceSendMono;
}

void ProbeEngine::readAvailable()
{
    const quint64 generation = m_generation;
    int budget = IcmpSocketEcho::kDatagramsPerWake;
    if (m_route == TPing::Route::PingSocket) {
        if (readErrorQueue(&budget) == Read::BudgetSpent || generation != m_generation)
            return;
    }
    readPackets(&budget);
}

ProbeEngine::Read ProbeEngine::readPackets(int *budget)
{
    const quint64 generation = m_generation;
    const bool raw = m_route == TPing::Route::RawSocket;
    uint8_t buffer[kReceiveBufferSize];
    alignas(cmsghdr) uint8_t control[kControlSize];
    while (m_fd >= 0 && generation == m_generation) {
        if (*budget <= 0)
            return Read::BudgetSpent;
        sockaddr_in from {};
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
        uint16_t sequence = 0;
        if (!echoSequenceOf(buffer, size_t(n), raw, &sequence))
            continue;
        const auto bySequence = m_bySequence.find(sequence);
        if (bySequence == m_bySequence.end())
            continue; // late, duplicated, or never ours
        const Echo &echo = m_inFlight.at(bySequence->second);
        IcmpProbe probe;
        probe.target = echo.target;
        probe.sequence = echo.sequence;
        probe.checkId = raw;
        probe.id = raw ? m_id : 0;
        const IcmpVerdict verdict = classifyIcmpPacket(buffer, size_t(n), raw, ntohl(from.sin_addr.s_addr), probe);
        if (verdict == IcmpVerdict::Unrelated)
            continue;
        timespec received {};
        const bool stamped = receiveTime(&message, &received);
        const qint64 roundTrip = roundTripNs(echo, stamped ? &received : nullptr);
        Result result;
        if (roundTrip > qint64(m_timeoutMs) * 1000000) {
            result.reason = FailureReason::NoReply;
        } else if (verdict == IcmpVerdict::Reply) {
            result.replied = true;
            result.roundTripMs = quint32(roundTrip / 1000000);
        } else {
            const size_t header = raw ? size_t(buffer[0] & 0x0f) * 4 : 0;
            result.reason = FailureReason::HostUnreachable;
            result.detail = IcmpSocketEcho::icmpErrorText(buffer[header], buffer[header + 1]);
        }
        finish(bySequence->second, result);
    }
    return Read::Empty;
}

ProbeEngine::Read ProbeEngine::readErrorQueue(int *budget)
{
    const quint64 generation = m_generation;
    while (m_fd >= 0 && generation == m_generation) {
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
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR
                && c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err)))
                error = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
        }
        if (!error || (error->ee_origin != SO_EE_ORIGIN_ICMP && error->ee_origin != SO_EE_ORIGIN_LOCAL))
            continue;
        // The error queue returns our own request: its sequence number says which echo it is about.
        if (n < 8)
            continue;
        const uint16_t sequence = uint16_t((data[6] << 8) | data[7]);
        const auto bySequence = m_bySequence.find(sequence);
        if (bySequence == m_bySequence.end())
            continue;
        const Echo &echo = m_inFlight.at(bySequence->second);
        IcmpProbe probe;
        probe.target = echo.target;
        probe.sequence = echo.sequence;
        probe.checkId = false;
        if (classifyQuotedRequest(data, size_t(n), probe) != IcmpVerdict::Error)
            continue;
        timespec received {};
        const bool stamped = receiveTime(&message, &received);
        Result result;
        if (roundTripNs(echo, stamped ? &received : nullptr) > qint64(m_timeoutMs) * 1000000) {
            result.reason = FailureReason::NoReply;
        } else if (error->ee_origin == SO_EE_ORIGIN_ICMP) {
            result.reason = FailureReason::HostUnreachable;
            result.detail = IcmpSocketEcho::icmpErrorText(error->ee_type, error->ee_code);
        } else {
            const int code = int(error->ee_errno);
            result.reason = code == ENETUNREACH ? FailureReason::NetworkUnreachable : FailureReason::HostUnreachable;
            result.detail = errnoText(code);
        }
        finish(bySequence->second, result);
    }
    return Read::Empty;
}

void ProbeEngine::expire()
{
    // The first deadline has passed on the monotonic clock. What is still queued on the socket may have arrived in
    // time and only be read now: judge it first, a bounded number per turn of the event loop.
    const quint64 generation = m_generation;
    if (m_fd >= 0) {
        int budget = IcmpSocketEcho::kDatagramsPerWake;
        Read read = Read::Empty;
        if (m_route == TPing::Route::PingSocket)
            read = readErrorQueue(&budget);
        if (generation != m_generation)
            return;
        if (read == Read::Empty)
            read = readPackets(&budget);
        if (generation != m_generation)
            return;
        if (read == Read::BudgetSpent) {
            m_expiry.start(0);
            return;
        }
    }
    const qint64 now = m_clock.nsecsElapsed();
    while (!m_deadlines.empty()) {
        const auto it = m_inFlight.find(m_deadlines.front());
        if (it == m_inFlight.end()) {
            m_deadlines.pop_front();
            continue;
        }
        if (it->second.sentNs + qint64(m_timeoutMs) * 1000000 > now)
            break;
        const quint64 ticket = it->first;
        m_deadlines.pop_front();
        Result result;
        result.reason = FailureReason::NoReply;
        finish(ticket, result);
        if (generation != m_generation)
            return;
    }
    scheduleExpiry();
}

void ProbeEngine::finish(quint64 ticket, const Result &result)
{
    const auto it = m_inFlight.find(ticket);
    if (it == m_inFlight.end())
        return;
    if (m_route != TPing::Route::SystemPing) {
        const auto bySequence = m_bySequence.find(it->second.sequence);
        if (bySequence != m_bySequence.end() && bySequence->second == ticket)
            m_bySequence.erase(bySequence);
    }
    m_inFlight.erase(it);
    const quint64 generation = m_generation;
    Q_EMIT echoFinished(ticket, result);
    if (generation != m_generation)
        return;
    // A place is free: the next queued echo may go, once the spacing allows.
    if (!m_queue.empty() && !m_pace.isActive())
        m_pace.start(0);
}

void ProbeEngine::finishLater(quint64 ticket, const Result &result)
{
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, ticket, result] {
        if (generation == m_generation)
            finish(ticket, result);
    });
}
