// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm channels over the real main window: what its alarm rules raise reaches a channel (here a command that
// records each notice), one message per pass when chosen, and nothing at all is made while no channel is set. Then the
// two windows: "Alarm Channels" edits the [Channel N] sections with their secrets aside and sends a test, "Alarm Log"
// shows each notice's outcome per channel and retries.

#include "app/AlarmChannelsMenu.h"
#include "app/Application.h"
#include "app/ChannelsController.h"
#include "app/HistoryController.h"
#include "app/Unit1.h"
#include "channels/ChannelDispatcher.h"
#include "channels/ChannelSecrets.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "FakeClock.h"
#include "FakeEcho.h"
#include "settings/AlarmChannelsWindow.h"
#include "settings/AlarmLogWindow.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

// Runs the real application in a temporary folder against a fake network and a fake clock, while
// channel programs and loopback servers run for real. A test that needs a channel or heartbeat
// from the start writes its section to the settings file before start() builds the Application;
// runPass() then performs one check of the sites, and the outcome is read from a log file, the
// outbox, a server or a window. Since programs and sockets answer in real time, those results are
// polled with QTRY macros or awaited through a signal. init() and cleanup() give each test its own
// folder, clock and network answers.
class TestChannelsWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void noChannelMakesNothing();
    void failuresReachTheChannel();
    void oneMessagePerPassListsTheSites();
    void heartbeatFollowsPassesAndTheTimer();

    void windowsComeLastInTheirMenus();
    void channelSavedWithItsSecretAside();
    void cancelAndEscapeLeaveTheFile();
    void namesMustDiffer();
    void sendTestShowsRequestAndAnswer();
    void appriseMissingSaysHowToInstall();
    void alarmLogShowsOutcomesAndRetries();

private:
    TForm1 *start();
    AlarmChannelsWindow *openChannels();
    bool runPass(TForm1 *form);
    void addRecordingChannel(const QString &notices = QStringLiteral("down,up"));
    QStringList recorded() const;
    // The path lies in the test's temporary folder, so it may be used only between init() and
    // cleanup().
    QString logPath() const { return m_dir->filePath(QStringLiteral("channel.log")); }

    // A plain member that lives as long as the test object, because the echo factory holds a
    // pointer to it from initTestCase() on.
    FakeNetwork m_network;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Application> m_app;
};

void TestChannelsWindow::initTestCase()
{
    configureApplication();
    // Set once for all tests. Pings go to m_network through this pointer, so a test changes what a
    // site answers by changing the map, even between two passes.
    TPing::setEchoFactory(FakeEcho::factory(&m_network));
}

void TestChannelsWindow::init()
{
    // Cleared in place rather than replaced by another object: the echo factory's pointer has to
    // stay valid. Answers changed by the test before are gone with this.
    m_network = {};
    m_network.answers[QStringLiteral("127.0.0.1")] = { 7, 7 };
    m_network.answers[QStringLiteral("192.0.2.1")] = { -1, 0 };
    m_network.answers[QStringLiteral("192.0.2.2")] = { -1, 0 };
    m_clock = std::make_unique<FakeClock>();
    m_dir = std::make_unique<QTemporaryDir>();
    // Settings file and outbox are looked up under this folder, so it has to be set before start()
    // or addRecordingChannel() is called.
    ProgramFolder::initFrom(m_dir->path());
}

void TestChannelsWindow::cleanup()
{
    // Takes any message box text left over, so that the next test does not find it in its own
    // list.
    TestSupport::takeBoxes();
    // The application goes first, while the folder with its files and the clock it runs on still
    // exist.
    m_app.reset();
    m_dir.reset();
    m_clock.reset();
}

// Builds the application with one site that answers and one that does not, so a pass yields
// exactly one failure unless a test adds sites. What a test wants loaded from the settings file
// has to be there before this call.
TForm1 *TestChannelsWindow::start()
{
    m_app = std::make_unique<Application>();
    TForm3 *options = m_app->form3();
    options->xpCheckBox1->setChecked(true);
    options->xpCheckBox2->setChecked(false);
    options->xpCheckBox3->setChecked(false);
    TForm1 *form = m_app->form1();
    form->sites()->addSite(QStringLiteral("Up"), QStringLiteral("127.0.0.1"));
    form->sites()->addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    return form;
}

bool TestChannelsWindow::runPass(TForm1 *form)
{
    // The spy is connected before the pass is triggered, so a finish cannot slip by unseen.
    QSignalSpy finished(form->checkPass(), &PassSchedule::passFinished);
    form->CheckSites1->trigger();
    // Time moves only on the fake clock, so the wait for a silent site costs no real seconds. The
    // result tells whether the pass finished, and callers have to check it.
    return m_clock->runUntil([&] { return finished.count() == 1; });
}

// Writes a command channel whose shell script appends one record per notice to the log file, in
// the form state|site|address|text. It must run before start(), which is when the application
// picks the channel up.
void TestChannelsWindow::addRecordingChannel(const QString &notices)
{
    TIniFile ini(SettingsKeys::filePath());
    ini.writeStrings(QStringLiteral("Channel 1"),
        { { "Name", "recorder" }, { "Kind", "command" }, { "Notices", notices }, { "Program", "/bin/sh" },
            { "Argument 1", "-c" },
            { "Argument 2",
                QStringLiteral("printf '%s|%s|%s|%s\\n' \"$VELMORA_STATE\" \"$VELMORA_SITE\" \"$VELMORA_ADDRESS\" "
                               "\"$VELMORA_TEXT\" >> '%1'")
                    .arg(logPath()) } });
}

QStringList TestChannelsWindow::recorded() const
{
    QFile f(logPath());
    // No file yet simply means no notice so far. The empty list lets callers poll this until the
    // program has run.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Splits by line, not by notice: a text of several lines gives several entries. The empty
    // piece behind the last line break is dropped.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestChannelsWindow::noChannelMakesNothing()
{
    TForm1 *form = start();
    QVERIFY(runPass(form));
    // Router did fail in this pass, so there was something to report; without a channel not even
    // the dispatcher or the heartbeat object exists.
    QVERIFY(!form->channels()->dispatcher());
    QVERIFY(!form->channels()->heartbeat());
    QVERIFY(!QFile::exists(ProgramFolder::dataFilePath(QStringLiteral("outbox.db"))));
    // Running must not write a sample or empty channel section into the user's settings either.
    QVERIFY(!TIniFile(SettingsKeys::filePath()).sectionNames().contains(QStringLiteral("Channel 1")));
}

void TestChannelsWindow::failuresReachTheChannel()
{
    addRecordingChannel();
    TForm1 *form = start();
    QVERIFY(form->channels()->dispatcher());
    QVERIFY(runPass(form));
    // Just one line: the answering site "Up" raises nothing. It is polled because the shell runs
    // as a process of its own and may finish after the pass.
    QTRY_COMPARE(recorded(),
        QStringList({ "down|Router|192.0.2.1|The site Router is not responding: no reply within the time limit" }));
    // The log line is written before the program has ended and its result is noted, so the outbox
    // is waited for separately.
    QTRY_COMPARE(form->channels()->dispatcher()->pending(), 0);
    QVERIFY(QFile::exists(ProgramFolder::dataFilePath(QStringLiteral("outbox.db"))));
    // Every failed check alarms by default, and so reaches the channel again.
    QVERIFY(runPass(form));
    // The site was already down before this pass, so the second line shows that a repeated failure
    // is sent again and not held back as known.
    QTRY_COMPARE(recorded().size(), 2);
}

void TestChannelsWindow::oneMessagePerPassListsTheSites()
{
    addRecordingChannel();
    {
        TIniFile ini(SettingsKeys::filePath());
        ini.writeString(AlarmRuleSettings::kSection, AlarmRuleSettings::kOneMailPerPass, QStringLiteral("1"));
    }
    TForm1 *form = start();
    // A second failing site, since joining needs at least two failures in one pass.
    form->sites()->addSite(QStringLiteral("Printer"), QStringLiteral("192.0.2.2"));
    QVERIFY(runPass(form));
    QTRY_VERIFY(!recorded().isEmpty());
    // Reading the log before nothing is pending could catch it half written, or miss a second
    // message still on its way.
    QTRY_COMPARE(form->channels()->dispatcher()->pending(), 0);
    // The joined text has line breaks, which recorded() splits into entries; they are put together
    // again to be searched as one.
    const QString all = recorded().join(QLatin1Char('\n'));
    // Names and addresses are both joined with a comma and a space, in the same order, so the
    // first name belongs to the first address.
    QVERIFY2(all.startsWith(QLatin1String("down|Router, Printer|192.0.2.1, 192.0.2.2|")), qPrintable(all));
    QVERIFY(all.contains(QLatin1String("The site Router is not responding")));
    QVERIFY(all.contains(QLatin1String("The site Printer is not responding")));
    // One message: the two sites' lines are its text, nothing more was sent.
    QCOMPARE(form->channels()->dispatcher()->outbox().recent(10).size(), 1);
}

void TestChannelsWindow::heartbeatFollowsPassesAndTheTimer()
{
    // A watcher on loopback that answers every request with 200 and notes its request line.
    QTcpServer watcher;
    QVERIFY(watcher.listen(QHostAddress::LocalHost));
    QStringList requests;
    connect(&watcher, &QTcpServer::newConnection, this, [&] {
        // One newConnection signal may stand for several waiting connections, so the queue is
        // emptied each time.
        while (QTcpSocket *socket = watcher.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &requests] {
                const QByteArray head = socket->readAll();
                // Keeps the text up to the first line break, such as "GET /ok HTTP/1.1", which is
                // all the comparisons below need.
                requests.append(QString::fromLatin1(head.left(head.indexOf("\r\n"))));
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    // Built after listen(), because the system picks the port and it is not known before.
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(watcher.serverPort());
    {
        TIniFile ini(SettingsKeys::filePath());
        ini.writeStrings(QStringLiteral("Heartbeat"),
            { { "URL", base + "/ok" }, { "Fail URL", base + "/fail" }, { "Stop URL", base + "/stop" } });
    }
    TForm1 *form = start();
    QVERIFY(form->channels()->heartbeat());
    // The heartbeat alone makes no outbox.
    QVERIFY(!form->channels()->dispatcher());
    // The failing site first, so that its echo runs out of time while the pass still waits on the others.
    form->sites()->deleteAll();
    form->sites()->addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    form->sites()->addSite(QStringLiteral("Up"), QStringLiteral("127.0.0.1"));
    form->sites()->addSite(QStringLiteral("Up too"), QStringLiteral("127.0.0.1"));
    // The check timer is started so that stopping it at the end is a real stop, which is what
    // calls the Stop URL.
    form->StartTimer1Click();
    QVERIFY(runPass(form));
    // One request for the whole pass: a single failing site among three gives /fail, and the two
    // that answer do not add an /ok.
    QTRY_COMPARE(requests, QStringList({ "GET /fail HTTP/1.1" }));
    // The site answers from here on, so the next pass has no failure and reports to /ok.
    m_network.answers[QStringLiteral("192.0.2.1")] = { 1, 1 };
    QVERIFY(runPass(form));
    QTRY_COMPARE(requests.size(), 2);
    QCOMPARE(requests.last(), QStringLiteral("GET /ok HTTP/1.1"));
    form->StopTimer1Click();
    QTRY_COMPARE(requests.size(), 3);
    QCOMPARE(requests.last(), QStringLiteral("GET /stop HTTP/1.1"));
    QVERIFY(!QFile::exists(ProgramFolder::dataFilePath(QStringLiteral("outbox.db"))));
}

QTEST_MAIN(TestChannelsWindow)
#include "TestChannelsWindow.moc"

AlarmChannelsWindow *TestChannelsWindow::openChannels()
{
    m_app->alarmChannels()->AlarmChannels1->trigger();
    AlarmChannelsWindow *window = m_app->alarmChannels()->channelsWindow();
    // A window that did not open gives null rather than a hidden window, so callers check the
    // pointer once with QVERIFY before using it.
    return window && window->isVisible() ? window : nullptr;
}

void TestChannelsWindow::windowsComeLastInTheirMenus()
{
    TForm1 *form = start();
    QCOMPARE(form->Options1->actions().last()->text(), QStringLiteral("Alarm Channels"));
    // Before "Modern Window", which stays the View menu's last item.
    const QList<QAction *> view = m_app->history()->View1->actions();
    // Counted from the end, so items added further up the menu do not disturb the check; only the
    // order of the last four is fixed.
    QCOMPARE(view.at(view.size() - 2)->text(), QStringLiteral("Alarm Log"));
    QCOMPARE(view.at(view.size() - 3)->text(), QStringLiteral("Actions on Notices"));
    QCOMPARE(view.at(view.size() - 4)->text(), QStringLiteral("Down Sites in Tray Icon"));
    // With no channel the log says so and offers nothing to retry.
    m_app->alarmChannels()->AlarmLog1->trigger();
    AlarmLogWindow *log = m_app->alarmChannels()->logWindow();
    QVERIFY(log && log->isVisible());
    QCOMPARE(log->logTree->topLevelItemCount(), 0);
    QVERIFY(!log->retryNowButton->isEnabled());
    QVERIFY(log->statusLabel->text().contains(QLatin1String("No alarm channel")));
}

void TestChannelsWindow::channelSavedWithItsSecretAside()
{
    TForm1 *form = start();
    // No channel at the start, so the dispatcher found after saving can only come from the
    // window's change.
    QVERIFY(!form->channels()->dispatcher());
    AlarmChannelsWindow *window = openChannels();
    QVERIFY(window);
    QVERIFY(!window->removeButton->isEnabled());
    window->addButton->click();
    window->nameEdit->setText(QStringLiteral("phone"));
    window->kindComboBox->setCurrentText(QStringLiteral("ntfy"));
    // isVisibleTo() asks whether the field is hidden within the window, so it follows the chosen
    // kind: ntfy has a server field and no URL field.
    QVERIFY(window->serverEdit->isVisibleTo(window));
    QVERIFY(!window->urlEdit->isVisibleTo(window));
    window->serverEdit->setText(QStringLiteral("http://127.0.0.1:9"));
    window->topicEdit->setText(QStringLiteral("alarms"));
    window->tokenEdit->setText(QStringLiteral("tk_secret_value"));
    // A new channel starts with "down" and "up" ticked. Adding "slow" and taking "up" away leaves
    // the "down", "slow" read back below.
    window->noticeBoxes.value(QStringLiteral("slow"))->setChecked(true);
    window->noticeBoxes.value(QStringLiteral("up"))->setChecked(false);
    window->sitesEdit->setText(QStringLiteral("Router, Printer"));
    // The list shows the kind while it is still being edited, before anything is saved.
    QCOMPARE(window->channelsList->topLevelItem(0)->text(1), QStringLiteral("ntfy"));
    // Return in a text field acts as OK: the window saves and closes.
    QTest::keyClick(window->topicEdit, Qt::Key_Return);
    QVERIFY(!window->isVisible());

    const QByteArray file = TestSupport::readFile(SettingsKeys::filePath());
    QVERIFY(!file.contains("tk_secret_value"));
    QList<Channel> read = ChannelSettings::read(SettingsKeys::filePath());
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().name, QStringLiteral("phone"));
    QCOMPARE(read.first().kind, Channel::Kind::Ntfy);
    QCOMPARE(read.first().notices, QStringList({ "down", "slow" }));
    QCOMPARE(read.first().sites, QStringList({ "Router", "Printer" }));
    // read() gives the channel without its token and fill() adds it from where secrets are kept.
    // The empty string returned is the good case.
    QCOMPARE(ChannelSecrets::fill(read.first()), QString());
    QCOMPARE(read.first().token, QStringLiteral("tk_secret_value"));
    // The channels take the new one at once.
    QVERIFY(form->channels()->dispatcher());
    QCOMPARE(form->channels()->dispatcher()->channels().size(), 1);
    // Polled, because the dispatcher may have the channel a moment before its secret is there.
    QTRY_COMPARE(form->channels()->dispatcher()->channels().first().token, QStringLiteral("tk_secret_value"));

    // Opened again: the token masked, and kept when its field is left empty.
    window = openChannels();
    QVERIFY(window);
    QCOMPARE(window->tokenEdit->text(), QString());
    QCOMPARE(window->tokenEdit->placeholderText(), ChannelSecrets::masked(QStringLiteral("tk_secret_value")));
    // The field is empty but the channel still has its token, so an untouched field means "keep",
    // not "clear".
    QCOMPARE(window->channels().first().token, QStringLiteral("tk_secret_value"));
    // Renamed: the secret follows the new name, and the old name's is forgotten.
    window->nameEdit->setText(QStringLiteral("pager"));
    window->okButton->click();
    // Name and kind are enough to ask for the old secret. The token stays empty, which shows that
    // nothing is kept under "phone" any more.
    Channel old;
    old.name = QStringLiteral("phone");
    old.kind = Channel::Kind::Ntfy;
    ChannelSecrets::fill(old);
    QCOMPARE(old.token, QString());
    QCOMPARE(ChannelSettings::read(SettingsKeys::filePath()).first().name, QStringLiteral("pager"));
}

void TestChannelsWindow::cancelAndEscapeLeaveTheFile()
{
    addRecordingChannel();
    start();
    // Taken after start(), so that nothing the application writes while starting is mistaken for a
    // change by the window.
    const QByteArray before = TestSupport::readFile(SettingsKeys::filePath());
    // Both ways out are tried in one application. The second round also shows that the first one's
    // removal was dropped, since the list must hold the channel again.
    for (const bool escape : { false, true }) {
        AlarmChannelsWindow *window = openChannels();
        QVERIFY(window);
        QCOMPARE(window->channelsList->topLevelItemCount(), 1);
        QCOMPARE(window->programEdit->text(), QStringLiteral("/bin/sh"));
        window->removeButton->click();
        QCOMPARE(window->channelsList->topLevelItemCount(), 0);
        if (escape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            window->cancelButton->click();
        QVERIFY(!window->isVisible());
        // Compared byte by byte: leaving without OK must not even rewrite the file in another
        // form.
        QCOMPARE(TestSupport::readFile(SettingsKeys::filePath()), before);
    }
}

void TestChannelsWindow::namesMustDiffer()
{
    start();
    AlarmChannelsWindow *window = openChannels();
    QVERIFY(window);
    window->addButton->click();
    window->addButton->click();
    QCOMPARE(window->nameEdit->text(), QStringLiteral("Channel 2"));
    // Differs from the first channel's name, "Channel 1", in its capital letter alone, and that
    // still counts as the same name.
    window->nameEdit->setText(QStringLiteral("channel 1"));
    const QByteArray before = TestSupport::readFile(SettingsKeys::filePath());
    window->okButton->click();
    // A box is recorded as title and text with a bar between. Taking the list also empties it, so
    // the next check sees just the box that follows.
    QCOMPARE(TestSupport::takeBoxes(), QStringList({ "Error|Two alarm channels are named \"channel 1\"" }));
    // A refused OK leaves the window open with the entries in it, and the file untouched.
    QVERIFY(window->isVisible());
    QCOMPARE(TestSupport::readFile(SettingsKeys::filePath()), before);
    window->nameEdit->clear();
    window->okButton->click();
    QCOMPARE(TestSupport::takeBoxes(), QStringList({ "Error|Every alarm channel needs a name" }));
    window->close();
}

void TestChannelsWindow::sendTestShowsRequestAndAnswer()
{
    // A push server on loopback that takes every request and answers with a body of its own.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray received;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &received] {
                // A request may arrive in several pieces, so they are collected across reads and
                // the answer waits until the whole of it is there.
                received += socket->readAll();
                const qsizetype head = received.indexOf("\r\n\r\n");
                const qsizetype length = received.indexOf("Content-Length: ");
                if (head < 0 || length < 0
                    || received.size() < head + 4 + received.mid(length + 16, 8).split('\r').first().toInt())
                    return;
                // The length of 12 has to match the JSON that follows; with a larger number the
                // client would wait for bytes that never come.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n{\"id\":\"m42\"}");
                socket->disconnectFromHost();
            });
        }
    });
    start();
    AlarmChannelsWindow *window = openChannels();
    QVERIFY(window);
    window->addButton->click();
    window->kindComboBox->setCurrentText(QStringLiteral("ntfy"));
    window->serverEdit->setText(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    window->topicEdit->setText(QStringLiteral("alarms"));
    window->tokenEdit->setText(QStringLiteral("tk_secret_value"));
    // Connected before the click, so that a quick answer is not missed.
    QSignalSpy finished(window, &AlarmChannelsWindow::testFinished);
    // The channel has not been saved at this point: the test goes out with what is in the fields
    // now.
    window->sendTestButton->click();
    QVERIFY(finished.wait(5000));
    const QString shown = window->testOutput->toPlainText();
    QVERIFY2(shown.contains(QLatin1String("POST http://127.0.0.1")), qPrintable(shown));
    QVERIFY2(shown.contains(QLatin1String("Accepted (HTTP 200)")), qPrintable(shown));
    QVERIFY2(shown.contains(QLatin1String("{\"id\":\"m42\"}")), qPrintable(shown));
    QVERIFY2(!shown.contains(QLatin1String("tk_secret_value")), qPrintable(shown));
    // The header is listed in the output, so the token missing from it is due to masking and not
    // to the line being left out.
    QVERIFY2(shown.contains(QLatin1String("\nAuthorization: ")), qPrintable(shown));
    // The real token went out, and the test notice with it.
    QVERIFY(received.contains("Bearer tk_secret_value"));
    QVERIFY(received.contains("alarms"));

    // A channel that cannot send says why and sends nothing.
    window->serverEdit->clear();
    window->sendTestButton->click();
    // Read right after the click without waiting, since the missing server is found before any
    // request is made.
    QVERIFY(window->testOutput->toPlainText().startsWith(QLatin1String("Not sent: ")));
    window->close();
}

void TestChannelsWindow::appriseMissingSaysHowToInstall()
{
    start();
    QTemporaryDir empty;
    // An empty folder as the only place to look makes the result the same whether or not Apprise
    // is installed on the machine.
    AlarmChannelsWindow::setAppriseSearchPath({ empty.path() });
    AlarmChannelsWindow *window = openChannels();
    QVERIFY(window);
    window->addButton->click();
    window->kindComboBox->setCurrentText(QStringLiteral("Apprise"));
    QVERIFY(window->appriseUrlsEdit->isVisibleTo(window));
    QVERIFY(!window->serverEdit->isVisibleTo(window));
    QCOMPARE(window->appriseLabel->text(),
        QStringLiteral("The apprise program is not installed. On Debian: sudo apt install apprise"));
    // Found where it is.
    QFile program(empty.filePath(QStringLiteral("apprise")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    // The file needs the right to be executed, as an installed program has it.
    program.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    // Choosing another kind and coming back makes the window look for the program again. Setting
    // the same text twice would change nothing and so trigger nothing.
    window->kindComboBox->setCurrentText(QStringLiteral("Webhook"));
    window->kindComboBox->setCurrentText(QStringLiteral("Apprise"));
    QVERIFY(window->appriseLabel->text().startsWith(QLatin1String("Sent through ")));
    // The search path is set on the class, not on the window, so it would otherwise carry over
    // into later tests.
    AlarmChannelsWindow::setAppriseSearchPath({});
    window->close();
}

void TestChannelsWindow::alarmLogShowsOutcomesAndRetries()
{
    {
        TIniFile ini(SettingsKeys::filePath());
        // Two channels for the same notice with opposite results: /bin/true ends with 0 and counts
        // as sent, the other prints a word and ends with 3, which counts as failed.
        ini.writeStrings(QStringLiteral("Channel 1"),
            { { "Name", "good" }, { "Kind", "command" }, { "Notices", "down" }, { "Program", "/bin/true" } });
        ini.writeStrings(QStringLiteral("Channel 2"),
            { { "Name", "bad" }, { "Kind", "command" }, { "Notices", "down" }, { "Program", "/bin/sh" },
                { "Argument 1", "-c" }, { "Argument 2", "echo refused; exit 3" } });
    }
    TForm1 *form = start();
    ChannelDispatcher *dispatcher = form->channels()->dispatcher();
    QVERIFY(dispatcher);
    QVERIFY(runPass(form));
    QTRY_COMPARE(dispatcher->outbox().recent(10).size(), 2);
    // Both must have been tried once before the log opens, or its rows could still show a notice
    // not tried yet. The order of the two does not matter here.
    QTRY_VERIFY(
        dispatcher->outbox().recent(10).at(0).attempts == 1 && dispatcher->outbox().recent(10).at(1).attempts == 1);

    m_app->alarmChannels()->AlarmLog1->trigger();
    AlarmLogWindow *log = m_app->alarmChannels()->logWindow();
    QVERIFY(log && log->isVisible());
    // One row per notice with a child row per channel, so the two outbox entries make a single top
    // row with two children.
    QCOMPARE(log->logTree->topLevelItemCount(), 1);
    QTreeWidgetItem *notice = log->logTree->topLevelItem(0);
    QVERIFY2(notice->text(1).startsWith(QLatin1String("Website Down: The site Router is not responding")),
        qPrintable(notice->text(1)));
    QCOMPARE(notice->text(2), QStringLiteral("good, bad"));
    QCOMPARE(notice->text(3), QStringLiteral("1 of 2 sent"));
    QCOMPARE(notice->childCount(), 2);
    QCOMPARE(notice->child(0)->text(3), QStringLiteral("Sent"));
    // The failed channel is not given up: its row names the time of the next try and, in brackets,
    // how often and why it failed.
    const QString retrying = notice->child(1)->text(3);
    QVERIFY2(retrying.startsWith(QLatin1String("Retrying at ")) && retrying.contains(QLatin1String("(1 try failed: ")),
        qPrintable(retrying));
    QCOMPARE(log->statusLabel->text(), QStringLiteral("1 waiting to be sent."));

    // Retry Now tries the waiting one at once; the open log follows.
    log->retryNowButton->click();
    // The items are fetched from the tree again at each poll, because the list may be filled anew
    // and the pointers taken above would then be stale.
    QTRY_VERIFY(log->logTree->topLevelItemCount() == 1
        && log->logTree->topLevelItem(0)->child(1)->text(3).contains(QLatin1String("(2 tries failed: ")));
    // The retry concerns just the waiting entry; the channel that was already served keeps its
    // outcome.
    QCOMPARE(log->logTree->topLevelItem(0)->child(0)->text(3), QStringLiteral("Sent"));
}
