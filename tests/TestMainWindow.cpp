// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "app/HistoryController.h"
#include "app/ModernWindowController.h"
#include "app/Unit1.h"
#include "core/PlainRows.h"
#include "core/SiteListModel.h"
#include "core/TTimer.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "monitor/AlarmRuleSettings.h"
#include "monitor/PassSchedule.h"
#include "ReadOnlyMount.h"
#include "settings/Unit3.h"
#include "sitelist/TListViewExUnit.h"
#include "sitelist/Unit2.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>

using TestSupport::takeBoxes;

namespace {

/// Types \a text into \a widget one character at a time, as a keyboard would (QTest::keyClicks knows only ASCII).
void typeText(QWidget *widget, const QString &text)
{
    // Going by code points keeps a character outside the BMP in one key event, although it takes
    // two UTF-16 units. Walking the QString unit by unit would send half a character at a time and
    // spoil the byte counts in the length test.
    for (const char32_t ch : text.toUcs4()) {
        const QString one = QString::fromUcs4(&ch, 1);
        // The key code stays unknown because the line edits take what they insert from the event's
        // text. sendEvent delivers at once, so the widget holds the character when the loop goes
        // on.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QCoreApplication::sendEvent(widget, &release);
    }
}

} // namespace

// Drives the whole program through its own menus, dialogs and buttons, then reads the result from
// the site model, the widgets, the files on disk and the message boxes. Each test function, and
// each row of its _data function, runs between init() and cleanup() and so gets a new, empty
// program folder and a new Application. Boxes come back from takeBoxes() as "title|text" and are
// gone once taken, so a test has to take them before it provokes the next one. Tests about stored
// settings or files replace m_app over the same folder.
class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void windowAndListLookAsSpecified();
    void menusHoldTheirItemsInOrder_data();
    void menusHoldTheirItemsInOrder();
    void timerCommandsEnableAndDisable();
    void addSiteDialog_data();
    void addSiteDialog();
    void addSiteDialogKeepsItsTextsAndComesToFront();
    void addSiteHintFitsItsLine();
    void addSiteDialogKeys_data();
    void addSiteDialogKeys();
    void newSitesGoToTheEndWhateverIsSelected();
    void removeSite();
    void renameInPlaceChangesOnlyTheName();
    void textsAreLimitedToWhatTheListFileKeeps_data();
    void textsAreLimitedToWhatTheListFileKeeps();
    void rowsKeepTheirIdentityWhenEarlierRowsGo();
    void showMainWindowBringsTheWindowBack();
    void closingADialogWhileHiddenDoesNotEndTheProgram();
    void quitEndsOnlyThroughTheCloseHandler();
    void creationErrorIsShownAndTheListStillLoads();
    void editsAreSavedSoonWithoutAClose();
    void closeErrorKeepsTheWindowAndTheProgram();
    void startTimerSettingStartsChecking_data();
    void startTimerSettingStartsChecking();
    void closeToTrayNeedsATrayAndQuitStillEnds();
    void checkSitesNowRunsTheOnDemandPass();
    void recommendedSettings_data();
    void recommendedSettings();

private:
    // Both accessors go through m_app on each call, so they stay right after a test has replaced
    // the Application. A form, dialog or model pointer kept in a local variable does not, and has
    // to be fetched again after a restart.
    QTreeView *list() const { return m_app->form1()->ListView1; }
    SiteListModel *sites() const { return m_app->form1()->sites(); }
    void addSite(const QString &name, const QString &address);
    /// Starts the program again, without the close steps, with \a settings as its settings file (none when empty). (A
    /// close would also ask the event loop to end, and the next modal loop would return at once.)
    void restartWithSettings(const QByteArray &settings);

    // The folder is declared before the program that works in it, so on destruction the program
    // goes first; cleanup() keeps the same order.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Application> m_app;
};

void TestMainWindow::initTestCase()
{
    configureApplication();
}

void TestMainWindow::init()
{
    // The order matters: the Application reads its settings and site list from the program folder
    // while it is constructed, so the folder has to be set before that. An empty folder means a
    // first start with default settings and no sites.
    m_dir = std::make_unique<QTemporaryDir>();
    ProgramFolder::initFrom(m_dir->path());
    m_app = std::make_unique<Application>();
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->form1()));
}

void TestMainWindow::cleanup()
{
    // Boxes left over from a test that stopped early are dropped here; otherwise the next test
    // would find them in its own first takeBoxes().
    takeBoxes();
    m_app.reset();
    m_dir.reset();
}

// Adds a site the way a user does, through the menu command and the dialog's Ok button. Nothing is
// checked here: with an empty name or address the list stays as it was, the dialog stays open and
// an error box waits for the next takeBoxes().
void TestMainWindow::addSite(const QString &name, const QString &address)
{
    TForm2 *dialog = m_app->form2();
    m_app->form1()->AddSitetoWatch1->trigger();
    dialog->Edit1->setText(name);
    dialog->Edit2->setText(address);
    dialog->xpButton1->click();
}

void TestMainWindow::windowAndListLookAsSpecified()
{
    TForm1 *form = m_app->form1();
    QCOMPARE(form->windowTitle(), QStringLiteral("Velmora"));
    // The menu bar is left out of the sum because its height depends on the style and font, so the
    // height of the whole window would not be a fixed number.
    QCOMPARE(form->centralWidget()->height() + form->StatusBar1->height(), 163);
    QCOMPARE(form->width(), 402);
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(form->minimumSize(), form->maximumSize());

    QCOMPARE(list()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Site Name"));
    QCOMPARE(list()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Status of Last Check"));
    QCOMPARE(list()->model()->columnCount(), 2);
    QCOMPARE(list()->header()->sectionSize(0), 160);
    QCOMPARE(list()->header()->sectionSize(1), 220);
    // Rows have to stay in the order in which the sites were added, so neither sorting nor a click
    // on a header may rearrange them.
    QVERIFY(!list()->isSortingEnabled());
    QVERIFY(!list()->header()->sectionsClickable());
    QCOMPARE(list()->selectionMode(), QAbstractItemView::SingleSelection);

    QVERIFY(form->StatusBar1->currentMessage().isEmpty());
    QVERIFY(!form->Edit1->isVisible());
    QCOMPARE(form->Edit1->text(), QStringLiteral("Edit1"));
    // With no settings file the checks do not run by themselves, and the interval stands at its
    // default of 60000 milliseconds, one minute.
    QVERIFY(!form->Timer1->enabled());
    QCOMPARE(form->Timer1->interval(), 60000);
    QVERIFY(form->CoolTrayIcon1->systemTrayIcon()->isVisible());
    QVERIFY(form->CoolTrayIcon1->systemTrayIcon()->toolTip().isEmpty());
    QCOMPARE(sites()->count(), 0);
}

void TestMainWindow::menusHoldTheirItemsInOrder_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("items");
    // Each item is written as "object name=text", with "-" as the text of a separator. A renamed
    // action, a changed caption and a moved item therefore all show up in one list comparison.
    QTest::newRow("File") << "File1"
                          << "File"
                          << QStringList { "AddSitetoWatch1=Add Site to Watch",
                                 "RemoveSitetoWatch1=Remove Site to Watch", "N1=-", "Quit1=Quit" };
    QTest::newRow("Options") << "Options1"
                             << "Options"
                             << QStringList { "StartTimer1=Start Timer", "StopTimer1=Stop Timer", "N2=-",
                                    "Settings1=Settings", "AlarmRules1=Alarm Rules", "MailServer1=Mail Server",
                                    "CheckSitesNow1=Check Sites Now",
                                    "UseRecommendedSettings1=Use Recommended Settings…",
                                    "PauseAlarmsItem1=Pause Alarms", "ResumeAlarms1=Resume Alarms",
                                    "Maintenance1=Maintenance", "SignalQuality1=Signal Quality…",
                                    "AlarmChannels1=Alarm Channels" };
    // The tray menu hangs on the tray icon and not on the menu bar, so its title is empty.
    QTest::newRow("tray") << "PopupMenu1"
                          << ""
                          << QStringList { "ShowMainWindow1=Show Main Window", "CheckSites1=Check Sites", "N3=-",
                                 "Quit2=Quit", "PauseSeparator1=-", "PauseAlarmsItem1=Pause Alarms",
                                 "ResumeAlarms1=Resume Alarms" };
}

void TestMainWindow::menusHoldTheirItemsInOrder()
{
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QStringList, items);

    auto *found = m_app->form1()->findChild<QMenu *>(menu);
    QVERIFY(found);
    QCOMPARE(found->title(), title);
    // The found items are collected first and compared as one list, so a missing, extra or
    // misplaced item fails too. A separator named N1 gives "N1=-", whatever its own text is.
    QStringList seen;
    for (QAction *action : found->actions()) {
        seen.append(
            action->objectName() + QLatin1Char('=') + (action->isSeparator() ? QStringLiteral("-") : action->text()));
        // The one shortcut is the new item's.
        QCOMPARE(action->shortcut(),
            action->objectName() == QLatin1String("CheckSitesNow1") ? QKeySequence(Qt::Key_F5) : QKeySequence());
        // "Resume Alarms" only while the alarms are paused.
        QCOMPARE(action->isEnabled(), action->objectName() != QLatin1String("ResumeAlarms1"));
        QVERIFY(!action->isCheckable());
    }
    QCOMPARE(seen, items);
    // A menu that exists but is attached nowhere would pass the checks above, so the place where
    // the user opens it is checked as well: the tray icon for the popup menu, the menu bar for the
    // others.
    if (menu == QLatin1String("PopupMenu1"))
        QCOMPARE(m_app->form1()->CoolTrayIcon1->systemTrayIcon()->contextMenu(), found);
    else
        QVERIFY(m_app->form1()->MainMenu1->actions().contains(found->menuAction()));
}

void TestMainWindow::timerCommandsEnableAndDisable()
{
    TForm1 *form = m_app->form1();
    form->StartTimer1->trigger();
    QVERIFY(form->Timer1->enabled());
    // A second Start must leave the timer running and a second Stop must leave it stopped: the
    // commands set a state and do not toggle it. Both stay enabled in either state, so repeating
    // one is possible at any time.
    form->StartTimer1->trigger();
    QVERIFY(form->Timer1->enabled());
    form->StopTimer1->trigger();
    QVERIFY(!form->Timer1->enabled());
    form->StopTimer1->trigger();
    QVERIFY(!form->Timer1->enabled());
    QVERIFY(form->StartTimer1->isEnabled() && form->StopTimer1->isEnabled());
}

void TestMainWindow::addSiteDialog_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    // An empty error text marks a row whose input is accepted; otherwise the column holds the text
    // of the expected error box.
    QTest::addColumn<QString>("error");
    const QString missing = QStringLiteral("You must enter a name AND address");
    const QString incomplete
        = QStringLiteral("That web address is not complete: use http://host/…, https://host/… or tcp://host:port");
    QTest::newRow("both") << "Home router"
                          << "192.0.2.1"
                          << "";
    // Nothing is trimmed, neither for the check nor for the list: a name of three spaces counts as
    // entered, and the address keeps the space on each side.
    QTest::newRow("spaces kept as typed") << "   "
                                          << " host.example "
                                          << "";
    QTest::newRow("web page") << "Shop"
                              << "https://shop.example.com/health"
                              << "";
    QTest::newRow("port") << "Mail"
                          << "tcp://mail.example.com:587"
                          << "";
    // The tcp form has no default port, so leaving it out makes the address incomplete, just as a
    // missing host does for a web page.
    QTest::newRow("port missing") << "Mail"
                                  << "tcp://mail.example.com" << incomplete;
    QTest::newRow("web page without host") << "Shop"
                                           << "https://" << incomplete;
    QTest::newRow("name empty") << ""
                                << "192.0.2.1" << missing;
    QTest::newRow("address empty") << "Router"
                                   << "" << missing;
    QTest::newRow("both empty") << ""
                                << "" << missing;
}

void TestMainWindow::addSiteDialog()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, error);
    const bool accepted = error.isEmpty();

    TForm2 *dialog = m_app->form2();
    m_app->form1()->AddSitetoWatch1->trigger();
    QVERIFY(dialog->isVisible());
    // The dialog is not modal, so trigger() returns while it is open and the test can go on to
    // fill it in.
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Add New Site"));
    dialog->Edit1->setText(name);
    dialog->Edit2->setText(address);
    dialog->xpButton1->click();

    if (accepted) {
        QVERIFY(takeBoxes().isEmpty());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(sites()->count(), 1);
        QCOMPARE(sites()->caption(0), name);
        // The two sub-items are the status and the address. The list shows two columns only, name
        // and status, so the address is kept in the model without being seen.
        QCOMPARE(sites()->subItemCount(0), 2);
        QCOMPARE(sites()->status(0), QStringLiteral("Not yet checked"));
        QCOMPARE(sites()->address(0), address);
        QCOMPARE(list()->model()->index(0, 1).data().toString(), QStringLiteral("Not yet checked"));
    } else {
        // A refused entry leaves the dialog open with both texts untouched, so the user can
        // correct the one that is wrong instead of typing both again.
        QCOMPARE(takeBoxes(), QStringList { QStringLiteral("Error|") + error });
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->Edit1->text(), name);
        QCOMPARE(dialog->Edit2->text(), address);
        QCOMPARE(sites()->count(), 0);
    }
}

void TestMainWindow::addSiteHintFitsItsLine()
{
    // The hint names every address form; cut off, it would hide the one a user came for.
    TForm2 *dialog = m_app->form2();
    const QFontMetrics metrics(dialog->Label3->font());
    // On failure the message gives the width the text needs, in pixels, so the label can be
    // resized without measuring again.
    QVERIFY2(metrics.horizontalAdvance(dialog->Label3->text()) <= dialog->Label3->width(),
        qPrintable(QString::number(metrics.horizontalAdvance(dialog->Label3->text()))));
    // right() is the last pixel column inside the label, so it has to be smaller than the dialog's
    // width: a label ending at column 299 just fits into a dialog 300 wide.
    QVERIFY(dialog->Label3->geometry().right() < dialog->width());
}

void TestMainWindow::addSiteDialogKeys_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("added");
    // The key goes to the named widget. Return in a text field acts like Ok, but on a focused
    // button it presses that button, which is why Return on Cancel adds nothing. Escape closes
    // without adding, wherever the focus is.
    QTest::newRow("Return in the name") << "Edit1" << int(Qt::Key_Return) << true;
    QTest::newRow("Return in the address") << "Edit2" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter in the address") << "Edit2" << int(Qt::Key_Enter) << true;
    QTest::newRow("Return on Ok") << "xpButton1" << int(Qt::Key_Return) << true;
    QTest::newRow("Return on Cancel") << "xpButton2" << int(Qt::Key_Return) << false;
    QTest::newRow("Escape in the name") << "Edit1" << int(Qt::Key_Escape) << false;
    QTest::newRow("Escape on Ok") << "xpButton1" << int(Qt::Key_Escape) << false;
}

void TestMainWindow::addSiteDialogKeys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, added);

    TForm2 *dialog = m_app->form2();
    m_app->form1()->AddSitetoWatch1->trigger();
    // A widget gets the real keyboard focus only in the active window, and which button Return
    // presses can depend on that focus.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    dialog->Edit1->setText(QStringLiteral("Router"));
    dialog->Edit2->setText(QStringLiteral("192.0.2.1"));
    auto *target = dialog->findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));

    QVERIFY(!dialog->isVisible());
    QCOMPARE(sites()->count(), added ? 1 : 0);
    QVERIFY(takeBoxes().isEmpty());
    // The texts stay as typed for the next time, whichever way the dialog closed.
    QCOMPARE(dialog->Edit1->text(), QStringLiteral("Router"));

    // Return with a field left empty gives the same error as a click on "Ok", and the dialog stays.
    m_app->form1()->AddSitetoWatch1->trigger();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // Only the address is emptied; the name still holds "Router" from the first half, so this is
    // the case of one missing field.
    dialog->Edit2->clear();
    dialog->Edit2->setFocus();
    QTest::keyClick(dialog->Edit2, Qt::Key_Return);
    QCOMPARE(takeBoxes(), QStringList { QStringLiteral("Error|You must enter a name AND address") });
    QVERIFY(dialog->isVisible());
}

void TestMainWindow::addSiteDialogKeepsItsTextsAndComesToFront()
{
    TForm2 *dialog = m_app->form2();
    addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    QCOMPARE(sites()->count(), 2); // the same site twice is two entries

    // The program uses one dialog object again and again, so its fields still hold what was last
    // typed. Ok, Cancel and closing the window all leave them alone: "typed" survives a Cancel and
    // appears at the next opening.
    m_app->form1()->AddSitetoWatch1->trigger();
    QCOMPARE(dialog->Edit1->text(), QStringLiteral("Router"));
    QCOMPARE(dialog->Edit2->text(), QStringLiteral("192.0.2.1"));
    dialog->Edit1->setText(QStringLiteral("typed"));
    dialog->xpButton2->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(sites()->count(), 2);

    m_app->form1()->AddSitetoWatch1->trigger();
    // The command is given again while the dialog is already open; it must stay visible and must
    // not reset the fields.
    m_app->form1()->AddSitetoWatch1->trigger();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->Edit1->text(), QStringLiteral("typed"));
    dialog->close();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->Edit1->text(), QStringLiteral("typed"));
}

void TestMainWindow::newSitesGoToTheEndWhateverIsSelected()
{
    addSite(QStringLiteral("a"), QStringLiteral("192.0.2.1"));
    addSite(QStringLiteral("b"), QStringLiteral("192.0.2.2"));
    // With row 0 selected, an insert at the selection would put "c" before or after "a"; it has to
    // become row 2, after "b".
    list()->setCurrentIndex(sites()->index(0, 0));
    addSite(QStringLiteral("c"), QStringLiteral("192.0.2.3"));
    QCOMPARE(sites()->caption(2), QStringLiteral("c"));
}

void TestMainWindow::removeSite()
{
    TForm1 *form = m_app->form1();
    // The list is still empty here. The same message is expected further down with three sites and
    // none selected, which also shows that adding a site does not select it.
    form->RemoveSitetoWatch1->trigger();
    QCOMPARE(takeBoxes(), QStringList { QStringLiteral("Error|Please select an entry to remove") });

    for (const char *name : { "a", "b", "c" })
        addSite(QLatin1String(name), QStringLiteral("192.0.2.9"));
    form->RemoveSitetoWatch1->trigger();
    QCOMPARE(takeBoxes(), QStringList { QStringLiteral("Error|Please select an entry to remove") });
    QCOMPARE(sites()->count(), 3);

    // One command removes the one selected entry; the later ones move up.
    list()->selectionModel()->select(
        sites()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // With "b" in row 1 removed, "c" moves from row 2 to row 1. All three sites share one address,
    // so the names tell which row went.
    form->RemoveSitetoWatch1->trigger();
    QVERIFY(takeBoxes().isEmpty());
    QCOMPARE(sites()->count(), 2);
    QCOMPARE(sites()->caption(0), QStringLiteral("a"));
    QCOMPARE(sites()->caption(1), QStringLiteral("c"));
    QCOMPARE(sites()->address(1), QStringLiteral("192.0.2.9"));
}

void TestMainWindow::renameInPlaceChangesOnlyTheName()
{
    addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    // The status is set to something other than the initial "Not yet checked", so a rename that
    // rebuilt the row would be noticed.
    sites()->setStatus(0, QStringLiteral("Failed"));
    const QModelIndex cell = sites()->index(0, 0);
    list()->setFocus();
    list()->setCurrentIndex(cell);
    list()->edit(cell);
    // The in-place editor exists only while a cell is being edited, as a child of the list, so it
    // has to be looked up after edit().
    auto *editor = list()->findChild<QLineEdit *>(QStringLiteral("captionEditor"));
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Gateway"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor may hand its text over only when the event loop runs, so the name is polled for;
    // once it has arrived, the other two values can be compared directly.
    QTRY_COMPARE(sites()->caption(0), QStringLiteral("Gateway"));
    QCOMPARE(sites()->status(0), QStringLiteral("Failed"));
    QCOMPARE(sites()->address(0), QStringLiteral("192.0.2.1"));

    // The status column is never edited in place.
    QVERIFY(!(sites()->flags(sites()->index(0, 1)) & Qt::ItemIsEditable));
}

void TestMainWindow::textsAreLimitedToWhatTheListFileKeeps_data()
{
    QTest::addColumn<QString>("typed");
    // The limit is 255 bytes of UTF-8, not a number of characters. 64 characters of four bytes
    // each would need 256, so 63 are kept, which makes 252; the rest of the room stays unused
    // because a character is never split.
    QTest::addColumn<int>("keptBytes");
    QTest::newRow("255 ASCII fit") << QString(255, QLatin1Char('a')) << 255;
    QTest::newRow("256 ASCII: the last is refused") << QString(256, QLatin1Char('a')) << 255;
    // 127 two-byte letters are 254 bytes; the 128th would make 256.
    QTest::newRow("two-byte letters") << QString(128, QChar(0xe9)) << 254;
    // A character outside the BMP is two UTF-16 units but four bytes.
    QTest::newRow("four-byte characters") << QString::fromUcs4(std::u32string(64, U'\U0001F600').data(), 64) << 252;
}

void TestMainWindow::textsAreLimitedToWhatTheListFileKeeps()
{
    QFETCH(QString, typed);
    QFETCH(int, keptBytes);

    TForm2 *dialog = m_app->form2();
    m_app->form1()->AddSitetoWatch1->trigger();
    for (QLineEdit *edit : { dialog->Edit1, dialog->Edit2 }) {
        edit->clear();
        edit->setFocus();
        // The text is typed and not set in one go, so that the field has to refuse exactly the
        // character that would pass the limit.
        typeText(edit, typed);
        QCOMPARE(edit->text().toUtf8().size(), keptBytes);
        // What is kept has to be the beginning of what was typed: a refused character may neither
        // push out an earlier one nor leave half of itself behind.
        QVERIFY(typed.startsWith(edit->text()));
    }

    // This adds a site with the shortened texts, which gives the second half a row to rename. The
    // in-place editor has to keep the same limit as the dialog.
    dialog->xpButton1->click();
    const QModelIndex cell = sites()->index(0, 0);
    list()->setFocus();
    list()->edit(cell);
    auto *editor = list()->findChild<QLineEdit *>(QStringLiteral("captionEditor"));
    QVERIFY(editor);
    editor->clear();
    // Twice the text makes even the row that fits exactly run over: 510 letters are typed and 255
    // stay.
    typeText(editor, typed + typed);
    QCOMPARE(editor->text().toUtf8().size(), keptBytes);
}

void TestMainWindow::rowsKeepTheirIdentityWhenEarlierRowsGo()
{
    for (const char *name : { "a", "b", "c", "d" })
        addSite(QLatin1String(name), QStringLiteral("192.0.2.9"));
    // Row numbers shift when an earlier row goes, but an id stays with its site. Code that holds
    // on to a site over a longer time therefore needs the id, and has to ask rowOf() for the row
    // when it uses it.
    const auto idC = sites()->idAt(2);
    const auto idB = sites()->idAt(1);
    // Removing "a" moves "c" from row 2 to row 1. The next removal of row 0 takes "b", whose id
    // then gives -1, while "c" arrives at row 0.
    sites()->removeSite(0);
    QCOMPARE(sites()->rowOf(idC), 1);
    QCOMPARE(sites()->caption(sites()->rowOf(idC)), QStringLiteral("c"));
    sites()->removeSite(0);
    QCOMPARE(sites()->rowOf(idB), -1);
    QCOMPARE(sites()->rowOf(idC), 0);
    // Two rows are left, so 5 is out of range; the answer is the reserved id and not a failure.
    QCOMPARE(sites()->idAt(5), SiteListModel::kNoRow);
}

void TestMainWindow::showMainWindowBringsTheWindowBack()
{
    TForm1 *form = m_app->form1();
    // The window is both hidden and minimized, so the command has to undo two things: showing it
    // alone would bring it back minimized.
    form->hide();
    form->setWindowState(Qt::WindowMinimized);
    form->ShowMainWindow1->trigger();
    QVERIFY(form->isVisible());
    QVERIFY(!form->isMinimized());

    form->ShowMainWindow1->trigger(); // already shown: stays shown
    QVERIFY(form->isVisible());
    QVERIFY(!form->isMinimized());
}

void TestMainWindow::closingADialogWhileHiddenDoesNotEndTheProgram()
{
    TForm1 *form = m_app->form1();
    form->hide();
    // The main window is hidden, so the dialog is the only one the user sees, and closing it is
    // the moment at which Qt could take the program for finished.
    form->AddSitetoWatch1->trigger();
    // Both timers are set before exec() blocks. The dialog closes after 50 ms and the loop is
    // ended after 400 ms, which leaves an unwanted quit time to come first.
    QTimer::singleShot(50, m_app->form2(), [this] { m_app->form2()->close(); });
    // Only our own exit() ends this loop; a quit on the last window closed would end it with 0 first.
    QTimer::singleShot(400, [] { QCoreApplication::exit(42); });
    QCOMPARE(QCoreApplication::exec(), 42);
    QVERIFY(!m_app->form2()->isVisible());
}

void TestMainWindow::quitEndsOnlyThroughTheCloseHandler()
{
    TForm1 *form = m_app->form1();
    QSignalSpy closed(form, &TForm1::closed);
    form->hide(); // quitting from the tray while the window is hidden
    form->Quit2->trigger();
    // Exactly one signal is expected: the command has to go through the close handler even with
    // the window hidden, and must not run it twice.
    QCOMPARE(closed.count(), 1);
    QVERIFY(form->isEnding());
}

void TestMainWindow::creationErrorIsShownAndTheListStillLoads()
{
    // A first run leaves both files; a negative interval then makes the creation handler's first step fail.
    addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    // The close writes the settings and the site list; only after it is the program destroyed and
    // its settings file replaced.
    m_app->form1()->close();
    m_app.reset();
    QFile ini(m_dir->filePath(QStringLiteral("settings.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Settings]\nmins=-1\n");
    // The file is closed before the next start, so the new settings are on disk when the program
    // reads them.
    ini.close();

    m_app = std::make_unique<Application>();
    // The box appears during construction, without show(). The bad interval is not taken over: the
    // timer keeps its default, and the list is loaded although an earlier step has failed.
    QCOMPARE(takeBoxes(), QStringList { QStringLiteral("Velmora|Range check error.") });
    QCOMPARE(m_app->form1()->Timer1->interval(), 60000);
    QCOMPARE(sites()->count(), 1);
    QCOMPARE(sites()->caption(0), QStringLiteral("Router"));
}

void TestMainWindow::closeErrorKeepsTheWindowAndTheProgram()
{
    TForm1 *form = m_app->form1();
    addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    // This first run leaves its files in the folder, so that the second one starts with existing
    // files and later fails to write them.
    form->close();
    QVERIFY(form->isEnding());
    m_app.reset();

    m_app = std::make_unique<Application>();
    m_app->show();
    form = m_app->form1();
    // The read-only mount is made in a mount namespace of this process, so the rest of the system
    // does not see it. The check before it keeps the process from entering a second one.
    if (!ReadOnlyMount::inOwnNamespace())
        ReadOnlyMount::enterPrivateNamespace();
    if (!ReadOnlyMount::makeReadOnly(m_dir->path()))
        QSKIP("nothing here stops a write to the program folder");
    QSignalSpy closed(form, &TForm1::closed);
    form->Quit1->trigger();
    const QStringList boxes = takeBoxes();
    // The folder is made writable again before anything is compared: a failed comparison leaves
    // the function at once, and the temporary folder could then not be removed.
    ReadOnlyMount::makeWritable(m_dir->path());
    QCOMPARE(boxes.size(), 1);
    // The rest of the message is left open because the path in it differs from run to run.
    QVERIFY2(boxes.first().startsWith(QStringLiteral("Velmora|Unable to write to ")), qPrintable(boxes.first()));
    QCOMPARE(closed.count(), 0);
    QVERIFY(!form->isEnding());
    QVERIFY(form->isVisible());

    // The user can quit again once the folder can be written.
    form->Quit2->trigger();
    // The failed attempt must leave nothing behind that blocks the next one: the second quit shows
    // no box and gives the first and only closed signal.
    QVERIFY(takeBoxes().isEmpty());
    QCOMPARE(closed.count(), 1);
}

void TestMainWindow::editsAreSavedSoonWithoutAClose()
{
    // A session can end with no signal at all; what the user typed must already be on disk by then.
    const QString path = m_dir->filePath(QStringLiteral("sitelist.dat"));
    // Reads the list file afresh on each call, since the checks below poll it until it holds the
    // expected names. Before the first save there is no file, which counts as an empty list.
    auto stored = [&path] {
        PlainRows rows;
        if (QFileInfo::exists(path))
            LoadListViewFromFile(&rows, path);
        QStringList names;
        for (const auto &row : rows.rows())
            names.append(row.caption);
        return names;
    };
    addSite(QStringLiteral("a"), QStringLiteral("192.0.2.1"));
    addSite(QStringLiteral("b"), QStringLiteral("192.0.2.2"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(), (QStringList { "a", "b" }), 3000);

    // Setting the edit role changes the model as the in-place editor does, without opening one.
    sites()->setData(sites()->index(0, 0), QStringLiteral("renamed"), Qt::EditRole);
    QTRY_COMPARE_WITH_TIMEOUT(stored(), (QStringList { "renamed", "b" }), 3000);

    sites()->removeSite(1);
    QTRY_COMPARE_WITH_TIMEOUT(stored(), QStringList { "renamed" }, 3000);

    // A status change is no edit by the user and is saved at the close only.
    const QDateTime written = QFileInfo(path).lastModified();
    // An unwanted save in the time that follows would change the file's modification time, which
    // was noted just before.
    sites()->setStatus(0, QStringLiteral("Failed"));
    QTest::qWait(1500);
    QCOMPARE(QFileInfo(path).lastModified(), written);
}

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// moc output, required here because the Q_OBJECT class is defined in a source file and not in a
// header. The member functions further down are ordinary definitions and may follow it.
QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"

void TestMainWindow::restartWithSettings(const QByteArray &settings)
{
    // The running program goes first, so it can no longer write over the file that is about to be
    // put in place.
    m_app.reset();
    const QString path = m_dir->filePath(QStringLiteral("settings.ini"));
    // An empty argument has to mean a start without any settings file, so one left by the earlier
    // program is removed in either case.
    QFile::remove(path);
    if (!settings.isEmpty()) {
        // The file object lives only in this block; leaving it closes the file and writes out its
        // contents before the new program reads them.
        QFile ini(path);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
    }
    m_app = std::make_unique<Application>();
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->form1()));
}

void TestMainWindow::startTimerSettingStartsChecking_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("running");
    QTest::newRow("no settings file") << QByteArray() << false;
    QTest::newRow("Start timer=0") << QByteArray("[Settings]\nmins=100\n[Checks]\nStart timer=0\n") << false;
    // The key counts only in its own section: the same line under [View] must not start the timer.
    QTest::newRow("in another section") << QByteArray("[Settings]\nmins=100\n[View]\nStart timer=1\n") << false;
    QTest::newRow("Start timer=1") << QByteArray("[Settings]\nmins=100\n[Checks]\nParallel=0\nStart timer=1\n") << true;
}

void TestMainWindow::startTimerSettingStartsChecking()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, running);
    restartWithSettings(settings);
    TForm1 *form = m_app->form1();
    QSignalSpy passes(form->checkPass(), &PassSchedule::passStarted);
    // The timer's state is checked right after the start, before the test has given any command.
    QCOMPARE(form->Timer1->enabled(), running);
    if (!running) {
        // 400 ms is four times the interval of 100 that two of these rows set, so a timer running
        // by mistake would have started a pass by then.
        QTest::qWait(400);
        QCOMPARE(passes.count(), 0);
        return;
    }
    // The restored interval stands, and its first tick starts a timer pass with no command given.
    QCOMPARE(form->Timer1->interval(), 100);
    QTRY_VERIFY(passes.count() >= 1);
    // The first argument of the first signal tells what started the pass, so a pass begun by hand
    // would not be taken for a tick of the timer.
    QCOMPARE(passes.first().first().value<PassSchedule::Kind>(), PassSchedule::Kind::Timer);
}

void TestMainWindow::closeToTrayNeedsATrayAndQuitStillEnds()
{
    restartWithSettings("[View]\nClose to tray=1\n");
    TForm1 *form = m_app->form1();
    QSignalSpy closed(form, &TForm1::closed);
    // No tray here (the offscreen platform has none): a window hidden now could never be brought back, so the close
    // ends the program as it does without the setting.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    // The window is closed directly instead of through Quit, since closing the window is the
    // action this setting changes.
    form->close();
    QCOMPARE(closed.count(), 1);
    QVERIFY(form->isEnding());
}

void TestMainWindow::checkSitesNowRunsTheOnDemandPass()
{
    TForm1 *form = m_app->form1();
    // The loopback address keeps the check on this machine, so the test needs no network.
    addSite(QStringLiteral("Here"), QStringLiteral("127.0.0.1"));
    QSignalSpy passes(form->checkPass(), &PassSchedule::passStarted);
    // A menu shortcut works only while its window is active.
    form->activateWindow();
    QTest::keyClick(form, Qt::Key_F5);
    QTRY_COMPARE(passes.count(), 1);
    QCOMPARE(passes.first().first().value<PassSchedule::Kind>(), PassSchedule::Kind::OnDemand);
    // A check on demand is a single pass and must not switch on the repeated ones.
    QVERIFY(!form->Timer1->enabled());
}

void TestMainWindow::recommendedSettings_data()
{
    // The first two answers accept and the last two refuse, each once by mouse click and once by
    // key.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("applied");
    QTest::newRow("Ok") << "ok" << true;
    QTest::newRow("Return") << "return" << true;
    QTest::newRow("Cancel") << "cancel" << false;
    QTest::newRow("Escape") << "escape" << false;
}

void TestMainWindow::recommendedSettings()
{
    QFETCH(QString, answer);
    QFETCH(bool, applied);
    // These are the user's own values, and the recommended settings have to keep all three. When
    // applied, they leave existing lines in place and add new keys at the end of their section;
    // [View], which is not there yet, follows as the last section.
    const QByteArray before = "[Settings]\nmins=120000\n[Alarms]\nWitness=192.0.2.1\n[Checks]\nAddress family=ipv6\n";
    restartWithSettings(before);
    TForm1 *form = m_app->form1();
    form->UseRecommendedSettings1->trigger();
    auto *dialog = form->findChild<QDialog *>(QStringLiteral("recommendedSettingsDialog"));
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // The text is read while the dialog is open and compared for all four answers, because the
    // user has to see what will change before deciding.
    const QString listed = dialog->findChild<QLabel *>(QStringLiteral("listLabel"))->text();
    // The keys are sent to the dialog itself and not to a button, so Return has to find its way to
    // Ok and Escape to Cancel.
    if (answer == QLatin1String("ok"))
        dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    else if (answer == QLatin1String("cancel"))
        dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    else
        QTest::keyClick(dialog, answer == QLatin1String("return") ? Qt::Key_Return : Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QVERIFY(listed.contains(QStringLiteral("start checking when Velmora starts")));
    QVERIFY(listed.contains(QStringLiteral("closing the window hides it to the tray")));
    QVERIFY(listed.contains(QStringLiteral("recommended alarm rules")));
    QVERIFY(listed.contains(QStringLiteral("the modern window")));
    QVERIFY(listed.contains(QStringLiteral("down sites in the tray icon")));

    QFile ini(m_dir->filePath(QStringLiteral("settings.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray after = ini.readAll();
    // A refusal must leave no trace: the file is the same byte for byte, the rules are the
    // defaults plus the stored witness, and neither timer, modern window nor tray display has been
    // switched on.
    if (!applied) {
        QCOMPARE(after, before);
        AlarmRuleSettings unchanged;
        unchanged.witness = QStringLiteral("192.0.2.1");
        QCOMPARE(form->alarmRules().settings(), unchanged);
        QVERIFY(!form->Timer1->enabled());
        QVERIFY(!form->isModern());
        QVERIFY(!m_app->history()->DownSitesinTrayIcon1->isChecked());
        return;
    }
    // The rules of "Recommended" with the user's witness and address family kept, and both new settings on.
    QCOMPARE(after,
        QByteArray("[Settings]\nmins=120000\n[Alarms]\nWitness=192.0.2.1\nEchoes per check=2\n"
                   "Failures before alarm=2\nRepeat=1\nReminder hours=24\nRecovery notice=1\nNetwork guard=1\n"
                   "One mail per pass=1\n[Checks]\nAddress family=ipv6\nParallel=1\nStart timer=1\n[View]\n"
                   "Close to tray=1\nLayout=modern\nTray State=1\n"));
    // The recommended rules bring their own witness value, so the user's has to be put back before
    // comparing.
    AlarmRuleSettings expected = AlarmRuleSettings::recommended();
    expected.witness = QStringLiteral("192.0.2.1");
    QCOMPARE(form->alarmRules().settings(), expected);
    // The settings file had not started the timer, so if it runs now, accepting the dialog has
    // started it.
    QVERIFY(form->Timer1->enabled());
    // The window shows the setup at once, not only after the next start.
    QVERIFY(form->isModern());
    QVERIFY(m_app->modernWindow()->ModernWindow1->isChecked());
    QVERIFY(m_app->history()->DownSitesinTrayIcon1->isChecked());
}
