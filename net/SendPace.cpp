// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/SendPace.h"

qint64 SendPace::waitNs(qint64 nowNs) const
{
    if (m_lastSendNs < 0)
        return 0;
    const qint64 due = m_spacingNs >= kBurstNs ? m_lastSendNs + m_spacingNs : m_nextSendNs;
    return qMax<qint64>(0, due - nowNs);
}

void SendPace::sent(qint64 nowNs)
{
    m_lastSendNs = nowNs;
    // Debt older than a millisecond is forgotten by the floor at nowNs - kBurstNs; at spacing 0
    // the next send is due at once.
    if (m_spacingNs < kBurstNs)
        m_nextSendNs = qMax(m_nextSendNs, nowNs - kBurstNs) + m_spacingNs;
}
