// SPDX-License-Identifier: GPL-3.0-or-later
// The checks and the message text of an alarm e-mail, before any connection.

#include "core/AppError.h"
#include "mail/MailMessage.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

// Feeds fixed strings to the static functions of MailMessage and compares what comes back, without
// a server or a window. A slot with a partner ending in _data runs once for each row of that
// table, fetching the columns by name; the one without a partner composes a whole message and
// compares it with the expected bytes. Refused input has to surface as an AppError. The class has
// no fields, so the tests share no state and may run in any order or alone.
class TestMailMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void splitsAddressesAtCommas_data();
    void splitsAddressesAtCommas();
    void hostIsNameOrAddressOnly_data();
    void hostIsNameOrAddressOnly();
    void refusesAddressesThatLeaveTheirCommand_data();
    void refusesAddressesThatLeaveTheirCommand();
    void composesThePlainTextMessage();
    void messageIdNamesTheSendersDomain_data();
    void messageIdNamesTheSendersDomain();
    void bodyIsOneLine_data();
    void bodyIsOneLine();
    void headerDateCarriesTheZone_data();
    void headerDateCarriesTheZone();
};

void TestMailMessage::splitsAddressesAtCommas_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("one") << "alice@velmora.test" << QStringList { "alice@velmora.test" };
    QTest::newRow("two, spaced") << " alice@velmora.test ,  bob@velmora.test "
                                 << QStringList { "alice@velmora.test", "bob@velmora.test" };
    // Cut at the commas this gives an empty piece, alice, an empty piece, a single space, bob and
    // an empty piece. Trimming comes before the test for emptiness, or the single space would
    // count as an address.
    QTest::newRow("empty pieces") << ",alice@velmora.test,, ,bob@velmora.test,"
                                  << QStringList { "alice@velmora.test", "bob@velmora.test" };
    // Separators alone give an empty list and no error here; it is compose() that refuses a list
    // without addresses, as the rows "no address" and "empty" further down show.
    QTest::newRow("nothing") << " , ," << QStringList {};
}

void TestMailMessage::splitsAddressesAtCommas()
{
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QCOMPARE(MailMessage::splitAddresses(text), addresses);
}

void TestMailMessage::hostIsNameOrAddressOnly_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("urlHost"); // null: refused
    QTest::newRow("name") << "mail.velmora.test"
                          << "mail.velmora.test";
    QTest::newRow("one label") << "mailhost"
                               << "mailhost";
    QTest::newRow("final dot") << "mail.velmora.test."
                               << "mail.velmora.test.";
    QTest::newRow("IPv4") << "192.0.2.25"
                          << "192.0.2.25";
    // A bare IPv6 address gains brackets, because in a URL its colons could not be told from the
    // one before a port. An address already in brackets, as in the next row, must not get a second
    // pair.
    QTest::newRow("IPv6") << "2001:db8::25"
                          << "[2001:db8::25]";
    QTest::newRow("IPv6 bracketed") << "[::1]"
                                    << "[::1]";
    // A name outside ASCII is handed on in its Punycode form, the one that DNS can look up.
    QTest::newRow("international") << QStringLiteral("b\u00fccher.example") << "xn--bcher-kva.example";
    QTest::newRow("empty") << "" << QString();
    // The host field takes a host alone. From here on come the other parts of a URL, each of which
    // would change where the connection goes or be lost without a word if it were accepted.
    QTest::newRow("port") << "mail.velmora.test:2525" << QString();
    QTest::newRow("path") << "mail.velmora.test/x" << QString();
    QTest::newRow("credentials") << "u:p@mail.velmora.test" << QString();
    QTest::newRow("user") << "u@mail.velmora.test" << QString();
    QTest::newRow("scheme") << "smtp://mail.velmora.test" << QString();
    QTest::newRow("query") << "mail.velmora.test?x" << QString();
    QTest::newRow("fragment") << "mail.velmora.test#x" << QString();
    QTest::newRow("space inside") << "mail velmora.test" << QString();
    // Spaces around the name are refused and not trimmed, unlike those around the addresses in
    // splitAddresses().
    QTest::newRow("space around") << " mail.velmora.test" << QString();
    // SMTP commands end at a line break, so a host carrying one could bring a command of its own
    // into the session.
    QTest::newRow("line break") << "mail.velmora.test\r\nRCPT TO:<x@y>" << QString();
    QTest::newRow("empty label") << "mail..velmora.test" << QString();
    QTest::newRow("leading hyphen") << "-mail.velmora.test" << QString();
    // DNS allows at most 63 characters in a label; 64 is the first length that has to fail.
    QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) + ".test" << QString();
    // Brackets are for IPv6 addresses only; a name inside them is refused, not unwrapped.
    QTest::newRow("bracketed name") << "[mail.velmora.test]" << QString();
    QTest::newRow("IPv6 with scope") << "fe80::1%eth0" << QString();
    QTest::newRow("IPv6 bracketed with port") << "[::1]:25" << QString();
}

void TestMailMessage::hostIsNameOrAddressOnly()
{
    QFETCH(QString, host);
    QFETCH(QString, urlHost);
    // A null string marks refusal. QString() in the table is null, while the text of an accepted
    // row is not, so the two kinds of row cannot be confused.
    if (urlHost.isNull()) {
        QVERIFY_THROWS_EXCEPTION(AppError, MailMessage::checkedHost(host));
        return;
    }
    QCOMPARE(MailMessage::checkedHost(host), urlHost);
}

void TestMailMessage::refusesAddressesThatLeaveTheirCommand_data()
{
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("plain") << "alice@velmora.test" << QString();
    // Characters outside ASCII in the local part are accepted; the checks are about characters
    // that could break out of the command, not about the alphabet.
    QTest::newRow("non-ASCII") << QStringLiteral("j\u00f6rg@velmora.test") << QString();
    // Placed in a command as it stands, this text would end the line after the first address and
    // add a recipient nobody entered.
    QTest::newRow("CRLF inside") << "alice@velmora.test\r\nRCPT TO:<mallory@velmora.test>"
                                 << "line break";
    // Trimming could drop this line feed without a trace. The row demands an error, so line breaks
    // have to be looked for before any trimming hides them.
    QTest::newRow("LF at the end") << "alice@velmora.test\n"
                                   << "line break";
    // The fault sits in the second address, so a check that stops after the first would let it
    // through.
    QTest::newRow("CR in the second") << "alice@velmora.test, bob@velmora.test\r"
                                      << "line break";
    QTest::newRow("angle brackets") << "<alice@velmora.test>"
                                    << "angle bracket";
    // Addresses stand between angle brackets in MAIL and RCPT. This one would close the bracket
    // early and turn the rest into a parameter of the command.
    QTest::newRow("closing bracket") << "alice@velmora.test> SIZE=1"
                                     << "angle bracket";
    QTest::newRow("space inside") << "alice @velmora.test"
                                  << "space";
    QTest::newRow("tab inside") << "alice\t@velmora.test"
                                << "space";
    QTest::newRow("no address") << " , "
                                << "No e-mail address";
    QTest::newRow("empty") << ""
                           << "No e-mail address";
}

void TestMailMessage::refusesAddressesThatLeaveTheirCommand()
{
    QFETCH(QString, addresses);
    QFETCH(QString, error);
    try {
        // Host, subject and body are valid and the same in each row, so an exception can only come
        // from the addresses.
        MailMessage::compose(QStringLiteral("mail.velmora.test"), addresses, QStringLiteral("s"), QStringLiteral("b"));
        // Reached only when compose() did not throw: right for a row with an empty error, a
        // failure for the others.
        QVERIFY2(error.isEmpty(), "accepted");
    } catch (const AppError &e) {
        // An exception in a row that expects acceptance fails here and prints its text. In the
        // other rows the column holds just a fragment, so the wording around it may change.
        QVERIFY2(!error.isEmpty(), qPrintable(e.text()));
        QVERIFY2(e.text().contains(error), qPrintable(e.text()));
        // The error must stay on one line even when the refused address contains line breaks, so
        // it cannot quote the input unaltered.
        QVERIFY2(!e.text().contains(QLatin1Char('\n')) && !e.text().contains(QLatin1Char('\r')), qPrintable(e.text()));
    }
}

void TestMailMessage::composesThePlainTextMessage()
{
    // A fixed time in UTC makes the Date header predictable: 22 December 2026 is a Tuesday and the
    // offset is +0000.
    const QDateTime date(QDate(2026, 12, 22), QTime(2, 34, 7), QTimeZone::utc());
    const MailMessage message = MailMessage::compose(QStringLiteral("Mail.Velmora.Test"),
        QStringLiteral("alice@velmora.test, bob@velmora.test"), QStringLiteral("A Site Failed To Respond"),
        QStringLiteral("The site Home router is not responding"), date);
    // The host was given in mixed case and comes back in lower case, as checkedHost() is expected
    // to return it.
    QCOMPARE(message.host, QStringLiteral("mail.velmora.test"));
    // compose() gets no sender here, so the first recipient serves as one and must also stay in
    // the list of recipients.
    QCOMPARE(message.sender, QStringLiteral("alice@velmora.test"));
    QCOMPARE(message.recipients, QStringList({ "alice@velmora.test", "bob@velmora.test" }));
    // The Message-ID is new for every message: its form here, the rest byte for byte.
    const QRegularExpression idLine(QStringLiteral("Message-ID: <[0-9a-f]{32}@velmora\\.test>\r\n"));
    const QRegularExpressionMatch id = idLine.match(QString::fromLatin1(message.content));
    QVERIFY2(id.hasMatch(), message.content.constData());
    // The random line is cut out of a copy, so that all the other bytes can be compared exactly.
    QByteArray rest = message.content;
    // The offsets were found in a QString but are used on bytes. That works because fromLatin1()
    // makes exactly one character of each byte; with a UTF-8 conversion, text outside ASCII would
    // shift them.
    rest.remove(id.capturedStart(), id.capturedLength());
    // The first blank line ends the headers. An id after it would be body text, even though the
    // pattern would still match.
    QVERIFY(id.capturedStart() > 0 && message.content.indexOf("Message-ID") < message.content.indexOf("\r\n\r\n"));
    QCOMPARE(rest,
        QByteArray("Date: Tue, 22 Dec 2026 02:34:07 +0000\r\n"
                   "From: alice@velmora.test\r\n"
                   "To: alice@velmora.test, bob@velmora.test\r\n"
                   "Subject: A Site Failed To Respond\r\n"
                   "MIME-Version: 1.0\r\n"
                   "Content-Type: text/plain; charset=UTF-8\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n"
                   "\r\n"
                   "The site Home router is not responding\r\n"));
    // The same date and the same sender a second time: if the id were derived from these, the two
    // messages would get equal ids, and mail programs could take them for one.
    const MailMessage again = MailMessage::compose(QStringLiteral("mail.velmora.test"),
        QStringLiteral("alice@velmora.test"), QStringLiteral("A Site Failed To Respond"), QStringLiteral("x"), date);
    QVERIFY(idLine.match(QString::fromLatin1(again.content)).hasMatch());
    QVERIFY(!again.content.contains(id.captured().toLatin1()));
}

void TestMailMessage::messageIdNamesTheSendersDomain_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("domain");
    QTest::newRow("domain") << "alice@Mail.Velmora.Test"
                            << "mail.velmora.test";
    QTest::newRow("last @ counts") << "a@b@velmora.test"
                                   << "velmora.test";
    // With no usable domain the id falls back to a name under .invalid, a top-level domain
    // reserved so that it never belongs to anyone. An address literal, in the last row, is treated
    // the same way.
    QTest::newRow("no domain") << "alice"
                               << "velmora.invalid";
    QTest::newRow("address literal") << "alice@[192.0.2.1]"
                                     << "velmora.invalid";
}

void TestMailMessage::messageIdNamesTheSendersDomain()
{
    QFETCH(QString, sender);
    QFETCH(QString, domain);
    const QByteArray id = MailMessage::newMessageId(sender);
    // The domain is escaped because its dots would otherwise match any character, and the anchors
    // leave no room for text before or after the id.
    QVERIFY2(QRegularExpression(QStringLiteral("^<[0-9a-f]{32}@") + QRegularExpression::escape(domain) + ">$")
                 .match(QString::fromLatin1(id))
                 .hasMatch(),
        id.constData());
}

void TestMailMessage::bodyIsOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    // Ordinary text passes as it is: leading, trailing and doubled spaces are neither trimmed nor
    // merged.
    QTest::newRow("unchanged") << QStringLiteral(" Caf\u00e9  .x ") << QStringLiteral(" Caf\u00e9  .x ");
    // A line with a single dot ends the message in SMTP, and what follows would be read as
    // commands. Each CR LF pair becomes one space, so no such line can arise.
    QTest::newRow("dot line") << "a\r\n.\r\nMAIL FROM:<m@x>"
                              << "a . MAIL FROM:<m@x>";
    // A lone CR and a lone LF become one space each. LF followed by CR is not a pair, so the two
    // give two spaces between c and d.
    QTest::newRow("lone CR and LF") << "a\rb\nc\n\rd"
                                    << "a b c  d";
    // The length 4 is passed because the NUL would otherwise end the literal after "a". Both
    // control characters turn into spaces, the DEL at the end included.
    QTest::newRow("NUL and DEL") << QString::fromLatin1("a\0b\x7f", 4) << "a b ";
    QTest::newRow("tab kept") << "a\tb"
                              << "a\tb";
    QTest::newRow("Unicode separators") << QStringLiteral("a\u2028b\u2029c") << "a b c";
}

void TestMailMessage::bodyIsOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(MailMessage::oneLine(text), line);
}

void TestMailMessage::headerDateCarriesTheZone_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QByteArray>("header");
    // 5400 seconds are 90 minutes, written +0130: hours and minutes, not decimal hours. The day
    // has no leading zero. The QByteArray is spelled out because a plain literal would be stored
    // as a QString, which does not fit the column.
    QTest::newRow("east") << QDateTime(QDate(2027, 3, 1), QTime(9, 5, 0), QTimeZone(5400))
                          << QByteArray("Mon, 1 Mar 2027 09:05:00 +0130");
    // -4 * 3600 seconds give -0400. The time stays 23:59:59 local; converted to UTC it would
    // already be the next day.
    QTest::newRow("west") << QDateTime(QDate(2027, 7, 4), QTime(23, 59, 59), QTimeZone(-4 * 3600))
                          << QByteArray("Sun, 4 Jul 2027 23:59:59 -0400");
}

void TestMailMessage::headerDateCarriesTheZone()
{
    QFETCH(QDateTime, date);
    QFETCH(QByteArray, header);
    QCOMPARE(MailMessage::headerDate(date), header);
}

QTEST_GUILESS_MAIN(TestMailMessage)
#include "TestMailMessage.moc"
