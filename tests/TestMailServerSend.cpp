// SPDX-License-Identifier: GPL-3.0-or-later
// The "Mail Server" window's test message and an alarm e-mail with a login, through the mail queue, against real
// aiosmtpd servers with STARTTLS and TLS in the namespace of tests/smtp/run-smtp-tests.sh; and with a channel set, the
// alarm e-mail through the channels' outbox, kept there until the server took it.

#include "app/AlarmSinks.h"
#include "app/ChannelsController.h"
#include "channels/ChannelDispatcher.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "mail/MailPassword.h"
#include "mail/MailQueue.h"
#include "monitor/AlarmActions.h"
#include "settings/MailServerWindow.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"
#include "smtp/SmtpTestServer.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The test servers are started with this login and the windows are filled with it, so the two
// sides agree unless a test types another password on purpose.
const QString kUser = QStringLiteral("alarms@velmora.test");
const QString kPassword = QStringLiteral("window-app-pass");

// Builds the server's command line: the port, the one login it accepts as user:password, and the
// TLS arguments, which differ between TLS from the first byte and STARTTLS.
QStringList loginServer(int port, bool implicitTls)
{
    return QStringList { QStringLiteral("--port"), QString::number(port), QStringLiteral("--login"),
        kUser + QLatin1Char(':') + kPassword }
    + tlsServerArgs(implicitTls);
}

/// Sets \a options to alarm by e-mail alone, to alice through the test's mail server.
void mailAlarmsOnly(TForm3 &options)
{
    options.Edit1->setText(QStringLiteral("alice@velmora.test"));
    options.Edit2->setText(kMailHost);
    // The other two kinds of alarm are switched off, so that only the mail can produce an effect
    // the test sees.
    options.xpCheckBox1->setChecked(false);
    options.xpCheckBox2->setChecked(false);
    options.xpCheckBox3->setChecked(true);
}

} // namespace

// Sends real messages from the program's own objects to a local SMTP server and checks both ends:
// what the window, signals or outbox report, and what the server recorded. Each test starts
// m_server with the options it needs, and cleanup() stops it again. The path grows from test to
// test: the window's test button, then an alarm through AlarmActions and AlarmSinks into the mail
// queue, then the same alarm kept in the channels' outbox. The program folder is shared by all
// tests, so one that depends on settings.ini or outbox.db writes or removes it first.
class TestMailServerSend : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void testButtonShowsTheMaskedTranscript_data();
    void testButtonShowsTheMaskedTranscript();
    void alarmGoesThroughTheLogin();
    void alarmBeforeTheWindowIsMadeTakesTheFile();
    void alarmMailWaitsInTheOutboxUntilTheServerTakesIt();

private:
    void fill(MailServerWindow &window, MailSecurity security, int port);

    // Lives as long as the test object and is not emptied between tests; files written by one are
    // still there for the next.
    QTemporaryDir m_programFolder;
    // Not running until a test calls start(). The records read through messages() and sessions()
    // are the server's own view, independent of what the client claims.
    SmtpTestServer m_server;
};

void TestMailServerSend::initTestCase()
{
    // A bus address that leads nowhere keeps the user's real keyring out of the test, so passwords
    // are held for this run only. It has to be set before anything connects to the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
    // Set before any window or sink exists, since these find their settings through the program
    // folder.
    ProgramFolder::initFrom(m_programFolder.path());
}

void TestMailServerSend::init()
{
    SKIP_OUTSIDE_SMTP_NAMESPACE();
}

void TestMailServerSend::cleanup()
{
    // Stopping belongs here and not at the end of each test, because a failed QVERIFY leaves the
    // function early and the next row may need the same port.
    m_server.stop();
}

// Fills all that a login needs except the password, which each caller sets itself, so that one row
// can type a wrong one.
void TestMailServerSend::fill(MailServerWindow &window, MailSecurity security, int port)
{
    window.hostLineEdit->setText(kMailHost);
    // The entry is found by the enum value stored with it, so the test does not depend on the
    // order or the wording of the list.
    window.securityComboBox->setCurrentIndex(window.securityComboBox->findData(int(security)));
    window.portSpinBox->setValue(port);
    window.userLineEdit->setText(kUser);
    window.senderLineEdit->setText(QStringLiteral("velmora@velmora.test"));
    window.recipientsLineEdit->setText(QStringLiteral("alice@velmora.test"));
    // The test servers' certificates come from the test's own authority, which no system store
    // knows; without this file the TLS handshake could not be verified.
    window.caFileLineEdit->setText(testCertificate(QStringLiteral("ca.pem")));
}

void TestMailServerSend::testButtonShowsTheMaskedTranscript_data()
{
    QTest::addColumn<bool>("implicitTls");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("result");
    QTest::newRow("STARTTLS on 587") << false << kPassword << "mail.velmora.test accepted the test message.";
    QTest::newRow("TLS on 465") << true << kPassword << "mail.velmora.test accepted the test message.";
    // The expected text quotes the server's own reply, code included, so that the user can tell a
    // refused login from a failed connection.
    QTest::newRow("wrong password")
        << false << "not-the-password"
        << "Login refused by mail.velmora.test: 535 5.7.8 Authentication credentials invalid.";
}

void TestMailServerSend::testButtonShowsTheMaskedTranscript()
{
    QFETCH(bool, implicitTls);
    QFETCH(QString, password);
    QFETCH(QString, result);
    const int port = implicitTls ? 465 : 587;
    QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, {}, loginServer(port, implicitTls)));
    TForm3 options;
    MailServerWindow window(&options);
    MailQueue queue;
    // The window does not own a queue but asks for one through this callback. Here it gets a local
    // queue; the next test passes the one the alarms use.
    window.setQueueSource([&queue] { return &queue; });
    fill(window, implicitTls ? MailSecurity::Tls : MailSecurity::StartTls, port);
    window.passwordLineEdit->setText(password);
    // The spy exists before the click, so the result cannot slip by between the click and the
    // wait.
    QSignalSpy finished(&window, &MailServerWindow::testFinished);
    window.show();
    QTest::mouseClick(window.testButton, Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QCOMPARE(window.resultLabel->text(), result);

    const QString transcript = window.transcriptEdit->toPlainText();
    // The line with the credentials has to be present in masked form. Without this check a
    // transcript that left the login out altogether would pass the checks below.
    QVERIFY2(transcript.contains(QLatin1String("\nC: ****")), qPrintable(transcript));
    QVERIFY2(!transcript.contains(password), qPrintable(transcript));
    // SMTP logins carry credentials in Base64, which anyone can decode, so the encoded password
    // must be absent as well as the plain one.
    QVERIFY(!transcript.contains(QString::fromLatin1(password.toUtf8().toBase64())));
    QVERIFY(!transcript.contains(QString::fromLatin1(("\0" + kUser.toUtf8() + '\0' + password.toUtf8()).toBase64())));
    // The refused row ends here: the transcript shows the server's reply, and no message may have
    // arrived after the failed login.
    if (password != kPassword) {
        QVERIFY2(transcript.contains(QLatin1String("S: 535 5.7.8 Authentication credentials invalid")),
            qPrintable(transcript));
        QVERIFY(m_server.messages().isEmpty());
        return;
    }
    QVERIFY2(transcript.contains(QLatin1String("S: 250 2.0.0 Message accepted")), qPrintable(transcript));
    const QList<SmtpMessageRecord> messages = m_server.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().header("Subject"), QByteArray("Velmora test message"));
    QCOMPARE(messages.first().header("From"), QByteArray("velmora@velmora.test"));
    QCOMPARE(messages.first().mailFrom, QStringLiteral("velmora@velmora.test"));
    // The message ends with a line break that the text shown in the window does not have, hence
    // the added CR LF.
    QCOMPARE(messages.first().body(), MailServerWindow::kTestBody.toUtf8() + "\r\n");
    // The password typed is taken out of the field, and this run keeps it (no keyring answers here).
    QCOMPARE(window.passwordLineEdit->text(), QString());
}

void TestMailServerSend::alarmGoesThroughTheLogin()
{
    QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, {}, loginServer(587, false)));
    QWidget mainWindow;
    // Owned by mainWindow, which deletes it at the end of the test.
    auto *tray = new TCoolTrayIcon(&mainWindow);
    TForm3 options;
    MailServerWindow window(&options);
    // The global pointer leads to a local window, so it is set back to null below, before this
    // window goes out of scope.
    MailServerForm = &window;
    AlarmSinks sinks(tray, [] {});
    // The options are read through a callback and not copied here, so the boxes changed further
    // down still count. One AlarmSinks object fills all three sink parameters.
    AlarmActions alarms([&options] { return options.alarmOptions(); }, &sinks, &sinks, &sinks);
    // The test message and the alarm go through the same queue, as they share the login given in
    // this run.
    window.setQueueSource([&sinks] { return sinks.mailQueue(); });
    fill(window, MailSecurity::StartTls, 587);
    // The password the window was given in this run (no keyring here) serves the alarms.
    window.passwordLineEdit->setText(kPassword);
    QSignalSpy finished(&window, &MailServerWindow::testFinished);
    QTest::mouseClick(window.testButton, Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    // The signal's argument is the error text; an empty one means the test message was accepted.
    QCOMPARE(finished.first().first().toString(), QString());

    options.xpCheckBox1->setChecked(false);
    options.xpCheckBox2->setChecked(false);
    options.xpCheckBox3->setChecked(true);
    // Created only after the test message is done, so the signal waited for can only belong to the
    // alarm.
    QSignalSpy sent(sinks.mailQueue(), &MailQueue::sent);
    alarms.run(QStringLiteral("Home router"));
    QVERIFY(sent.wait(20000));
    MailServerForm = nullptr;
    const QList<SmtpMessageRecord> messages = m_server.messages();
    // One is the test message, the other the alarm, which is why the checks below look at the last
    // one.
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.last().header("Subject"), QByteArray("A Site Failed To Respond"));
    QCOMPARE(messages.last().header("From"), QByteArray("velmora@velmora.test"));
    QCOMPARE(messages.last().body(), QByteArray("The site Home router is not responding\r\n"));
    // Polled, because the sent signal does not wait for the server to record the end of the
    // session.
    QTRY_COMPARE(m_server.sessions().size(), 2);
    // The second EHLO is required: after STARTTLS the client must forget what the server offered
    // in the clear and ask again. AUTH comes after it, so the password travels encrypted.
    QCOMPARE(m_server.sessions().last().verbs(),
        QStringList({ "EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT" }));
}

void TestMailServerSend::alarmBeforeTheWindowIsMadeTakesTheFile()
{
    QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, {}, loginServer(465, true)));
    // The file is written before the options and sinks are made, and no Mail Server window is
    // created here, so the port, security, user and CA file can only come from this section.
    QFile file(ProgramFolder::dataFilePath(QStringLiteral("settings.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Mail]\nPort=465\nSecurity=tls\nUser=" + kUser.toUtf8()
        + "\nSender=velmora@velmora.test\nCA file=" + testCertificate(QStringLiteral("ca.pem")).toUtf8() + "\n");
    // Closing writes out what is still buffered; a reader that opened the file earlier could see
    // it empty or cut short.
    file.close();
    // Given in this run: no keyring answers here.
    QVERIFY(!MailPassword::store(kUser, kMailHost, kPassword).inKeyring);

    QWidget mainWindow;
    auto *tray = new TCoolTrayIcon(&mainWindow);
    TForm3 options;
    mailAlarmsOnly(options);
    AlarmSinks sinks(tray, [] {});
    AlarmActions alarms([&options] { return options.alarmOptions(); }, &sinks, &sinks, &sinks);
    QSignalSpy sent(sinks.mailQueue(), &MailQueue::sent);
    // Watching both signals lets the wait below end at once on a failure, with its text, instead
    // of running into the time limit.
    QSignalSpy failed(sinks.mailQueue(), &MailQueue::failed);
    alarms.run(QStringLiteral("Printer"));
    QTRY_VERIFY_WITH_TIMEOUT(sent.size() + failed.size() == 1, 20000);
    // Comes before the checks, since a failing one returns at once and would leave the password
    // behind for later tests.
    MailPassword::forget(kUser, kMailHost);
    // The condition keeps first() away from an empty list, which is what a success leaves.
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
    QCOMPARE(m_server.messages().size(), 1);
    QCOMPARE(m_server.messages().first().mailFrom, QStringLiteral("velmora@velmora.test"));
}

void TestMailServerSend::alarmMailWaitsInTheOutboxUntilTheServerTakesIt()
{
    // A channel is set: the alarm e-mail goes through the outbox, and the server is down at first.
    QFile::remove(ProgramFolder::dataFilePath(QStringLiteral("outbox.db")));
    {
        QFile file(ProgramFolder::dataFilePath(QStringLiteral("settings.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Mail]\nSender=velmora@velmora.test\n[Channel 1]\nName=script\nKind=command\nNotices=up\n"
                   "Program=/bin/true\n");
    }
    QWidget mainWindow;
    auto *tray = new TCoolTrayIcon(&mainWindow);
    TForm3 options;
    mailAlarmsOnly(options);
    AlarmSinks sinks(tray, [] {});
    SiteListModel sites;
    ChannelsController channels(&sites, {});
    // The dispatcher is fetched only after load(), which reads the channel from the file above and
    // opens the outbox. attachMail() then has to come before the alarm, or the mail would not pass
    // through the outbox.
    channels.load(SettingsKeys::filePath(), ProgramFolder::dataFilePath(QStringLiteral("outbox.db")));
    ChannelDispatcher *dispatcher = channels.dispatcher();
    QVERIFY(dispatcher);
    channels.attachMail(&sinks);
    AlarmActions alarms([&options] { return options.alarmOptions(); }, &sinks, &sinks, &sinks);
    // Reads the outbox afresh on each call, so the polling below sees changes. Entries of other
    // channels are left out, and prepending turns the order of recent() around: Printer's mail
    // comes first and Router's last.
    auto mail = [dispatcher] {
        QList<Outbox::Entry> entries;
        for (const Outbox::Entry &e : dispatcher->outbox().recent(10))
            if (e.channel == ChannelDispatcher::kMailChannel)
                entries.prepend(e);
        return entries;
    };

    alarms.run(QStringLiteral("Printer"));
    // Waiting for the first attempt and not just for the entry makes sure that the server was
    // really tried while it was down.
    QTRY_VERIFY_WITH_TIMEOUT(mail().size() == 1 && mail().first().attempts == 1, 20000);
    // A failed attempt must leave the entry pending; any other state would mean that the alarm is
    // lost or wrongly taken as delivered.
    QCOMPARE(mail().first().state, Outbox::State::Pending);
    QCOMPARE(mail().first().notice.title, QStringLiteral("A Site Failed To Respond"));
    QVERIFY(!mail().first().lastError.isEmpty());
    // The first failure is shown as it is without channels.
    const QStringList boxes = TestSupport::takeBoxes();
    // Taking the boxes also empties the list, so the check at the end covers only what appears
    // after this point.
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(QLatin1String("No mail server accepts connections")), qPrintable(boxes.first()));

    QVERIFY(m_server.start());
    // Asks for the next attempt now, so that the test need not sit through the outbox's own
    // waiting time.
    dispatcher->retryNow();
    QTRY_VERIFY_WITH_TIMEOUT(mail().first().state == Outbox::State::Sent, 20000);
    // Exactly one: the failed attempt before must not lead to a second copy.
    QCOMPARE(m_server.messages().size(), 1);
    QCOMPARE(m_server.messages().first().header("Subject"), QByteArray("A Site Failed To Respond"));
    QCOMPARE(m_server.messages().first().body(), QByteArray("The site Printer is not responding\r\n"));

    // With the server up, the next one goes at once, and once.
    alarms.run(QStringLiteral("Router"));
    QTRY_VERIFY_WITH_TIMEOUT(mail().size() == 2 && mail().last().state == Outbox::State::Sent, 20000);
    // One attempt shows that the earlier failure does not hold back or repeat later mail.
    QCOMPARE(mail().last().attempts, 1);
    QTRY_COMPARE(m_server.messages().size(), 2);
    // Nothing may stay queued, or it would be sent again at the next retry.
    QCOMPARE(dispatcher->pending(), 0);
    QVERIFY(TestSupport::takeBoxes().isEmpty());
}

QTEST_MAIN(TestMailServerSend)
#include "TestMailServerSend.moc"
