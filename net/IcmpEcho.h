#pragma once

#include <QObject>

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
    /// Forgets the echo under way: its outcome is never reported.
    virtual void cancel() = 0;
    virtual bool isPending() const = 0;

Q_SIGNALS:
    /// \a replies is 1 when the reply came back, 0 otherwise; \a roundTripMs is its round-trip time, truncated.
    void finished(int replies, quint32 roundTripMs);
};
