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
};

/// The answers of every FakeEcho a test makes, and the count of echoes sent.
struct FakeNetwork
{
    QHash<QString, FakeAnswer> answers; ///< a target not listed answers after 1 ms
    int sent = 0;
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
        const FakeAnswer answer = m_network->answers.value(dotted);
        m_pending = true;
        m_roundTrip = answer.roundTripMs;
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
