// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <deque>
#include <unordered_set>

/// Which echoes count against the cap on echoes in flight: those whose reply may still come.
///
/// An echo counts from its send until it ends, or until it has gone unanswered for longer than the reply window;
/// from then on it is overdue and no longer holds a place, so that the next echo can go. An overdue echo keeps its
/// own time limit: it still ends at that limit, and a reply that arrives before the limit is still its success.
///
/// The reply window is kReplyWindowFactor times the slowest round trip answered so far, at least kMinReplyWindowNs
/// and at most the time limit. Silent hosts then hold their places for a fraction of a second instead of the whole
/// limit, while hosts that answer slowly widen the window for everything sent after them. reset() forgets the round
/// trips seen, for a new pass.
///
/// Times are monotonic nanoseconds, given by the caller.
class EchoCap
{
public:
    static constexpr int kReplyWindowFactor = 4;
    static constexpr qint64 kMinReplyWindowNs = 100 * 1000000LL;

    EchoCap(int maxCounted, qint64 timeLimitNs);

    void setMaxCounted(int maxCounted) { m_maxCounted = qMax(1, maxCounted); }
    int maxCounted() const { return m_maxCounted; }

    /// Forgets every echo and the round trips seen so far.
    void reset();

    /// Whether another echo may go out at \a nowNs. Echoes that are overdue by then stop counting.
    bool hasRoom(qint64 nowNs);
    /// The echo \a ticket went out at \a nowNs; it counts from now on.
    void sent(quint64 ticket, qint64 nowNs);
    /// A reply took \a roundTripNs: the window grows when it is the slowest so far. A reply that came after the time
    /// limit is no answer and leaves the window as it is.
    void answered(qint64 roundTripNs);
    /// The echo \a ticket has its outcome (or was forgotten); it no longer counts, overdue or not.
    void ended(quint64 ticket);

    qint64 replyWindowNs() const;
    /// Echoes that hold a place now, as of the last hasRoom().
    int counted() const { return int(m_counted.size()); }
    /// When the oldest counted echo becomes overdue; -1 when none counts.
    qint64 nextOverdueNs();

private:
    struct Sent
    {
        quint64 ticket;
        qint64 atNs;
    };
    void dropEnded();

    int m_maxCounted;
    qint64 m_timeLimitNs;
    qint64 m_slowestNs = 0;
    /// Counted echoes in the order they went out, which is the order in which they become overdue; ended ones are
    /// skipped when they reach the front.
    std::deque<Sent> m_order;
    std::unordered_set<quint64> m_counted;
};
