// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/NetworkWitness.h"

#include "monitor/PassSchedule.h"
#include "net/TPing.h"

NetworkWitness::NetworkWitness(std::function<bool()> ending, QObject *parent)
    : QObject(parent)
    , m_ending(std::move(ending))
{
    m_limit.setSingleShot(true);
    // A lookup and an echo, with room to spare.
    m_limit.setInterval(PassSchedule::kLookupLimitMs + TPing::kTimeout);
    connect(&m_limit, &QTimer::timeout, this, [this] { answered(false); });
}

void NetworkWitness::ask(const QString &local, const QString &internet)
{
    m_internet = internet;
    m_askingInternet = local.isEmpty();
    askOne(m_askingInternet ? internet : local);
}

void NetworkWitness::settleAsReachable()
{
    if (!m_pending)
        return;
    m_askingInternet = true; // no second witness is asked after it
    answered(true);
}

void NetworkWitness::askOne(const QString &witness)
{
    m_pending = true;
    m_limit.start();
    try {
        if (!m_ping) {
            m_ping = new TPing(this);
            m_ping->setObjectName(QStringLiteral("witnessPing"));
            connect(m_ping, &TPing::dnsLookupDone, this, [this](quint16 error) {
                if (error != 0) {
                    answered(false);
                    return;
                }
                try {
                    m_ping->setAddress(m_ping->dnsResult());
                    m_ping->Ping();
                } catch (...) {
                    answered(false);
                }
            });
            connect(m_ping, &TPing::echoReply, this, [this](int status) { answered(status > 0); });
        }
        m_ping->DnsLookup(witness);
    } catch (...) {
        answered(false);
    }
}

void NetworkWitness::answered(bool answered)
{
    if (!m_pending)
        return;
    m_pending = false;
    m_limit.stop();
    if (m_ping)
        m_ping->abandon();
    if (answered && !m_askingInternet && !m_internet.isEmpty() && !m_ending()) {
        // The local network answers: the Internet witness says whether the way beyond it is gone. Asked from the
        // event loop, not from inside the first witness's own reply.
        m_askingInternet = true;
        m_pending = true;
        m_limit.start();
        QTimer::singleShot(0, this, [this] {
            if (m_pending && m_askingInternet)
                askOne(m_internet);
        });
        return;
    }
    Q_EMIT verdict(answered    ? AlarmRules::Verdict::Reachable
            : m_askingInternet ? AlarmRules::Verdict::InternetGone
                               : AlarmRules::Verdict::NetworkGone);
}
