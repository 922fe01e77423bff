// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/WakeTimer.h"

#include <QSocketNotifier>

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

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
        uint64_t expirations = 0;
        // Nothing to read: the wake was replaced or stopped after the descriptor became readable.
        if (::read(m_fd, &expirations, sizeof expirations) != ssize_t(sizeof expirations))
            return;
        fire();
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
