// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Clock.h"

#include <QCoreApplication>

#include <functional>
#include <map>
#include <utility>

/// A clock for tests that stands still until told to run, then jumps straight to each timer as it falls due, so
/// that waits of seconds take no time. Installed as the current clock while it lives: timers made meanwhile use it.
class FakeClock : public Clock
{
public:
    FakeClock() { Clock::setCurrent(this); }
    ~FakeClock() override { Clock::setCurrent(nullptr); }

    qint64 nowNs() const override { return m_now; }
    qint64 nowMs() const { return m_now / 1000000; }

    /// Calls \a f \a ms milliseconds of clock time from now (while \a context lives).
    void after(int ms, QObject *context, std::function<void()> f)
    {
        auto *timer = new ClockTimer(context);
        QObject::connect(timer, &ClockTimer::timeout, context, [timer, f = std::move(f)] {
            timer->deleteLater();
            f();
        });
        timer->start(ms);
    }

    /// Runs posted events and the timers as they fall due until \a done holds. Fails when it does not hold once
    /// \a limitMs of clock time has passed, or when nothing is left to run.
    bool runUntil(const std::function<bool()> &done, qint64 limitMs = 600000)
    {
        const qint64 end = m_now + limitMs * 1000000;
        for (;;) {
            if (settle(done))
                return true;
            if (m_armed.empty() || earliest()->second.first > end)
                return false;
            fireEarliest();
        }
    }

    /// Lets \a ms of clock time pass, running whatever falls due on the way.
    void advance(qint64 ms)
    {
        const qint64 end = m_now + ms * 1000000;
        for (;;) {
            settle([] { return false; });
            if (m_armed.empty() || earliest()->second.first > end)
                break;
            fireEarliest();
        }
        m_now = end;
        settle([] { return false; });
    }

protected:
    bool drivesTimers() const override { return true; }
    void arm(ClockTimer *timer, qint64 dueNs) override { m_armed[timer] = { dueNs, ++m_sequence }; }
    void disarm(ClockTimer *timer) override { m_armed.erase(timer); }

private:
    using Armed = std::map<ClockTimer *, std::pair<qint64, quint64>>;

    Armed::iterator earliest()
    {
        auto best = m_armed.begin();
        for (auto it = m_armed.begin(); it != m_armed.end(); ++it)
            if (it->second < best->second)
                best = it;
        return best;
    }

    void fireEarliest()
    {
        const auto it = earliest();
        ClockTimer *timer = it->first;
        m_now = std::max(m_now, it->second.first);
        m_armed.erase(it);
        timer->expire();
    }

    /// Runs the event loop's pending work (posted events, zero timers) a few rounds; true as soon as \a done holds.
    static bool settle(const std::function<bool()> &done)
    {
        for (int round = 0; round < 4; ++round) {
            if (done())
                return true;
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        return done();
    }

    qint64 m_now = 1000000000; // not 0, so that no deadline computed from it is mistaken for "none"
    quint64 m_sequence = 0;
    Armed m_armed;
};
