// SPDX-License-Identifier: GPL-3.0-or-later
// The modern layout of the main window over the real program: switching it on and off from the View menu, its menus
// and keys, Delete and Undo Remove from the table, the row menu, and what it keeps in settings.ini.
#include "app/Application.h"
#include "app/HistoryController.h"
#include "app/ModernWindowController.h"
#include "app/PauseAlarmsController.h"
#include "app/SitesController.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "core/TTimer.h"
#include "desktop/ProgramFolder.h"
#include "monitor/AlarmRules.h"
#include "monitor/PassSchedule.h"
#include "monitor/QualityRules.h"
#include "settings/SettingsKeys.h"
#include "sitelist/EditSiteWindow.h"
#include "sitelist/SiteTableModel.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using TestSupport::takeBoxes;

namespace {

/// Every item of the menu bar's menus as "name=caption=shortcut=enabled", submenus included.
QStringList menuItems(const QList<QAction *> &actions)
{
    // Separators carry no name or caption and are skipped. A submenu's own entry comes first and
    // its items follow it in the same flat list, so two lists compare equal only if the order is
    // the same too. The caption keeps its ampersand. An item named X with the caption "&Open",
    // Ctrl+O and enabled gives "X=&Open=Ctrl+O=on". Whether an item is ticked is not part of the
    // text.
    QStringList items;
    for (QAction *action : actions) {
        if (action->isSeparator())
            continue;
        items << action->objectName() + QLatin1Char('=') + action->text() + QLatin1Char('=')
                + action->shortcut().toString() + QLatin1Char('=') + (action->isEnabled() ? "on" : "off");
        if (action->menu())
            items << menuItems(action->menu()->actions());
    }
    return items;
}

// Goes to the settings file on each call and not to the window, so QTRY_COMPARE can call it again
// and again until a delayed write has arrived. A key that is not there yet reads as an empty
// string.
QString viewSetting(const QString &key)
{
    return TIniFile(SettingsKeys::filePath()).readString(QStringLiteral("View"), key, QString());
}

} // namespace

// QtTest runs init() and cleanup() around each test function, and around each data row of
// summary(), so every one of them has a new temporary folder and a new Application. Nothing one
// test stores can reach the next.
class TestModernWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void switchesOnFromTheViewMenuAndBackToTheClassicWindow();
    void everyMenuAndItemHasItsOwnMnemonic();
    void keysOfTheModernWindow();
    void deleteThenUndoFromTheSortedTable();
    void rowMenuActsOnTheRowItOpensOn();
    void stateIsRememberedAfterARestart();
    void pauseThisSiteFromTheRowMenuLastsAfterARestart();
    void statusBarShowsTheGlobalPause();
    void finishedChecksShowTheirQualityAndRoundTrip();
    void summary_data();
    void summary();

private:
    // These accessors go through m_app on each call and so stay right after restart(). A pointer a
    // test took from them before, to the table or the row menu for instance, belongs to the old
    // Application and has to be fetched again.
    TForm1 *form() const { return m_app->form1(); }
    ModernWindowController *modern() const { return m_app->modernWindow(); }
    SiteListModel *sites() const { return m_app->form1()->sites(); }
    void restart();
    void turnOn();

    // Declared before m_app, so that it is destroyed after it: the program's files stay in place
    // for as long as the program lives.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Application> m_app;
};

// Runs once before the first init(), so its settings hold before any Application is built.
void TestModernWindow::initTestCase()
{
    configureApplication();
}

void TestModernWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Has to come before restart(): the Application built there finds its settings and its site
    // list through the program folder. The folder is empty at this point, so each test begins with
    // no sites and in the classic window.
    ProgramFolder::initFrom(m_dir->path());
    restart();
}

void TestModernWindow::cleanup()
{
    // Boxes a test left behind are taken here and dropped, so they cannot be counted by a later
    // test that expects none.
    takeBoxes();
    m_app.reset();
    m_dir.reset();
}

void TestModernWindow::restart()
{
    // Assigning the new Application alone would build it while the old one still lived, both on
    // the same folder. With the reset first, the old one has finished with its files before the
    // new one reads them. The folder itself is kept, which is what makes this a restart and not a
    // first start.
    m_app.reset();
    m_app = std::make_unique<Application>();
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    form()->activateWindow();
    // A widget has the focus only in an active window, and the key tests depend on focus and on
    // shortcuts, so waiting for the window to be shown is not enough.
    QVERIFY(QTest::qWaitForWindowActive(form()));
}

void TestModernWindow::turnOn()
{
    // The item is a toggle, so this is for a window in the classic layout. Called in the modern
    // one it would switch back, and the check below would fail.
    modern()->ModernWindow1->trigger();
    QVERIFY(form()->isModern());
}

void TestModernWindow::switchesOnFromTheViewMenuAndBackToTheClassicWindow()
{
    sites()->addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    // Menus and size are noted before the first switch, as the measure for the way back. Equal
    // minimum and maximum sizes mean that the classic window cannot be resized.
    const QStringList classicMenus = menuItems(form()->MainMenu1->actions());
    const QSize classicSize = form()->size();
    QCOMPARE(form()->minimumSize(), form()->maximumSize());
    // Last in the View menu, and off.
    QCOMPARE(m_app->history()->View1->actions().last(), modern()->ModernWindow1);
    QCOMPARE(modern()->ModernWindow1->text(), QStringLiteral("Modern Window"));
    QVERIFY(!modern()->ModernWindow1->isChecked());
    // The table is not there at all until the modern layout is first switched on. After the switch
    // back it is merely hidden, which is why the pointer taken below can still be asked whether it
    // is visible.
    QVERIFY(!form()->findChild<QTableView *>(QStringLiteral("siteTableView")));

    turnOn();
    QCOMPARE(viewSetting(QStringLiteral("Layout")), QStringLiteral("modern"));
    QVERIFY(modern()->ModernWindow1->isChecked());
    QTableView *table = modern()->table();
    QVERIFY(table->isVisible());
    QVERIFY(!form()->ListView1->isVisible());
    // A limit this far above the classic size shows that the fixed size is lifted. The resize that
    // follows needs that, or it would be held to the old size.
    QVERIFY(form()->maximumSize().width() > 2000);
    form()->resize(700, 450);
    QTRY_COMPARE(form()->size(), QSize(700, 450));
    QCOMPARE(table->model()->rowCount(), 1);
    QVERIFY(modern()->summaryLabel()->isVisible());
    QCOMPARE(modern()->summaryLabel()->text(), QStringLiteral("1 site · 0 down · Timer off: Options > Start Timer"));

    modern()->ModernWindow1->trigger();
    QVERIFY(!form()->isModern());
    QCOMPARE(viewSetting(QStringLiteral("Layout")), QStringLiteral("classic"));
    QCOMPARE(form()->size(), classicSize);
    QCOMPARE(form()->minimumSize(), form()->maximumSize());
    QVERIFY(form()->ListView1->isVisible());
    QVERIFY(!table->isVisible());
    QVERIFY(!modern()->summaryLabel()->isVisible());
    // The classic menus as they were, but for the new item's tick.
    QStringList menus = menuItems(form()->MainMenu1->actions());
    QCOMPARE(menus, classicMenus);
}

void TestModernWindow::everyMenuAndItemHasItsOwnMnemonic()
{
    turnOn();
    const QList<QAction *> bar = form()->MainMenu1->actions();
    // Checks one menu at a time: the letters used start empty on each call, so the same letter may
    // serve in two menus but not twice in one. Letters are compared in lower case, since Alt+S is
    // the same key for "&S" and "&s". For "&Add Site to Watch" the ampersand is at 0 and the
    // letter is "a". The items of nested submenus are not looked into.
    auto letters = [](const QList<QAction *> &actions, const QString &where) {
        QString used;
        for (QAction *action : actions) {
            if (action->isSeparator())
                continue;
            const QString text = action->text();
            const int at = text.indexOf(QLatin1Char('&'));
            // Also turns down an ampersand at the very end of the caption, where there is no
            // letter to read and text.at() would go past the end.
            QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(where + QStringLiteral(": ") + text));
            const QChar letter = text.at(at + 1).toLower();
            QVERIFY2(!used.contains(letter), qPrintable(where + QStringLiteral(": ") + text));
            used += letter;
        }
    };
    letters(bar, QStringLiteral("menu bar"));
    for (QAction *menu : bar) {
        QVERIFY(menu->menu());
        letters(menu->menu()->actions(), menu->text());
    }
    QCOMPARE(form()->AddSitetoWatch1->text(), QStringLiteral("&Add Site to Watch"));
}

void TestModernWindow::keysOfTheModernWindow()
{
    sites()->addSite(QStringLiteral("one"), QStringLiteral("127.0.0.1"));
    sites()->addSite(QStringLiteral("two"), QStringLiteral("127.0.0.2"));
    turnOn();
    QCOMPARE(form()->AddSitetoWatch1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    QCOMPARE(form()->RemoveSitetoWatch1->shortcut(), QKeySequence(Qt::Key_Delete));
    QCOMPARE(form()->Quit1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(m_app->sitesMenu()->UndoRemove1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    QCOMPARE(form()->CheckSitesNow1->shortcut(), QKeySequence(Qt::Key_F5));

    // Start and Stop Timer: only the one that changes something.
    QVERIFY(form()->StartTimer1->isEnabled());
    QVERIFY(!form()->StopTimer1->isEnabled());
    form()->StartTimer1->trigger();
    QVERIFY(!form()->StartTimer1->isEnabled());
    QVERIFY(form()->StopTimer1->isEnabled());
    QVERIFY(modern()->summaryLabel()->text().contains(QStringLiteral("checking every 1 min, next at ")));
    // With the timer stopped, the pass counted further down for F5 cannot be one the timer
    // started.
    form()->StopTimer1->trigger();

    // Ctrl+F goes to the filter, which filters as you type; Escape empties it, then goes back to the list.
    QTableView *table = modern()->table();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(modern()->filterBox()->hasFocus());
    // "tw" is found in "two" but not in "one", so one of the two rows is left. The first Escape
    // brings the second row back and leaves the focus in the box, and the next one, pressed in an
    // empty box, gives the focus to the table.
    QTest::keyClicks(modern()->filterBox(), QStringLiteral("tw"));
    QCOMPARE(table->model()->rowCount(), 1);
    QTest::keyClick(modern()->filterBox(), Qt::Key_Escape);
    QCOMPARE(table->model()->rowCount(), 2);
    QTest::keyClick(modern()->filterBox(), Qt::Key_Escape);
    QTRY_VERIFY(table->hasFocus());

    // F2 renames the current site, whichever column is current.
    table->setCurrentIndex(table->model()->index(1, SiteTableModel::Address));
    QTest::keyClick(table, Qt::Key_F2);
    // The editor exists only once F2 has opened it, so it can be looked up no earlier than this.
    // Selecting its text makes the typing replace the old name and not add to it.
    auto *editor = table->findChild<QLineEdit *>();
    QTRY_VERIFY(editor && editor->isVisible());
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("renamed"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(sites()->caption(1), QStringLiteral("renamed"));

    // F5 starts the pass.
    QSignalSpy passes(form()->checkPass(), &PassSchedule::passStarted);
    QTest::keyClick(table, Qt::Key_F5);
    QTRY_COMPARE(passes.count(), 1);

    // Back in the classic window no item has a shortcut but F5.
    modern()->ModernWindow1->trigger();
    QCOMPARE(form()->AddSitetoWatch1->shortcut(), QKeySequence());
    QCOMPARE(form()->RemoveSitetoWatch1->shortcut(), QKeySequence());
    QCOMPARE(m_app->sitesMenu()->UndoRemove1->shortcut(), QKeySequence());
}

void TestModernWindow::deleteThenUndoFromTheSortedTable()
{
    sites()->addSite(QStringLiteral("charlie"), QStringLiteral("192.0.2.3"));
    sites()->addSite(QStringLiteral("alpha"), QStringLiteral("192.0.2.1"));
    sites()->addSite(QStringLiteral("bravo"), QStringLiteral("192.0.2.2"));
    // Tags on the site about to be removed show that Undo brings back its settings as well as its
    // name and its place.
    SiteSettings settings;
    settings.setValue(SiteSettings::kTags, QStringLiteral("core"));
    sites()->setSettings(1, settings);
    turnOn();
    QTableView *table = modern()->table();
    // The list holds charlie, alpha, bravo and the table shows alpha, bravo, charlie, so row 0 of
    // the table is index 1 of the list. A command that took the row for the index would remove
    // charlie. After the right removal the list is charlie, bravo and the first row shown is
    // bravo.
    table->sortByColumn(SiteTableModel::Name, Qt::AscendingOrder);
    // The first row shown is the second site in the list: Delete removes that one, not the list's first.
    table->setCurrentIndex(table->model()->index(0, 0));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(sites()->count(), 2);
    QCOMPARE(sites()->caption(0), QStringLiteral("charlie"));
    QCOMPARE(sites()->caption(1), QStringLiteral("bravo"));
    QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("bravo"));

    QTest::keyClick(table, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(sites()->count(), 3);
    QCOMPARE(sites()->caption(1), QStringLiteral("alpha"));
    QCOMPARE(sites()->settings(1).tags(), QStringList { QStringLiteral("core") });
    // It is current again, in the table as in the list the commands read.
    QTRY_COMPARE(table->currentIndex().row(), 0);
    // The same site has two row numbers: alpha is row 0 in the sorted table and row 1 in the
    // classic list, which keeps the list's order. Both have to point at it, or the next command
    // would act on another site.
    QCOMPARE(form()->ListView1->currentIndex().row(), 1);
    // No box came up on the way, neither for Delete nor for Undo.
    QVERIFY(takeBoxes().isEmpty());
}

void TestModernWindow::rowMenuActsOnTheRowItOpensOn()
{
    sites()->addSite(QStringLiteral("zulu"), QStringLiteral("127.0.0.1"));
    sites()->addSite(QStringLiteral("yankee"), QStringLiteral("127.0.0.2"));
    turnOn();
    QTableView *table = modern()->table();
    table->sortByColumn(SiteTableModel::Name, Qt::AscendingOrder);
    QMenu *menu = modern()->rowMenu();
    QStringList captions;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            captions << action->text();
    QCOMPARE(captions,
        (QStringList {
            "&Check This Site", "&Edit Site…", "Site &History…", "&Remove", "&Pause This Site", "Resume &This Site" }));

    // Sorted by name, yankee is row 0 and zulu, the list's first, is row 1. The signal is sent by
    // hand in place of a right click, and its position is in the viewport's coordinates, as
    // visualRect() gives them.
    const QPoint onZulu = table->visualRect(table->model()->index(1, 0)).center();
    Q_EMIT table->customContextMenuRequested(onZulu);
    QTRY_VERIFY(menu->isVisible());
    // The menu is closed before its actions are triggered, so the row it was opened on has to be
    // remembered beyond that.
    menu->hide();
    QSignalSpy passes(form()->checkPass(), &PassSchedule::passStarted);
    menu->findChild<QAction *>(QStringLiteral("checkSiteAction"))->trigger();
    // Compared without waiting: the pass has to start within the trigger itself. Its end is waited
    // for below, before any status is read.
    QCOMPARE(passes.count(), 1);
    // One site only: the pass checks zulu, the list's first, and ends there.
    QCOMPARE(form()->checkPass()->currentEntry(), sites()->idAt(0));
    QTRY_VERIFY(!form()->checkPass()->isRunning());
    // What the check of the loopback address finds depends on the machine, so it is enough that
    // the status has changed. Yankee's has to be untouched.
    QVERIFY(sites()->status(0) != QLatin1String("Not yet checked"));
    QCOMPARE(sites()->status(1), QStringLiteral("Not yet checked"));

    // The menu is not opened again, so Remove still acts on zulu.
    menu->findChild<QAction *>(QStringLiteral("removeSiteAction"))->trigger();
    QCOMPARE(sites()->count(), 1);
    QCOMPARE(sites()->caption(0), QStringLiteral("yankee"));
}

void TestModernWindow::stateIsRememberedAfterARestart()
{
    for (int i = 0; i < 5; ++i)
        sites()->addSite(QStringLiteral("site %1").arg(i), QStringLiteral("192.0.2.%1").arg(i + 1));
    turnOn();
    QTableView *table = modern()->table();
    // The first size shows enough rows on a screen that has room for them.
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    // The screen set up in main(). The check for 20 rows below means nothing on another size, so a
    // different screen fails here first.
    QCOMPARE(form()->screen()->availableGeometry().size(), QSize(1280, 800));
    QVERIFY(form()->frameGeometry().height() <= 800);
    // Whole rows, by integer division: with rows 24 pixels high, a viewport of 479 would give 19
    // and fail, and 480 would give 20.
    QVERIFY2(table->viewport()->height() / rowHeight >= 20, qPrintable(QString::number(table->viewport()->height())));
    const int width = form()->width();
    modern()->setColumnShown(SiteTableModel::Address, false);
    modern()->setColumnShown(SiteTableModel::Tags, true);
    QCOMPARE(form()->width(), width); // room enough: the window keeps its width
    form()->setGeometry(QRect(QPoint(40, 30), QSize(640, 420)));
    // Columns that no longer fit widen the window.
    modern()->setColumnShown(SiteTableModel::StateSince, true);
    QVERIFY(form()->width() > 640);
    modern()->setColumnShown(SiteTableModel::StateSince, false);
    // Hiding the column is not relied on to make the window narrow again, so the size is set once
    // more. These are the numbers looked for in the file and after the restart.
    form()->resize(640, 420);
    table->setColumnWidth(SiteTableModel::Status, 177);
    table->sortByColumn(SiteTableModel::Status, Qt::DescendingOrder);
    modern()->problemsFirstBox()->setChecked(true);
    // Kept soon after each change, without a close.
    QTRY_COMPARE(viewSetting(QStringLiteral("Modern Sort")), QStringLiteral("status:descending"));
    // Only the size at the end of the value is compared. The position in front of it is left open.
    QTRY_VERIFY(viewSetting(QStringLiteral("Modern Geometry")).endsWith(QStringLiteral(" 640 420")));
    QVERIFY(viewSetting(QStringLiteral("Modern Columns")).contains(QStringLiteral("status:177")));

    sites()->removeSite(4); // the list is saved soon; the settings file is what this is about
    restart();
    QVERIFY(form()->isModern());
    QVERIFY(modern()->ModernWindow1->isChecked());
    // The old table went with the old Application, so all that is checked from here on was read
    // back from the settings file.
    table = modern()->table();
    QCOMPARE(form()->size(), QSize(640, 420));
    QVERIFY(table->isColumnHidden(SiteTableModel::Address));
    QVERIFY(!table->isColumnHidden(SiteTableModel::Tags));
    QVERIFY(!table->isColumnHidden(SiteTableModel::Name));
    QCOMPARE(table->columnWidth(SiteTableModel::Status), 177);
    // The sort is kept in two places that must agree: the model, which orders the rows, and the
    // header, which shows the arrow. The same goes for the box and the model's own flag below.
    QCOMPARE(modern()->model()->sortColumn(), int(SiteTableModel::Status));
    QCOMPARE(modern()->model()->sortOrder(), Qt::DescendingOrder);
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), int(SiteTableModel::Status));
    QVERIFY(modern()->problemsFirstBox()->isChecked());
    QVERIFY(modern()->model()->problemsFirst());
}

void TestModernWindow::pauseThisSiteFromTheRowMenuLastsAfterARestart()
{
    sites()->addSite(QStringLiteral("zulu"), QStringLiteral("127.0.0.1"));
    sites()->addSite(QStringLiteral("yankee"), QStringLiteral("127.0.0.2"));
    // Makes zulu a problem without running a check, so that the pause has something to silence.
    sites()->setStatus(0, QStringLiteral("Failed"));
    turnOn();
    QTableView *table = modern()->table();
    table->sortByColumn(SiteTableModel::Name, Qt::AscendingOrder);
    QMenu *menu = modern()->rowMenu();
    QAction *resume = menu->findChild<QAction *>(QStringLiteral("resumeSiteAction"));
    QStringList spans;
    for (QAction *action : modern()->pauseSiteMenu()->actions())
        spans << action->text();
    QCOMPARE(
        spans, (QStringList { "&30 Minutes", "&1 Hour", "&4 Hours", "&Until Tomorrow Morning", "Until &I Resume" }));

    // On zulu, shown second: "1 Hour" pauses zulu, not the row shown first.
    auto openOn = [&](int shownRow) {
        table->setCurrentIndex(table->model()->index(shownRow, 0));
        Q_EMIT table->customContextMenuRequested(table->visualRect(table->model()->index(shownRow, 0)).center());
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
    };
    openOn(1);
    QVERIFY(!resume->isVisible());
    // Taken just before the trigger and in UTC. The stored end must lie 3600 seconds later, and
    // the 5 seconds to either side allow for a slow run and for the stored time having no
    // fractions of a second.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    modern()->pauseSiteMenu()->actions().at(1)->trigger();
    const QDateTime until = QDateTime::fromString(sites()->settings(0).pausedUntil(), Qt::ISODate);
    QVERIFY2(qAbs(before.secsTo(until) - 3600) <= 5, qPrintable(sites()->settings(0).pausedUntil()));
    QVERIFY(sites()->settings(1).pausedUntil().isEmpty());
    const QString shownText = QStringLiteral("Failed · alarms paused until ") + until.toLocalTime().toString("HH:mm");
    // Cut to the length of the expected text, so the cell may say more after the time. The end is
    // stored as a point in time but shown in local time.
    QCOMPARE(table->model()->index(1, SiteTableModel::Status).data().toString().left(shownText.size()), shownText);
    QCOMPARE(table->model()->index(1, 0).data(SiteTableModel::kHoldRole).toInt(), int(SiteTableModel::Hold::Paused));
    // No longer a problem: "Only Problems" leaves it out.
    modern()->onlyProblemsBox()->setChecked(true);
    // Yankee was never a problem and the paused zulu no longer counts as one, so no row is left.
    QCOMPARE(table->model()->rowCount(), 0);
    modern()->onlyProblemsBox()->setChecked(false);
    // Edit Site shows the same pause.
    m_app->sitesMenu()->editSite(0);
    QVERIFY(
        m_app->sitesMenu()->editSiteWindow()->pauseComboBox->currentText().startsWith(QStringLiteral("Paused until ")));
    // Closes the editor without accepting it, so the pause is still the one set from the row menu.
    m_app->sitesMenu()->editSiteWindow()->reject();

    // The pause is the site's setting: saved with the list soon, it is there after a restart, and still shows.
    const QString savedPath = m_dir->filePath(QStringLiteral("sitesettings.json"));
    // The file may not exist at first. Failing to open it counts as "not saved yet", and the wait
    // goes on.
    auto savedPause = [&savedPath] {
        QFile saved(savedPath);
        return saved.open(QIODevice::ReadOnly) && saved.readAll().contains("paused_until");
    };
    QTRY_VERIFY_WITH_TIMEOUT(savedPause(), 10000);
    restart();
    QVERIFY(form()->isModern());
    QCOMPARE(QDateTime::fromString(sites()->settings(0).pausedUntil(), Qt::ISODate), until);
    table = modern()->table();
    menu = modern()->rowMenu();
    resume = menu->findChild<QAction *>(QStringLiteral("resumeSiteAction"));
    // Asks the model where the list's first site is shown now, so that nothing below depends on
    // the sort being the same as before the restart.
    const int zulu = modern()->model()->rowOfSource(0);
    QCOMPARE(table->model()->index(zulu, 0).data(SiteTableModel::kHoldRole).toInt(), int(SiteTableModel::Hold::Paused));
    openOn(zulu);
    QVERIFY(resume->isVisible());
    resume->trigger();
    QVERIFY(sites()->settings(0).pausedUntil().isEmpty());
    // The addition about the pause is gone and the status under it is what it was: pausing does
    // not overwrite the site's status, and that status came back after the restart too.
    QCOMPARE(table->model()->index(zulu, SiteTableModel::Status).data().toString(), QStringLiteral("Failed"));
    openOn(zulu);
    QVERIFY(!resume->isVisible());
    QVERIFY(takeBoxes().isEmpty());
}

void TestModernWindow::statusBarShowsTheGlobalPause()
{
    sites()->addSite(QStringLiteral("one"), QStringLiteral("127.0.0.1"));
    turnOn();
    PauseAlarmsController *pause = form()->pauseAlarms();
    const QString plain = QStringLiteral("1 site · 0 down · Timer off: Options > Start Timer");
    QCOMPARE(modern()->summaryLabel()->text(), plain);
    // "1 Hour" from the Options menu: the status bar says until when at once, and so does the row.
    pause->PauseAlarms1->actions().at(1)->trigger();
    const QString paused = pause->pause().toolTip();
    QVERIFY(paused.startsWith(QStringLiteral("Alarms paused until ")));
    QCOMPARE(modern()->summaryLabel()->text(), paused + QStringLiteral(" · ") + plain);
    // The site has no pause of its own here. The pause for all sites is enough for its row to show
    // as held.
    QCOMPARE(modern()->table()->model()->index(0, 0).data(SiteTableModel::kHoldRole).toInt(),
        int(SiteTableModel::Hold::Paused));
    pause->ResumeAlarms1->trigger();
    QCOMPARE(modern()->summaryLabel()->text(), plain);
    QCOMPARE(modern()->table()->model()->index(0, 0).data(SiteTableModel::kHoldRole).toInt(),
        int(SiteTableModel::Hold::None));
    // A pause stored before the start shows from the start.
    pause->PauseAlarms1->actions().last()->trigger();
    restart();
    QVERIFY(modern()->summaryLabel()->text().startsWith(QStringLiteral("Alarms paused until resumed · ")));
    // Fetched anew from the form, since the pointer held above belonged to the Application that is
    // gone.
    form()->pauseAlarms()->ResumeAlarms1->trigger();
    QVERIFY(!modern()->summaryLabel()->text().contains(QStringLiteral("paused")));
    takeBoxes();
}

void TestModernWindow::finishedChecksShowTheirQualityAndRoundTrip()
{
    sites()->addSite(QStringLiteral("one"), QStringLiteral("127.0.0.1"));
    turnOn();
    // One check above 100 ms is enough to be slow, so a single call of finish() changes the state
    // each time.
    QualityRuleSettings quality;
    quality.slowAboveMs = 100;
    quality.slowChecks = 1;
    form()->alarmRules().quality().setSettings(quality);
    // A check as the pass hands it on: the rules take it first, then the window hears of it.
    auto finish = [this](qint64 medianUs) {
        CheckOutcome outcome;
        outcome.site = sites()->idAt(0);
        outcome.name = sites()->caption(0);
        outcome.success = true;
        outcome.roundTripMs = int(medianUs / 1000);
        outcome.roundTrips = RoundTripStats::fromSamples(3, { medianUs - 100, medianUs, medianUs + 100 });
        outcome.finishedAt = QDateTime::currentDateTime();
        sites()->setStatus(0, QStringLiteral("Received ping in %1 msecs").arg(outcome.roundTripMs));
        form()->alarmRules().checkFinished(outcome);
        form()->outcomeFeed()->publish(outcome);
    };
    const QAbstractItemModel *model = modern()->table()->model();
    finish(240400);
    QCOMPARE(model->index(0, 0).data(SiteTableModel::kStateRole).toInt(), int(SiteTableModel::State::Slow));
    QCOMPARE(
        model->index(0, SiteTableModel::Status).data().toString(), QStringLiteral("Received ping in 240 msecs · slow"));
    QCOMPARE(model->index(0, SiteTableModel::RoundTrip).data().toString(), QStringLiteral("240 ms"));
    // Under the limit again: up, with the median's decimals.
    finish(4540);
    QCOMPARE(model->index(0, 0).data(SiteTableModel::kStateRole).toInt(), int(SiteTableModel::State::Up));
    QCOMPARE(model->index(0, SiteTableModel::RoundTrip).data().toString(), QStringLiteral("4.5 ms"));
}

// Each row holds the arguments of summaryText() and the text it must give. The names of the
// columns have to match those fetched in summary(). A last pass of -1 leaves that part out, 4140
// ms reads as 4.1 s and 940 ms as 0.9 s, and an interval of 60000 is given in minutes but one of
// 10000 in seconds.
void TestModernWindow::summary_data()
{
    QTest::addColumn<int>("sites");
    QTest::addColumn<int>("down");
    QTest::addColumn<bool>("timer");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<qint64>("lastPassMs");
    QTest::addColumn<QString>("pause");
    QTest::addColumn<QString>("expected");
    QTest::newRow("timer off") << 0 << 0 << false << 60000 << qint64(-1) << QString()
                               << "0 sites · 0 down · Timer off: Options > Start Timer";
    QTest::newRow("checking") << 12 << 3 << true << 300000 << qint64(4140) << QString()
                              << "12 sites · 3 down · checking every 5 min, next at 14:32 · last pass took 4.1 s";
    QTest::newRow("one site, seconds") << 1 << 1 << true << 10000 << qint64(940) << QString()
                                       << "1 site · 1 down · checking every 10 s, next at 14:32 · last pass took 0.9 s";
    // An interval of 0 never ticks: the timer is as good as off.
    QTest::newRow("interval 0") << 2 << 0 << true << 0 << qint64(-1) << QString()
                                << "2 sites · 0 down · Timer off: Options > Start Timer";
    QTest::newRow("alarms paused")
        << 3 << 1 << true << 60000 << qint64(-1) << "Alarms paused until 14:30"
        << "Alarms paused until 14:30 · 3 sites · 1 down · checking every 1 min, next at 14:32";
}

void TestModernWindow::summary()
{
    QFETCH(int, sites);
    QFETCH(int, down);
    QFETCH(bool, timer);
    QFETCH(int, intervalMs);
    QFETCH(qint64, lastPassMs);
    QFETCH(QString, pause);
    QFETCH(QString, expected);
    // A fixed time, so the result does not depend on the clock. Its 10 seconds are dropped in the
    // text, which says 14:32.
    const QDateTime next(QDate(2026, 3, 1), QTime(14, 32, 10));
    QCOMPARE(ModernWindowController::summaryText(sites, down, timer, intervalMs, next, lastPassMs, pause), expected);
}

int main(int argc, char *argv[])
{
    // A screen of 1280 × 800, as on many laptops: the window's first size is measured against it.
    QTemporaryDir screens;
    // The platform plugin reads this file while QApplication is being built, so it has to be
    // written and closed, and the variable set, before that. The folder is declared first and so
    // is removed last.
    QFile config(screens.filePath(QStringLiteral("screens.json")));
    if (!config.open(QIODevice::WriteOnly)
        || config.write(R"({ "screens": [ { "name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 800,
            "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })")
            < 0)
        return 1;
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    // Declared after the QApplication and so destroyed before it, as anything that holds widgets
    // must be.
    TestModernWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestModernWindow.moc"
