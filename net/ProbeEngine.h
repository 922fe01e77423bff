// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FailureReason.h"
#include "net/EchoCap.h"
#include "net/EchoTarget.h"
#include "net/IcmpSocket.h"
#include "net/SendPace.h"
#include "net/TPing.h"
#include "net/WakeTimer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <ctime>
#include <deque>
#include <queue>
#include <unordered_map>

class QSocketNotifier;
class SystemPingEcho;

/// Many ICMP and ICMPv6 echoes in flight at once over one socket per address family of the route (the ping socket or
/// the raw socket), or one system ping process per echo.
///
/// Each echo is matched by the identifier and by a sequence number of its own (the socket's sequence counts up and
/// repeats only after 65,536 echoes, long after any echo with the same number has ended). Consecutive sends are at
/// least sendSpacingMs apart, and at most maxInFlight echoes whose reply may still come are out at a time; the others
/// wait in submission order. Each echo has its own time limit on the monotonic clock, and its round trip runs from
/// just before its send to the kernel's receive time of its reply. ICMP errors about an echo end it at once.
///
/// The cap on the socket routes: an echo that has gone unanswered for longer than the reply window (4 times the
/// slowest round trip answered so far in the pass, at least 100 ms, at most the time limit; see EchoCap) is overdue
/// and stops counting against maxInFlight, so that the next echo can go. It still waits for its reply until its own
/// time limit, ends there unanswered, and a reply that comes before the limit is its success. A pass here is a run
/// of echoes without a moment when the engine has none queued or out. The system ping route holds a process for
/// each echo until it ends, so there every echo counts until its outcome.
class ProbeEngine : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultMaxInFlight = 64;
    static constexpr int kDefaultSendSpacingMs = 1;

    struct Result
    {
        bool replied = false;
        quint32 roundTripMs = 0; ///< truncated to whole milliseconds
        qint64 roundTripUs = -1; ///< the same in microseconds; -1 when no reply came
        FailureReason reason = FailureReason::None;
        QString detail;
    };

    /// \a pingProgram is the system ping program, used on that route only.
    explicit ProbeEngine(TPing::Route route, const QString &pingProgram = QString(), QObject *parent = nullptr);
    ~ProbeEngine() override;

    void setLimits(int maxInFlight, int sendSpacingMs);
    /// Sends per second instead of a spacing in milliseconds (1 to kMaxSendRate; 1000 is a spacing of 1 ms). Above
    /// 1000 the rate holds on average: the sends that fell due while the engine was busy go out together, at most a
    /// millisecond's worth (see SendPace).
    void setSendRate(int sendsPerSecond);
    int maxInFlight() const { return m_maxInFlight; }
    static constexpr int kMaxSendRate = 20000;
    TPing::Route route() const { return m_route; }

    /// Queues one echo to \a target (host byte order). Returns its ticket, never 0. Nothing is signalled inside the
    /// call.
    quint64 submit(quint32 target);
    quint64 submit(const EchoTarget &target);
    /// Queues one echo to \a target that goes no sooner than \a notBeforeNs on the engine's clock (nowNs()); from
    /// then on it waits its turn behind the echoes queued before, under the same cap and spacing. The engine wakes
    /// for it only when nothing else is queued, so that the next send picks it up otherwise. Nothing is signalled
    /// inside the call, which may also come from a handler of echoSent().
    quint64 submitAt(const EchoTarget &target, qint64 notBeforeNs);
    /// The engine's monotonic clock, in nanoseconds.
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    /// Forgets every echo, queued or out; none of them is reported.
    void cancelAll();
    int inFlight() const { return int(m_inFlight.size()); }
    /// Echoes waiting to go, those not yet due included.
    int queued() const { return int(m_queue.size() + m_deferred.size()); }

Q_SIGNALS:
    /// The echo \a ticket is about to go out.
    void echoSent(quint64 ticket);
    void echoFinished(quint64 ticket, const ProbeEngine::Result &result);

private:
    /// One socket of one address family, with its own sequence numbers.
    struct Socket
    {
        bool ipv6 = false;
        IcmpSocket icmp;
        uint16_t sequence = 0;
        QSocketNotifier *notifier = nullptr;
        std::unordered_map<uint16_t, quint64> bySequence;
    };
    struct Echo
    {
        quint64 ticket = 0;
        EchoTarget target;
        uint16_t sequence = 0;
        qint64 sentNs = 0; ///< monotonic
        timespec sentWall {};
        SystemPingEcho *process = nullptr;
    };
    /// An echo that goes no sooner than its time.
    struct Deferred
    {
        qint64 dueNs = 0;
        Echo echo;
        bool operator>(const Deferred &other) const
        {
            return dueNs != other.dueNs ? dueNs > other.dueNs : echo.ticket > other.echo.ticket;
        }
    };
    enum class Read { BudgetSpent, Empty };

    void pump();
    /// Runs pump() at the next turn of the event loop, unless a wake for the spacing is set already.
    void pumpSoon();
    /// Moves the deferred echoes that are due at \a nowNs to the back of the queue, soonest first.
    void releaseDue(qint64 nowNs);
    /// Whether the cap lets another echo go at \a nowNs.
    bool hasRoom(qint64 nowNs);
    void sendOne(const Echo &queued);
    bool openSocket(Socket &socket);
    void closeSocket(Socket &socket);
    Socket &socketFor(const Echo &echo) { return echo.target.ipv6 ? m_socket6 : m_socket4; }
    void readAvailable(Socket &socket);
    Read readPackets(Socket &socket, int *budget);
    Read readErrorQueue(Socket &socket, int *budget);
    void expire();
    void scheduleExpiry();
    void finish(quint64 ticket, const Result &result);
    void finishLater(quint64 ticket, const Result &result);

    TPing::Route m_route;
    QString m_pingProgram;
    int m_maxInFlight = kDefaultMaxInFlight;
    SendPace m_sendPace { qint64(kDefaultSendSpacingMs) * 1000000 };
    int m_timeoutMs = TPing::kTimeout;
    Socket m_socket4;
    Socket m_socket6;
    uint16_t m_id = 0;
    QElapsedTimer m_clock;
    /// Wakes the queue when the spacing since the last send has passed, to the microsecond.
    WakeTimer m_pace;
    /// Wakes the queue when the oldest counted echo becomes overdue.
    WakeTimer m_overdue;
    EchoCap m_cap;
    WakeTimer m_expiry;
    quint64 m_nextTicket = 0;
    quint64 m_generation = 0;
    std::deque<Echo> m_queue;
    std::priority_queue<Deferred, std::vector<Deferred>, std::greater<Deferred>> m_deferred;
    /// Whether m_pace waits for the first deferred echo rather than for the spacing.
    bool m_paceForDeferred = false;
    /// Out on the wire, by ticket (each socket knows its own by sequence number).
    std::unordered_map<quint64, Echo> m_inFlight;
    /// Tickets in the order they went out, which is the order of their deadlines; ended ones are skipped.
    std::deque<quint64> m_deadlines;
    /// The deadline of the echo sent last.
    qint64 m_lastDeadlineNs = 0;
};
