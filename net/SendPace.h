// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

/// When the next echo of a run may go out, from the sends before it.
///
/// At a spacing of a millisecond or more each send waits until that spacing has passed since the last one went out
/// (measured from the send, not from when the caller looked, so that the gaps are the spacing and never less). Below
/// a millisecond the sends keep to the rate on average: each one is due a spacing after the one before was due, and
/// sends that fell due while the caller was busy go out together, at most a millisecond's worth of them.
///
/// Times are monotonic nanoseconds, given by the caller.
class SendPace
{
public:
    explicit SendPace(qint64 spacingNs = 1000000) { setSpacingNs(spacingNs); }

    void setSpacingNs(qint64 spacingNs) { m_spacingNs = qMax<qint64>(0, spacingNs); }
    qint64 spacingNs() const { return m_spacingNs; }

    /// Nanoseconds from \a nowNs until the next send may go; 0 when it may go now.
    qint64 waitNs(qint64 nowNs) const;
    /// A send went out at \a nowNs.
    void sent(qint64 nowNs);

    static constexpr qint64 kBurstNs = 1000000;

private:
    qint64 m_spacingNs = 0;
    qint64 m_lastSendNs = -1;
    /// Below a millisecond's spacing: when the next send is due.
    qint64 m_nextSendNs = 0;
};
