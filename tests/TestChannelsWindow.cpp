// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm channels over the real main window: what its alarm rules raise reaches a channel (here a command that
// records each notice), one message per pass when chosen, and nothing at all is made while no channel is set.

#include "app/Application.h"
#include "app/ChannelsController.h"
#include "app/Unit1.h"
#include "channels/ChannelDispatcher.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "FakeClock.h"
#include "FakeEcho.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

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

private:
    TForm1 *start();
    bool runPass(TForm1 *form);
    void addRecordingChannel(const QString &notices = QStringLiteral("down,up"));
    QStringList recorded() const;
    QString logPath() const { return m_dir->filePath(QStringLiteral("channel.log")); }

    FakeNetwork m_network;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Application> m_app;
};

void TestChannelsWindow::initTestCase()
{
    configureApplication();
    TPing::setEchoFactory(FakeEcho::factory(&m_network));
}

void TestChannelsWindow::init()
{
    m_network = {};
    m_network.answers[QStringLiteral("127.0.0.1")] = { 7, 7 };
    m_network.answers[QStringLiteral("192.0.2.1")] = { -1, 0 };
    m_network.answers[QStringLiteral("192.0.2.2")] = { -1, 0 };
    m_clock = std::make_unique<FakeClock>();
    m_dir = std::make_unique<QTemporaryDir>();
    ProgramFolder::initFrom(m_dir->path());
}

void TestChannelsWindow::cleanup()
{
    TestSupport::takeBoxes();
    m_app.reset();
    m_dir.reset();
    m_clock.reset();
}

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
    QSignalSpy finished(form->checkPass(), &PassSchedule::passFinished);
    form->CheckSites1->trigger();
    return m_clock->runUntil([&] { return finished.count() == 1; });
}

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
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestChannelsWindow::noChannelMakesNothing()
{
    TForm1 *form = start();
    QVERIFY(runPass(form));
    QVERIFY(!form->channels()->dispatcher());
    QVERIFY(!form->channels()->heartbeat());
    QVERIFY(!QFile::exists(ProgramFolder::dataFilePath(QStringLiteral("outbox.db"))));
    QVERIFY(!TIniFile(SettingsKeys::filePath()).sectionNames().contains(QStringLiteral("Channel 1")));
}

void TestChannelsWindow::failuresReachTheChannel()
{
    addRecordingChannel();
    TForm1 *form = start();
    QVERIFY(form->channels()->dispatcher());
    QVERIFY(runPass(form));
    QTRY_COMPARE(recorded(),
        QStringList({ "down|Router|192.0.2.1|The site Router is not responding: no reply within the time limit" }));
    QTRY_COMPARE(form->channels()->dispatcher()->pending(), 0);
    QVERIFY(QFile::exists(ProgramFolder::dataFilePath(QStringLiteral("outbox.db"))));
    // Every failed check alarms by default, and so reaches the channel again.
    QVERIFY(runPass(form));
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
    form->sites()->addSite(QStringLiteral("Printer"), QStringLiteral("192.0.2.2"));
    QVERIFY(runPass(form));
    QTRY_VERIFY(!recorded().isEmpty());
    QTRY_COMPARE(form->channels()->dispatcher()->pending(), 0);
    const QString all = recorded().join(QLatin1Char('\n'));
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
        while (QTcpSocket *socket = watcher.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &requests] {
                const QByteArray head = socket->readAll();
                requests.append(QString::fromLatin1(head.left(head.indexOf("\r\n"))));
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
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
    form->StartTimer1Click();
    QVERIFY(runPass(form));
    QTRY_COMPARE(requests, QStringList({ "GET /fail HTTP/1.1" }));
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
