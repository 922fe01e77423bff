// SPDX-License-Identifier: GPL-3.0-or-later
// The actions of the sites' desktop notices over the real main window: the item that turns them on, and what each
// action does to the site it names. A scripted echo and a clock of the test's own.

#include "app/AlarmChannelsMenu.h"
#include "app/Application.h"
#include "app/HistoryController.h"
#include "app/ModernWindowController.h"
#include "app/NoticeActions.h"
#include "app/PauseAlarmsController.h"
#include "app/Unit1.h"
#include "BalloonsOnlyApp.h"
#include "core/SiteListModel.h"
#include "desktop/TCoolTrayIcon.h"
#include "monitor/AlarmHolds.h"
#include "ScriptedSites.h"
#include "settings/Unit3.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <memory>

using TestSupport::readFile;

class TestNoticeActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void offUntilTurnedOnAndKept();
    void offeredActions();
    void snoozePausesTheSiteForAnHour();
    void acknowledgeEndsTheRepeatsOfThatOutageOnly();
    void openAndHistoryShowTheSite();
    void aRemovedSiteIsPassedOver();

private:
    QString settingsPath() const { return m_sites.dir->filePath(QStringLiteral("settings.ini")); }
    TForm1 *start();
    bool runPass(TForm1 *form);
    quint64 keyOf(int row) const { return quint64(m_run.app->form1()->sites()->idAt(row)); }

    ScriptedSites m_sites;
    BalloonsOnlyApp m_run;
};

void TestNoticeActions::initTestCase()
{
    configureApplication();
    m_sites.installEcho();
}

void TestNoticeActions::init()
{
    m_sites.reset();
}

void TestNoticeActions::cleanup()
{
    m_run.stop();
    m_sites.dir.reset();
    m_sites.clock.reset();
}

TForm1 *TestNoticeActions::start()
{
    TForm1 *form = m_run.start();
    form->sites()->addSite(QStringLiteral("Also down"), QStringLiteral("192.0.2.1"));
    return form;
}

bool TestNoticeActions::runPass(TForm1 *form)
{
    Q_UNUSED(form);
    return m_run.runPass(*m_sites.clock);
}

void TestNoticeActions::offUntilTurnedOnAndKept()
{
    TForm1 *form = start();
    NoticeActions *actions = m_run.app->noticeActions();
    QCOMPARE(actions->ActionsonNotices1->text(), QStringLiteral("Actions on Notices"));
    QVERIFY(actions->ActionsonNotices1->isCheckable());
    const QList<QAction *> view = m_run.app->history()->View1->actions();
    QCOMPARE(view.mid(view.size() - 4),
        QList<QAction *>({ m_run.app->history()->DownSitesinTrayIcon1, actions->ActionsonNotices1,
            m_run.app->alarmChannels()->AlarmLog1, m_run.app->modernWindow()->ModernWindow1 }));
    QVERIFY(!form->Options1->actions().contains(actions->ActionsonNotices1));
    QVERIFY(!actions->isOn());
    QVERIFY(!QFile::exists(settingsPath()));

    actions->ActionsonNotices1->trigger();
    QVERIFY(readFile(settingsPath()).contains("[Notices]\nActions=1\n"));
    m_run.balloons.reset();
    m_run.app.reset();
    start();
    QVERIFY(m_run.app->noticeActions()->isOn());
    m_run.app->noticeActions()->ActionsonNotices1->trigger();
    QVERIFY(readFile(settingsPath()).contains("[Notices]\nActions=0\n"));
}

void TestNoticeActions::offeredActions()
{
    QCOMPARE(NoticeActions::offered(false), QStringList({ "open", "Open", "history", "History" }));
    QCOMPARE(NoticeActions::offered(true),
        QStringList({ "open", "Open", "history", "History", "snooze", "Snooze 1 h", "acknowledge", "Acknowledge" }));
}

void TestNoticeActions::snoozePausesTheSiteForAnHour()
{
    TForm1 *form = start();
    QVERIFY(runPass(form));
    QCOMPARE(m_run.balloons->size(), 2);
    m_run.app->noticeActions()->invoke(keyOf(1), NoticeActions::kSnooze);
    const QString until = form->sites()->settings(1).value(SiteSettings::kPausedUntil);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVERIFY2(AlarmHolds::pauseHolds(until, now.addSecs(59 * 60)), qPrintable(until));
    QVERIFY2(!AlarmHolds::pauseHolds(until, now.addSecs(61 * 60)), qPrintable(until));
    QVERIFY(form->sites()->settings(2).value(SiteSettings::kPausedUntil).isEmpty());
    // The snoozed site is quiet; the other one is not.
    QVERIFY(runPass(form));
    QCOMPARE(m_run.balloons->size(), 3);
    QCOMPARE(m_run.balloons->last().at(1).toString(), QStringLiteral("The site Also down is not responding"));
}

void TestNoticeActions::acknowledgeEndsTheRepeatsOfThatOutageOnly()
{
    TForm1 *form = start();
    QVERIFY(runPass(form));
    QCOMPARE(m_run.balloons->size(), 2);
    m_run.app->noticeActions()->invoke(keyOf(1), NoticeActions::kAcknowledge);
    QVERIFY(form->alarmRules().site(form->sites()->idAt(1))->acknowledged);
    QVERIFY(runPass(form));
    QCOMPARE(m_run.balloons->size(), 3);
    QCOMPARE(m_run.balloons->last().at(1).toString(), QStringLiteral("The site Also down is not responding"));
    // Its pause is not touched: a new outage alarms.
    QVERIFY(form->sites()->settings(1).value(SiteSettings::kPausedUntil).isEmpty());
    m_sites.network.answers[QStringLiteral("192.0.2.1")] = { 5, 5 };
    QVERIFY(runPass(form));
    m_sites.network.answers[QStringLiteral("192.0.2.1")] = { -1, 0 };
    QVERIFY(runPass(form));
    QCOMPARE(m_run.balloons->size(), 5);
}

void TestNoticeActions::openAndHistoryShowTheSite()
{
    TForm1 *form = start();
    m_run.app->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    form->ListView1->setCurrentIndex(form->ListView1->model()->index(0, 0));
    form->hide();
    m_run.app->noticeActions()->invoke(keyOf(2), NoticeActions::kOpen);
    QTRY_VERIFY(form->isVisible());
    QCOMPARE(form->ListView1->currentIndex().row(), 2);

    m_run.app->noticeActions()->invoke(keyOf(1), NoticeActions::kHistory);
    QTRY_VERIFY(m_run.app->history()->historyWindow() && m_run.app->history()->historyWindow()->isVisible());
    QCOMPARE(m_run.app->history()->shownSite(), form->sites()->idAt(1));
}

void TestNoticeActions::aRemovedSiteIsPassedOver()
{
    TForm1 *form = start();
    QVERIFY(runPass(form));
    const quint64 removed = keyOf(1);
    form->sites()->removeSite(1);
    for (const QString &action : { NoticeActions::kSnooze, NoticeActions::kOpen, NoticeActions::kHistory })
        m_run.app->noticeActions()->invoke(removed, action);
    m_run.app->noticeActions()->invoke(0, NoticeActions::kOpen);
    QVERIFY(!form->isVisible());
    QVERIFY(!m_run.app->history()->historyWindow());
    for (int row = 0; row < form->sites()->count(); ++row)
        QVERIFY(form->sites()->settings(row).value(SiteSettings::kPausedUntil).isEmpty());
}

QTEST_MAIN(TestNoticeActions)
#include "TestNoticeActions.moc"
