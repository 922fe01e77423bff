// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Clock.h"
#include "net/IcmpEcho.h"
#include "net/TPing.h"

#include <QHash>

/// How a fake echo answers one target (dotted decimal).
struct FakeAnswer
{
    int replyAfterMs = 1; ///< -1: no reply, the echo runs out of time
    quint32 roundTripMs = 1;
    qint64 roundTripUs = -1; ///< the route's finer measure; -1: none
};

/// The answers of every FakeEcho a test makes, and the count of echoes sent.
struct FakeNetwork
{
    QHash<QString, FakeAnswer> answers; ///< a target not listed answers after 1 ms
    /// For a target listed here, its n-th echo answers as the n-th entry (counted from the first echo sent to it),
    /// and every echo after the last entry as the last one.
    QHash<QString, QList<FakeAnswer>> sequences;
    int sent = 0;
    QHash<QString, int> sentTo;
    QList<qint64> sentAtNs; ///< on the current clock, in the order of the sends
};

/// An echo route that answers as scripted, on the current clock, and keeps its time limit as the real routes do.
class FakeEcho : public IcmpEcho
{
public:
    FakeEcho(FakeNetwork *network, QObject *parent)
        : IcmpEcho(parent)
        , m_network(network)
    {
        connect(&m_reply, &ClockTimer::timeout, this, [this] { finish(1, m_roundTrip); });
        connect(&m_limit, &ClockTimer::timeout, this, [this] { finish(0, 0); });
    }

    void start(uint32_t, const QString &dotted, int, int, int timeoutMs) override
    {
        cancel();
        ++m_network->sent;
        m_network->sentAtNs.append(Clock::current()->nowNs());
        const int nth = m_network->sentTo[dotted]++;
        const QList<FakeAnswer> sequence = m_network->sequences.value(dotted);
        const FakeAnswer answer
            = sequence.isEmpty() ? m_network->answers.value(dotted) : sequence.value(nth, sequence.last());
        m_pending = true;
        m_roundTrip = answer.roundTripMs;
        setRoundTripUs(answer.roundTripUs);
        if (answer.replyAfterMs >= 0 && answer.replyAfterMs < timeoutMs)
            m_reply.start(answer.replyAfterMs);
        m_limit.start(timeoutMs);
    }
    void cancel() override
    {
        m_pending = false;
        m_reply.stop();
        m_limit.stop();
    }
    bool isPending() const override { return m_pending; }

    /// A factory for TPing::setEchoFactory() that makes fake echoes over \a network, said to be ping sockets.
    static TPing::EchoFactory factory(FakeNetwork *network)
    {
        return [network](TPing::Route *route, QObject *parent) -> IcmpEcho * {
            *route = TPing::Route::PingSocket;
            return new FakeEcho(network, parent);
        };
    }

private:
    void finish(int replies, quint32 roundTrip)
    {
        cancel();
        Q_EMIT finished(replies, roundTrip);
    }

    FakeNetwork *m_network;
    ClockTimer m_reply;
    ClockTimer m_limit;
    bool m_pending = false;
    quint32 m_roundTrip = 0;
};
