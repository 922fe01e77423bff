// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

/// The check timer. It follows the rules of a classic window timer, which QTimer does not have by itself:
/// enabling an enabled timer does not restart its countdown, setting the interval it already has changes nothing,
/// a different interval on an enabled timer restarts the countdown, and an interval of 0 (or less) never ticks.
class TTimer : public QObject
{
    Q_OBJECT
public:
    explicit TTimer(QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    /// Milliseconds; 60000 when made.
    int interval() const { return m_interval; }
    void setInterval(int milliseconds);

    /// Milliseconds left until the next tick, or -1 when none is due.
    int remainingTime() const { return m_timer.isActive() ? m_timer.remainingTime() : -1; }

Q_SIGNALS:
    /// A tick: one full interval has passed.
    void timeout();

private:
    void restartCountdown();

    QTimer m_timer;
    bool m_enabled = false;
    int m_interval = 60000;
};
