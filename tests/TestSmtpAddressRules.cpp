// SPDX-License-Identifier: GPL-3.0-or-later
// What the SMTP client decides from addresses alone: which peers count as this computer (the only ones a password
// may go to in the clear) and what EHLO names.
#include "mail/SmtpClient.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Checks two rules of SmtpClient that depend on nothing but their arguments, so no server, network
// or event loop is needed. QTest pairs each test function with the _data function of the same name
// and runs it once per row. One pair builds a socket address from text and asks whether it is
// loopback; the other passes a host name and a local address and compares the greeting that
// results. The rows share no state, so they can be reordered or extended freely.
class TestSmtpAddressRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loopbackPeers_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("top of 127/8") << "127.255.255.254" << true;
        QTest::newRow("128.0.0.1") << "128.0.0.1" << false;
        QTest::newRow("126.255.255.255") << "126.255.255.255" << false;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("::2") << "::2" << false;
        QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << true;
        QTest::newRow("mapped 127.9.9.9") << "::ffff:127.9.9.9" << true;
        // An IPv4 address written as IPv6 leaves the computer like any other: not every mapped address is ours.
        QTest::newRow("mapped relay") << "::ffff:192.0.2.2" << false;
        QTest::newRow("mapped 10.0.0.1") << "::ffff:10.0.0.1" << false;
        QTest::newRow("compatible form, not mapped") << "::127.0.0.1" << false;
        QTest::newRow("127 in the last bytes of a global address") << "2001:db8::7f00:1" << false;
    }

    void loopbackPeers()
    {
        QFETCH(QString, address);
        QFETCH(bool, loopback);
        // sockaddr_storage is large and aligned enough for either family, and the braces zero the
        // port and scope fields that are not set below.
        sockaddr_storage storage {};
        if (address.contains(QLatin1Char(':'))) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            in6->sin6_family = AF_INET6;
            // inet_pton() returns 1 only when it could parse the text, so a mistyped row fails
            // here instead of testing a zeroed address.
            QCOMPARE(inet_pton(AF_INET6, address.toLatin1().constData(), &in6->sin6_addr), 1);
        } else {
            auto *in = reinterpret_cast<sockaddr_in *>(&storage);
            in->sin_family = AF_INET;
            QCOMPARE(inet_pton(AF_INET, address.toLatin1().constData(), &in->sin_addr), 1);
        }
        QCOMPARE(SmtpClient::isLoopbackAddress(reinterpret_cast<const sockaddr *>(&storage)), loopback);
    }

    void greetingNames_data()
    {
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("greeting");
        QTest::newRow("fully qualified") << "box.velmora.test"
                                         << "192.0.2.1"
                                         << "box.velmora.test";
        QTest::newRow("final dot") << "box.velmora.test."
                                   << "192.0.2.1"
                                   << "box.velmora.test";
        QTest::newRow("bare name: the address") << "box"
                                                << "192.0.2.1"
                                                << "[192.0.2.1]";
        QTest::newRow("no name") << ""
                                 << "127.0.0.1"
                                 << "[127.0.0.1]";
        QTest::newRow("not a host name") << "my box.lan"
                                         << "192.0.2.1"
                                         << "[192.0.2.1]";
        QTest::newRow("IPv6") << ""
                              << "2001:db8::1"
                              << "[IPv6:2001:db8::1]";
        // The scope after % has meaning only on this computer, so it is expected to be dropped
        // from the greeting.
        QTest::newRow("IPv6 with a scope") << ""
                                           << "fe80::1%1"
                                           << "[IPv6:fe80::1]";
        QTest::newRow("mapped IPv4") << ""
                                     << "::ffff:192.0.2.1"
                                     << "[192.0.2.1]";
        // QHostAddress made from an empty text is null. With a short name and no address there is
        // nothing to fall back on, and the result is empty.
        QTest::newRow("nothing known") << "box"
                                       << ""
                                       << "";
    }

    void greetingNames()
    {
        QFETCH(QString, canonical);
        QFETCH(QString, local);
        QFETCH(QString, greeting);
        QCOMPARE(SmtpClient::greetingName(canonical, QHostAddress(local)), greeting);
    }
};

QTEST_GUILESS_MAIN(TestSmtpAddressRules)
#include "TestSmtpAddressRules.moc"
