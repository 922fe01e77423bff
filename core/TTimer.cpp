// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/TTimer.h"

TTimer::TTimer(QObject *parent)
    : QObject(parent)
{
    // A coarse timer may fire up to 5% early; the schedule should hold to the millisecond.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TTimer::timeout);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restartCountdown();
}

void TTimer::setInterval(int milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    restartCountdown();
}

void TTimer::restartCountdown()
{
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}
