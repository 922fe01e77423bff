// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/DefaultRoute.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks how a usable default route is found in text laid out like Linux's /proc/net/route and
// /proc/net/ipv6_route. The two table-driven tests hand such text straight to the parsers, while
// the last one goes through files in a directory. This heading line precedes the IPv4 rows, whose
// addresses are hex with the bytes reversed: 020200C0 is 192.0.2.2.
const QByteArray kV4Header("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");

} // namespace

class TestDefaultRoute : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ipv4_data();
    void ipv4();
    void ipv6_data();
    void ipv6();
    void unreadableTablesSayNothing();
};

void TestDefaultRoute::ipv4_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<bool>("present");
    QTest::newRow("empty table") << QByteArray() << false;
    QTest::newRow("only the link's own subnet")
        << QByteArray("eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n") << false;
    // Flags 0003 are up (0001) plus gateway (0002); destination and mask are both zero.
    QTest::newRow("default via a gateway") << QByteArray("eth0\t00000000\t020200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                                         "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n")
                                           << true;
    QTest::newRow("default that is not up")
        << QByteArray("eth0\t00000000\t020200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n") << false;
    QTest::newRow("destination 0 with a mask is not the default")
        << QByteArray("eth0\t00000000\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n") << false;
    // Flags 0201 are up plus reject (0200): the route is active but turns packets away.
    QTest::newRow("reject default") << QByteArray("eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n")
                                    << false;
    QTest::newRow("a short line is skipped") << QByteArray("eth0\t00000000\n") << false;
}

void TestDefaultRoute::ipv4()
{
    QFETCH(QByteArray, rows);
    QFETCH(bool, present);
    QCOMPARE(DefaultRoute::inIpv4Table(kV4Header + rows), present);
}

void TestDefaultRoute::ipv6_data()
{
    // 32 hex digits spell the all-zero address; with prefix length 00 it is the default
    // destination.
    const QByteArray any(32, '0');
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<bool>("present");
    // The destination matches a default, but flags 00200200 contain the reject bit 0200.
    QTest::newRow("the loopback's reject default only")
        << QByteArray(any + " 00 " + any + " 00 " + any + " ffffffff 00000001 00000000 00200200       lo\n") << false;
    QTest::newRow("default via a router") << QByteArray(any + " 00 " + any
        + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00450003 "
          "eth0\n") << true;
    // Prefix length 40 is hex for 64, so this is fe80::/64.
    QTest::newRow("link-local only") << QByteArray(
        "fe800000000000000000000000000000 40 " + any + " 00 " + any + " 00000100 00000001 00000000 00000001 eth0\n")
                                     << false;
}

void TestDefaultRoute::ipv6()
{
    QFETCH(QByteArray, table);
    QFETCH(bool, present);
    QCOMPARE(DefaultRoute::inIpv6Table(table), present);
}

void TestDefaultRoute::unreadableTablesSayNothing()
{
    QTemporaryDir dir;
    // With no table to read the answer is true: not knowing must not be reported as a lost route.
    QVERIFY(DefaultRoute::present(dir.filePath(QStringLiteral("missing"))));
    // One table readable and without a default: gone, whatever the other would have said.
    QFile v4(dir.filePath(QStringLiteral("route")));
    QVERIFY(v4.open(QIODevice::WriteOnly));
    v4.write(kV4Header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    // Closing flushes the buffered rows, which present() then reads through its own handle.
    v4.close();
    QVERIFY(!DefaultRoute::present(dir.path()));
}

QTEST_GUILESS_MAIN(TestDefaultRoute)
#include "TestDefaultRoute.moc"
