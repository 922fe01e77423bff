// SPDX-License-Identifier: GPL-3.0-or-later
// The "Mail Server" window: its fields, the [Mail] section of the settings file, and the fields it shares with the
// Options window. No keyring answers here (the session bus points nowhere), so a password typed is kept for the run.

#include "desktop/ProgramFolder.h"
#include "settings/MailServerWindow.h"
#include "settings/Unit3.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TestSupport;

// Works the Mail Server window as a user would and compares its fields, the settings file and the
// Options window's fields with each other. Each test builds a TForm3 first and a MailServerWindow
// on top of it, because host and recipients live in the Options window and are only mirrored here.
// Closing the window normally stores them, while Escape and Cancel must restore both the file and
// the live values. init() gives each row an empty program folder, so a test that needs a settings
// file has to write it before it creates the windows.
class TestMailServerWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loadsTheMailSection_data();
    void loadsTheMailSection();
    void storesItsOwnSectionAndNeverThePassword();
    void hostAndRecipientsAreTheOptionsFields();
    void choosingASecurityProposesItsPort_data();
    void choosingASecurityProposesItsPort();
    void saysWhenNoKeyringRuns();
    void returnStoresEscapeAndCancelDrop_data();
    void returnStoresEscapeAndCancelDrop();

private:
    // Valid only between init() and cleanup(), as m_dir is null outside a test.
    QString settingsPath() const { return m_dir->filePath(QStringLiteral("settings.ini")); }

    // Held by pointer so that it can be replaced for each row; deleting it removes the folder with
    // its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMailServerWindow::initTestCase()
{
    // Never the developer's own keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
}

void TestMailServerWindow::init()
{
    // A new folder for each row, so that what one test stores is never loaded by the next; the "no
    // file" row relies on it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    ProgramFolder::initFrom(m_dir->path());
}

void TestMailServerWindow::cleanup()
{
    // Drops message boxes that a failed test left behind. They would otherwise break the next
    // check that no box appeared.
    takeBoxes();
    m_dir.reset();
}

void TestMailServerWindow::loadsTheMailSection_data()
{
    QTest::addColumn<QByteArray>("file"); // "-": no file
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("security");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("caFile");
    QTest::newRow("no file") << QByteArray("-") << 25 << "none"
                             << ""
                             << ""
                             << "";
    // A file written without a [Mail] section must give plain SMTP on port 25, so existing
    // settings go on working unchanged.
    QTest::newRow("no section: as before") << QByteArray("[Settings]\nsmtp=mail.velmora.test\n") << 25 << "none"
                                           << ""
                                           << ""
                                           << "";
    QTest::newRow("submission") << QByteArray("[Mail]\nPort=587\nSecurity=starttls\nUser=me@velmora.test\n"
                                              "Sender=alarms@velmora.test\nCA file=/etc/relay-ca.pem\n")
                                << 587 << "starttls"
                                << "me@velmora.test"
                                << "alarms@velmora.test"
                                << "/etc/relay-ca.pem";
    // Section, keys and the security name are all recognised whatever their case, and the name
    // comes back in lower case.
    QTest::newRow("any case") << QByteArray("[mail]\nport=465\nsecurity=TLS\n") << 465 << "tls"
                              << ""
                              << ""
                              << "";
    // 0 is outside the range of usable ports and falls back to the default, 25, instead of being
    // handed to a connection.
    QTest::newRow("port 0") << QByteArray("[Mail]\nPort=0\n") << 25 << "none"
                            << ""
                            << ""
                            << "";
    // 65536 is one above the highest port. "ssl" is not one of the known names and counts as
    // "none", so two bad values in one file are both replaced.
    QTest::newRow("port too high") << QByteArray("[Mail]\nPort=65536\nSecurity=ssl\n") << 25 << "none"
                                   << ""
                                   << ""
                                   << "";
    QTest::newRow("port not a number") << QByteArray("[Mail]\nPort=smtp\n") << 25 << "none"
                                       << ""
                                       << ""
                                       << "";
}

void TestMailServerWindow::loadsTheMailSection()
{
    QFETCH(QByteArray, file);
    QFETCH(int, port);
    QFETCH(QString, security);
    QFETCH(QString, user);
    QFETCH(QString, sender);
    QFETCH(QString, caFile);
    // The dash stands for a missing file, which is a different case from a file that exists and is
    // empty.
    if (file != "-")
        writeFile(settingsPath(), file);
    TForm3 options;
    MailServerWindow window(&options);
    const MailServer server = window.mailServer();
    QCOMPARE(server.port, port);
    QCOMPARE(MailServer::securityName(server.security), security);
    QCOMPARE(server.user, user);
    QCOMPARE(server.sender, sender);
    QCOMPARE(server.caFile, caFile);
    // The host is not part of the [Mail] section; it must follow the Options window's field,
    // whatever that holds.
    QCOMPARE(server.host, options.Edit2->text());
    // Unusable values are replaced by defaults without a message, so a damaged file does not hold
    // up the start.
    QVERIFY(takeBoxes().isEmpty());
}

void TestMailServerWindow::storesItsOwnSectionAndNeverThePassword()
{
    const QByteArray settings
        = "[Settings]\nmins=5\nShow Balloon=0\nemail=alice@velmora.test\nsmtp=mail.velmora.test\n";
    writeFile(settingsPath(), settings);
    TForm3 options;
    MailServerWindow window(&options);
    window.show();
    window.portSpinBox->setValue(2587);
    // Setting the choice from code must leave the port alone: the file below still says 2587. Only
    // a choice made by the user proposes a port.
    window.securityComboBox->setCurrentIndex(window.securityComboBox->findText(QStringLiteral("STARTTLS")));
    window.userLineEdit->setText(QStringLiteral("me@velmora.test"));
    window.senderLineEdit->setText(QStringLiteral("alarms@velmora.test"));
    // The space in the path checks that the value is written without quotes and read back whole.
    window.caFileLineEdit->setText(QStringLiteral("/etc/relay ca.pem"));
    // The process number makes the text unlikely to occur anywhere by chance, so finding it in a
    // file below means that it was written there.
    const QString password = QStringLiteral("never-in-a-file-%1").arg(QCoreApplication::applicationPid());
    window.passwordLineEdit->setText(password);
    // Closing is what stores; until then the edits exist only in the window.
    QVERIFY(window.close());

    // The [Settings] part must come back byte for byte, including keys this window knows nothing
    // about, with the new section added after it.
    QCOMPARE(readFile(settingsPath()),
        settings
            + "[Mail]\nPort=2587\nSecurity=starttls\nUser=me@velmora.test\nSender=alarms@velmora.test\n"
              "CA file=/etc/relay ca.pem\n");
    // Not shown back either: the field is empty once the password is taken.
    QCOMPARE(window.passwordLineEdit->text(), QString());
    // Polled, since the text appears only once the attempt to reach a keyring has ended.
    QTRY_COMPARE(window.passwordLineEdit->placeholderText(), QStringLiteral("kept until Velmora ends"));
    // Hidden files and subfolders are searched too, so a copy of the password in a temporary or
    // backup file would be found as well.
    QDirIterator files(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QVERIFY2(!readFile(file).contains(password.toUtf8()), qPrintable(file));
    }

    // A new run reads them back.
    MailServerWindow again(&options);
    QCOMPARE(again.mailServer().port, 2587);
    QCOMPARE(again.mailServer().security, MailSecurity::StartTls);
    QCOMPARE(again.mailServer().caFile, QStringLiteral("/etc/relay ca.pem"));
}

void TestMailServerWindow::hostAndRecipientsAreTheOptionsFields()
{
    // No settings file is written here, so both windows start from their default values; the test
    // needs them to be equal, not to be anything in particular.
    TForm3 options;
    MailServerWindow window(&options);
    QCOMPARE(window.hostLineEdit->text(), options.Edit2->text());
    QCOMPARE(window.recipientsLineEdit->text(), options.Edit1->text());
    // Typed with the keyboard here and set from code further down: the two fields must stay equal
    // for both kinds of change and in both directions.
    QTest::keyClicks(window.hostLineEdit, QStringLiteral("x"));
    QCOMPARE(options.Edit2->text(), window.hostLineEdit->text());
    options.Edit1->setText(QStringLiteral("bob@velmora.test"));
    QCOMPARE(window.recipientsLineEdit->text(), QStringLiteral("bob@velmora.test"));
    window.recipientsLineEdit->setText(QStringLiteral("carol@velmora.test"));
    QCOMPARE(options.Edit1->text(), QStringLiteral("carol@velmora.test"));

    // Stored by whichever window closes, under the Options window's keys.
    window.show();
    QVERIFY(window.close());
    const QByteArray file = readFile(settingsPath());
    // Only the beginning is compared, as the [Mail] section follows it. The keys are the ones the
    // Options window uses, so there is one stored value and not two.
    QVERIFY2(file.startsWith("[Settings]\nemail=carol@velmora.test\nsmtp=" + options.Edit2->text().toUtf8() + "\n"),
        file.constData());
}

void TestMailServerWindow::choosingASecurityProposesItsPort_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("port");
    QTest::newRow("STARTTLS") << "STARTTLS" << 587;
    QTest::newRow("TLS") << "TLS" << 465;
    QTest::newRow("None") << "None" << 25;
}

void TestMailServerWindow::choosingASecurityProposesItsPort()
{
    QFETCH(QString, choice);
    QFETCH(int, port);
    TForm3 options;
    MailServerWindow window(&options);
    // 2525 is none of the three proposed ports, so finding the right one afterwards proves that it
    // was set by the choice.
    window.portSpinBox->setValue(2525);
    window.show();
    // Key presses reach the list reliably only once the window is on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // As the user picks it: from the list, with the keyboard.
    window.securityComboBox->setFocus();
    const int from = window.securityComboBox->currentIndex();
    const int to = window.securityComboBox->findText(choice);
    // findText() gives -1 for an unknown text, and the loops below would then press keys without
    // ever reaching an entry.
    QVERIFY(to >= 0);
    // Without a settings file the list already stands on None, so that row would press no key and
    // nothing would be chosen. One step down and one up end on the same entry, but as a choice of
    // the user.
    if (to == from) {
        QTest::keyClick(window.securityComboBox, Qt::Key_Down);
        QTest::keyClick(window.securityComboBox, Qt::Key_Up);
    }
    // The counter starts at the current entry and presses once for each step: from 0 to 2 makes
    // two presses. The second loop covers a target higher up and does nothing if this one has
    // arrived, so the order of the list does not matter.
    for (int i = window.securityComboBox->currentIndex(); i < to; ++i)
        QTest::keyClick(window.securityComboBox, Qt::Key_Down);
    for (int i = window.securityComboBox->currentIndex(); i > to; --i)
        QTest::keyClick(window.securityComboBox, Qt::Key_Up);
    QCOMPARE(window.securityComboBox->currentText(), choice);
    QCOMPARE(window.portSpinBox->value(), port);
    // The port stays the user's to change.
    window.portSpinBox->setValue(2626);
    QCOMPARE(window.mailServer().port, 2626);
}

void TestMailServerWindow::saysWhenNoKeyringRuns()
{
    TForm3 options;
    MailServerWindow window(&options);
    // Set up before show(), so that an answer that comes quickly is not missed.
    QSignalSpy checked(&window, &MailServerWindow::keyringChecked);
    window.show();
    QVERIFY(checked.wait(20000));
    // The text in the parentheses is the reason from the system and may differ between machines,
    // so only the parts before and after it are compared.
    QVERIFY2(window.keyringLabel->text().startsWith(QLatin1String("No keyring service is running (")),
        qPrintable(window.keyringLabel->text()));
    QVERIFY(window.keyringLabel->text().endsWith(
        QLatin1String("): a password entered here is kept only until Velmora ends.")));
}

// The generated code needs just the class declaration, so the member functions defined after this
// point are still found and run like the others.
QTEST_MAIN(TestMailServerWindow)
#include "TestMailServerWindow.moc"

void TestMailServerWindow::returnStoresEscapeAndCancelDrop_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("stored");
    QTest::newRow("Return in a field") << "return" << true;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("Cancel") << "cancel" << false;
}

void TestMailServerWindow::returnStoresEscapeAndCancelDrop()
{
    QFETCH(QString, how);
    QFETCH(bool, stored);
    // Written in the very form the window stores, with the empty Sender and CA file lines, so that
    // the whole file can be compared byte for byte in both outcomes.
    const QByteArray settings = "[Settings]\nemail=alice@velmora.test\nsmtp=mail.velmora.test\n[Mail]\nPort=587\n"
                                "Security=starttls\nUser=me@velmora.test\nSender=\nCA file=\n";
    writeFile(settingsPath(), settings);
    TForm3 options;
    MailServerWindow window(&options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.cancelButton->text(), QStringLiteral("Cancel"));
    // Port, security, user, host, recipients and password all differ from the file, so a value
    // that is wrongly kept or wrongly dropped shows up below.
    window.portSpinBox->setValue(2525);
    window.securityComboBox->setCurrentIndex(window.securityComboBox->findText(QStringLiteral("TLS")));
    window.userLineEdit->setText(QStringLiteral("other@velmora.test"));
    window.hostLineEdit->setText(QStringLiteral("relay.velmora.test"));
    window.recipientsLineEdit->setText(QStringLiteral("bob@velmora.test"));
    window.passwordLineEdit->setText(QStringLiteral("typed"));
    // The key goes to a text field and not to a button, as when the user presses it while still
    // typing.
    window.senderLineEdit->setFocus();
    if (how == QLatin1String("return"))
        QTest::keyClick(window.senderLineEdit, Qt::Key_Return);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(window.senderLineEdit, Qt::Key_Escape);
    else
        window.cancelButton->click();
    // All three ways close the window, and none of them may bring up a question or an error.
    QVERIFY(!window.isVisible());
    QVERIFY(takeBoxes().isEmpty());
    // The typed password leaves the field on cancelling as well, so it is not there when the
    // window is shown again.
    QCOMPARE(window.passwordLineEdit->text(), QString());

    if (stored) {
        // Host and recipients go to [Settings] and the rest to [Mail], in one step. The port stays
        // at 2525 although TLS was set after it.
        QCOMPARE(readFile(settingsPath()),
            QByteArray("[Settings]\nemail=bob@velmora.test\nsmtp=relay.velmora.test\n[Mail]\nPort=2525\n"
                       "Security=tls\nUser=other@velmora.test\nSender=\nCA file=\n"));
        QCOMPARE(options.Edit2->text(), QStringLiteral("relay.velmora.test"));
        return;
    }
    // Dropping the edits must leave the file exactly as it was, not merely rewrite it with the old
    // values in another form.
    QCOMPARE(readFile(settingsPath()), settings);
    // The live values are back too: the next alarm goes where it went before, and so do the Options window's fields.
    const MailServer server = window.mailServer();
    QCOMPARE(server.host, QStringLiteral("mail.velmora.test"));
    QCOMPARE(server.port, 587);
    QCOMPARE(server.security, MailSecurity::StartTls);
    QCOMPARE(server.user, QStringLiteral("me@velmora.test"));
    // Host and recipients were already passed on to the Options window while they were edited, so
    // undoing them has to reach its fields too.
    QCOMPARE(options.Edit2->text(), QStringLiteral("mail.velmora.test"));
    QCOMPARE(options.Edit1->text(), QStringLiteral("alice@velmora.test"));
}
