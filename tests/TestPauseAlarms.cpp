// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm pause over the real main window: its menus, the alarms it holds, its notice at the end and the stored
// pause at start. A scripted echo and a clock of the test's own, so that hours of pause take no time.

#include "app/AlarmChannelsMenu.h"
#include "app/Application.h"
#include "app/PauseAlarmsController.h"
#include "app/Unit1.h"
#include "BalloonsOnlyApp.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "ScriptedSites.h"
#include "settings/Unit3.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using TestSupport::readFile;
using TestSupport::writeFile;

// Runs the main window with scripted sites and checks a pause through what the user meets: menus,
// tooltip, tray icon, balloons and the settings file. Each test gets fresh sites, a clock and a
// folder from init, then calls start, which ties the pause's wall clock to that clock. Tests act
// through menu actions and move time by advancing the clock or running a pass. Cleanup stops the
// program before it releases the folder and the clock.
class TestPauseAlarms : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void itemsComeLastAndResumeOnlyWhilePaused();
    void heldAlarmsAndTheNoticeAtResume();
    void pauseRunsOutOnTheClock();
    void storedPauseAtStart_data();
    void storedPauseAtStart();

private:
    // The folder is made anew for each test, so the path holds only between init and cleanup.
    QString settingsPath() const { return m_sites.dir->filePath(QStringLiteral("settings.ini")); }
    TForm1 *start();
    bool runPass(TForm1 *form);
    QStringList balloonTitles() const;
    /// Whether the tray icon differs from the program's own picture (it bears a mark).
    static bool iconMarked(TForm1 *form);

    ScriptedSites m_sites;
    BalloonsOnlyApp m_run;
};

void TestPauseAlarms::initTestCase()
{
    configureApplication();
    // Installed once for the whole run, while the sites are reset before each test.
    m_sites.installEcho();
}

void TestPauseAlarms::init()
{
    m_sites.reset();
}

// Also runs after a failed test. The program goes first, because its wall clock reads the test's
// clock and its settings lie in the folder.
void TestPauseAlarms::cleanup()
{
    m_run.stop();
    m_sites.dir.reset();
    m_sites.clock.reset();
}

TForm1 *TestPauseAlarms::start()
{
    // The pause's wall clock runs with the test's clock.
    const QDateTime base = QDateTime::currentDateTimeUtc();
    // The real time is taken once and only the test's clock is added to it, so advancing by 30 min
    // moves the end of a pause closer by just that much.
    return m_run.start([this, base](TForm1 *form) {
        form->pauseAlarms()->setWallClock([this, base] { return base.addMSecs(m_sites.clock->nowMs()); });
    });
}

bool TestPauseAlarms::runPass(TForm1 *form)
{
    Q_UNUSED(form);
    return m_run.runPass(*m_sites.clock);
}

bool TestPauseAlarms::iconMarked(TForm1 *form)
{
    // Both icons are drawn at the same size and compared as images, so a single differing pixel
    // counts as a mark.
    const QImage shown = form->CoolTrayIcon1->systemTrayIcon()->icon().pixmap(32, 32).toImage();
    return shown != TCoolTrayIcon::programIcon().pixmap(32, 32).toImage();
}

// Gives title and text of the balloons recorded so far, in order. The list isn't cleared between
// steps, so tests compare its growth.
QStringList TestPauseAlarms::balloonTitles() const
{
    QStringList titles;
    for (const QList<QVariant> &balloon : *m_run.balloons)
        titles << balloon.at(0).toString() + QLatin1String(": ") + balloon.at(1).toString();
    return titles;
}

void TestPauseAlarms::itemsComeLastAndResumeOnlyWhilePaused()
{
    TForm1 *form = start();
    PauseAlarmsController *pause = form->pauseAlarms();
    const QList<QAction *> options = form->Options1->actions();
    // Only the last six entries are compared, so the menu may change above them without breaking
    // this test.
    QCOMPARE(options.mid(options.size() - 6),
        QList<QAction *>({ form->UseRecommendedSettings1, pause->PauseAlarms1->menuAction(), pause->ResumeAlarms1,
            form->Maintenance1, form->SignalQuality1, m_run.app->alarmChannels()->AlarmChannels1 }));
    QCOMPARE(form->PopupMenu1->actions(),
        QList<QAction *>({ form->ShowMainWindow1, form->CheckSites1, form->N3, form->Quit2, pause->traySeparator,
            pause->PauseAlarms1->menuAction(), pause->ResumeAlarms1 }));
    QVERIFY(pause->traySeparator->isSeparator());
    QCOMPARE(pause->PauseAlarms1->title(), QStringLiteral("Pause Alarms"));
    QCOMPARE(pause->ResumeAlarms1->text(), QStringLiteral("Resume Alarms"));
    QStringList spans;
    for (QAction *action : pause->PauseAlarms1->actions())
        spans << action->text();
    QCOMPARE(spans, QStringList({ "30 Minutes", "1 Hour", "4 Hours", "Until Tomorrow Morning", "Until I Resume" }));
    QVERIFY(!pause->ResumeAlarms1->isEnabled());
    QVERIFY(!QFile::exists(settingsPath())); // nothing is written until the user pauses

    QSystemTrayIcon *tray = form->CoolTrayIcon1->systemTrayIcon();
    // Entry 1 is "1 Hour", as the list of texts just checked shows.
    pause->PauseAlarms1->actions().at(1)->trigger();
    QVERIFY(pause->ResumeAlarms1->isEnabled());
    const QString until = pause->pause().storedValue();
    // A pause with an end is stored as a date and time, which has a T between the two; the endless
    // one is stored as a word.
    QVERIFY(until.contains(QLatin1Char('T')));
    QVERIFY(readFile(settingsPath()).contains("[Pause]\nUntil=" + until.toLatin1() + "\n"));
    // An hour from now may be past midnight: the tip then says so.
    const QDateTime end = pause->pause().until().toLocalTime();
    // Begun at 23:30, the pause ends at 00:30 and the tooltip must read "Alarms paused until 00:30
    // tomorrow".
    QCOMPARE(tray->toolTip(),
        QStringLiteral("Alarms paused until ") + end.toString(QStringLiteral("HH:mm"))
            + (end.date() == QDate::currentDate() ? QString() : QStringLiteral(" tomorrow")));
    QVERIFY(iconMarked(form));
    // A check after the pause began keeps both the mark and the tooltip's line.
    QVERIFY(runPass(form));
    // Retried while events are processed, as the tooltip may be updated only after the pass has
    // ended.
    QTRY_VERIFY(tray->toolTip().startsWith(QStringLiteral("Alarms paused until ")));
    QVERIFY(iconMarked(form));

    pause->ResumeAlarms1->trigger();
    QVERIFY(!pause->ResumeAlarms1->isEnabled());
    // Resuming empties the value but leaves the section and its key in the file.
    QVERIFY(readFile(settingsPath()).contains("[Pause]\nUntil=\n"));
    QCOMPARE(tray->toolTip(), QString());
    QVERIFY(!iconMarked(form));
}

void TestPauseAlarms::heldAlarmsAndTheNoticeAtResume()
{
    TForm1 *form = start();
    form->pauseAlarms()->PauseAlarms1->actions().last()->trigger(); // until I resume
    QVERIFY(runPass(form));
    // Checked and stored as always, only nothing is said.
    QCOMPARE(form->sites()->status(0), QStringLiteral("Received ping in 7 msecs"));
    QCOMPARE(form->sites()->status(1), QStringLiteral("Failed"));
    // The rules go on following the site during the pause; this state is what lets the notice
    // below name the site that is down.
    QCOMPARE(form->alarmRules().site(form->sites()->idAt(1))->state, AlarmRules::State::Down);
    QCOMPARE(balloonTitles(), QStringList());

    form->pauseAlarms()->ResumeAlarms1->trigger();
    // One notice sums up the pause; the alarm that was held back is not shown afterwards.
    QCOMPARE(balloonTitles(), QStringList({ "Alarms Resumed: Alarms are on again. Still not responding: Down" }));

    // Resumed: the next failure alarms again.
    QVERIFY(runPass(form));
    // The notice and one new alarm: the failure counts afresh although the site was already down
    // during the pause.
    QCOMPARE(balloonTitles().size(), 2);
    QCOMPARE(balloonTitles().last(), QStringLiteral("Website Down: The site Down is not responding"));
}

void TestPauseAlarms::pauseRunsOutOnTheClock()
{
    TForm1 *form = start();
    // Answers are set before the clock moves, since the notice at the end is expected to find no
    // site down.
    m_sites.network.answers[QStringLiteral("192.0.2.1")] = { 5, 5 };
    PauseAlarmsController *pause = form->pauseAlarms();
    pause->PauseAlarms1->actions().at(0)->trigger(); // 30 minutes
    // One second short of the 30 min, so the pause must still hold; the next 1000 ms reach its end
    // exactly.
    m_sites.clock->advance(30 * 60 * 1000 - 1000);
    QVERIFY(pause->ResumeAlarms1->isEnabled());
    QCOMPARE(balloonTitles(), QStringList());
    m_sites.clock->advance(1000);
    // Nobody chose Resume here: the end on the clock has to do the same work, from the notice to
    // the emptied value and tooltip.
    QVERIFY(!pause->ResumeAlarms1->isEnabled());
    QCOMPARE(balloonTitles(), QStringList({ "Alarms Resumed: Alarms are on again. No site is down." }));
    QVERIFY(readFile(settingsPath()).contains("[Pause]\nUntil=\n"));
    QCOMPARE(form->CoolTrayIcon1->systemTrayIcon()->toolTip(), QString());
}

void TestPauseAlarms::storedPauseAtStart_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("paused");
    QTest::newRow("forever") << QByteArray("[Pause]\nUntil=forever\n") << true;
    // The wall clock starts from the real time, so the dates lie far enough off to stay in the
    // future and in the past.
    QTest::newRow("to come") << QByteArray("[Pause]\nUntil=2999-01-01T08:00:00+01:00\n") << true;
    QTest::newRow("in the past") << QByteArray("[Pause]\nUntil=2001-01-01T08:00:00+01:00\n") << false;
    // A value that is neither the word nor a date counts as no pause, so alarms sound as usual.
    QTest::newRow("damaged") << QByteArray("[Pause]\nUntil=soon\n") << false;
    QTest::newRow("no section") << QByteArray() << false;
}

void TestPauseAlarms::storedPauseAtStart()
{
    QFETCH(QByteArray, section);
    QFETCH(bool, paused);
    // Written before the program starts, because the stored pause is taken up during the start.
    writeFile(settingsPath(), "[Settings]\nmins=60000\n" + section);
    TForm1 *form = start();
    QCOMPARE(form->pauseAlarms()->ResumeAlarms1->isEnabled(), paused);
    QCOMPARE(iconMarked(form), paused);
    QCOMPARE(form->CoolTrayIcon1->systemTrayIcon()->toolTip().startsWith(QStringLiteral("Alarms paused")), paused);
    QVERIFY(runPass(form));
    // The failing site gives one balloon in the pass, unless the stored pause holds it back.
    QCOMPARE(balloonTitles().size(), paused ? 0 : 1);
    // Reading it changes nothing in the file.
    QCOMPARE(readFile(settingsPath()), "[Settings]\nmins=60000\n" + section);
}

// The main window, its menus and the tray icon need a full widget application, not just a core
// one.
QTEST_MAIN(TestPauseAlarms)
#include "TestPauseAlarms.moc"
