// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ProbeEngine.h"

#include "core/IcmpPacket.h"
#include "net/IcmpSocketEcho.h"
#include "net/SystemPingEcho.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kReceiveBufferSize = 2048;
/// Room for a burst of replies to every echo in flight, so that none is lost to a full queue.
constexpr int kReceiveBufferBytes = 1 << 20;
/// How late a deadline may be judged, so that the deadlines of that stretch share one wake.
constexpr qint64 kDeadlineBatchNs = 10 * 1000000;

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
    , m_cap(kDefaultMaxInFlight, qint64(TPing::kTimeout) * 1000000)
{
    m_socket6.ipv6 = true;
    IcmpSocket::keepKernelTimestamps();
    m_clock.start();
    connect(&m_pace, &WakeTimer::timeout, this, &ProbeEngine::pump);
    connect(&m_overdue, &WakeTimer::timeout, this, &ProbeEngine::pump);
    connect(&m_expiry, &WakeTimer::timeout, this, &ProbeEngine::expire);
}

ProbeEngine::~ProbeEngine()
{
    cancelAll();
    closeSocket(m_socket4);
    closeSocket(m_socket6);
}

void ProbeEngine::setLimits(int maxInFlight, int sendSpacingMs)
{
    m_maxInFlight = qMax(1, maxInFlight);
    m_cap.setMaxCounted(m_maxInFlight);
    m_sendPace.setSpacingNs(qint64(qMax(0, sendSpacingMs)) * 1000000);
}

void ProbeEngine::setSendRate(int sendsPerSecond)
{
    m_sendPace.setSpacingNs(1000000000LL / qBound(1, sendsPerSecond, kMaxSendRate));
}

quint64 ProbeEngine::submit(quint32 target)
{
    return submit(EchoTarget::fromIpv4(target));
}

quint64 ProbeEngine::submit(const EchoTarget &target)
{
    // A new pass: the round trips of the last one say nothing about the sites of this one.
    if (m_queue.empty() && m_inFlight.empty() && m_deferred.empty())
        m_cap.reset();
    Echo echo;
    echo.ticket = ++m_nextTicket;
    echo.target = target;
    m_queue.push_back(echo);
    // From the event loop, so that nothing is signalled inside the call.
    pumpSoon();
    return echo.ticket;
}

quint64 ProbeEngine::submitAt(const EchoTarget &target, qint64 notBeforeNs)
{
    Deferred deferred;
    deferred.dueNs = notBeforeNs;
    deferred.echo.ticket = ++m_nextTicket;
    deferred.echo.target = target;
    m_deferred.push(deferred);
    // While echoes are queued the next send releases it; only an idle engine needs a wake of its own.
    if (m_queue.empty()
        && (!m_pace.isActive() || (m_paceForDeferred && m_deferred.top().echo.ticket == m_nextTicket))) {
        m_paceForDeferred = true;
        m_pace.start(notBeforeNs - nowNs());
    }
    return m_nextTicket;
}

void ProbeEngine::pumpSoon()
{
    if (m_pace.isActive() && !m_paceForDeferred)
        return;
    m_paceForDeferred = false;
    m_pace.start(0);
}

void ProbeEngine::releaseDue(qint64 nowNs)
{
    while (!m_deferred.empty() && m_deferred.top().dueNs <= nowNs) {
        m_queue.push_back(m_deferred.top().echo);
        m_deferred.pop();
    }
}

void ProbeEngine::cancelAll()
{
    ++m_generation;
    m_queue.clear();
    m_deferred = {};
    m_paceForDeferred = false;
    for (auto &[ticket, echo] : m_inFlight) {
        if (echo.process) {
            echo.process->disconnect(this);
            echo.process->cancel();
            echo.process->deleteLater();
        }
    }
    m_inFlight.clear();
    m_socket4.bySequence.clear();
    m_socket6.bySequence.clear();
    m_deadlines.clear();
    m_cap.reset();
    m_pace.stop();
    m_overdue.stop();
    m_expiry.stop();
}

bool ProbeEngine::openSocket(Socket &socket)
{
    if (socket.icmp.isOpen())
        return true;
    const bool raw = m_route == TPing::Route::RawSocket;
    const auto kind = raw ? IcmpSocket::Kind::RawSocket : IcmpSocket::Kind::PingSocket;
    if (!socket.icmp.open(kind, socket.ipv6, TPing::kTtl, m_id))
        return false;
    const int bytes = kReceiveBufferBytes;
    setsockopt(socket.icmp.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    socket.notifier = new QSocketNotifier(qintptr(socket.icmp.fd()), QSocketNotifier::Read, this);
    Socket *which = &socket;
    connect(socket.notifier, &QSocketNotifier::activated, this, [this, which] { readAvailable(*which); });
    return true;
}

void ProbeEngine::closeSocket(Socket &socket)
{
    if (socket.notifier) {
        socket.notifier->setEnabled(false);
        socket.notifier->deleteLater();
        socket.notifier = nullptr;
    }
    socket.icmp.close();
}

bool ProbeEngine::hasRoom(qint64 nowNs)
{
    if (m_route == TPing::Route::SystemPing)
        return int(m_inFlight.size()) < m_maxInFlight;
    return m_cap.hasRoom(nowNs);
}

void ProbeEngine::pump()
{
    const quint64 generation = m_generation;
    for (;;) {
        const qint64 now = m_clock.nsecsElapsed();
        releaseDue(now);
        if (m_queue.empty()) {
            if (!m_deferred.empty()) {
                m_paceForDeferred = true;
                m_pace.start(m_deferred.top().dueNs - now);
            }
            return;
        }
        if (!hasRoom(now)) {
            // Every place is held. One frees when an echo ends, or on the socket routes when the oldest one that
            // counts becomes overdue.
            const qint64 due = m_route == TPing::Route::SystemPing ? -1 : m_cap.nextOverdueNs();
            if (due >= 0)
                m_overdue.start(due - now);
            return;
        }
        const qint64 wait = m_sendPace.waitNs(now);
        if (wait > 0) {
            m_paceForDeferred = false;
            m_pace.start(wait);
            return;
        }
        m_sendPace.sent(now);
        const Echo echo = m_queue.front();
        m_queue.pop_front();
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

    if (m_route == TPing::Route::SystemPing) {
        auto *process = new SystemPingEcho(m_pingProgram, this);
        echo.process = process;
        echo.sentNs = m_clock.nsecsElapsed();
        m_inFlight.emplace(echo.ticket, echo);
        m_cap.sent(echo.ticket, echo.sentNs);
        const quint64 ticket = echo.ticket;
        connect(process, &IcmpEcho::finished, this, [this, process, ticket](int replies, quint32 roundTripMs) {
            Result result;
            result.replied = replies > 0;
            result.roundTripMs = roundTripMs;
            if (result.replied)
                result.roundTripUs = process->roundTripUs() >= 0 ? process->roundTripUs() : qint64(roundTripMs) * 1000;
            result.reason = result.replied ? FailureReason::None : process->failureReason();
            result.detail = result.replied ? QString() : process->failureDetail();
            process->deleteLater();
            auto it = m_inFlight.find(ticket);
            if (it != m_inFlight.end())
                it->second.process = nullptr;
            finish(ticket, result);
        });
        if (echo.target.ipv6)
            process->start6(echo.target, TPing::kSize, TPing::kTtl, m_timeoutMs);
        else
            process->start(echo.target.ipv4, echo.target.text, TPing::kSize, TPing::kTtl, m_timeoutMs);
        return;
    }

    Socket &socket = socketFor(echo);
    if (!openSocket(socket)) {
        Result result;
        result.reason = IcmpSocket::sendFailureReason(socket.icmp.openError());
        result.detail = IcmpSocket::errnoText(socket.icmp.openError());
        echo.sentNs = m_clock.nsecsElapsed();
        m_inFlight.emplace(echo.ticket, echo);
        m_cap.sent(echo.ticket, echo.sentNs);
        finishLater(echo.ticket, result);
        return;
    }
    echo.sequence = ++socket.sequence;
    // The counter wraps after 65,536 echoes; by then the echo that had this number has long ended. Should it still
    // be out (a limit far above the default), it yields its number to the new one and ends unanswered.
    const auto previous = socket.bySequence.find(echo.sequence);
    if (previous != socket.bySequence.end()) {
        const quint64 stale = previous->second;
        Result result;
        result.reason = FailureReason::NoReply;
        finish(stale, result);
        if (generation != m_generation)
            return;
    }
    const bool raw = m_route == TPing::Route::RawSocket;
    const uint16_t id = raw ? m_id : 0;
    const QByteArray packet = echo.target.ipv6 ? buildEcho6Request(id, echo.sequence, TPing::kSize)
                                               : buildEchoRequest(id, echo.sequence, TPing::kSize);
    echo.sentNs = m_clock.nsecsElapsed();
    clock_gettime(CLOCK_REALTIME, &echo.sentWall);
    m_inFlight.emplace(echo.ticket, echo);
    m_cap.sent(echo.ticket, echo.sentNs);
    socket.bySequence.emplace(echo.sequence, echo.ticket);
    const int error = socket.icmp.send(packet, echo.target);
    if (error != 0) {
        Result result;
        result.reason = IcmpSocket::sendFailureReason(error);
        result.detail = IcmpSocket::errnoText(error);
        finishLater(echo.ticket, result);
        return;
    }
    m_deadlines.push_back(echo.ticket);
    m_lastDeadlineNs = echo.sentNs + qint64(m_timeoutMs) * 1000000;
    // The last send of a run moves the wake to its deadline, where a wake set for a batch before might be later.
    if (!m_expiry.isActive() || (m_queue.empty() && m_deferred.empty()))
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
    // The deadlines of one stretch of the engine's clock are judged together at its end, with one wake for all of
    // them however many echoes the stretch sent; none is judged more than kDeadlineBatchNs late. With nothing more
    // to send, the last deadline is judged at its own time, where the run ends.
    qint64 wake = (due + kDeadlineBatchNs - 1) / kDeadlineBatchNs * kDeadlineBatchNs;
    if (m_queue.empty() && m_deferred.empty())
        wake = qMin(wake, qMax(due, m_lastDeadlineNs));
    m_expiry.start(wake - m_clock.nsecsElapsed());
}

void ProbeEngine::readAvailable(Socket &socket)
{
    const quint64 generation = m_generation;
    int budget = IcmpSocketEcho::kDatagramsPerWake;
    if (readPackets(socket, &budget) == Read::BudgetSpent || generation != m_generation)
        return;
    // A ping socket's errors wait in its error queue, which keeps the socket readable: with replies read this turn
    // it is looked at in the next one, so that the usual wake, one reply, takes one read that finds nothing, not two.
    if (m_route == TPing::Route::PingSocket && budget == IcmpSocketEcho::kDatagramsPerWake)
        readErrorQueue(socket, &budget);
}

ProbeEngine::Read ProbeEngine::readPackets(Socket &socket, int *budget)
{
    const quint64 generation = m_generation;
    const bool raw = m_route == TPing::Route::RawSocket;
    const bool withIpHeader = socket.icmp.withIpHeader();
    uint8_t buffer[kReceiveBufferSize];
    while (socket.icmp.isOpen() && generation == m_generation) {
        if (*budget <= 0)
            return Read::BudgetSpent;
        IcmpSocket::Datagram datagram;
        if (!socket.icmp.receive(buffer, sizeof buffer, &datagram))
            return Read::Empty;
        --*budget;
        const size_t n = datagram.length;
        uint16_t sequence = 0;
        const bool known
            = socket.ipv6 ? echo6SequenceOf(buffer, n, &sequence) : echoSequenceOf(buffer, n, withIpHeader, &sequence);
        if (!known)
            continue;
        const auto bySequence = socket.bySequence.find(sequence);
        if (bySequence == socket.bySequence.end())
            continue; // late, duplicated, or never ours
        const quint64 ticket = bySequence->second;
        const Echo &echo = m_inFlight.at(ticket);
        IcmpVerdict verdict;
        if (socket.ipv6) {
            Icmp6Probe probe;
            std::memcpy(probe.target, echo.target.ipv6Address.data(), 16);
            probe.sequence = echo.sequence;
            probe.checkId = raw;
            probe.id = raw ? m_id : 0;
            verdict = classifyIcmp6Packet(buffer, n, datagram.from.sin6_addr.s6_addr, probe);
        } else {
            IcmpProbe probe;
            probe.target = echo.target.ipv4;
            probe.sequence = echo.sequence;
            probe.checkId = raw;
            probe.id = raw ? m_id : 0;
            const auto *from4 = reinterpret_cast<const sockaddr_in *>(&datagram.from);
            verdict = classifyIcmpPacket(buffer, n, withIpHeader, ntohl(from4->sin_addr.s_addr), probe);
        }
        if (verdict == IcmpVerdict::Unrelated)
            continue;
        const qint64 roundTrip = IcmpSocket::roundTripNs(datagram, echo.sentWall, m_clock.nsecsElapsed() - echo.sentNs);
        Result result;
        if (roundTrip > qint64(m_timeoutMs) * 1000000) {
            result.reason = FailureReason::NoReply;
        } else if (verdict == IcmpVerdict::Reply) {
            result.replied = true;
            result.roundTripMs = quint32(roundTrip / 1000000);
            result.roundTripUs = roundTrip / 1000;
            m_cap.answered(roundTrip);
        } else {
            const size_t header = withIpHeader ? size_t(buffer[0] & 0x0f) * 4 : 0;
            result.reason = FailureReason::HostUnreachable;
            result.detail = socket.ipv6 ? IcmpSocket::icmp6ErrorText(buffer[0], buffer[1])
                                        : IcmpSocket::icmpErrorText(buffer[header], buffer[header + 1]);
        }
        finish(ticket, result);
    }
    return Read::Empty;
}

ProbeEngine::Read ProbeEngine::readErrorQueue(Socket &socket, int *budget)
{
    const quint64 generation = m_generation;
    uint8_t data[kReceiveBufferSize];
    while (socket.icmp.isOpen() && generation == m_generation) {
        if (*budget <= 0)
            return Read::BudgetSpent;
        IcmpSocket::QueuedError queued;
        if (!socket.icmp.receiveError(data, sizeof data, &queued))
            return Read::Empty;
        --*budget;
        if (!queued.aboutEcho)
            continue;
        // The error queue returns our own request: its sequence number says which echo it is about.
        if (queued.length < 8 || data[0] != (socket.ipv6 ? 128 : 8))
            continue;
        const uint16_t sequence = uint16_t((data[6] << 8) | data[7]);
        const auto bySequence = socket.bySequence.find(sequence);
        if (bySequence == socket.bySequence.end())
            continue;
        const quint64 ticket = bySequence->second;
        const Echo &echo = m_inFlight.at(ticket);
        Result result;
        if (IcmpSocket::roundTripNs(queued, echo.sentWall, m_clock.nsecsElapsed() - echo.sentNs)
            > qint64(m_timeoutMs) * 1000000)
            result.reason = FailureReason::NoReply;
        else
            result.reason = IcmpSocket::errorReason(queued.error, &result.detail);
        finish(ticket, result);
    }
    return Read::Empty;
}

void ProbeEngine::expire()
{
    // The first deadline has passed on the monotonic clock. What is still queued on the sockets may have arrived in
    // time and only be read now: judge it first, a bounded number per turn of the event loop.
    const quint64 generation = m_generation;
    // One look at both sockets, rather than a read of each queue that mostly finds nothing.
    pollfd looks[2] {};
    Socket *sockets[2] {};
    nfds_t open = 0;
    for (Socket *socket : { &m_socket4, &m_socket6 }) {
        if (!socket->icmp.isOpen())
            continue;
        looks[open].fd = socket->icmp.fd();
        looks[open].events = POLLIN;
        sockets[open++] = socket;
    }
    if (open > 0 && ::poll(looks, open, 0) < 0) {
        // No answer (a signal): read them all, as if both had something.
        for (nfds_t i = 0; i < open; ++i)
            looks[i].revents = POLLIN | POLLERR;
    }
    for (nfds_t i = 0; i < open; ++i) {
        // An error queued on a ping socket shows as POLLERR.
        if (looks[i].revents == 0)
            continue;
        Socket *socket = sockets[i];
        if (!socket->icmp.isOpen())
            continue;
        int budget = IcmpSocketEcho::kDatagramsPerWake;
        Read read = Read::Empty;
        if (m_route == TPing::Route::PingSocket && (looks[i].revents & POLLERR))
            read = readErrorQueue(*socket, &budget);
        if (generation != m_generation)
            return;
        if (read == Read::Empty && (looks[i].revents & ~POLLERR))
            read = readPackets(*socket, &budget);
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
        Socket &socket = socketFor(it->second);
        const auto bySequence = socket.bySequence.find(it->second.sequence);
        if (bySequence != socket.bySequence.end() && bySequence->second == ticket)
            socket.bySequence.erase(bySequence);
    }
    m_inFlight.erase(it);
    m_cap.ended(ticket);
    const quint64 generation = m_generation;
    Q_EMIT echoFinished(ticket, result);
    if (generation != m_generation)
        return;
    // A place is free: the next queued echo may go, once the spacing allows.
    if (!m_queue.empty())
        pumpSoon();
}

void ProbeEngine::finishLater(quint64 ticket, const Result &result)
{
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, ticket, result] {
        if (generation == m_generation)
            finish(ticket, result);
    });
}
