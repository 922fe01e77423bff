// SPDX-License-Identifier: GPL-3.0-or-later
// The SMTP client and the mail queue against a real aiosmtpd server in the test namespace.

#include "core/AppError.h"
#include "mail/MailPassword.h"
#include "mail/MailQueue.h"
#include "mail/SmtpClient.h"
#include "smtp/SmtpTestServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Every message composed here carries this subject; sendsOneCompleteSession() compares the Subject
// header with the same words written out, so change both together.
const QString kSubject = QStringLiteral("A Site Failed To Respond");

// Takes the server as a bare host name, with no user or password callback set here, for the tests
// that need no login.
MailMessage alarmMail(const QString &host, const QString &addresses, const QString &body)
{
    return MailMessage::compose(host, addresses, kSubject, body);
}

/// The text send() throws, or an empty text when it returns.
QString sendError(SmtpClient &client, const MailMessage &message)
{
    try {
        client.send(message);
        return QString();
    } catch (const AppError &e) {
        // Other exception types pass through. Several tests call this on a std::thread, where an
        // exception that escapes ends the whole program through std::terminate().
        return e.text();
    }
}

} // namespace

// Runs the real client and queue against a scripted SMTP server and checks both ends: the error
// text or signal on this side, and the messages, sessions and commands the server recorded on the
// other. A typical test starts m_server with the behaviour it needs, sends through SmtpClient or
// MailQueue, then compares the records. Session records are polled for, because they may arrive
// after send() has returned. Tests about cancelling run send() on a second thread and call abort()
// from the test's own. init() and cleanup() surround every data row, so each row starts its own
// server.
class TestSmtpClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sendsOneCompleteSession_data();
    void sendsOneCompleteSession();
    void greetsWithItsFullNameOrItsAddress_data();
    void greetsWithItsFullNameOrItsAddress();
    void greetsWithHeloWhenEhloIsRefused();
    void saysWhichSecurityThePortExpects_data();
    void saysWhichSecurityThePortExpects();
    void ignoresProxyVariables();
    void reportsWhatWentWrong_data();
    void reportsWhatWentWrong();
    void abortEndsTheSessionAtOnce_data();
    void abortEndsTheSessionAtOnce();

    void logsInOverEachSecurity_data();
    void logsInOverEachSecurity();
    void refusesWhatIsNotSafe_data();
    void refusesWhatIsNotSafe();
    void abortDoesNotWaitForTheKeyring();
    void neverSendsThePasswordInTheClear_data();
    void neverSendsThePasswordInTheClear();

    void queueSendsInOrderAndGoesOnAfterAFailure();
    void queueHoldsFiftyAndReportsFullOnce();
    void queueKeepsAMessageUntilTheKeyringIsUnlocked();

private:
    // Shared by all tests, so a setting such as setInRelay() lasts beyond the test that made it
    // unless it is set back. cleanup() does no more than stop the server.
    SmtpTestServer m_server;
};

namespace {

const QString kUser = QStringLiteral("alarms@velmora.test");
const QString kPassword = QStringLiteral("s3cret-app-pass");

/// A message to \a server's session with the test login.
MailMessage loginMail(MailServer server, const QString &password = kPassword)
{
    // The server was passed by value, so the login is added to this copy and the caller's object
    // stays without a user.
    server.user = kUser;
    MailMessage message = MailMessage::compose(
        server, QStringLiteral("alice@velmora.test"), kSubject, QStringLiteral("The site X is not responding"));
    // The password is a callback that the client asks for it, not a stored text. The lambda holds
    // its own copy, so it stays valid after this function returns and may run on another thread.
    message.password = [password] { return password; };
    return message;
}

// Leaves user and sender unset; loginMail() adds the user, and a test that needs its own sender
// sets it afterwards.
MailServer serverAt(const QString &host, int port, MailSecurity security, const QString &caFile = {})
{
    MailServer server;
    server.host = host;
    server.port = port;
    server.security = security;
    server.caFile = caFile;
    return server;
}

/// Every form in which the password could show in a transcript.
QStringList passwordForms()
{
    // A login carries the password in base64, so a search for the plain text alone would miss a
    // leak.
    const QByteArray password = kPassword.toUtf8();
    return { kPassword, QString::fromLatin1(password.toBase64()),
        QString::fromLatin1(("\0" + kUser.toUtf8() + '\0' + password).toBase64()),
        QString::fromLatin1((kUser.toUtf8() + '\0' + kUser.toUtf8() + '\0' + password).toBase64()) };
}

} // namespace

// QTest runs this once before all other tests, and a failure here keeps them from running.
void TestSmtpClient::initTestCase()
{
    QVERIFY(SmtpClient::initGlobal());
}

void TestSmtpClient::init()
{
    // This stands in init() because QTest does not enter the test function once init() has skipped
    // or failed.
    SKIP_OUTSIDE_SMTP_NAMESPACE();
}

// QTest calls this after a failed row too. QCOMPARE and QVERIFY return from the test at the first
// failure, so a stop() at the end of a test would often not be reached.
void TestSmtpClient::cleanup()
{
    m_server.stop();
}

void TestSmtpClient::sendsOneCompleteSession_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("host name") << kMailHost;
    // The second row gives the address directly, so no name lookup is involved in reaching the
    // server.
    QTest::newRow("IPv4 address") << QStringLiteral("127.0.0.1");
}

void TestSmtpClient::sendsOneCompleteSession()
{
    QFETCH(QString, host);
    QVERIFY(m_server.start());
    SmtpClient client;
    // A fixed date makes the Date header predictable: an offset of 3600 seconds east of UTC has to
    // appear as +0100.
    const QDateTime date(QDate(2026, 12, 22), QTime(3, 4, 5), QTimeZone(3600));
    // The blanks around the addresses and the empty entry between the two commas must vanish,
    // leaving exactly two recipients. No sender is given, so the first recipient, alice, is
    // expected as the sender in both MAIL FROM and the From header.
    const MailMessage message = MailMessage::compose(host, QStringLiteral(" alice@velmora.test ,, bob@velmora.test "),
        kSubject, QStringLiteral("The site Third is not responding"), date);
    QCOMPARE(sendError(client, message), QString());

    const QList<SmtpMessageRecord> messages = m_server.messages();
    QCOMPARE(messages.size(), 1);
    const SmtpMessageRecord &mail = messages.first();
    QCOMPARE(mail.mailFrom, QStringLiteral("alice@velmora.test"));
    QCOMPARE(mail.rcptTos, QStringList({ "alice@velmora.test", "bob@velmora.test" }));
    QCOMPARE(mail.header("Subject"), QByteArray("A Site Failed To Respond"));
    QCOMPARE(mail.header("From"), QByteArray("alice@velmora.test"));
    QCOMPARE(mail.header("To"), QByteArray("alice@velmora.test, bob@velmora.test"));
    QCOMPARE(mail.header("Date"), QByteArray("Tue, 22 Dec 2026 03:04:05 +0100"));
    QCOMPARE(mail.header("Content-Type"), QByteArray("text/plain; charset=UTF-8"));
    // The text was composed without a line end; the CRLF has to be there when the server gets it.
    QCOMPARE(mail.body(), QByteArray("The site Third is not responding\r\n"));

    // The server may record the end of the session a little after send() returns, so this polls,
    // for up to five seconds by default, where the message count above is compared at once.
    QTRY_COMPARE(m_server.sessions().size(), 1);
    const SmtpSessionRecord session = m_server.sessions().first();
    // One RCPT per recipient, and QUIT at the end: the client has to close the session in order
    // instead of dropping the connection.
    QCOMPARE(session.verbs(), QStringList({ "EHLO", "MAIL", "RCPT", "RCPT", "DATA", "QUIT" }));
    // libcurl announces the size since the server offers SIZE.
    QCOMPARE(session.arguments("MAIL"),
        QStringList { QStringLiteral("FROM:<alice@velmora.test> SIZE=%1").arg(message.content.size()) });
    QCOMPARE(session.arguments("RCPT"), QStringList({ "TO:<alice@velmora.test>", "TO:<bob@velmora.test>" }));
    QVERIFY2(QRegularExpression(QStringLiteral("^<[0-9a-f]{32}@velmora\\.test>$"))
                 .match(QString::fromLatin1(mail.header("Message-ID")))
                 .hasMatch(),
        mail.headers().constData());
}

void TestSmtpClient::greetsWithItsFullNameOrItsAddress_data()
{
    QTest::addColumn<QString>("computer");
    QTest::addColumn<bool>("inRelay");
    QTest::addColumn<QString>("listen"); // the server's address, when not its default
    QTest::addColumn<QString>("host");
    // An IPv6 address is written with the tag IPv6: in front, so ::1 becomes [IPv6:::1]; the third
    // colon belongs to the tag.
    QTest::addColumn<QString>("greeting");
    // The runner's name server knows "box" as an alias of box.velmora.test, "solo" as itself, and no "alone".
    QTest::newRow("dotted name") << "pc.velmora.test" << false << "" << kMailHost << "pc.velmora.test";
    QTest::newRow("short name known in full") << "box" << false << "" << kMailHost << "box.velmora.test";
    // A hosts file's "127.0.1.1 vm": the resolver knows the name, but only as it is.
    QTest::newRow("short name known only short") << "solo" << false << "" << kMailHost << "[127.0.0.1]";
    QTest::newRow("short name, by name") << "alone" << false << "" << kMailHost << "[127.0.0.1]";
    // Given an address as host, the client has no host name to look up, yet it must still find its
    // own end of the connection for the greeting.
    QTest::newRow("short name, by address") << "alone" << false << ""
                                            << "127.0.0.1"
                                            << "[127.0.0.1]";
    QTest::newRow("no name") << "" << false << "" << kMailHost << "[127.0.0.1]";
    // Over IPv6, by a name whose address the client hands to libcurl itself.
    QTest::newRow("IPv6 by name") << "alone" << false << "::1"
                                  << "mail6.velmora.test"
                                  << "[IPv6:::1]";
    // Our end of the link to the relay, not the relay's address.
    QTest::newRow("relay by name") << "alone" << true << "" << kRelayHost << "[192.0.2.1]";
    QTest::newRow("relay by address") << "alone" << true << "" << kRelayAddress << "[192.0.2.1]";
}

void TestSmtpClient::greetsWithItsFullNameOrItsAddress()
{
    QFETCH(QString, computer);
    QFETCH(bool, inRelay);
    QFETCH(QString, listen);
    QFETCH(QString, host);
    QFETCH(QString, greeting);
    // Has to come before start(), as it decides where the server is launched.
    m_server.setInRelay(inRelay);
    const bool started = m_server.start(SmtpTestServer::Mode::Accept, {},
        listen.isEmpty() ? QStringList() : QStringList { QStringLiteral("--address"), listen });
    // Set back before the result is checked: QVERIFY returns on failure, and the setting would
    // then carry over into the next row through the shared m_server.
    m_server.setInRelay(false);
    QVERIFY(started);
    SmtpClient client;
    // Replaces the computer's own name, so that the expected greeting does not depend on the
    // machine running the test.
    client.setComputerName(computer);
    QCOMPARE(sendError(client, alarmMail(host, QStringLiteral("alice@velmora.test"), QStringLiteral("x"))), QString());
    QCOMPARE(m_server.messages().size(), 1);
    QTRY_COMPARE(m_server.sessions().size(), 1);
    // Comparing the whole list also proves that EHLO was sent just once.
    QCOMPARE(m_server.sessions().first().arguments("EHLO"), QStringList { greeting });
}

void TestSmtpClient::saysWhichSecurityThePortExpects_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("implicitTlsServer");
    // The enum travels through the table as an int and is cast back in the test, so it needs no
    // meta-type of its own.
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("error");
    const QString wantsTls = QStringLiteral("mail.velmora.test did not greet on port 465, which expects TLS from the "
                                            "first byte: choose TLS in the Mail Server window");
    // Both sides wait here: the server for the first TLS bytes, the client for a greeting in plain
    // text. No error ever arrives, so only a time limit can reveal the mismatch.
    QTest::newRow("STARTTLS on 465") << 465 << true << int(MailSecurity::StartTls) << wantsTls;
    QTest::newRow("plain on 465") << 465 << true << int(MailSecurity::None) << wantsTls;
    // A server that greets in plain text and offers STARTTLS, as on port 587.
    QTest::newRow("TLS on 587") << 587 << false << int(MailSecurity::Tls)
                                << "mail.velmora.test answers in plain text on port 587, not with TLS: choose "
                                   "STARTTLS for this port in the Mail Server window";
}

void TestSmtpClient::saysWhichSecurityThePortExpects()
{
    QFETCH(int, port);
    QFETCH(bool, implicitTlsServer);
    QFETCH(int, security);
    QFETCH(QString, error);
    // The first argument of tlsServerArgs() selects TLS from the first byte when true and STARTTLS
    // when false.
    QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, {},
        tlsServerArgs(implicitTlsServer) + QStringList { QStringLiteral("--port"), QString::number(port) }));
    // A long session limit: the wait for a greeting on port 465 has a short one of its own.
    SmtpLimits limits;
    limits.connect = 20000ms;
    limits.session = 30000ms;
    limits.tlsPortGreeting = 2s;
    SmtpClient client(limits);
    MailServer server = serverAt(kMailHost, port, MailSecurity(security), testCertificate(QStringLiteral("ca.pem")));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(sendError(client,
                 MailMessage::compose(server, QStringLiteral("alice@velmora.test"), kSubject, QStringLiteral("x"))),
        error);
    // The bound lies between the 2 s greeting limit and the 20 s and 30 s limits set above, so it
    // fails if the wait on port 465 falls back to one of the long ones.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    // A wrong security setting must end in an error, not in delivery by some other means.
    QVERIFY(m_server.messages().isEmpty());
}

void TestSmtpClient::greetsWithHeloWhenEhloIsRefused()
{
    // The server rejects EHLO but still takes mail, like one that knows only the older HELO.
    QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, {}, { QStringLiteral("--refuse-ehlo") }));
    SmtpClient client;
    QCOMPARE(
        sendError(client, alarmMail(kMailHost, QStringLiteral("alice@velmora.test"), QStringLiteral("x"))), QString());
    QCOMPARE(m_server.messages().size(), 1);
    QTRY_COMPARE(m_server.sessions().size(), 1);
    // HELO follows in the same session: there is one session record, and EHLO and HELO both appear
    // in it.
    QCOMPARE(m_server.sessions().first().verbs(), QStringList({ "EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT" }));
}

void TestSmtpClient::ignoresProxyVariables()
{
    // Were libcurl to heed these, the session would go to port 9, where nothing listens.
    const QList<QByteArray> names { "ALL_PROXY", "all_proxy", "smtp_proxy", "SMTP_PROXY" };
    for (const QByteArray &name : names)
        qputenv(name.constData(), "socks5://127.0.0.1:9");
    QVERIFY(m_server.start());
    SmtpClient client;
    // The result is kept and compared after the variables are gone, so a failed comparison cannot
    // leave them set for later tests.
    const QString error
        = sendError(client, alarmMail(kMailHost, QStringLiteral("alice@velmora.test"), QStringLiteral("x")));
    for (const QByteArray &name : names)
        qunsetenv(name.constData());
    QCOMPARE(error, QString());
    QCOMPARE(m_server.messages().size(), 1);
}

void TestSmtpClient::reportsWhatWentWrong_data()
{
    QTest::addColumn<QString>("peer"); // "refuse", "none" or "silent"
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("error");
    // The server's reply is expected word for word, code included, since it tells the user which
    // address was refused and why.
    QTest::newRow("recipient refused")
        << "refuse" << kMailHost << "550 5.1.1 <carol@velmora.test>: Recipient address rejected: no such mailbox here";
    QTest::newRow("recipient refused after HELO")
        << "refuse, no EHLO" << kMailHost
        << "550 5.1.1 <carol@velmora.test>: Recipient address rejected: no such mailbox here";
    // For this peer the test starts no server at all, so the connection itself is refused.
    QTest::newRow("no server on port 25")
        << "none" << kMailHost << "No mail server accepts connections on port 25 of mail.velmora.test";
    QTest::newRow("host not found") << "refuse" << kUnknownHost
                                    << "The SMTP host nosuch.velmora.test could not be found";
    QTest::newRow("silent server") << "silent" << kMailHost
                                   << "The mail server mail.velmora.test did not answer in time";
}

void TestSmtpClient::reportsWhatWentWrong()
{
    QFETCH(QString, peer);
    QFETCH(QString, host);
    QFETCH(QString, error);
    // Matches both "refuse" and "refuse, no EHLO"; the ending then decides whether EHLO is
    // rejected too. With "none" neither branch applies and nothing listens.
    if (peer.startsWith(QLatin1String("refuse"))) {
        QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, { QStringLiteral("carol@velmora.test") },
            peer.endsWith(QLatin1String("no EHLO")) ? QStringList { QStringLiteral("--refuse-ehlo") }
                                                    : QStringList {}));
    } else if (peer == QLatin1String("silent"))
        QVERIFY(m_server.start(SmtpTestServer::Mode::Silent));

    // Short limits, so that the silent server row runs into its timeout well inside the 5000 ms
    // checked below.
    SmtpClient client({ 1000ms, 1500ms });
    QElapsedTimer clock;
    clock.start();
    // The server accepts alice and refuses carol. One refused recipient fails the whole message,
    // so alice gets nothing either, as the empty message list shows.
    QCOMPARE(sendError(client,
                 alarmMail(host, QStringLiteral("alice@velmora.test, carol@velmora.test"),
                     QStringLiteral("The site X is not responding"))),
        error);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(m_server.messages().isEmpty());
    // The exact comparison leaves out the row without EHLO, whose commands differ, and the host
    // check leaves out the unknown host, which is never reached.
    if (peer == QLatin1String("refuse") && host == kMailHost) {
        // The session is still closed with QUIT after the refusal.
        QTRY_COMPARE(m_server.sessions().size(), 1);
        // Both recipients are offered, but DATA is missing: the client stops before it hands over
        // any text.
        QCOMPARE(m_server.sessions().first().verbs(), QStringList({ "EHLO", "MAIL", "RCPT", "RCPT", "QUIT" }));
    }
}

void TestSmtpClient::abortEndsTheSessionAtOnce_data()
{
    QTest::addColumn<bool>("afterTheMessage");
    // libcurl waits for the greeting in its own loop, but blocks inside for the answer to the message.
    QTest::newRow("waiting for the greeting") << false;
    QTest::newRow("waiting for the answer to the message") << true;
}

void TestSmtpClient::abortEndsTheSessionAtOnce()
{
    QFETCH(bool, afterTheMessage);
    if (afterTheMessage)
        QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, {}, { QStringLiteral("--hold-data") }));
    else
        QVERIFY(m_server.start(SmtpTestServer::Mode::Silent));
    // Tells when the client has reached the wait under test. With --hold-data the server records
    // the message and withholds its answer; the silent server can only show that a connection came
    // in.
    const auto started = [&] {
        return afterTheMessage ? m_server.messages().size() : m_server.records(QStringLiteral("connection")).size();
    };
    SmtpClient client; // the full 30 s / 60 s limits: only abort() can end this soon
    QString error;
    // send() blocks, so it needs a thread of its own. That thread writes error, which is read here
    // only after join(), so no lock is needed.
    std::thread session([&] {
        error = sendError(client, alarmMail(kMailHost, QStringLiteral("alice@velmora.test"), QStringLiteral("x")));
    });
    // Aborting earlier could cancel the session before it reaches the wait this row is about, and
    // the row would prove nothing.
    QTRY_COMPARE(started(), 1);
    QElapsedTimer clock;
    clock.start();
    client.abort();
    session.join();
    // The time includes join(), so it covers the whole return from send(), not just the call to
    // abort().
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(error, QStringLiteral("Sending the e-mail was cancelled"));
    // A client once aborted sends nothing more.
    QCOMPARE(sendError(client, alarmMail(kMailHost, QStringLiteral("alice@velmora.test"), QStringLiteral("y"))),
        QStringLiteral("Sending the e-mail was cancelled"));
    // The count is still 1, so the second send() was turned away without a new connection or
    // message.
    QCOMPARE(started(), 1);
}

void TestSmtpClient::logsInOverEachSecurity_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<QStringList>("verbs");
    // Also used for the plain loopback row: without STARTTLS there is one EHLO, whether the
    // connection is encrypted or not.
    const QStringList tlsVerbs { "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT" };
    // EHLO appears twice because what the server offered before encryption no longer counts
    // afterwards, and the client has to ask again.
    QTest::newRow("STARTTLS on 587, LOGIN")
        << 587 << int(MailSecurity::StartTls) << "LOGIN"
        << QStringList { "EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT" };
    QTest::newRow("STARTTLS on 587, PLAIN")
        << 587 << int(MailSecurity::StartTls) << "PLAIN"
        << QStringList { "EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT" };
    QTest::newRow("TLS on 465, PLAIN") << 465 << int(MailSecurity::Tls) << "PLAIN" << tlsVerbs;
    QTest::newRow("TLS on 465, LOGIN") << 465 << int(MailSecurity::Tls) << "LOGIN" << tlsVerbs;
    // The one place a password may go over a plain connection: a server on this machine's loopback.
    QTest::newRow("plain to loopback") << 2525 << int(MailSecurity::None) << "PLAIN" << tlsVerbs;
}

void TestSmtpClient::logsInOverEachSecurity()
{
    QFETCH(int, port);
    QFETCH(int, security);
    QFETCH(QString, mechanism);
    QFETCH(QStringList, verbs);
    const auto level = MailSecurity(security);
    QStringList args { QStringLiteral("--port"), QString::number(port), QStringLiteral("--login"),
        kUser + QLatin1Char(':') + kPassword, QStringLiteral("--mechanism"), mechanism };
    // Without these arguments the server offers no encryption, which is what the loopback row
    // needs.
    if (level != MailSecurity::None)
        args += tlsServerArgs(level == MailSecurity::Tls);
    QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, {}, args));

    MailServer server = serverAt(kMailHost, port, level, testCertificate(QStringLiteral("ca.pem")));
    // Differs from both the login user and the recipient, so the checks of MAIL FROM and From show
    // that the sender setting is used and not one of the fallbacks.
    server.sender = QStringLiteral("velmora@velmora.test");
    SmtpClient client;
    QStringList transcript;
    // Kept in a variable because the size of its content is compared with the announced SIZE
    // below.
    MailMessage message = loginMail(server);
    // Not sendError() here: the transcript is needed for the checks below, and printing it with
    // the error shows how far a failed login got.
    try {
        client.send(message, &transcript);
    } catch (const AppError &e) {
        QFAIL(qPrintable(e.text() + QLatin1Char('\n') + transcript.join(QLatin1Char('\n'))));
    }

    const QList<SmtpMessageRecord> messages = m_server.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().mailFrom, QStringLiteral("velmora@velmora.test"));
    QCOMPARE(messages.first().header("From"), QByteArray("velmora@velmora.test"));
    QCOMPARE(messages.first().rcptTos, QStringList { "alice@velmora.test" });
    QTRY_COMPARE(m_server.sessions().size(), 1);
    const SmtpSessionRecord session = m_server.sessions().first();
    QCOMPARE(session.verbs(), verbs);
    // Only the start is compared, since the credentials may follow the mechanism on the same line.
    QVERIFY2(session.arguments(QStringLiteral("AUTH")).first().startsWith(mechanism),
        qPrintable(session.arguments(QStringLiteral("AUTH")).join(QLatin1Char(','))));

    // The transcript shows the dialogue, with the login masked in whichever form it went.
    const QString text = transcript.join(QLatin1Char('\n'));
    // The list is searched for whole lines. Either the mechanism stands alone, or credentials
    // followed on the same line and show as ****; an unmasked line matches neither.
    QVERIFY2(transcript.contains(QStringLiteral("C: AUTH ") + mechanism)
            || transcript.contains(QStringLiteral("C: AUTH ") + mechanism + QStringLiteral(" ****")),
        qPrintable(text));
    // A login line that holds nothing but credentials is masked completely.
    QVERIFY2(transcript.contains(QStringLiteral("C: ****")), qPrintable(text));
    QVERIFY2(transcript.contains(QStringLiteral("S: 235 2.7.0 Authentication successful")), qPrintable(text));
    QVERIFY2(
        transcript.contains(QStringLiteral("C: MAIL FROM:<velmora@velmora.test> SIZE=%1").arg(message.content.size())),
        qPrintable(text));
    for (const QString &secret : passwordForms())
        QVERIFY2(!text.contains(secret), qPrintable(secret));
    // AUTH LOGIN sends the user name in base64 on a line of its own, so that line has to be masked
    // as well as the password's.
    QVERIFY2(!text.contains(QString::fromLatin1(kUser.toUtf8().toBase64())), "the user name shows encoded");
}

void TestSmtpClient::refusesWhatIsNotSafe_data()
{
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("password");
    // The star is for messages whose ending is not fixed by the test, such as the detail behind a
    // certificate error.
    QTest::addColumn<QString>("error"); // a trailing "*" matches any end
    const QString ca = testCertificate(QStringLiteral("ca.pem"));
    const QStringList login { QStringLiteral("--login"), kUser + QLatin1Char(':') + kPassword };
    const QString denied
        = QStringLiteral("Login refused by mail.velmora.test: 535 5.7.8 Authentication credentials invalid");
    QTest::newRow("wrong password, PLAIN") << (login + QStringList { "--mechanism", "PLAIN" } + tlsServerArgs(false))
                                           << int(MailSecurity::StartTls) << ca << "wrong" << denied;
    QTest::newRow("wrong password, LOGIN") << (login + QStringList { "--mechanism", "LOGIN" } + tlsServerArgs(true))
                                           << int(MailSecurity::Tls) << ca << "wrong" << denied;
    // The authority is the right one here and the certificate's name is wrong. The row "authority
    // not trusted" is the reverse, so each check is tested by itself.
    QTest::newRow("certificate for another name")
        << (login + tlsServerArgs(false, QStringLiteral("other"))) << int(MailSecurity::StartTls) << ca << kPassword
        << "The certificate of mail.velmora.test is not valid for that name";
    QTest::newRow("certificate for another name, TLS")
        << (login + tlsServerArgs(true, QStringLiteral("other"))) << int(MailSecurity::Tls) << ca << kPassword
        << "The certificate of mail.velmora.test is not valid for that name";
    // The same kind of server as in a successful TLS login, but no CA file is given, so nothing
    // vouches for its certificate.
    QTest::newRow("authority not trusted") << (login + tlsServerArgs(true)) << int(MailSecurity::Tls) << QString()
                                           << kPassword << "The certificate of mail.velmora.test is not trusted: *";
    // The server has a login but no TLS arguments. Going on without encryption would deliver the
    // mail, so the client has to stop on its own.
    QTest::newRow("no STARTTLS offered") << login << int(MailSecurity::StartTls) << ca << kPassword
                                         << "mail.velmora.test does not offer STARTTLS";
    QTest::newRow("TLS to a plain server")
        << login << int(MailSecurity::Tls) << ca << kPassword
        << "mail.velmora.test answers in plain text on port 2525, not with TLS: choose STARTTLS for this port in the "
           "Mail Server window";
    // The server is on loopback, where a plain login is allowed, so it is the missing offer of a
    // login that has to stop the mail.
    QTest::newRow("no login offered")
        << QStringList() << int(MailSecurity::None) << QString() << kPassword
        << "mail.velmora.test does not offer a login on this connection, so the e-mail was not sent";
    // A path that does not exist must give an error of its own, not a quiet return to some other
    // set of authorities.
    QTest::newRow("CA file missing") << (login + tlsServerArgs(true)) << int(MailSecurity::Tls)
                                     << (ca + QStringLiteral(".missing")) << kPassword
                                     << "The CA file \"" + ca + ".missing\" cannot be used: *";
}

void TestSmtpClient::refusesWhatIsNotSafe()
{
    QFETCH(QStringList, serverArgs);
    QFETCH(int, security);
    QFETCH(QString, caFile);
    QFETCH(QString, password);
    QFETCH(QString, error);
    QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, {},
        serverArgs + QStringList { QStringLiteral("--port"), QStringLiteral("2525") }));
    SmtpClient client({ 3000ms, 5000ms });
    QStringList transcript;
    // Stays empty if send() returns normally. No expected error is empty, so an unexpected success
    // fails the comparison below.
    QString text;
    try {
        client.send(loginMail(serverAt(kMailHost, 2525, MailSecurity(security), caFile), password), &transcript);
    } catch (const AppError &e) {
        text = e.text();
    }
    const QString shown = text + QStringLiteral("\n") + transcript.join(QLatin1Char('\n'));
    // chopped(1) removes the star, and what is left has to be the beginning of the error.
    if (error.endsWith(QLatin1Char('*')))
        QVERIFY2(text.startsWith(error.chopped(1)), qPrintable(shown));
    else
        QVERIFY2(text == error, qPrintable(shown));
    QVERIFY(m_server.messages().isEmpty());
    // No credential went out before the failure, except to the server that refused it.
    if (password == kPassword) {
        // Gives the server's last records time to arrive. The loop looks for something that must
        // be absent, so there is no condition to poll for, and checking too early could pass for
        // lack of records.
        QTest::qWait(100);
        for (const SmtpSessionRecord &session : m_server.sessions())
            QVERIFY2(!session.verbs().contains(QStringLiteral("AUTH")), qPrintable(session.verbs().join(' ')));
    }
    for (const QString &secret : passwordForms())
        QVERIFY(!transcript.join(QLatin1Char('\n')).contains(secret));
}

void TestSmtpClient::abortDoesNotWaitForTheKeyring()
{
    // A keyring that does not answer (waiting for the user to unlock it, say) must not hold up the end.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // No server is started in this test. A client that connected before asking for the password
    // would report a refused connection instead of the cancellation expected below.
    MailMessage message = loginMail(serverAt(kMailHost, 587, MailSecurity::StartTls));
    // The flag is shared and not captured by reference, because send() has to return while this
    // callback is still waiting; the callback may outlive the locals of this function.
    message.password = [released] {
        while (!released->load())
            std::this_thread::sleep_for(10ms);
        return kPassword;
    };
    // Should the wait not end, the keyring answers after three seconds, and the time below shows it.
    std::thread keyring([released] {
        std::this_thread::sleep_for(3s);
        released->store(true);
    });
    SmtpClient client;
    QString error;
    std::thread session([&] { error = sendError(client, message); });
    // Leaves send() time to get into the callback, so that abort() meets a client that is already
    // waiting for the password.
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    client.abort();
    session.join();
    // Taken before keyring.join(), which lasts until the three seconds are over and would hide the
    // result.
    const qint64 waited = clock.elapsed();
    keyring.join();
    // The keyring answers about 3 s after the start, some 2.7 s after abort(). A client that
    // waited for it would take that long, far beyond the 1000 ms allowed.
    QVERIFY2(waited < 1000, qPrintable(QString::number(waited)));
    QCOMPARE(error, QStringLiteral("Sending the e-mail was cancelled"));
}

void TestSmtpClient::neverSendsThePasswordInTheClear_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("login");
    // The relay's address is not a loopback one, so a password must not go there in plain text,
    // whether the host is given as an address or has to be resolved first.
    QTest::newRow("by address") << kRelayAddress << true;
    QTest::newRow("by name") << kRelayHost << true;
    // The same relay takes a message without a login: the refusal above is ours, not the network's.
    QTest::newRow("no login, by name") << kRelayHost << false;
}

void TestSmtpClient::neverSendsThePasswordInTheClear()
{
    QFETCH(QString, host);
    QFETCH(bool, login);
    m_server.setInRelay(true);
    const bool started = m_server.start();
    // As in the greeting test, the setting is undone before the first check that could return.
    m_server.setInRelay(false);
    QVERIFY(started);
    SmtpClient client({ 3000ms, 5000ms });
    const MailServer server = serverAt(host, 25, MailSecurity::None);
    const MailMessage message = login
        ? loginMail(server)
        : MailMessage::compose(server, QStringLiteral("alice@velmora.test"), kSubject, QStringLiteral("x"));
    const QString error = sendError(client, message);
    if (!login) {
        // Without a login the plain connection is allowed, and the message has to arrive.
        QCOMPARE(error, QString());
        QCOMPARE(m_server.messages().size(), 1);
        return;
    }
    QCOMPARE(error,
        QStringLiteral("The password is not sent to %1 over an unencrypted connection: choose STARTTLS or TLS in the "
                       "Mail Server window")
            .arg(host));
    // Refused before connecting: the relay never saw a connection.
    QTest::qWait(200);
    // Zero sessions, after a pause for late records, shows that the refusal came before anything
    // was sent.
    QCOMPARE(m_server.sessions().size(), 0);
}

void TestSmtpClient::queueSendsInOrderAndGoesOnAfterAFailure()
{
    QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, { QStringLiteral("carol@velmora.test") }));
    MailQueue queue;
    QSignalSpy sent(&queue, &MailQueue::sent);
    QSignalSpy failed(&queue, &MailQueue::failed);
    const QStringList bodies { "one", "two", "refused", "three" };
    for (const QString &body : bodies) {
        // Carol is the recipient the server was told to refuse, so the third of the four messages
        // fails while the queue still holds another one behind it.
        const QString to = body == QLatin1String("refused") ? QStringLiteral("carol@velmora.test")
                                                            : QStringLiteral("alice@velmora.test");
        QVERIFY(queue.enqueue(alarmMail(kMailHost, to, body)));
    }
    // Waits for the sum of both signals, so the test goes on once all four messages are settled,
    // whichever way each one went. The split is checked afterwards.
    QTRY_COMPARE(sent.size() + failed.size(), 4);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(failed.size(), 1);
    // The signal's first argument is the error text, which begins with the server's reply code.
    QVERIFY2(failed.first().first().toString().startsWith(QLatin1String("550 ")),
        qPrintable(failed.first().first().toString()));

    QStringList delivered;
    for (const SmtpMessageRecord &mail : m_server.messages())
        delivered.append(QString::fromUtf8(mail.body().trimmed()));
    // "three" was queued behind the refused message, so its arrival shows that the queue went on,
    // and the order of the list shows that nothing overtook.
    QCOMPARE(delivered, QStringList({ "one", "two", "three" }));
}

void TestSmtpClient::queueKeepsAMessageUntilTheKeyringIsUnlocked()
{
    // The keyring answers "locked" three times (the user has not yet unlocked it), then gives the password. The
    // message behind it waits its turn.
    QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, {},
        { QStringLiteral("--login"), kUser + QLatin1Char(':') + kPassword, QStringLiteral("--port"),
            QStringLiteral("2525") }));
    MailQueue queue;
    // Three locked answers at 200 ms apart cost about 0.6 s, well within the five seconds that
    // QTRY_COMPARE waits by default.
    queue.setKeyringRetry(200ms);
    QSignalSpy sent(&queue, &MailQueue::sent);
    QSignalSpy failed(&queue, &MailQueue::failed);
    // Atomic because the queue calls the password callback away from this thread, and shared so
    // that every copy of the callback counts in the same place.
    auto asked = std::make_shared<std::atomic<int>>(0);
    MailMessage held = loginMail(serverAt(kMailHost, 2525, MailSecurity::None));
    const QString lockedText = QStringLiteral("The keyring is locked, so the password for %1 on %2 cannot be read yet: "
                                              "the alarm e-mail is kept and sent once the keyring is unlocked")
                                   .arg(kUser, kMailHost);
    held.password = [asked, lockedText] {
        // fetch_add() returns the value before the increment: the first three calls see 0, 1 and 2
        // and throw, the fourth sees 3 and returns the password.
        if (asked->fetch_add(1) < 3)
            throw KeyringLocked(lockedText);
        return kPassword;
    };
    QVERIFY(queue.enqueue(held));
    MailMessage second = loginMail(serverAt(kMailHost, 2525, MailSecurity::None));
    // Changes the envelope recipient, so that the two messages can be told apart in the server's
    // records.
    second.recipients = QStringList { QStringLiteral("bob@velmora.test") };
    QVERIFY(queue.enqueue(second));
    QTRY_COMPARE(sent.size(), 2);
    // Three locked answers and one password make four calls. The second message has a callback of
    // its own that does not count here.
    QCOMPARE(asked->load(), 4);
    // Said once, when the message was first held; nothing failed.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), lockedText);
    const QList<SmtpMessageRecord> messages = m_server.messages();
    QCOMPARE(messages.size(), 2);
    // The held message comes first: the second one could have been sent at once, but must not
    // overtake it.
    QCOMPARE(messages.at(0).rcptTos, QStringList { "alice@velmora.test" });
    QCOMPARE(messages.at(1).rcptTos, QStringList { "bob@velmora.test" });
}

void TestSmtpClient::queueHoldsFiftyAndReportsFullOnce()
{
    QVERIFY(m_server.start(SmtpTestServer::Mode::Silent));
    // On the heap, so that the queue can be destroyed in the middle of the test while the spies
    // live on to catch late signals.
    auto queue = std::make_unique<MailQueue>();
    QSignalSpy sent(queue.get(), &MailQueue::sent);
    QSignalSpy failed(queue.get(), &MailQueue::failed);
    const MailMessage mail = alarmMail(kMailHost, QStringLiteral("alice@velmora.test"), QStringLiteral("x"));

    // The first one is taken by the worker and hangs on the silent server.
    QVERIFY(queue->enqueue(mail));
    // Once the server sees the connection, the worker has taken the message out of the queue.
    // Without this wait it could still count as waiting, and the loop below would reach the limit
    // one message early.
    QTRY_COMPARE(m_server.records(QStringLiteral("connection")).size(), 1);
    QCOMPARE(queue->waiting(), 0);

    QElapsedTimer clock;
    clock.start();
    // The message being sent does not count, so kMaxWaiting more have to fit behind it.
    for (int i = 0; i < MailQueue::kMaxWaiting; ++i)
        QVERIFY(queue->enqueue(mail));
    QVERIFY2(clock.elapsed() < 1000, "enqueue() waits for the network");
    QCOMPARE(queue->waiting(), MailQueue::kMaxWaiting);

    // Two refusals in a row must give one report, or a burst of alarms would bring a burst of
    // notices.
    QVERIFY(!queue->enqueue(mail));
    QVERIFY(!queue->enqueue(mail));
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.first().first().toString().contains(QLatin1String("Too many alarm e-mails")));

    clock.restart();
    queue->shutdown();
    // The session hangs on a silent server, so shutdown() has to cut it short instead of waiting
    // for its time limit.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(queue->waiting(), 0);
    // After shutdown() there is room again, yet a new message has to be refused, and without
    // another report, as the count below shows.
    QVERIFY(!queue->enqueue(mail));
    queue.reset();
    // Gives a late signal or a further connection the chance to show up before the counts are
    // taken.
    QTest::qWait(300);
    QCOMPARE(sent.size(), 0);
    QCOMPARE(failed.size(), 1); // the cancelled session and the dropped mails are not reported
    // Still the first connection alone: the waiting messages were dropped without trying to send
    // them.
    QCOMPARE(m_server.records(QStringLiteral("connection")).size(), 1);
}

QTEST_GUILESS_MAIN(TestSmtpClient)
#include "TestSmtpClient.moc"
