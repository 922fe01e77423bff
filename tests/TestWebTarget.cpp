// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/WebTarget.h"

#include <QtTest>

class TestWebTarget : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("web");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        const int http = int(WebTarget::Kind::Http);
        const int tcp = int(WebTarget::Kind::Tcp);
        QTest::newRow("host name is pinged") << "www.example.com" << false << false << 0 << ""
                                             << "" << 0;
        QTest::newRow("dotted address is pinged") << "192.0.2.1" << false << false << 0 << ""
                                                  << "" << 0;
        QTest::newRow("other scheme is pinged") << "ftp://example.com" << false << false << 0 << ""
                                                << "" << 0;
        QTest::newRow("http") << "http://example.com/status?x=1" << true << true << http
                              << "http://example.com/status?x=1"
                              << "example.com" << 80;
        QTest::newRow("https with port") << "https://example.com:8443/" << true << true << http
                                         << "https://example.com:8443/"
                                         << "example.com" << 8443;
        QTest::newRow("scheme in capitals") << "HTTPS://Example.com" << true << true << http << "https://example.com"
                                            << "example.com" << 443;
        QTest::newRow("fragment dropped") << "http://example.com/#top" << true << true << http << "http://example.com/"
                                          << "example.com" << 80;
        QTest::newRow("ipv6 literal") << "http://[2001:db8::1]:8080/" << true << true << http
                                      << "http://[2001:db8::1]:8080/"
                                      << "2001:db8::1" << 8080;
        QTest::newRow("tcp") << "tcp://mail.example.com:25" << true << true << tcp << "http://mail.example.com:25/"
                             << "mail.example.com" << 25;
        QTest::newRow("tcp ipv6") << "tcp://[::1]:22" << true << true << tcp << "http://[::1]:22/"
                                  << "::1" << 22;
        QTest::newRow("tcp without port") << "tcp://example.com" << true << false << 0 << ""
                                          << "" << 0;
        QTest::newRow("tcp port 0") << "tcp://example.com:0" << true << false << 0 << ""
                                    << "" << 0;
        QTest::newRow("tcp port too large") << "tcp://example.com:65536" << true << false << 0 << ""
                                            << "" << 0;
        QTest::newRow("tcp with a path") << "tcp://example.com:25/x" << true << false << 0 << ""
                                         << "" << 0;
        QTest::newRow("no host") << "http://" << true << false << 0 << ""
                                 << "" << 0;
        QTest::newRow("space inside") << "http://exa mple.com/" << true << false << 0 << ""
                                      << "" << 0;
        QTest::newRow("line break inside") << "http://example.com/\r\nX: y" << true << false << 0 << ""
                                           << "" << 0;
    }

    void parse()
    {
        QFETCH(QString, address);
        QFETCH(bool, web);
        QFETCH(bool, valid);
        QCOMPARE(WebTarget::isWebAddress(address), web);
        const auto target = WebTarget::parse(address);
        QCOMPARE(target.has_value(), valid);
        if (!valid)
            return;
        QFETCH(int, kind);
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(int(target->kind), kind);
        QCOMPARE(target->url, url);
        QCOMPARE(target->host, host);
        QCOMPARE(target->port, port);
    }

    void withoutPassword_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("login with password") << "https://ann:s3cret@example.com/status"
                                             << "https://ann:***@example.com/status";
        QTest::newRow("password with @ and :") << "http://ann:a:b@c@example.com:8080/?q=@"
                                               << "http://ann:***@example.com:8080/?q=@";
        QTest::newRow("user only") << "https://ann@example.com/"
                                   << "https://ann@example.com/";
        QTest::newRow("port, no login") << "http://example.com:8080/a@b"
                                        << "http://example.com:8080/a@b";
        QTest::newRow("@ in the query only") << "https://example.com?to=a:b@c"
                                             << "https://example.com?to=a:b@c";
        QTest::newRow("host to ping") << "ann:pw@example.com"
                                      << "ann:pw@example.com";
    }

    void withoutPassword()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(WebTarget::withoutPassword(address), shown);
    }
};

QTEST_GUILESS_MAIN(TestWebTarget)
#include "TestWebTarget.moc"
