// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/EchoCap.h"

// Keeps sent echoes in a queue by send time and their tickets in a set whose size the cap limits;
// ending an echo touches only the set, and its queue entry goes once it reaches the front.
EchoCap::EchoCap(int maxCounted, qint64 timeLimitNs)
    : m_maxCounted(qMax(1, maxCounted))
    , m_timeLimitNs(timeLimitNs)
{ }

void EchoCap::reset()
{
    m_slowestNs = 0;
    m_order.clear();
    m_counted.clear();
}

qint64 EchoCap::replyWindowNs() const
{
    // With a limit of 1 s, a slowest trip of 50 ms gives 200 ms and one of 10 ms the 100 ms floor.
    return qBound(kMinReplyWindowNs, m_slowestNs * kReplyWindowFactor, qMax(kMinReplyWindowNs, m_timeLimitNs));
}

void EchoCap::dropEnded()
{
    while (!m_order.empty() && m_counted.find(m_order.front().ticket) == m_counted.end())
        m_order.pop_front();
}

bool EchoCap::hasRoom(qint64 nowNs)
{
    const qint64 window = replyWindowNs();
    // The front is the oldest, so the first echo still inside the window ends the search.
    for (dropEnded(); !m_order.empty() && nowNs - m_order.front().atNs >= window; dropEnded()) {
        m_counted.erase(m_order.front().ticket);
        m_order.pop_front();
    }
    return int(m_counted.size()) < m_maxCounted;
}

void EchoCap::sent(quint64 ticket, qint64 nowNs)
{
    m_order.push_back({ ticket, nowNs });
    m_counted.insert(ticket);
}

void EchoCap::answered(qint64 roundTripNs)
{
    if (roundTripNs <= m_timeLimitNs)
        m_slowestNs = qMax(m_slowestNs, roundTripNs);
}

void EchoCap::ended(quint64 ticket)
{
    m_counted.erase(ticket);
}

qint64 EchoCap::nextOverdueNs()
{
    dropEnded();
    return m_order.empty() ? -1 : m_order.front().atNs + replyWindowNs();
}
