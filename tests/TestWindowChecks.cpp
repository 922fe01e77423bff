// SPDX-License-Identifier: GPL-3.0-or-later
// Check passes over the real main window with a scripted echo and a clock of the test's own: independent of this
// machine's ping permission, and the pass's seconds of waiting take none.

#include "app/Application.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "core/TTimer.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "ScriptedSites.h"
#include "settings/Unit3.h"
#include "sitelist/TListViewExUnit.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestWindowChecks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void passWritesOutcomesAndRaisesAlarms();
    void checkCutShortByTheExitKeepsThePreviousStatus();
    void siteSettingsShapeTimerPasses();
    void samplesInTheWindowPass();
    void timerPassLongerThanItsIntervalSaysSo_data();
    void timerPassLongerThanItsIntervalSaysSo();

private:
    bool runPass();

    ScriptedSites m_sites;
    std::unique_ptr<Application> m_app;
};

void TestWindowChecks::initTestCase()
{
    configureApplication();
    m_sites.installEcho();
}

void TestWindowChecks::init()
{
    m_sites.reset();
    m_app = std::make_unique<Application>();
    TForm3 *options = m_app->form3();
    options->xpCheckBox1->setChecked(true);
    options->xpCheckBox2->setChecked(false);
    options->xpCheckBox3->setChecked(false);
}

void TestWindowChecks::cleanup()
{
    TestSupport::takeBoxes();
    m_app.reset();
    m_sites.dir.reset();
    m_sites.clock.reset();
}

void TestWindowChecks::passWritesOutcomesAndRaisesAlarms()
{
    TForm1 *form = m_app->form1();
    SiteListModel *sites = form->sites();
    sites->addSite(QStringLiteral("Up"), QStringLiteral("127.0.0.1"));
    sites->addSite(QStringLiteral("Down"), QStringLiteral("192.0.2.1"));
    sites->addSite(QStringLiteral("Empty"), QString());
    QList<CheckOutcome> outcomes;
    connect(form->outcomeFeed(), &OutcomeFeed::checkFinished, this,
        [&](const CheckOutcome &outcome) { outcomes << outcome; });
    QSignalSpy balloons(form->CoolTrayIcon1, &TCoolTrayIcon::balloonShown);
    QSignalSpy finished(form->checkPass(), &PassSchedule::passFinished);
    const qint64 start = m_sites.clock->nowMs();

    form->CheckSites1->trigger();
    QVERIFY(m_sites.clock->runUntil([&] { return finished.count() == 1; }));

    QCOMPARE(sites->status(0), QStringLiteral("Received ping in 7 msecs"));
    // Two failures in a row: the second "Failed" reaches its entry although the relay already holds it.
    QCOMPARE(sites->status(1), QStringLiteral("Failed"));
    QCOMPARE(sites->status(2), QStringLiteral("Failed"));
    QCOMPARE(outcomes.size(), 3);
    QCOMPARE(outcomes.at(0).roundTripMs, 7);
    QCOMPARE(outcomes.at(1).reason, FailureReason::NoReply);
    QCOMPARE(outcomes.at(2).reason, FailureReason::NoAddress);
    QCOMPARE(balloons.size(), 2);
    QCOMPARE(balloons.at(0).at(1).toString(), QStringLiteral("The site Down is not responding"));
    QCOMPARE(balloons.at(1).at(1).toString(), QStringLiteral("The site Empty is not responding"));
    // On demand: 1300 ms after the first reply (7 ms), the echo's 2600 ms limit and its 1300 ms wait, and the wait
    // of the entry without an address.
    QCOMPARE(m_sites.clock->nowMs() - start, 7 + 1300 + 2600 + 1300 + 1300);
    QCOMPARE(m_sites.network.sent, 2);
}

void TestWindowChecks::timerPassLongerThanItsIntervalSaysSo_data()
{
    QTest::addColumn<bool>("timer");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("message");

    // Four entries, one after the other: 4 x 3000 ms after a timer tick.
    const QString tooLong = QStringLiteral(
        "The last pass took 12 s, longer than the check interval of 10 s: each site is checked only every 12 s. Check "
        "all sites at once (Options > Alarm Rules) keeps to the interval.");
    QTest::newRow("timer pass longer than the interval") << true << 10000 << tooLong;
    QTest::newRow("timer pass within the interval") << true << 13000 << "";
    QTest::newRow("Check Sites keeps to no interval") << false << 10000 << "";
}

void TestWindowChecks::timerPassLongerThanItsIntervalSaysSo()
{
    QFETCH(bool, timer);
    QFETCH(int, interval);
    QFETCH(QString, message);
    TForm1 *form = m_app->form1();
    for (int i = 0; i < 4; ++i)
        form->sites()->addSite(QStringLiteral("Up %1").arg(i), QStringLiteral("127.0.0.1"));
    form->Timer1->setInterval(interval);
    QSignalSpy finished(form->checkPass(), &PassSchedule::passFinished);
    if (timer)
        form->Timer1Timer();
    else
        form->CheckSites1->trigger();
    QVERIFY(m_sites.clock->runUntil([&] { return finished.count() == 1; }));
    QCOMPARE(form->StatusBar1->currentMessage(), message);
    QCOMPARE(form->StatusBar1->toolTip(), message);
    if (message.isEmpty())
        return;
    // A pass that keeps to the interval again clears it.
    form->Timer1->setInterval(600000);
    form->Timer1Timer();
    QVERIFY(m_sites.clock->runUntil([&] { return finished.count() == 2; }));
    QCOMPARE(form->StatusBar1->currentMessage(), QString());
}

void TestWindowChecks::checkCutShortByTheExitKeepsThePreviousStatus()
{
    TForm1 *form = m_app->form1();
    SiteListModel *sites = form->sites();
    sites->addSite(QStringLiteral("Up"), QStringLiteral("127.0.0.1"));
    sites->addSite(QStringLiteral("Down"), QStringLiteral("192.0.2.1"));
    sites->setStatus(1, QStringLiteral("Received ping in 3 msecs"));
    form->CheckSites1->trigger();
    QVERIFY(m_sites.clock->runUntil([&] { return sites->status(1).startsWith(QLatin1String("Sending 56 bytes to")); }));

    form->Quit1->trigger();
    QVERIFY(form->isEnding());
    QCOMPARE(sites->status(1), QStringLiteral("Received ping in 3 msecs"));
    m_sites.clock->advance(10000);
    QCOMPARE(sites->status(1), QStringLiteral("Received ping in 3 msecs"));

    SiteListModel saved;
    QVERIFY(LoadListViewFromFile(&saved, ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"))));
    QCOMPARE(saved.count(), 2);
    QCOMPARE(saved.status(0), QStringLiteral("Received ping in 7 msecs"));
    QCOMPARE(saved.status(1), QStringLiteral("Received ping in 3 msecs"));
}

void TestWindowChecks::samplesInTheWindowPass()
{
    TForm1 *form = m_app->form1();
    SiteListModel *sites = form->sites();
    QFile ini(m_sites.dir->filePath(QStringLiteral("settings.ini")));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("\n[Quality]\nSamples per check=4\nSample spacing ms=50\n");
    ini.close();
    auto answer = [](int ms) { return FakeAnswer { ms, quint32(qMax(ms, 0)) }; };
    m_sites.network.sequences[QStringLiteral("127.0.0.5")] = { answer(10), answer(-1), answer(30), answer(20) };
    sites->addSite(QStringLiteral("Sampled"), QStringLiteral("127.0.0.5"));
    // Echoes per check of its own: the samples win, four echoes and no more.
    sites->addSite(QStringLiteral("Down"), QStringLiteral("192.0.2.1"));
    SiteSettings down;
    down.setValue(SiteSettings::kEchoes, QStringLiteral("3"));
    sites->setSettings(1, down);
    // One sample of its own: the single echo as ever, its Echoes per check included.
    sites->addSite(QStringLiteral("Single"), QStringLiteral("192.0.2.9"));
    m_sites.network.answers[QStringLiteral("192.0.2.9")] = { -1, 0 };
    SiteSettings single;
    single.setValue(SiteSettings::kSamplesPerCheck, QStringLiteral("1"));
    single.setValue(SiteSettings::kEchoes, QStringLiteral("2"));
    sites->setSettings(2, single);
    QList<CheckOutcome> outcomes;
    connect(form->outcomeFeed(), &OutcomeFeed::checkFinished, this,
        [&](const CheckOutcome &outcome) { outcomes << outcome; });
    QSignalSpy finished(form->checkPass(), &PassSchedule::passFinished);

    form->CheckSites1->trigger();
    QVERIFY(m_sites.clock->runUntil([&] { return finished.count() == 1; }));

    QCOMPARE(sites->status(0), QStringLiteral("Received ping in 20 msecs, 25% loss"));
    QCOMPARE(sites->status(1), QStringLiteral("Failed"));
    QCOMPARE(m_sites.network.sentTo.value(QStringLiteral("127.0.0.5")), 4);
    QCOMPARE(m_sites.network.sentTo.value(QStringLiteral("192.0.2.1")), 4);
    QCOMPARE(m_sites.network.sentTo.value(QStringLiteral("192.0.2.9")), 2);
    QCOMPARE(outcomes.size(), 3);
    QCOMPARE(outcomes.at(0).roundTripMs, 20);
    QCOMPARE(outcomes.at(0).roundTrips.sent, 4);
    QCOMPARE(outcomes.at(0).roundTrips.received, 3);
    QCOMPARE(outcomes.at(1).roundTrips.sent, 4);
    QCOMPARE(outcomes.at(1).roundTrips.received, 0);
    QCOMPARE(outcomes.at(2).roundTrips.sent, 1);
}

void TestWindowChecks::siteSettingsShapeTimerPasses()
{
    TForm1 *form = m_app->form1();
    SiteListModel *sites = form->sites();
    m_sites.network.answers[QStringLiteral("192.0.2.2")] = { -1, 0 };
    sites->addSite(QStringLiteral("Every"), QStringLiteral("127.0.0.1"));
    sites->addSite(QStringLiteral("Patient"), QStringLiteral("192.0.2.1"));
    sites->addSite(QStringLiteral("Hourly"), QStringLiteral("127.0.0.3"));
    SiteSettings patient;
    patient.setValue(SiteSettings::kEchoes, QStringLiteral("3"));
    patient.setValue(SiteSettings::kFailures, QStringLiteral("2"));
    sites->setSettings(1, patient);
    SiteSettings hourly;
    hourly.setValue(SiteSettings::kInterval, QStringLiteral("60"));
    sites->setSettings(2, hourly);
    QSignalSpy balloons(form->CoolTrayIcon1, &TCoolTrayIcon::balloonShown);
    QSignalSpy finished(form->checkPass(), &PassSchedule::passFinished);
    auto timerPass = [&] {
        form->Timer1Timer();
        return m_sites.clock->runUntil([&] { return !form->checkPass()->isRunning(); });
    };

    // Three echoes for the patient site, and no alarm at its first failed check.
    QVERIFY(timerPass());
    QCOMPARE(m_sites.network.sent, 1 + 3 + 1);
    QCOMPARE(balloons.size(), 0);
    QCOMPARE(sites->status(2), QStringLiteral("Received ping in 1 msecs"));

    // A minute later the hourly site is left out, its status as it was; the patient site's second failure alarms.
    m_sites.clock->advance(60000);
    sites->setStatus(2, QStringLiteral("as it was"));
    QVERIFY(timerPass());
    QCOMPARE(m_sites.network.sent, 5 + 1 + 3);
    QCOMPARE(sites->status(2), QStringLiteral("as it was"));
    QCOMPARE(balloons.size(), 1);
    QCOMPARE(balloons.at(0).at(1).toString(), QStringLiteral("The site Patient is not responding"));

    // A new address starts the patient site afresh: one failure again raises nothing.
    sites->setAddress(1, QStringLiteral("192.0.2.2"));
    m_sites.clock->advance(60000);
    QVERIFY(timerPass());
    QCOMPARE(m_sites.network.sent, 9 + 1 + 3);
    QCOMPARE(balloons.size(), 1);
    QCOMPARE(finished.count(), 3);
}

QTEST_MAIN(TestWindowChecks)
#include "TestWindowChecks.moc"
