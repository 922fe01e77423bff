// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FailureReason.h"
#include "net/EchoTarget.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <linux/errqueue.h>
#include <netinet/in.h>

/// One ICMP or ICMPv6 socket of ours, non-blocking: an unprivileged ping socket (SOCK_DGRAM) or a raw socket.
///
/// Every datagram it reads carries the kernel's receive time. A ping socket reports ICMP errors about its requests
/// through its error queue; a raw socket sees every ICMP packet of the host, so filters in the kernel drop what
/// cannot be about a request with our identifier before it is queued.
class IcmpSocket
{
public:
    enum class Kind { PingSocket, RawSocket };

    /// One datagram as read.
    struct Datagram
    {
        size_t length = 0;
        sockaddr_in6 from {}; ///< a sockaddr_in on an IPv4 socket
        bool stamped = false;
        timespec received {}; ///< the kernel's receive time (CLOCK_REALTIME), when stamped
    };
    /// One entry of a ping socket's error queue. Its datagram is the copy of our own request that the error is about.
    struct QueuedError
    {
        size_t length = 0;
        /// An ICMP or ICMPv6 error from the network, or one of the local stack's (no neighbour answered); the
        /// queue may hold other entries, which say nothing about an echo.
        bool aboutEcho = false;
        sock_extended_err error {};
        bool stamped = false;
        timespec received {};
    };

    IcmpSocket() = default;
    ~IcmpSocket() { close(); }
    IcmpSocket(const IcmpSocket &) = delete;
    IcmpSocket &operator=(const IcmpSocket &) = delete;

    /// Keeps the kernel's receive timestamps switched on for the rest of the run (one socket held open).
    static void keepKernelTimestamps();
    /// Opens a bare socket of \a kind with its receive timestamps and its type filters; -1 with errno set when the
    /// system refuses it.
    static int openSocket(Kind kind, bool ipv6 = false);
    /// A classic BPF program for a raw ICMP socket (the packet starts with the IPv4 header) that passes only echo
    /// replies carrying \a id and ICMP errors that quote an echo request carrying it. Words of struct sock_filter.
    static QByteArray identifierFilter(uint16_t id);
    /// The same for a raw ICMPv6 socket, where the packet starts with the ICMPv6 header.
    static QByteArray identifierFilter6(uint16_t id);

    /// Opens the socket of \a kind for one address family, with hop limit \a ttl; a raw socket lets only what is
    /// about identifier \a rawId through. false, with openError() set, when the system refuses it.
    bool open(Kind kind, bool ipv6, int ttl, uint16_t rawId);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int openError() const { return m_openError; }
    bool ipv6() const { return m_ipv6; }
    /// Whether a datagram read starts with the IPv4 header, as on a raw IPv4 socket.
    bool withIpHeader() const { return m_kind == Kind::RawSocket && !m_ipv6; }

    /// Sends \a packet to \a target. 0, or the errno of a send that failed or went out short.
    int send(const QByteArray &packet, const EchoTarget &target);
    /// Reads one datagram into \a buffer; false when nothing is queued.
    bool receive(uint8_t *buffer, size_t size, Datagram *datagram);
    /// Reads one entry of the error queue into \a buffer; false when the queue is empty.
    bool receiveError(uint8_t *buffer, size_t size, QueuedError *queued);

    /// Nanoseconds from a send at \a sentWall to a datagram's receive time, where \a sinceSendNs have passed on the
    /// monotonic clock since; the monotonic figure when the datagram has no receive time or the wall clock was set
    /// between the two.
    static qint64 roundTripNs(const Datagram &datagram, const timespec &sentWall, qint64 sinceSendNs);
    static qint64 roundTripNs(const QueuedError &queued, const timespec &sentWall, qint64 sinceSendNs);
    /// What an entry of the error queue means for its echo.
    static FailureReason errorReason(const sock_extended_err &error, QString *detail);

    /// "destination unreachable, host unreachable (ICMP type 3, code 1)" and the like.
    static QString icmpErrorText(int type, int code);
    static QString icmp6ErrorText(int type, int code);
    /// What a send that failed with \a error means for the check.
    static FailureReason sendFailureReason(int error);
    static QString errnoText(int error);

private:
    int m_fd = -1;
    int m_openError = 0;
    Kind m_kind = Kind::PingSocket;
    bool m_ipv6 = false;
};
