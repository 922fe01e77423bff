// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/IcmpPacket.h"
#include "net/EchoTarget.h"
#include "net/SystemPingEcho.h"
#include "net/TPing.h"

#include <QtTest>

#include <cstring>
#include <vector>

namespace {

// Addresses are held as plain numbers with the first octet in the top byte: 0xC0 is 192, and the
// low byte 0x07 is the final 7. be32() depends on that when it writes the top byte first.
constexpr uint32_t kTarget = 0xC0000207; // 192.0.2.7
constexpr uint32_t kUs = 0xC0000201; // 192.0.2.1
constexpr uint32_t kRouter = 0xC6336401; // 198.51.100.1
constexpr uint16_t kId = 0x1234;
constexpr uint16_t kSequence = 7;

// Shifting puts the high byte first whatever the byte order of the host: 0x1234 becomes the bytes
// 0x12, 0x34.
QByteArray be16(uint16_t v)
{
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v);
    return b;
}

QByteArray be32(uint32_t v)
{
    return be16(uint16_t(v >> 16)) + be16(uint16_t(v));
}

/// A 20-byte IPv4 header carrying ICMP, checksum left 0 (the kernel checked it already).
QByteArray ipHeader(uint32_t from, uint32_t to, int payloadLength)
{
    // 0x45 means version 4 and a header of 5 words, 20 bytes. The total length covers header and
    // payload, so a 64-byte message gives 84. The second literal holds TTL 64, protocol 1 (ICMP)
    // and the zero checksum. The explicit lengths are needed because both literals contain NUL
    // bytes.
    return QByteArray("\x45\x00", 2) + be16(uint16_t(20 + payloadLength)) + QByteArray(4, '\0')
        + QByteArray("\x40\x01\x00\x00", 4) + be32(from) + be32(to);
}

// Builds the layout that ICMP and ICMPv6 echo messages share: type, code, two checksum bytes,
// identifier, sequence, body. With the default body that is 8 + 56 = 64 bytes. The checksum stays
// zero, so a row that expects a reply also relies on the classifier not rejecting it for that.
QByteArray icmp(
    uint8_t type, uint8_t code, uint16_t id, uint16_t sequence, const QByteArray &body = QByteArray(56, 'x'))
{
    return QByteArray(1, char(type)) + QByteArray(1, char(code)) + QByteArray(2, '\0') + be16(id) + be16(sequence)
        + body;
}

QByteArray withIp(uint32_t from, uint32_t to, const QByteArray &message)
{
    return ipHeader(from, to, int(message.size())) + message;
}

/// An ICMP error from \a router about a request that went from us to \a quotedTarget.
QByteArray errorAbout(uint8_t type, uint32_t quotedTarget, uint16_t id, uint16_t sequence, int quotedBytes = 8)
{
    // Eight quoted bytes reach just to the end of the sequence number. With seven, its low byte is
    // missing and the request can't be identified.
    const QByteArray quotedRequest = icmp(8, 0, id, sequence).left(quotedBytes);
    // The quoted header keeps the length of the whole 64-byte request even when fewer bytes
    // follow, as a router quotes the header unchanged.
    const QByteArray quoted = ipHeader(kUs, quotedTarget, 64) + quotedRequest;
    // The zero identifier and sequence fill the four bytes that precede the quoted packet. The
    // outer source is the router, so an error has to be matched by what it quotes and not by who
    // sent it.
    return withIp(kRouter, kUs, icmp(type, 1, 0, 0, quoted));
}

// IPv6 addresses are kept as 16 raw bytes in network order, ready to be copied into a header or a
// probe.
const QByteArray kTarget6 = QByteArray::fromHex("20010db8000000000000000000000007");
const QByteArray kUs6 = QByteArray::fromHex("20010db8000000000000000000000001");
const QByteArray kRouter6 = QByteArray::fromHex("20010db8000000000000000000000099");

/// An ICMPv6 error about a request that went from us to \a quotedTarget: 4 unused bytes, the IPv6 header
/// (next header \a nextHeader), then as much of the request as \a quotedBytes.
QByteArray error6About(uint8_t type, const QByteArray &quotedTarget, uint16_t id, uint16_t sequence,
    int quotedBytes = 64, uint8_t nextHeader = 58)
{
    const QByteArray request = icmp(128, 0, id, sequence).left(quotedBytes);
    // The fixed IPv6 header: version 6 in the top four bits, payload length 64, next header, hop
    // limit 64, then source and destination, 40 bytes in all. The payload length stays 64 even
    // when the quoted request is cut.
    const QByteArray ipv6 = QByteArray("\x60\x00\x00\x00", 4) + be16(64) + QByteArray(1, char(nextHeader))
        + QByteArray(1, char(64)) + kUs6 + quotedTarget;
    // The empty body leaves just the 8-byte ICMPv6 header, so the quoted IPv6 header starts at
    // offset 8 and the quoted request at offset 48. No outer IPv6 header is put in front.
    return icmp(type, 0, 0, 0, QByteArray()).left(8) + ipv6 + request;
}

} // namespace

// Feeds hand-built packets and lines of text to the classifiers and parsers and compares their
// answers with tables. Qt Test pairs each slot with the one of the same name plus "_data" and runs
// it once per row, so the two names must change together. Columns are fetched by name as well, and
// the name and type in QFETCH must match those in addColumn. The packet rows mostly change one
// property of a matching packet, so that a wrong verdict points at the check responsible.
class TestIcmpPacket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void classify_data();
    void classify();
    void quotedRequestFromErrorQueue();
    void echoRequestIsWellFormed();
    void systemPingLine_data();
    void systemPingLine();
    void addressParser_data();
    void addressParser();
    void classify6_data();
    void classify6();
    void echoTarget_data();
    void echoTarget();
};

void TestIcmpPacket::classify_data()
{
    QTest::addColumn<QByteArray>("packet");
    // Says whether the packet starts with an IP header; classify() also uses it to decide whether
    // the identifier counts.
    QTest::addColumn<bool>("rawSocket");
    // The sender as a ping socket would report it. Raw rows pass 0, since there the source stands
    // in the IP header.
    QTest::addColumn<quint32>("from");
    QTest::addColumn<int>("verdict");

    // Verdicts go through the table as int; classify() converts its result the same way before
    // comparing.
    const int unrelated = int(IcmpVerdict::Unrelated);
    const int reply = int(IcmpVerdict::Reply);
    const int error = int(IcmpVerdict::Error);
    // The matching reply, 20 + 8 + 56 = 84 bytes, from which several rows below are cut or
    // altered.
    const QByteArray ours = withIp(kTarget, kUs, icmp(0, 0, kId, kSequence));

    QTest::newRow("raw: our reply") << ours << true << 0u << reply;
    QTest::newRow("raw: foreign id") << withIp(kTarget, kUs, icmp(0, 0, kId + 1, kSequence)) << true << 0u << unrelated;
    QTest::newRow("raw: wrong sequence") << withIp(kTarget, kUs, icmp(0, 0, kId, kSequence - 1)) << true << 0u
                                         << unrelated;
    QTest::newRow("raw: reply from another host")
        << withIp(kRouter, kUs, icmp(0, 0, kId, kSequence)) << true << 0u << unrelated;
    QTest::newRow("raw: reply with a nonzero code")
        << withIp(kTarget, kUs, icmp(0, 3, kId, kSequence)) << true << 0u << unrelated;
    // 27 bytes are one short of both headers, so the last byte of the sequence number is missing.
    QTest::newRow("raw: truncated icmp header") << ours.left(20 + 7) << true << 0u << unrelated;
    QTest::newRow("raw: truncated ip header") << ours.left(19) << true << 0u << unrelated;
    QTest::newRow("raw: empty") << QByteArray() << true << 0u << unrelated;
    // 28 bytes hold exactly the IP and ICMP headers. Following the false header length would put
    // the ICMP header at offset 60, past the end.
    QByteArray longHeader = ours.left(28);
    longHeader[0] = char(0x4f); // says 60 bytes of header, 28 are there
    QTest::newRow("raw: header length beyond the packet") << longHeader << true << 0u << unrelated;
    QByteArray notIcmp = ours;
    // Byte 9 of the IPv4 header is the protocol, and 17 is UDP. The rest still matches our reply,
    // so this field alone must cause the rejection.
    notIcmp[9] = char(17);
    QTest::newRow("raw: not icmp") << notIcmp << true << 0u << unrelated;
    QByteArray ipv6 = ours;
    // Only the version nibble changes, to 6; the header length still reads 5 words, so a check of
    // the length would not notice.
    ipv6[0] = char(0x65);
    QTest::newRow("raw: not ipv4") << ipv6 << true << 0u << unrelated;
    // On loopback a raw socket receives our own request on its way out.
    QTest::newRow("raw: our own request")
        << withIp(kTarget, kTarget, icmp(8, 0, kId, kSequence)) << true << 0u << unrelated;

    // Type 3 is destination unreachable. The sender is the router, and the match comes from the
    // quoted destination, identifier and sequence.
    QTest::newRow("raw: unreachable quoting our probe")
        << errorAbout(3, kTarget, kId, kSequence) << true << 0u << error;
    QTest::newRow("raw: time exceeded quoting our probe")
        << errorAbout(11, kTarget, kId, kSequence) << true << 0u << error;
    QTest::newRow("raw: error quoting another process's probe")
        << errorAbout(3, kTarget, kId + 1, kSequence) << true << 0u << unrelated;
    QTest::newRow("raw: error quoting an earlier probe")
        << errorAbout(3, kTarget, kId, kSequence - 1) << true << 0u << unrelated;
    // The quoted destination is the router's address here; identifier and sequence are ours and
    // must not be enough.
    QTest::newRow("raw: error about another target")
        << errorAbout(3, kRouter, kId, kSequence) << true << 0u << unrelated;
    QTest::newRow("raw: error quoting too little")
        << errorAbout(3, kTarget, kId, kSequence, 7) << true << 0u << unrelated;
    // Keeps the outer header, the ICMP header and 12 bytes of the quoted header. The quoted
    // destination starts at byte 16 of that header, so it is gone.
    QTest::newRow("raw: error cut inside the quoted header")
        << errorAbout(3, kTarget, kId, kSequence).left(20 + 8 + 12) << true << 0u << unrelated;

    // A ping socket: no IP header, and the kernel's identifier stands in the packet.
    QTest::newRow("ping socket: reply") << icmp(0, 0, 0xbeef, kSequence) << false << quint32(kTarget) << reply;
    QTest::newRow("ping socket: wrong sequence")
        << icmp(0, 0, 0xbeef, kSequence + 1) << false << quint32(kTarget) << unrelated;
    // Without an IP header, the separate sender address is the only sign that this reply is from
    // the wrong host.
    QTest::newRow("ping socket: from another host")
        << icmp(0, 0, 0xbeef, kSequence) << false << quint32(kRouter) << unrelated;
    // Six bytes end just before the sequence number.
    QTest::newRow("ping socket: short") << icmp(0, 0, 0xbeef, kSequence).left(6) << false << quint32(kTarget)
                                        << unrelated;
}

void TestIcmpPacket::classify()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, rawSocket);
    QFETCH(quint32, from);
    QFETCH(int, verdict);

    IcmpProbe probe;
    probe.target = kTarget;
    probe.id = kId;
    probe.sequence = kSequence;
    // On a ping socket the kernel sets its own identifier, so comparing it with kId would reject
    // the genuine reply that carries 0xbeef.
    probe.checkId = rawSocket;
    // A copy on the heap of exactly the packet's size, so that a read past its end is caught by the sanitizers.
    std::vector<uint8_t> bytes(packet.begin(), packet.end());
    // For the empty row data() may be null, so the classifier has to look at the size before it
    // reads a byte.
    QCOMPARE(int(classifyIcmpPacket(bytes.data(), bytes.size(), rawSocket, from, probe)), verdict);
}

// Here the classifier gets the quoted ICMP request by itself, with no IP header and no enclosing
// error message. A match means that the error concerns our probe, hence the verdict Error for an
// intact request.
void TestIcmpPacket::quotedRequestFromErrorQueue()
{
    IcmpProbe probe;
    probe.target = kTarget;
    probe.sequence = kSequence;
    // With the identifier check off, probe.id is left unset and the 0xbeef in the request must not
    // matter.
    probe.checkId = false;
    const QByteArray request = icmp(8, 0, 0xbeef, kSequence);
    auto verdict = [&](const QByteArray &bytes) {
        return classifyQuotedRequest(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), probe);
    };
    QCOMPARE(verdict(request), IcmpVerdict::Error);
    QCOMPARE(verdict(icmp(8, 0, 0xbeef, kSequence - 1)), IcmpVerdict::Unrelated);
    QCOMPARE(verdict(request.left(7)), IcmpVerdict::Unrelated);
    // What an error quotes must be an echo request, type 8; an echo reply with the right sequence
    // doesn't count.
    QCOMPARE(verdict(icmp(0, 0, 0xbeef, kSequence)), IcmpVerdict::Unrelated);
}

void TestIcmpPacket::echoRequestIsWellFormed()
{
    const QByteArray packet = buildEchoRequest(kId, kSequence, 56);
    // The size asked for is that of the payload: 56 bytes plus the 8-byte header make 64.
    QCOMPARE(packet.size(), 64);
    const auto *p = reinterpret_cast<const uint8_t *>(packet.constData());
    QCOMPARE(p[0], uint8_t(8));
    QCOMPARE(p[1], uint8_t(0));
    // Summing a message together with its own correct checksum gives all ones, whose complement is
    // 0. This proves the stored checksum without computing it separately.
    QCOMPARE(internetChecksum(p, size_t(packet.size())), uint16_t(0));
    // Bytes 4 to 7 must be 12 34 00 07 in hex: identifier, then sequence, both in network order.
    QCOMPARE(packet.mid(4, 4), be16(kId) + be16(kSequence));
    // The checksum of an odd length counts the last byte as the high half of a word.
    const uint8_t odd[] = { 0x01, 0x02, 0x03 };
    // 0x0102 + 0x0300 is 0x0402, and its complement cut to 16 bits is 0xFBFD.
    QCOMPARE(internetChecksum(odd, 3), uint16_t(~(0x0102 + 0x0300)));
}

void TestIcmpPacket::systemPingLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind");
    // Whole milliseconds with the fraction cut off, not rounded: 12.9 gives 12 and 0.045 gives 0.
    // Lines that are no reply must leave it at 0 too.
    QTest::addColumn<quint32>("roundTrip");
    using V = SystemPingEcho::LineVerdict;
    QTest::newRow("reply") << QByteArray("64 bytes from 192.0.2.7: icmp_seq=1 ttl=64 time=12.9 ms") << int(V::Reply)
                           << 12u;
    QTest::newRow("reply under a millisecond")
        << QByteArray("64 bytes from 192.0.2.7: icmp_seq=1 ttl=64 time=0.045 ms\n") << int(V::Reply) << 0u;
    QTest::newRow("whole milliseconds") << QByteArray("64 bytes from 192.0.2.7: icmp_seq=1 ttl=63 time=1005 ms")
                                        << int(V::Reply) << 1005u;
    // Only request number 1 counts as ours here, although the address matches.
    QTest::newRow("reply to another request")
        << QByteArray("64 bytes from 192.0.2.7: icmp_seq=23131 ttl=64 time=0.2 ms") << int(V::Unrelated) << 0u;
    QTest::newRow("reply from elsewhere")
        << QByteArray("64 bytes from 192.0.2.77: icmp_seq=1 ttl=64 time=1.2 ms") << int(V::Unrelated) << 0u;
    // The address in an error line is that of the reporting host and not the target, so it can't
    // be held against the line.
    QTest::newRow("unreachable") << QByteArray("From 192.0.2.1 icmp_seq=1 Destination Host Unreachable")
                                 << int(V::Error) << 0u;
    QTest::newRow("time exceeded") << QByteArray("From 198.51.100.1 icmp_seq=1 Time to live exceeded") << int(V::Error)
                                   << 0u;
    QTest::newRow("banner") << QByteArray("PING 192.0.2.7 (192.0.2.7) 56(84) bytes of data.") << int(V::Unrelated)
                            << 0u;
    // This line and the next contain times in ms but report no reply, so finding a time is not
    // enough.
    QTest::newRow("statistics") << QByteArray("1 packets transmitted, 1 received, 0% packet loss, time 0ms")
                                << int(V::Unrelated) << 0u;
    QTest::newRow("rtt summary") << QByteArray("rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms") << int(V::Unrelated)
                                 << 0u;
    QTest::newRow("empty") << QByteArray() << int(V::Unrelated) << 0u;
}

void TestIcmpPacket::systemPingLine()
{
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(quint32, roundTrip);
    const SystemPingEcho::LineVerdict verdict = SystemPingEcho::parseLine(line, QStringLiteral("192.0.2.7"));
    QCOMPARE(int(verdict.kind), kind);
    QCOMPARE(verdict.roundTripMs, roundTrip);
}

void TestIcmpPacket::addressParser_data()
{
    QTest::addColumn<QString>("text");
    // The address in its normal form; a null string marks text that must be refused.
    QTest::addColumn<QString>("dotted");
    QTest::newRow("dotted") << "192.0.2.7"
                            << "192.0.2.7";
    // The last part fills all the bytes that remain, so the 1 lands in the lowest byte and the
    // middle two are zero.
    QTest::newRow("two parts") << "127.1"
                               << "127.0.0.1";
    QTest::newRow("hex") << "0x7f.1"
                         << "127.0.0.1";
    // A leading zero means octal: 0300 is 3 * 64 = 192.
    QTest::newRow("octal") << "0300.0.2.7"
                           << "192.0.2.7";
    QTest::newRow("one number") << "1"
                                << "0.0.0.1";
    QTest::newRow("name") << "up.example" << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("part too large") << "256.0.0.1" << QString();
    // Everything before the NUL is a valid address, so a parser that stops there, as C string
    // functions do, would miss the rest.
    QTest::newRow("embedded nul") << QStringLiteral("192.0.2.7") + QChar(0) + QStringLiteral("x") << QString();
    // These are digits in Unicode but not in ASCII, and only ASCII digits may count.
    QTest::newRow("non-latin") << QStringLiteral("١٢٧.0.0.1") << QString();
}

void TestIcmpPacket::addressParser()
{
    QFETCH(QString, text);
    QFETCH(QString, dotted);
    quint32 address = 0;
    const bool ok = TPing::parseIpv4(text, &address);
    QCOMPARE(ok, !dotted.isEmpty());
    // On failure the output value isn't examined, so callers must go by the return value.
    if (ok)
        QCOMPARE(TPing::dottedDecimal(address), dotted);
}

void TestIcmpPacket::classify6_data()
{
    QTest::addColumn<QByteArray>("packet");
    // Separate from the sender, as these packets start at the ICMPv6 header whichever socket they
    // came from.
    QTest::addColumn<bool>("checkId");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<int>("verdict");
    const int unrelated = int(IcmpVerdict::Unrelated);
    const int reply = int(IcmpVerdict::Reply);
    const int error = int(IcmpVerdict::Error);
    // In ICMPv6 an echo reply is type 129 and a request 128; the error rows use 1 for unreachable
    // and 3 for time exceeded.
    QTest::newRow("reply") << icmp(129, 0, kId, kSequence) << true << kTarget6 << reply;
    QTest::newRow("reply on a ping socket, any id") << icmp(129, 0, 0x9999, kSequence) << false << kTarget6 << reply;
    QTest::newRow("reply with another id") << icmp(129, 0, 0x9999, kSequence) << true << kTarget6 << unrelated;
    QTest::newRow("reply to another sequence") << icmp(129, 0, kId, kSequence + 1) << true << kTarget6 << unrelated;
    QTest::newRow("reply from another host") << icmp(129, 0, kId, kSequence) << true << kRouter6 << unrelated;
    QTest::newRow("reply with a code") << icmp(129, 1, kId, kSequence) << true << kTarget6 << unrelated;
    QTest::newRow("our own request") << icmp(128, 0, kId, kSequence) << true << kTarget6 << unrelated;
    QTest::newRow("header only, cut") << icmp(129, 0, kId, kSequence).left(7) << true << kTarget6 << unrelated;
    QTest::newRow("unreachable about our request")
        << error6About(1, kTarget6, kId, kSequence) << true << kRouter6 << error;
    QTest::newRow("time exceeded about our request")
        << error6About(3, kTarget6, kId, kSequence) << true << kRouter6 << error;
    QTest::newRow("error about another target")
        << error6About(1, kRouter6, kId, kSequence) << true << kRouter6 << unrelated;
    QTest::newRow("error about another sequence")
        << error6About(1, kTarget6, kId, kSequence + 1) << true << kRouter6 << unrelated;
    QTest::newRow("error quoting too little")
        << error6About(1, kTarget6, kId, kSequence, 7) << true << kRouter6 << unrelated;
    // Next header 0 announces a hop-by-hop header instead of ICMPv6 (58). The bytes of our request
    // still follow, but they must not be read as one.
    QTest::newRow("error behind an extension header")
        << error6About(1, kTarget6, kId, kSequence, 64, 0) << true << kRouter6 << unrelated;
}

void TestIcmpPacket::classify6()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, checkId);
    QFETCH(QByteArray, from);
    QFETCH(int, verdict);
    Icmp6Probe probe;
    std::memcpy(probe.target, kTarget6.constData(), 16);
    probe.id = kId;
    probe.sequence = kSequence;
    probe.checkId = checkId;
    // An exact-size copy, so that a read past the end shows under the sanitizers.
    const std::vector<uint8_t> bytes(packet.begin(), packet.end());
    QCOMPARE(int(classifyIcmp6Packet(
                 bytes.data(), bytes.size(), reinterpret_cast<const uint8_t *>(from.constData()), probe)),
        verdict);
    // The sequence must be found in both kinds of match, in a reply's own header and in the
    // request that an error quotes. Unrelated rows are left out because some are cut short or
    // carry another number.
    uint16_t sequence = 0;
    if (verdict != int(IcmpVerdict::Unrelated))
        QVERIFY(echo6SequenceOf(bytes.data(), bytes.size(), &sequence) && sequence == kSequence);
}

void TestIcmpPacket::echoTarget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ipv6");
    // The expected text is normalised: short IPv4 forms are filled out, IPv6 is shortened and in
    // lower case, and brackets are dropped.
    QTest::addColumn<QString>("numeric"); // empty: not an address
    QTest::newRow("IPv4") << "192.0.2.7" << false << "192.0.2.7";
    QTest::newRow("IPv4, short form") << "127.1" << false << "127.0.0.1";
    QTest::newRow("IPv6") << "2001:db8::7" << true << "2001:db8::7";
    QTest::newRow("IPv6, long form") << "2001:0DB8:0:0:0:0:0:7" << true << "2001:db8::7";
    QTest::newRow("IPv6 in brackets") << "[2001:db8::7]" << true << "2001:db8::7";
    // Depends on the machine having an interface called lo. The zone stays as it was typed, by
    // name here and by number in the next row.
    QTest::newRow("loopback zone by name") << "fe80::1%lo" << true << "fe80::1%lo";
    QTest::newRow("zone by number") << "fe80::1%1" << true << "fe80::1%1";
    QTest::newRow("zone of no interface") << "fe80::1%nosuchif0" << false << QString();
    QTest::newRow("empty zone") << "fe80::1%" << false << QString();
    QTest::newRow("one bracket") << "[2001:db8::7" << false << QString();
    QTest::newRow("a name") << "www.example.com" << false << QString();
    QTest::newRow("empty") << "" << false << QString();
    QTest::newRow("option-like") << "-6" << false << QString();
}

void TestIcmpPacket::echoTarget()
{
    QFETCH(QString, text);
    QFETCH(bool, ipv6);
    QFETCH(QString, numeric);
    EchoTarget target;
    QCOMPARE(EchoTarget::parse(text, &target), !numeric.isEmpty());
    // For refused text the remaining fields are not compared; the false in the ipv6 column of
    // those rows is mere filler.
    if (numeric.isEmpty())
        return;
    QCOMPARE(target.ipv6, ipv6);
    QCOMPARE(target.text, numeric);
}

// Makes a main() without a GUI. The moc file has to be included after it because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestIcmpPacket)
#include "TestIcmpPacket.moc"
