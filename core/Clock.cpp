// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Clock.h"

#include <QElapsedTimer>

namespace {

// Supplies monotonic time and one-shot timers on a replaceable clock. A ClockTimer keeps the clock
// that is current when it is made; start() and stop() then use that clock's arming or the inner
// QTimer, as drivesTimers() says, and expire() emits the timeout.
class SystemClock : public Clock
{
public:
    SystemClock() { m_start.start(); }
    qint64 nowNs() const override { return m_start.nsecsElapsed(); }

private:
    QElapsedTimer m_start;
};

// Not owned: an installed clock must outlive its timers, whose destructors still call it.
Clock *s_current = nullptr;

} // namespace

Clock *Clock::system()
{
    static SystemClock clock;
    return &clock;
}

Clock *Clock::current()
{
    return s_current ? s_current : system();
}

void Clock::setCurrent(Clock *clock)
{
    s_current = clock;
}

ClockTimer::ClockTimer(QObject *parent)
    : QObject(parent)
    , m_clock(Clock::current())
{
    // A coarse timer may fire up to 5% early; the waits built on this one are lower bounds.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ClockTimer::expire);
}

ClockTimer::~ClockTimer()
{
    if (m_active && m_clock->drivesTimers())
        m_clock->disarm(this);
}

void ClockTimer::start(int milliseconds)
{
    m_active = true;
    if (m_clock->drivesTimers())
        m_clock->arm(this, m_clock->nowNs() + qint64(qMax(0, milliseconds)) * 1000000);
    else
        m_timer.start(qMax(0, milliseconds));
}

void ClockTimer::stop()
{
    if (!m_active)
        return;
    m_active = false;
    if (m_clock->drivesTimers())
        m_clock->disarm(this);
    else
        m_timer.stop();
}

void ClockTimer::expire()
{
    if (!m_active)
        return;
    // Cleared before the signal, so a slot may call start() again and leave the timer active.
    m_active = false;
    Q_EMIT timeout();
}
