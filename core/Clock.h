// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

class ClockTimer;

/// The program's time source: monotonic time and the one-shot timers that wait on it.
///
/// The check pass and the echo time limits wait through ClockTimer, which asks current(). The system clock is the
/// default; a test installs one that jumps straight to the next due timer, so that a pass of several seconds runs in
/// milliseconds.
class Clock
{
public:
    virtual ~Clock() = default;

    /// Monotonic nanoseconds since an arbitrary start.
    virtual qint64 nowNs() const = 0;

    /// The clock that new timers use: the system clock unless one was installed.
    static Clock *current();
    /// Installs \a clock for the timers made from now on; nullptr goes back to the system clock.
    static void setCurrent(Clock *clock);
    static Clock *system();

protected:
    friend class ClockTimer;
    /// Whether timers of this clock are driven by the clock itself (arm/disarm) rather than by the event loop.
    virtual bool drivesTimers() const { return false; }
    /// \a timer is due at \a dueNs (nowNs() time); it replaces any earlier arming of the same timer.
    virtual void arm(ClockTimer *timer, qint64 dueNs) { }
    virtual void disarm(ClockTimer *timer) { }
};

/// A one-shot timer on a Clock (the current one when made). On the system clock it is a precise QTimer.
class ClockTimer : public QObject
{
    Q_OBJECT
public:
    explicit ClockTimer(QObject *parent = nullptr);
    ~ClockTimer() override;

    Clock *clock() const { return m_clock; }

    /// Starts, or restarts, a countdown of \a milliseconds (0 or less: due at once, still from the event loop).
    void start(int milliseconds);
    void stop();
    bool isActive() const { return m_active; }

    /// Called by a clock that drives its timers, when this one is due.
    void expire();

Q_SIGNALS:
    void timeout();

private:
    Clock *m_clock;
    QTimer m_timer;
    bool m_active = false;
};
