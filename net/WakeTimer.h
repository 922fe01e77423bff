// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

/// A single-shot wake-up on the monotonic clock, to the microsecond: a timerfd that the event loop watches. The
/// event loop's own timers take whole milliseconds, so a wait of 1.0 ms that starts a little after a send ends a
/// millisecond or more later than asked; this one ends at the time asked, never before it.
///
/// Where no timerfd can be had it falls back to a precise QTimer, rounded up to the next millisecond.
class WakeTimer : public QObject
{
    Q_OBJECT
public:
    explicit WakeTimer(QObject *parent = nullptr);
    ~WakeTimer() override;

    /// Fires once, \a ns nanoseconds from now (0 or less: at the next turn of the event loop). A wake set before is
    /// replaced.
    void start(qint64 ns);
    void stop();
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void timeout();

private:
    void fire();
    void disarm();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_fallback;
    bool m_active = false;
    /// When the wake set last is due, on the monotonic clock.
    qint64 m_dueNs = 0;
};
