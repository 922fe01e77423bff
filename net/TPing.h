// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Clock.h"
#include "core/FailureReason.h"
#include "core/RoundTripStats.h"
#include "net/EchoTarget.h"
#include "net/HostLookup.h"
#include "net/LookupOutcome.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class IcmpEcho;

/// The ping component: resolves a host name and sends one ICMP echo request, without blocking the thread.
///
/// DnsLookup() reports through dnsLookupDone(): inside the call for a text that is already an IPv4 address, later
/// from the event loop for a name. Lookups run on the resolver's threads and are never waited for, neither by a new
/// lookup, nor by the destructor, nor by the process's exit. Ping() signals echoRequest() before it sends, and
/// echoReply() later from the event loop. Each new lookup abandons the one pending; each new echo abandons the one
/// under way; abandoned work is never reported.
///
/// The echo goes out by the first of these that works here: an unprivileged ICMP ping socket, a raw ICMP socket,
/// the system's ping program when it carries the privilege to send ICMP. When none does, the constructor throws
/// AppError ("Unable to get ping handle" with the reasons and a way to allow ICMP). Deciding this sends no packet.
/// That probing is the default echo factory; tests install one that makes a scripted echo instead.
class TPing : public QObject
{
    Q_OBJECT
public:
    enum class Route { PingSocket, RawSocket, SystemPing };
    /// Which of a name's addresses is pinged: IPv4 first, then IPv6 (automatic); or only the one family.
    enum class Family { Automatic, Ipv4, Ipv6 };

    /// Data bytes of each echo request.
    static constexpr int kSize = 56;
    /// Milliseconds to wait for the reply.
    static constexpr int kTimeout = 2600;
    static constexpr int kTtl = 64;
    /// IP header flags: 0, the request may be fragmented.
    static constexpr int kFlags = 0;
    static constexpr int kMaxSamples = 20;
    static constexpr int kMinSpacingMs = 10;
    static constexpr int kMaxSpacingMs = 1000;

    /// Makes the echo route: sets \a route and returns an echo parented to \a parent, or throws AppError.
    using EchoFactory = std::function<IcmpEcho *(Route *route, QObject *parent)>;

    /// With the installed echo factory (see setEchoFactory()).
    explicit TPing(QObject *parent = nullptr);
    TPing(const EchoFactory &factory, QObject *parent);
    ~TPing() override;

    /// Starts resolving \a host; abandons any pending lookup and clears the result. Throws AppError
    /// "%s: can't start DNS lookup, error #%d" when the lookup cannot be started.
    void DnsLookup(const QString &host);
    /// The address the last lookup found (dotted decimal, or an IPv6 address's numeric text); empty until it
    /// succeeded.
    QString dnsResult() const { return m_dnsResult; }
    bool lookupPending() const { return m_lookup->isPending(); }

    void setAddressFamily(Family family) { m_family = family; }
    Family addressFamily() const { return m_family; }
    /// The address of \a result that \a family picks; empty when it has none.
    static QString chooseAddress(const HostLookup::Result &result, Family family);

    QString Address() const { return m_address; }
    void setAddress(const QString &address);

    /// Sends one echo request to Address (a numeric IPv4 or IPv6 address): ICMP or ICMPv6. With several samples
    /// set, sends that many, one every sample spacing, each with its own time limit, and reports once when the last
    /// has its outcome: one reply when any was answered, the round trip then being the median.
    void Ping();
    /// Echoes per Ping() (clamped to 1 to kMaxSamples) and the milliseconds between their sends (kMinSpacingMs to
    /// kMaxSpacingMs). One sample is the single echo, as ever.
    void setSamples(int count, int spacingMs);
    int samples() const { return m_samples; }
    int sampleSpacingMs() const { return m_spacingMs; }
    /// The echoes of the last Ping() that ended: sent, answered, and their round trips in microseconds.
    const RoundTripStats &roundTrips() const { return m_stats; }
    bool echoPending() const;

    /// Abandons the pending lookup and the echo under way; neither is reported.
    void abandon();

    int Size() const { return kSize; }
    int Timeout() const { return kTimeout; }
    int TTL() const { return kTtl; }
    int Flags() const { return kFlags; }

    /// The target as worked out by Ping() from Address.
    QString hostName() const { return m_hostName; }
    QString hostIp() const { return m_hostIp; }
    /// Milliseconds, truncated, of the last echo's reply; 0 when none came.
    quint32 replyRoundTripTime() const { return m_roundTrip; }
    /// Why the last lookup or echo failed, as it was seen (None after a success), and a short text about it.
    FailureReason failureReason() const { return m_failure; }
    QString failureDetail() const { return m_failureDetail; }

    Route route() const { return m_route; }
    /// The system ping program on that route; empty on the others.
    QString pingProgram() const { return m_pingProgram; }
    /// The addresses a lookup's outcome is judged by under the address family setting \a family.
    static LookupOutcome::Wanted wanted(Family family);
    static QString routeName(Route route);

    /// The first route that opens here: ping socket, raw socket, system ping.
    static IcmpEcho *probeEchoRoute(Route *route, QObject *parent);
    /// The factory of the TPing objects made from now on; an empty one restores probeEchoRoute().
    static void setEchoFactory(EchoFactory factory);

    /// Parses \a text as glibc's inet_aton() does ("127.1", "0x7f.0.0.1" and "1" are addresses). On success sets
    /// \a address (host byte order) and returns true.
    static bool parseIpv4(const QString &text, quint32 *address);
    static QString dottedDecimal(quint32 address);

Q_SIGNALS:
    /// \a error is 0 on success, else a resolver error number (never 0).
    void dnsLookupDone(quint16 error);
    void echoRequest();
    /// \a status is the number of replies received: 1, or 0 when none came in time or the request failed.
    void echoReply(int status);

private:
    void lookupFinished(const HostLookup::Result &result);
    void echoFinished(int replies, quint32 roundTripMs);
    void sendSample();
    void sampleFinished(size_t index, int replies, quint32 roundTripMs);
    void startEcho(IcmpEcho *echo);
    void cancelEchoes();
    /// The round trip of \a echo's reply in microseconds, from its own measure when it has one.
    static qint64 replyUs(const IcmpEcho *echo, quint32 roundTripMs);

    Route m_route;
    QString m_pingProgram;
    IcmpEcho *m_echo = nullptr;
    EchoFactory m_factory;
    int m_samples = 1;
    int m_spacingMs = 100;
    /// The echoes of a sampled check: the first is m_echo, the others are made as they are first needed.
    std::vector<IcmpEcho *> m_sampleEchoes;
    struct Sample
    {
        bool done = false;
        bool replied = false;
        qint64 roundTripUs = 0;
        FailureReason reason = FailureReason::NoReply;
        QString detail;
    };
    std::vector<Sample> m_sampleResults;
    size_t m_samplesSent = 0;
    bool m_sampling = false;
    ClockTimer *m_sampleTimer = nullptr;
    RoundTripStats m_stats;
    HostLookup *m_lookup = nullptr;
    QString m_dnsResult;
    QString m_address;
    bool m_targetKnown = false;
    QString m_hostName;
    QString m_hostIp;
    quint32 m_target = 0;
    EchoTarget m_echoTarget;
    Family m_family = Family::Automatic;
    quint32 m_roundTrip = 0;
    FailureReason m_failure = FailureReason::None;
    QString m_failureDetail;
};
