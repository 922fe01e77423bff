// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// The peers that run-net-tests.sh sets up around the client namespace the tests run in.
namespace NetPeers {
/// A host on the first veth pair that answers echo, and the name the test resolver gives it.
inline const QString kAnswering = QStringLiteral("192.0.2.2");
inline const QString kAnsweringName = QStringLiteral("up.test");
/// The same address written in one of the other forms the address parser accepts (octal first part).
inline const QString kAnsweringOctal = QStringLiteral("0300.0.2.2");
/// A host on the second veth pair that ignores echo requests, and its name.
inline const QString kSilent = QStringLiteral("198.51.100.2");
inline const QString kSilentName = QStringLiteral("silent.test");
/// An address on the first peer that answers each echo request with an ICMP "host unreachable".
inline const QString kRejecting = QStringLiteral("192.0.2.3");
/// An address on the first veth subnet where no host exists.
inline const QString kNoHost = QStringLiteral("192.0.2.99");
/// An address the client's own firewall refuses to send to (EPERM).
inline const QString kRefused = QStringLiteral("192.0.2.77");
/// An address with no route from the client (ENETUNREACH).
inline const QString kNoRoute = QStringLiteral("203.0.113.9");
/// IPv6: an answering host, the name that has only its AAAA record, a link-local address of the same host (reached
/// through the interface the runner names in VELMORA_TEST_LINK), an address that answers with an ICMPv6 error, and
/// a silent host.
inline const QString kAnswering6 = QStringLiteral("2001:db8:1::2");
inline const QString kAnswering6Name = QStringLiteral("v6only.test");
inline const QString kLinkLocal6 = QStringLiteral("fe80::2");
inline const QString kRejecting6 = QStringLiteral("2001:db8:1::3");
inline const QString kSilent6 = QStringLiteral("2001:db8:2::2");
/// Names the resolver answers with "no such domain".
inline const QString kUnknownName = QStringLiteral("nope.nx.test");
inline const QString kOtherUnknownName = QStringLiteral("other.nx.test");
/// A name in the domain whose resolver reads queries and never answers.
inline const QString kNeverAnswered = QStringLiteral("never.slow.test");
/// A name that exists with no address of either family ("no data").
inline const QString kNoAddressName = QStringLiteral("noaddr.test");
/// A name whose name server answers "server failure" at once.
inline const QString kServerFailureName = QStringLiteral("any.servfail.test");
} // namespace NetPeers
