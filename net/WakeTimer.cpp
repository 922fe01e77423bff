// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/WakeTimer.h"

#include <QSocketNotifier>

#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

WakeTimer::WakeTimer(QObject *parent)
    : QObject(parent)
{
    m_fallback.setSingleShot(true);
    m_fallback.setTimerType(Qt::PreciseTimer);
    connect(&m_fallback, &QTimer::timeout, this, &WakeTimer::fire);
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // Readable means the last wake set has come: setting the timer again resets its count, so a wake that was
        // replaced or stopped leaves nothing behind. Instead of reading the count, the wake that follows (or the
        // disarming when none follows) clears it: one call per wake, not two.
        // A wake set again after the descriptor was seen readable, in the same turn of the event loop, is not
        // due yet: it comes by itself.
        if (m_active && monotonicNs() < m_dueNs)
            return;
        fire();
        if (!m_active)
            disarm();
    });
}

WakeTimer::~WakeTimer()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

void WakeTimer::start(qint64 ns)
{
    m_active = true;
    if (m_fd < 0) {
        m_fallback.start(int(qMax<qint64>(0, ns + 999999) / 1000000));
        return;
    }
    // An it_value of zero would disarm the timer: the shortest wait is one nanosecond.
    const qint64 wait = qMax<qint64>(1, ns);
    m_dueNs = monotonicNs() + wait;
    itimerspec spec {};
    spec.it_value.tv_sec = time_t(wait / 1000000000);
    spec.it_value.tv_nsec = long(wait % 1000000000);
    timerfd_settime(m_fd, 0, &spec, nullptr);
}

void WakeTimer::stop()
{
    if (!m_active)
        return;
    m_active = false;
    if (m_fd < 0) {
        m_fallback.stop();
        return;
    }
    disarm();
}

void WakeTimer::disarm()
{
    const itimerspec disarmed {};
    timerfd_settime(m_fd, 0, &disarmed, nullptr);
}

void WakeTimer::fire()
{
    if (!m_active)
        return;
    m_active = false;
    Q_EMIT timeout();
}
