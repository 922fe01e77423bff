// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteAddress.h"

#include <QTest>

/// The forms of a site's address the Edit Site window and the import accept, and the messages of those they refuse.
class TestSiteAddress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void problem_data();
    void problem();
};

// Qt Test runs this once before problem() and then calls problem() once for each row. A row pairs
// an address with the start of the message it must give. The good forms come first, then the
// refused ones, then names of sixteen bytes or more that reach the later steps of the host name
// check.
void TestSiteAddress::problem_data()
{
    // QFETCH in problem() looks the columns up by name and type, so a renamed or retyped column
    // has to change in both places.
    QTest::addColumn<QString>("address");
    // Empty when the address is good, otherwise the start of the message.
    QTest::addColumn<QString>("expected");

    QTest::newRow("name") << "example.org"
                          << "";
    QTest::newRow("single label") << "router"
                                  << "";
    // One dot at the very end closes the name and does not count as an empty label, unlike the
    // doubled dot and the leading dot further down.
    QTest::newRow("final dot") << "example.org."
                               << "";
    // A leading digit alone does not make an address IPv4. Only text made of digits and dots, such
    // as 10.1.1 below, is judged by the IPv4 rules.
    QTest::newRow("digit first") << "3com.example"
                                 << "";
    // 63 characters is the longest label that passes. The rows with 64 characters hold the other
    // side of this limit.
    QTest::newRow("63-character label") << QString(63, QLatin1Char('a')) + ".example"
                                        << "";
    QTest::newRow("international") << QString::fromUtf8("bücher.example") << "";
    // Four times 62 letters and a dot make 252 characters, and the last "a" brings the name to
    // exactly 253, while each label stays under 63.
    QTest::newRow("253 characters") << (QString(62, QLatin1Char('a')) + QLatin1Char('.')).repeated(4) + "a"
                                    << "";
    QTest::newRow("ipv4") << "192.0.2.1"
                          << "";
    QTest::newRow("ipv6") << "2001:db8::1"
                          << "";
    QTest::newRow("ipv6 brackets") << "[2001:db8::1]"
                                   << "";
    // The zone after the percent sign is part of a good address, with brackets or without. The row
    // "ipv6 empty zone" shows that it must not be empty.
    QTest::newRow("ipv6 zone") << "fe80::1%eth0"
                               << "";
    QTest::newRow("ipv6 brackets zone") << "[fe80::1%eth0]"
                                        << "";
    QTest::newRow("http") << "http://example.org"
                          << "";
    QTest::newRow("https port path") << "https://example.org:8443/health?x=1"
                                     << "";
    QTest::newRow("http ipv6") << "http://[2001:db8::1]:8080/"
                               << "";
    QTest::newRow("http login") << "https://user:pw@example.org/"
                                << "";
    QTest::newRow("http query") << "http://example.org?q=a,b;c"
                                << "";
    QTest::newRow("http percent") << "http://example.org/a%20b"
                                  << "";
    QTest::newRow("tcp") << "tcp://example.org:22"
                         << "";
    // A single slash after the port is let through. Anything behind that slash is refused, as the
    // row "tcp path" shows.
    QTest::newRow("tcp ipv4 slash") << "tcp://192.0.2.1:443/"
                                    << "";

    QTest::newRow("empty") << ""
                           << "the address is empty";
    // The message names the offending character. White space is spelled out as a word, since a
    // quoted space or tab would be hard to see.
    QTest::newRow("space") << "not a host"
                           << "not a host name: it contains a space";
    QTest::newRow("bangs") << "host!!"
                           << "not a host name: it contains \"!\"";
    QTest::newRow("underscore") << "my_host.example"
                                << "not a host name: it contains \"_\"";
    // White space at the ends gets a message of its own, ahead of the one about a space inside a
    // host name.
    QTest::newRow("around") << " example.org"
                            << "the address has white space around it";
    QTest::newRow("tab") << "a\tb"
                         << "not a host name: it contains a tab";
    QTest::newRow("two dots") << "example..org"
                              << "not a host name: it has an empty label";
    QTest::newRow("leading dot") << ".example.org"
                                 << "not a host name: it has an empty label";
    // The expected text stops in the middle of the sentence, because problem() compares only the
    // start. The rest of the wording may change without touching this row.
    QTest::newRow("hyphen end") << "example-.org"
                                << "not a host name: the label \"example-\" starts or ends";
    QTest::newRow("hyphen start") << "-example.org"
                                  << "not a host name: the label \"-example\" starts or ends";
    // No dot follows the last label, so its closing hyphen has to be found at the end of the text
    // instead of at a dot.
    QTest::newRow("hyphen end last label") << "example.org-"
                                           << "not a host name: the label \"org-\" starts or ends";
    // The whole name is only 66 characters, so the length of the label is the one thing wrong. The
    // overlong label stands last here and first in the row "64-character label".
    QTest::newRow("64-character last label") << "a." + QString(64, QLatin1Char('b')) << "not a host name: the label";
    // The host inside a web address goes through the host name rules, and their message follows
    // the prefix "not a web address: ". Here the label ends at the slash.
    QTest::newRow("http hyphen end") << "http://example.org-/"
                                     << "not a web address: not a host name: the label \"org-\" starts or ends";
    QTest::newRow("64-character label") << QString(64, QLatin1Char('a')) + ".example"
                                        << "not a host name: the label";
    // The same 252 characters as in the row "253 characters" plus two letters give 254, one more
    // than a host name may have.
    QTest::newRow("254 characters") << (QString(62, QLatin1Char('a')) + QLatin1Char('.')).repeated(4) + "ab"
                                    << "not a host name: it is longer than 253";
    // 256 is the first number too large for one part of an IPv4 address, and the message repeats
    // it.
    QTest::newRow("ipv4 above 255") << "192.0.2.256"
                                    << "not an IPv4 address: 256 is above 255";
    // Digits and dots alone are read as an attempt at IPv4, so three parts are an error and not a
    // host name with three labels.
    QTest::newRow("ipv4 three parts") << "10.1.1"
                                      << "not an IPv4 address: it needs four numbers";
    QTest::newRow("ipv6 bad") << "2001:db8:::1"
                              << "not an IPv6 address";
    QTest::newRow("ipv6 open bracket") << "[2001:db8::1"
                                       << "not an IPv6 address: the \"[\" has no \"]\"";
    QTest::newRow("ipv6 empty zone") << "fe80::1%"
                                     << "not an IPv6 address: the zone after";
    QTest::newRow("ftp") << "ftp://example.org"
                         << "not an address: only http://";
    // The third slash follows the scheme at once and leaves the host empty.
    QTest::newRow("http no host") << "http:///path"
                                  << "not a web address: it names no host";
    QTest::newRow("http space") << "http://example.org/a b"
                                << "not a web address: it contains a space";
    // Port 0 lies below the range of ports and 70000 in the next row lies above its end at 65535,
    // so both give the same message.
    QTest::newRow("http port 0") << "http://example.org:0/"
                                 << "not a web address: the port must be";
    QTest::newRow("http port big") << "http://example.org:70000/"
                                   << "not a web address: the port must be";
    QTest::newRow("http bad host") << "http://ex_ample.org/"
                                   << "not a web address: not a host name";
    // Without brackets the colons of the IPv6 address cannot be told from the colon before a port.
    // The bracketed form passes in the row "http ipv6".
    QTest::newRow("http ipv6 bare") << "http://2001:db8::1/"
                                    << "not a web address: an IPv6 address in it";
    // A percent sign must be followed by two hexadecimal digits: %20 passes above and %zz does
    // not.
    QTest::newRow("http bad percent") << "http://example.org/%zz"
                                      << "not a web address: the part after the host";
    QTest::newRow("http port letters") << "http://example.org:8o/"
                                       << "not a web address: the port must be";
    QTest::newRow("tcp no port") << "tcp://example.org"
                                 << "not a port address: tcp:// needs a port";
    QTest::newRow("tcp path") << "tcp://example.org:22/x"
                              << "not a port address: tcp:// takes a host";
    // "a." and 254 letters make 256 bytes, one over the limit. The label and the host name are too
    // long as well, so this row also fixes that the total length is reported first.
    QTest::newRow("too long") << "a." + QString(254, QLatin1Char('b')) << "the address is longer than 255 bytes";
    // Past the first sixteen bytes, where the quick check of a host name takes its next piece.
    QTest::newRow("long mixed case") << "Long-Host-Name-01.Example.ORG"
                                     << "";
    // The "ü" comes after 21 ASCII bytes, so the first sixteen look plain and the later ones do
    // not.
    QTest::newRow("long international") << QString::fromUtf8("a-long-host-name-mit-ümlaut.example") << "";
    // The hyphen is byte 18 and the dot byte 19, so the label's bad end lies wholly behind the
    // first sixteen bytes.
    QTest::newRow("long hyphen end") << "a-very-long-label-.example"
                                     << "not a host name:";
    // The underscore is the very last of 26 bytes, which catches a check that stops short of the
    // end.
    QTest::newRow("long last byte") << "abcdefghijklmnopqr.exampl_"
                                    << "not a host name:";
    // The first sixteen bytes are all digits and the rest adds only a dot and three more, so the
    // name still has to be recognised as an IPv4 attempt.
    QTest::newRow("long digits only") << "0123456789012345.678"
                                      << "not an IPv4 address";
    // The last piece of a name of sixteen bytes or more is read as the sixteen bytes that end it.
    QTest::newRow("sixteen and a final dot") << "abcdefghijklmno.p."
                                             << "";
    // The name has 19 bytes, so its last sixteen begin at the "d" and overlap the first piece. The
    // dot and the hyphen after it both lie in that tail.
    QTest::newRow("tail label starts with a hyphen") << "abcdefghijklmnop.-x"
                                                     << "not a host name: the label \"-x\"";
    QTest::newRow("tail empty label") << "abcdefghijklmnop..x"
                                      << "not a host name: it has an empty label";
    QTest::newRow("long name starts with a dot") << ".abcdefghijklmnop.example"
                                                 << "not a host name: it has an empty label";
    // The label in the message is 17 bytes long: it is quoted whole, although it runs past the
    // first sixteen bytes.
    QTest::newRow("long name starts with a hyphen") << "-abcdefghijklmnop.example"
                                                    << "not a host name: the label \"-abcdefghijklmnop\"";
    QTest::newRow("long host and port") << "http://abcdefghijklmnopqrst.example:8080/x"
                                        << "";
    // The "*" is byte 25 of the host, so the bad byte is found in a later piece and still named
    // exactly.
    QTest::newRow("long host bad byte") << "https://abcdefghijklmnopqrst.exa*mple/"
                                        << "not a web address: not a host name: it contains \"*\"";
    QTest::newRow("long http tail") << "https://long-host-name-01.example/a/b?c=d,e"
                                    << "";
}

void TestSiteAddress::problem()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    const QString problem = SiteAddress::problem(address);
    // The quick reading of UTF-8 the readers use agrees with the full one.
    QCOMPARE(SiteAddress::problem(QByteArrayView(address.toUtf8())), problem);
    // Every string starts with the empty string, so startsWith() would let a refused address pass
    // in a row that expects none. Good addresses are therefore compared with the empty message
    // itself.
    if (expected.isEmpty())
        QCOMPARE(problem, QString());
    else
        QVERIFY2(problem.startsWith(expected), qPrintable(problem));
}

// No window is needed, so the program runs on a QCoreApplication and works without a display.
QTEST_GUILESS_MAIN(TestSiteAddress)
#include "TestSiteAddress.moc"
