// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FailureReason.h"
#include "net/EchoTarget.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

/// One way of sending an ICMP echo request and waiting for its reply without blocking the thread.
///
/// start() sends at once; finished() always comes later, from the event loop, exactly once per start() unless
/// cancel() comes first. Starting again cancels the echo under way.
class IcmpEcho : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// \a target in host byte order, \a dotted its four-part dotted-decimal form.
    virtual void start(uint32_t target, const QString &dotted, int dataSize, int ttl, int timeoutMs) = 0;
    /// The same to an IPv6 target, over ICMPv6. A route that cannot do that fails the echo.
    virtual void start6(const EchoTarget &target, int dataSize, int ttl, int timeoutMs)
    {
        Q_UNUSED(target);
        Q_UNUSED(dataSize);
        Q_UNUSED(ttl);
        Q_UNUSED(timeoutMs);
        cancel();
        setFailure(FailureReason::Other, QStringLiteral("this echo route has no IPv6"));
        QTimer::singleShot(0, this, [this] { Q_EMIT finished(0, 0); });
    }
    /// Forgets the echo under way: its outcome is never reported.
    virtual void cancel() = 0;
    virtual bool isPending() const = 0;

    /// Why the last echo that finished without a reply failed, as the route saw it, and a short text about it (an
    /// ICMP error's type and code, the system's reason for a refused send).
    FailureReason failureReason() const { return m_failureReason; }
    QString failureDetail() const { return m_failureDetail; }
    /// The round trip of the last answered echo in microseconds, as finely as the route measured it; -1 when it
    /// gave nothing finer than the whole milliseconds of finished().
    qint64 roundTripUs() const { return m_roundTripUs; }

Q_SIGNALS:
    /// \a replies is 1 when the reply came back, 0 otherwise; \a roundTripMs is its round-trip time, truncated.
    void finished(int replies, quint32 roundTripMs);

protected:
    /// Routes call this before they signal a failed echo; an echo without a reason failed for want of a reply.
    void setFailure(FailureReason reason, const QString &detail = QString())
    {
        m_failureReason = reason;
        m_failureDetail = detail;
    }
    /// Routes that measure finer than milliseconds call this before they signal a reply.
    void setRoundTripUs(qint64 us) { m_roundTripUs = us; }

private:
    FailureReason m_failureReason = FailureReason::NoReply;
    QString m_failureDetail;
    qint64 m_roundTripUs = -1;
};
