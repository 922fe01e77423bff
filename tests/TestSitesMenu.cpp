// SPDX-License-Identifier: GPL-3.0-or-later
// The Sites menu over the real main window: the Edit Site window, Undo Remove, and import and export.
#include "app/Application.h"
#include "app/ChannelsController.h"
#include "app/HistoryController.h"
#include "app/SitesController.h"
#include "app/Unit1.h"
#include "channels/Channel.h"
#include "core/SiteFile.h"
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "monitor/Maintenance.h"
#include "settings/SettingsKeys.h"
#include "sitelist/EditSiteWindow.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <memory>

using TestSupport::takeBoxes;

namespace {

/// "name=value" for each setting that is set, in name order, joined by ";".
QString settingsText(const SiteSettings &settings)
{
    // The text covers the whole set, so comparing it also catches a setting that should be gone or
    // one that came in unasked. With interval 10 and expect_status 200 it reads
    // "expect_status=200;interval=10"; no settings at all give an empty string.
    QStringList parts;
    for (const auto &[name, value] : settings.values())
        parts << name + QLatin1Char('=') + value;
    return parts.join(QLatin1Char(';'));
}

/// A list view's model whose second column is headed "Address", as a window that shows the addresses has it.
class AddressColumnModel : public QIdentityProxyModel
{
public:
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Just the one heading is replaced; other sections, roles and the vertical header go to
        // the source model, and the rows and indexes map one to one.
        if (section == 1 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return QStringLiteral("Address");
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};

} // namespace

// Each test gets its own Application in its own temporary folder, with two rows ready: Shop at row
// 0, which is a web page, and Router at row 1, which is a plain address. The tests use these row
// numbers directly, so changing the rows made in init() changes what nearly all of them check.
class TestSitesMenu : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test runs init() and cleanup() around every test function and again around every data
    // row, so no row sees the edits of the one before.
    void init();
    void cleanup();

    void menuComesAfterViewWithItsItems();
    void editSite_data();
    void editSite();
    void editSiteKeys_data();
    void editSiteKeys();
    void editSiteKeepsWhatItDoesNotShowAndFollowsTheRow();
    void editSiteQuality_data();
    void editSiteQuality();
    void newAddressStartsTheAlarmStateAfresh();
    void editSitePausesTheSiteAndNamesItsParent();
    void doubleClickOnTheAddressColumnEdits();
    void undoRemoveBringsTheSiteBack();
    void importShowsWhatItWillDoFirst();
    void importOfABadFileChangesNothing();
    void importCarriesMaintenanceAndChannels();
    void exportReadsBackTheSameSites();
    void exportThatCannotHoldTheListWritesNothing();

private:
    TForm1 *form() const { return m_app->form1(); }
    SiteListModel *sites() const { return m_app->form1()->sites(); }
    SitesController *menu() const { return m_app->sitesMenu(); }
    EditSiteWindow *window() const { return m_app->sitesMenu()->editSiteWindow(); }
    // Makes the row current in the view, which is what the menu's Edit and the Remove action go
    // by. The index comes from the view's own model, as the view would ignore one of another
    // model.
    void select(int row) { form()->ListView1->setCurrentIndex(form()->ListView1->model()->index(row, 0)); }
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Declared before m_app so that the folder outlives the program even when the members are
    // destroyed without cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Application> m_app;
};

void TestSitesMenu::initTestCase()
{
    // Runs once, ahead of the first Application that init() builds.
    configureApplication();
}

void TestSitesMenu::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The folder has to be set before the Application is built, so that files looked up during
    // construction already lie in the temporary directory.
    ProgramFolder::initFrom(m_dir->path());
    m_app = std::make_unique<Application>();
    m_app->show();
    // A failure here makes Qt Test skip the test function, so no test runs against a window that
    // never came up.
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    sites()->addSite(QStringLiteral("Shop"), QStringLiteral("https://shop.example.com/health"));
    sites()->addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    // Router gets a status that a fresh row does not have ("Not yet checked"). Later tests look
    // for this text to tell a row that was kept or restored from one that was built anew.
    sites()->setStatus(1, QStringLiteral("Received ping in 3 msecs"));
}

void TestSitesMenu::cleanup()
{
    // Boxes left by a test are taken away first, so that the next test's takeBoxes() reports its
    // own boxes alone.
    takeBoxes();
    // The program goes before its folder, as it may still use files there while it shuts down.
    m_app.reset();
    m_dir.reset();
}

void TestSitesMenu::menuComesAfterViewWithItsItems()
{
    QStringList titles;
    for (QAction *action : form()->MainMenu1->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList { "File", "Options", "View", "Sites" }));
    QStringList items;
    // A separator is written as "-", so it shows in the comparison at its exact place: N4 becomes
    // "N4=-".
    for (QAction *action : menu()->Sites1->actions())
        items << action->objectName() + QLatin1Char('=')
                + (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(items,
        (QStringList { "EditSite1=Edit Site…", "ImportSites1=Import Sites…", "ExportSites1=Export Sites…", "N4=-",
            "UndoRemove1=Undo Remove" }));
    QVERIFY(!menu()->UndoRemove1->isEnabled());

    // Nothing selected: the same kind of box as removing a site without a selection.
    menu()->EditSite1->trigger();
    QCOMPARE(takeBoxes(), QStringList { QStringLiteral("Error|Please select a site to edit") });
    // The current row alone decides which site is edited; the same action that gave the error box
    // now opens the window on Router.
    select(1);
    menu()->EditSite1->trigger();
    QVERIFY(window()->isVisible());
    QCOMPARE(window()->windowTitle(), QStringLiteral("Edit Site"));
    QCOMPARE(window()->nameLineEdit->text(), QStringLiteral("Router"));
    QCOMPARE(window()->addressLineEdit->text(), QStringLiteral("192.0.2.1"));
    // The text is compared, not the value, because the lowest value of the spin box is shown as a
    // word.
    QCOMPARE(window()->intervalSpinBox->text(), QStringLiteral("default"));
    // The web page fields count for web pages only.
    QVERIFY(!window()->keywordLineEdit->isEnabled());
    // The fields follow the address as it is typed; nothing has been saved at this point.
    window()->addressLineEdit->setText(QStringLiteral("http://router.example/"));
    QVERIFY(window()->keywordLineEdit->isEnabled());
}

void TestSitesMenu::editSite_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("echoes");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QString>("expectStatus");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<bool>("absent");
    QTest::addColumn<QString>("box"); ///< empty: saved
    QTest::addColumn<QString>("stored"); ///< the settings afterwards

    // These are the settings that editSite() puts on row 0 before it opens the window, in the form
    // settingsText() gives. Rows that must save nothing expect exactly this back, so the two
    // places have to change together.
    const QString before = QStringLiteral("expect_status=200;interval=10");
    // Typed text is tidied on saving: "  web   eu " becomes "web eu" and " 200-299, 301" becomes
    // "200-299,301". The stored text lists the settings by name, not in the order of the fields.
    QTest::newRow("everything, in normal form")
        << "Shop renamed"
        << "https://shop.example.com/status" << 5 << 3 << "  web   eu "
        << " 200-299, 301"
        << "Welcome" << true << ""
        << "echoes=3;expect_status=200-299,301;interval=5;keyword=Welcome;keyword_absent=true;tags=web eu";
    // A 0 in the spin boxes and an empty text mean "not set", so the interval of 10 and the status
    // 200 that were there are removed rather than stored as 0 or as empty values.
    QTest::newRow("back to the defaults") << "Shop"
                                          << "https://shop.example.com/health" << 0 << 0 << ""
                                          << ""
                                          << "" << false << ""
                                          << "";
    // Only the address is wrong. The new name and the interval of 5 would be fine by themselves,
    // yet neither is kept: the stored interval stays 10.
    QTest::newRow("a bad address saves nothing")
        << "Shop renamed"
        << "not a host!!" << 5 << 0 << ""
        << "200"
        << "" << false << "Error|not a host name: it contains a space" << before;
    // Only a fragment of the message is given, since the test looks for it inside the box text.
    QTest::newRow("a bad status list saves nothing") << "Shop renamed"
                                                     << "https://shop.example.com/health" << 5 << 0 << ""
                                                     << "2xx"
                                                     << "" << false << "expect_status must list" << before;
    QTest::newRow("an empty name saves nothing") << ""
                                                 << "https://shop.example.com/health" << 5 << 0 << ""
                                                 << "200"
                                                 << "" << false << "Error|You must enter a name AND address" << before;
}

void TestSitesMenu::editSite()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(int, interval);
    QFETCH(int, echoes);
    QFETCH(QString, tags);
    QFETCH(QString, expectStatus);
    QFETCH(QString, keyword);
    QFETCH(bool, absent);
    QFETCH(QString, box);
    QFETCH(QString, stored);

    SiteSettings settings;
    settings.setValue(SiteSettings::kInterval, QStringLiteral("10"));
    settings.setValue(SiteSettings::kExpectStatus, QStringLiteral("200"));
    sites()->setSettings(0, settings);
    // The spy starts after the settings are put in place, so it counts only what the Ok button
    // causes.
    QSignalSpy edited(sites(), &SiteListModel::editedByUser);
    menu()->editSite(0);
    // Checked before anything is typed: the window must open with the site's own values, or the
    // rows below would prove nothing about the fields they leave alone.
    QCOMPARE(window()->intervalSpinBox->value(), 10);
    QCOMPARE(window()->expectStatusLineEdit->text(), QStringLiteral("200"));
    window()->nameLineEdit->setText(name);
    window()->addressLineEdit->setText(address);
    window()->intervalSpinBox->setValue(interval);
    window()->echoesSpinBox->setValue(echoes);
    window()->tagsLineEdit->setText(tags);
    window()->expectStatusLineEdit->setText(expectStatus);
    window()->keywordLineEdit->setText(keyword);
    window()->keywordAbsentCheckBox->setChecked(absent);
    window()->okButton->click();

    const QStringList boxes = takeBoxes();
    // Compared before the branch, since a refused edit has an expected result too: the settings as
    // they were.
    QCOMPARE(settingsText(sites()->settings(0)), stored);
    if (box.isEmpty()) {
        QCOMPARE(boxes, QStringList());
        QVERIFY(!window()->isVisible());
        QCOMPARE(sites()->caption(0), name);
        QCOMPARE(sites()->address(0), address);
        // At least one signal is asked for, not an exact number, because one save may change the
        // name, the address and the settings separately. A refused edit must send none.
        QVERIFY(edited.count() > 0);
    } else {
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().contains(box), qPrintable(boxes.first()));
        // The window stays with what was typed; the row is as it was.
        QVERIFY(window()->isVisible());
        QCOMPARE(window()->nameLineEdit->text(), name);
        QCOMPARE(sites()->caption(0), QStringLiteral("Shop"));
        QCOMPARE(sites()->address(0), QStringLiteral("https://shop.example.com/health"));
        QCOMPARE(edited.count(), 0);
    }
    // Saved or refused, an edit neither adds nor removes a row.
    QCOMPARE(sites()->count(), 2);
}

void TestSitesMenu::editSiteKeys_data()
{
    QTest::addColumn<int>("key");
    // With onCancel the key goes to the Cancel button, otherwise to the name field.
    QTest::addColumn<bool>("onCancel");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Return presses Ok") << int(Qt::Key_Return) << false << true;
    QTest::newRow("Enter presses Ok") << int(Qt::Key_Enter) << false << true;
    // Ok answers Return from a text field, but a focused Cancel button must take the key for
    // itself; otherwise a user who tabbed to Cancel would save by mistake.
    QTest::newRow("Return on Cancel cancels") << int(Qt::Key_Return) << true << false;
    QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << false << false;
}

void TestSitesMenu::editSiteKeys()
{
    QFETCH(int, key);
    QFETCH(bool, onCancel);
    QFETCH(bool, saved);
    menu()->editSite(1);
    // A widget gets the real focus only in the active window, so without this wait setFocus() on
    // the Cancel button might not take effect before the key is sent.
    QVERIFY(QTest::qWaitForWindowActive(window()));
    window()->nameLineEdit->setText(QStringLiteral("Gateway"));
    QWidget *target = window()->nameLineEdit;
    if (onCancel) {
        window()->cancelButton->setFocus();
        target = window()->cancelButton;
    }
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(!window()->isVisible());
    // The name was changed before the key was pressed, so the caption alone tells whether the
    // window saved or dropped the edit.
    QCOMPARE(sites()->caption(1), saved ? QStringLiteral("Gateway") : QStringLiteral("Router"));
    QCOMPARE(takeBoxes(), QStringList());
}

void TestSitesMenu::editSiteKeepsWhatItDoesNotShowAndFollowsTheRow()
{
    // A setting a newer program wrote stays through an edit.
    SiteSettings settings;
    settings.setValue(QStringLiteral("slow_ms"), QStringLiteral("250"));
    sites()->setSettings(1, settings);
    menu()->editSite(1);
    window()->echoesSpinBox->setValue(2);
    // The row moves up while the window is open: the edit still goes to it.
    sites()->removeSite(0);
    window()->okButton->click();
    QCOMPARE(takeBoxes(), QStringList());
    // Router was opened at row 1 and is now at row 0. The typed echoes=2 joins the slow_ms that
    // the window has no field for; had the window held on to the row number, it would have found
    // no row 1.
    QCOMPARE(settingsText(sites()->settings(0)), QStringLiteral("echoes=2;slow_ms=250"));
    QCOMPARE(sites()->status(0), QStringLiteral("Received ping in 3 msecs"));

    // Gone while the window is open: nothing is saved anywhere.
    menu()->editSite(0);
    window()->nameLineEdit->setText(QStringLiteral("ghost"));
    // This removes the last row while the window still shows it, so Ok has nowhere to save and
    // must not add the site again under the typed name.
    sites()->removeSite(0);
    window()->okButton->click();
    QCOMPARE(takeBoxes(), QStringList { QStringLiteral("Error|That site is no longer in the list") });
    QCOMPARE(sites()->count(), 0);
}

void TestSitesMenu::editSiteQuality_data()
{
    QTest::addColumn<QString>("before"); ///< the site's settings, "name=value;..."
    // The order is that of the spin box list in editSiteQuality(); the values are matched to the
    // fields by position alone.
    QTest::addColumn<QList<int>>("typed"); ///< samples, spacing, slow above, factor, checks, loss, flap, stable, ups
    QTest::addColumn<QString>("box"); ///< empty: saved
    QTest::addColumn<QString>("stored");

    // The lowest value of each field, which it shows as "default". Fields where 0 is a real
    // setting go down to -1; for the others 0 already means "not set".
    const QList<int> untouched { 0, 0, -1, -1, 0, -1, -1, 0, 0 };
    QTest::newRow("nothing set stays unset") << "" << untouched << ""
                                             << "";
    QTest::newRow("every one set")
        << "" << QList<int> { 5, 250, 200, 3, 2, 40, 6, 45, 4 } << ""
        << "flap_changes_per_hour=6;loss_above_percent=40;sample_spacing_ms=250;samples_per_check=5;slow_above_ms=200;"
           "slow_checks=2;slow_factor=3;stable_minutes=45;successes_before_up=4";
    // 0 turns a rule off for this site whatever the global value is: it is stored, not dropped.
    QTest::newRow("off is a value of its own")
        << "" << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0 } << ""
        << "flap_changes_per_hour=0;loss_above_percent=0;slow_above_ms=0;slow_factor=0";
    // Here slow_above_ms starts at 0, a stored value, and ends at -1, which removes it. Treating
    // the two alike would leave the setting in place.
    QTest::newRow("back to the defaults") << "samples_per_check=5;slow_above_ms=0;stable_minutes=10" << untouched << ""
                                          << "";
    // The spin box lets 5 through, so the bound is enforced when Ok is pressed. The 5 samples
    // typed along with it are dropped as well, and only the earlier slow_checks=2 remains.
    QTest::newRow("a spacing below its bound saves nothing")
        << "slow_checks=2" << QList<int> { 5, 5, -1, -1, 2, -1, -1, 0, 0 } << "sample_spacing_ms must be a whole number"
        << "slow_checks=2";
}

void TestSitesMenu::editSiteQuality()
{
    QFETCH(QString, before);
    QFETCH(QList<int>, typed);
    QFETCH(QString, box);
    QFETCH(QString, stored);

    SiteSettings settings;
    // Everything after the first "=" is the value, even if it holds another "=". An empty text
    // yields no pairs, so the site starts without settings.
    for (const QString &pair : before.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        settings.setValue(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    sites()->setSettings(1, settings);
    menu()->editSite(1);
    // These pointers are used again after the window has been saved and reopened, so the test
    // counts on the window keeping its fields between edits.
    const QList<QSpinBox *> boxes { window()->samplesSpinBox, window()->spacingSpinBox, window()->slowAboveSpinBox,
        window()->slowFactorSpinBox, window()->slowChecksSpinBox, window()->lossSpinBox, window()->flapSpinBox,
        window()->stableSpinBox, window()->successesSpinBox };
    // The window shows what the site holds: "default" where it sets nothing.
    for (QSpinBox *field : boxes) {
        const QString name = field->objectName();
        // A field at its minimum must read "default", never the bare -1 or 0. Fields above it are
        // not checked here, which is why a stored 0 gets its own check below.
        if (field->value() == field->minimum())
            QVERIFY2(field->text() == QStringLiteral("default"), qPrintable(name));
    }
    if (before.contains(QLatin1String("slow_above_ms=0")))
        QCOMPARE(window()->slowAboveSpinBox->text(), QStringLiteral("0"));
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setValue(typed[i]);
    window()->okButton->click();

    const QStringList shown = takeBoxes();
    QCOMPARE(settingsText(sites()->settings(1)), stored);
    if (box.isEmpty()) {
        QCOMPARE(shown, QStringList());
        QVERIFY(!window()->isVisible());
        // Opened again, it shows the stored values.
        menu()->editSite(1);
        // This also covers the fields left alone: a setting that was not stored has to come back
        // as the same -1 or 0 that was typed.
        for (int i = 0; i < boxes.size(); ++i)
            QCOMPARE(boxes[i]->value(), typed[i]);
    } else {
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().contains(box), qPrintable(shown.first()));
        QVERIFY(window()->isVisible());
    }
    // Samples are for hosts to ping: the fields are off for a web page.
    QVERIFY(window()->samplesSpinBox->isEnabled());
    // The window is open whichever way the branch went, reopened after a save or left up after a
    // refusal, and it shows Router's plain address until this line.
    window()->addressLineEdit->setText(QStringLiteral("https://router.example/"));
    QVERIFY(!window()->samplesSpinBox->isEnabled());
    QVERIFY(window()->slowAboveSpinBox->isEnabled());
}

void TestSitesMenu::newAddressStartsTheAlarmStateAfresh()
{
    const SiteListModel::RowId router = sites()->idAt(1);
    const SiteListModel::RowId shop = sites()->idAt(0);
    // One failed check for each site gives both an entry in the alarm rules, so the end of the
    // test can tell a kept entry from a dropped one.
    for (const SiteListModel::RowId id : { shop, router }) {
        CheckOutcome failed;
        failed.site = id;
        failed.name = QStringLiteral("x");
        failed.reason = FailureReason::NoReply;
        form()->alarmRules().checkFinished(failed);
    }
    // Anything the two failures put on screen is cleared here, so that the check after the edits
    // sees only boxes from saving.
    takeBoxes();
    QVERIFY(form()->alarmRules().site(router));

    // A rename alone keeps the state; a new address starts afresh.
    menu()->editSite(0);
    window()->nameLineEdit->setText(QStringLiteral("Shop 2"));
    window()->okButton->click();
    menu()->editSite(1);
    window()->addressLineEdit->setText(QStringLiteral("192.0.2.9"));
    window()->okButton->click();
    QCOMPARE(takeBoxes(), QStringList());
    QVERIFY(form()->alarmRules().site(shop));
    // The row is still the same one; the new address alone makes the rules forget the earlier
    // failure, which belonged to another host.
    QCOMPARE(form()->alarmRules().site(router), nullptr);
}

void TestSitesMenu::editSitePausesTheSiteAndNamesItsParent()
{
    // A QVERIFY2 inside a lambda leaves only the lambda. A missing entry is still recorded as a
    // failure, but the test goes on with the old choice in the box.
    auto choose = [](QComboBox *box, const QString &text) {
        const int index = box->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        box->setCurrentIndex(index);
    };
    menu()->editSite(0);
    QCOMPARE(window()->pauseComboBox->currentText(), QStringLiteral("Not paused"));
    QCOMPARE(window()->parentComboBox->count(), 2); // None and Router, not the site itself
    choose(window()->pauseComboBox, QStringLiteral("1 Hour"));
    choose(window()->parentComboBox, QStringLiteral("Router"));
    // Taken before Ok, so the end of the pause should lie 3600 seconds later. The 5 seconds of
    // slack cover the time the save takes and the fractions of a second that the ISO text leaves
    // out.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    window()->okButton->click();
    QCOMPARE(takeBoxes(), QStringList());
    // A copy from right after the first save; the pause time in it is compared again further down.
    const SiteSettings shop = sites()->settings(0);
    QCOMPARE(shop.parent(), QStringLiteral("Router"));
    const QDateTime until = QDateTime::fromString(shop.pausedUntil(), Qt::ISODate);
    QVERIFY2(qAbs(before.secsTo(until) - 3600) <= 5, qPrintable(shop.pausedUntil()));

    // The paused site's failure raises nothing; the other site's does.
    QStringList alarmed;
    // Shop goes first, while Router has not yet been reported as failed, so its silence comes from
    // its pause and not from its parent being down.
    for (const int row : { 0, 1 }) {
        CheckOutcome failed;
        failed.site = sites()->idAt(row);
        failed.name = sites()->caption(row);
        failed.reason = FailureReason::NoReply;
        for (const AlarmNotice &notice : form()->alarmRules().checkFinished(failed))
            alarmed << notice.balloonText;
    }
    takeBoxes();
    QCOMPARE(alarmed, QStringList { QStringLiteral("The site Router is not responding") });

    // Router's parent Shop would close a cycle: refused, nothing saved.
    menu()->editSite(1);
    // Shop already names Router as its parent, so this choice would lead from Router to Shop and
    // back to Router.
    choose(window()->parentComboBox, QStringLiteral("Shop"));
    window()->okButton->click();
    QCOMPARE(takeBoxes(), QStringList { QStringLiteral("Error|The parents form a cycle: Router -> Shop -> Router") });
    QCOMPARE(sites()->settings(1).parent(), QString());
    // A refused edit leaves the window open, so it is closed before the next site is edited.
    window()->close();

    // The pause shows as it is and stays through an edit; "Not paused" lifts it.
    menu()->editSite(0);
    QVERIFY(window()->pauseComboBox->currentText().startsWith(QLatin1String("Paused until ")));
    // Nothing was touched, so the stored end time must be the very same text. Working out the hour
    // anew here would push the pause further with every edit.
    window()->okButton->click();
    QCOMPARE(sites()->settings(0).pausedUntil(), shop.pausedUntil());
    menu()->editSite(0);
    choose(window()->pauseComboBox, QStringLiteral("Not paused"));
    choose(window()->parentComboBox, QStringLiteral("None"));
    window()->okButton->click();
    QCOMPARE(takeBoxes(), QStringList());
    // Lifting the pause and choosing "None" remove the settings altogether, rather than storing
    // empty ones.
    QCOMPARE(settingsText(sites()->settings(0)), QString());
}

void TestSitesMenu::doubleClickOnTheAddressColumnEdits()
{
    AddressColumnModel proxy;
    // The proxy is not set on the view. The signals below are sent by hand with its indexes, and
    // these are how the double click handler meets the "Address" heading.
    proxy.setSourceModel(sites());
    // A double click elsewhere opens the history, as before; on the address, this window and nothing else.
    Q_EMIT form()->ListView1->doubleClicked(proxy.index(1, 0));
    QVERIFY(!window()->isVisible());
    QWidget *history = m_app->history()->historyWindow();
    QVERIFY(history && history->isVisible());
    // Closed again so that the last check can tell whether the second double click opened it.
    history->close();

    Q_EMIT form()->ListView1->doubleClicked(proxy.index(1, 1));
    QVERIFY(window()->isVisible());
    QCOMPARE(window()->nameLineEdit->text(), QStringLiteral("Router"));
    QVERIFY(!history->isVisible());
}

void TestSitesMenu::undoRemoveBringsTheSiteBack()
{
    // With Mail at row 2, Router sits in the middle of the list, so its return to row 1 shows that
    // it goes back to its old place and not to the end.
    sites()->addSite(QStringLiteral("Mail"), QStringLiteral("tcp://mail.example.com:587"));
    SiteSettings settings;
    settings.setValue(SiteSettings::kFailures, QStringLiteral("3"));
    sites()->setSettings(1, settings);
    const SiteListModel::RowId router = sites()->idAt(1);

    // Router goes first, then Shop, which leaves Mail alone at row 0. Undoing in reverse puts Shop
    // back at 0 and then Router at 1, so each old row number fits the list again.
    select(1);
    form()->RemoveSitetoWatch1->trigger();
    select(0);
    form()->RemoveSitetoWatch1->trigger();
    QCOMPARE(sites()->count(), 1);
    QVERIFY(menu()->UndoRemove1->isEnabled());

    // The last removal first, each back in its place with its id, status and settings.
    menu()->UndoRemove1->trigger();
    QCOMPARE(sites()->caption(0), QStringLiteral("Shop"));
    menu()->UndoRemove1->trigger();
    QCOMPARE(sites()->count(), 3);
    QCOMPARE(sites()->caption(1), QStringLiteral("Router"));
    QCOMPARE(sites()->idAt(1), router);
    QCOMPARE(sites()->status(1), QStringLiteral("Received ping in 3 msecs"));
    QCOMPARE(settingsText(sites()->settings(1)), QStringLiteral("failures=3"));
    // The restored row becomes the current one, and with both removals undone the action turns
    // itself off.
    QCOMPARE(form()->ListView1->currentIndex().row(), 1);
    QVERIFY(!menu()->UndoRemove1->isEnabled());

    // A list loaded anew leaves nothing to bring back.
    select(2);
    form()->RemoveSitetoWatch1->trigger();
    QVERIFY(menu()->UndoRemove1->isEnabled());
    // A reload replaces the whole list, so Mail's removal, which could still be undone a moment
    // ago, no longer fits anything. With nothing to bring back, undoRemove() returns -1.
    sites()->beginLoad();
    sites()->deleteAll();
    sites()->endLoad();
    QVERIFY(!menu()->UndoRemove1->isEnabled());
    QCOMPARE(form()->undoRemove(), -1);
}

void TestSitesMenu::importShowsWhatItWillDoFirst()
{
    TestSupport::writeFile(path("sites.csv"),
        "name,address,interval,keyword\r\n"
        "Router,192.0.2.1,15,\r\n"
        "Blog,https://blog.example.com/,,Hello\r\n");
    // The spy is in place before the preview opens, and it must have counted something once Ok has
    // applied the import.
    QSignalSpy edited(sites(), &SiteListModel::editedByUser);
    menu()->importSites(path("sites.csv"));
    QDialog *preview = menu()->importPreview();
    QVERIFY(preview && preview->isVisible());
    QCOMPARE(preview->windowTitle(), QStringLiteral("Import Sites"));
    // Router matches a row in the list and gets a new interval, so it counts as updated; Blog is
    // new. Shop is not in the file and is not counted at all.
    QCOMPARE(preview->findChild<QLabel *>("importSummaryLabel")->text(),
        QStringLiteral("sites.csv: 1 added, 1 updated, 0 unchanged"));
    auto *changes = preview->findChild<QTreeWidget *>("importChangesTreeWidget");
    QCOMPARE(changes->topLevelItemCount(), 2);
    QCOMPARE(changes->topLevelItem(0)->text(0), QStringLiteral("update"));
    // The empty keyword cell is no change, so the interval is the only one listed.
    QCOMPARE(changes->topLevelItem(0)->text(3), QStringLiteral("interval=15"));
    QCOMPARE(changes->topLevelItem(1)->text(0), QStringLiteral("add"));
    QCOMPARE(changes->topLevelItem(1)->text(1), QStringLiteral("Blog"));
    // Nothing has changed yet.
    QCOMPARE(sites()->count(), 2);
    QVERIFY(sites()->settings(1).isEmpty());

    preview->findChild<QPushButton *>("okButton")->click();
    QCOMPARE(takeBoxes(), QStringList());
    // Two rows and one added make three: an import does not remove Shop for being absent from the
    // file.
    QCOMPARE(sites()->count(), 3);
    QCOMPARE(settingsText(sites()->settings(1)), QStringLiteral("interval=15"));
    QCOMPARE(sites()->status(1), QStringLiteral("Received ping in 3 msecs"));
    QCOMPARE(sites()->caption(2), QStringLiteral("Blog"));
    QCOMPARE(sites()->status(2), QStringLiteral("Not yet checked"));
    QCOMPARE(settingsText(sites()->settings(2)), QStringLiteral("keyword=Hello"));
    // Saved soon, as any edit.
    QVERIFY(edited.count() > 0);

    // Cancel changes nothing.
    TestSupport::writeFile(path("more.txt"), "# one more\nhttps://news.example.com/\n");
    // The file holds one new address below its comment line, so there is something for Cancel to
    // hold back.
    menu()->importSites(path("more.txt"));
    menu()->importPreview()->findChild<QPushButton *>("cancelButton")->click();
    QCOMPARE(sites()->count(), 3);
}

void TestSitesMenu::importOfABadFileChangesNothing()
{
    TestSupport::writeFile(path("bad.csv"),
        "name,address\n"
        "Good,192.0.2.5\n"
        "Bad,not a host!!\n");
    menu()->importSites(path("bad.csv"));
    const QStringList boxes = takeBoxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith(
                 QStringLiteral("Error|The file cannot be imported; nothing was changed:\nbad.csv:3: ")),
        qPrintable(boxes.first()));
    // A file with an error never gets as far as a preview, so there is no Ok button that could
    // apply part of it.
    QVERIFY(!menu()->importPreview());
    QCOMPARE(sites()->count(), 2);

    // A file that is not there at all: the standard error box, from the menu's handler.
    QVERIFY_THROWS_EXCEPTION(std::exception, menu()->importSites(path("missing.json")));
}

void TestSitesMenu::importCarriesMaintenanceAndChannels()
{
    // The length of 1440 is 24 times 60, a whole day from 00:00, so the window holds at whatever
    // hour the test runs. The channel lists only the name of its secret, which is why the preview
    // asks for it to be entered again.
    TestSupport::writeFile(path("setup.json"),
        "{\"version\": 1, \"sites\": [{\"name\": \"Router\", \"address\": \"192.0.2.1\"}],\n"
        "\"maintenance\": [{\"name\": \"Always\", \"start\": \"00:00\", \"length\": 1440}],\n"
        "\"channels\": [{\"name\": \"Phone\", \"kind\": \"ntfy\", \"server\": \"http://127.0.0.1:9\", "
        "\"topic\": \"t\", \"secrets\": [\"Token\"]}]}\n");
    // No dispatcher exists while no channel is set up, so finding one after the import shows that
    // the channel was taken into use.
    QVERIFY(!form()->channels()->dispatcher());
    menu()->importSites(path("setup.json"));
    QDialog *preview = menu()->importPreview();
    QVERIFY(preview && preview->isVisible());
    auto *changes = preview->findChild<QTreeWidget *>("importChangesTreeWidget");
    // The site is unchanged; the window and the channel come after the sites.
    QCOMPARE(changes->topLevelItemCount(), 2);
    QCOMPARE(changes->topLevelItem(0)->text(0), QStringLiteral("add"));
    QCOMPARE(changes->topLevelItem(0)->text(1), QStringLiteral("Maintenance"));
    QCOMPARE(changes->topLevelItem(0)->text(2), QStringLiteral("Always"));
    QCOMPARE(changes->topLevelItem(1)->text(1), QStringLiteral("Alarm channel"));
    QCOMPARE(changes->topLevelItem(1)->text(3), QStringLiteral("enter again in Alarm Channels: Token"));
    auto *ok = preview->findChild<QPushButton *>("okButton");
    QVERIFY(ok->isEnabled());
    // The settings file is looked at as well as the list, since maintenance windows and channels
    // are stored there and must also wait for Ok.
    QVERIFY(!TIniFile(SettingsKeys::filePath()).sectionNames().contains(QStringLiteral("Maintenance: Always")));

    ok->click();
    QCOMPARE(takeBoxes(), QStringList());
    QCOMPARE(sites()->count(), 2);
    // Opened after the click, so it reads what the import has just written.
    const TIniFile ini(SettingsKeys::filePath());
    QCOMPARE(MaintenanceWindow::readAll(ini).size(), 1);
    QCOMPARE(ChannelSettings::read(SettingsKeys::filePath()).value(0).topic, QStringLiteral("t"));
    // Read again at once, not at the next start: the window holds now and the channel has its outbox.
    QVERIFY(form()->maintenance().holds(QStringLiteral("Router"), {}, QDateTime::currentDateTime()));
    QVERIFY(form()->channels()->dispatcher());

    // Exported again, the window and the channel come back, without a secret.
    menu()->exportSites(path("again.json"), SiteFile::Format::Json);
    const QByteArray again = TestSupport::readFile(path("again.json"));
    QVERIFY(
        again.contains("\"maintenance\": [\n    {\"name\": \"Always\", \"start\": \"00:00\", \"length\": 1440}\n  ]"));
    // Only the secret's name is written, so importing this file would ask for it again.
    QVERIFY(again.contains("\"secrets\": [\"Token\"]"));
    // A plain-text export carries the sites alone.
    menu()->exportSites(path("again.txt"), SiteFile::Format::Text);
    // Each line is the name, a tab and the address. The maintenance window and the channel are
    // left out without an error, unlike a site's own settings, which make a plain-text export fail
    // in the last test.
    QCOMPARE(TestSupport::readFile(path("again.txt")),
        QByteArray("Shop\thttps://shop.example.com/health\nRouter\t192.0.2.1\n"));
}

void TestSitesMenu::exportReadsBackTheSameSites()
{
    SiteSettings settings;
    // The comma in this value is the hard case for CSV: it has to come back as part of one cell
    // and not split the row.
    settings.setValue(SiteSettings::kExpectStatus, QStringLiteral("200-299,301"));
    settings.setValue(SiteSettings::kTags, QStringLiteral("web shop"));
    sites()->setSettings(0, settings);
    for (const QString &name : { QStringLiteral("sites.json"), QStringLiteral("sites.csv") }) {
        menu()->exportSites(path(name), SitesController::exportFormatFor(name));
        // Only the bytes are passed, not the file name, so the format compared below was found
        // from the content.
        const SiteFile::Contents contents = SiteFile::read(TestSupport::readFile(path(name)));
        QVERIFY(contents.ok());
        QCOMPARE(contents.format, name.endsWith("json") ? SiteFile::Format::Json : SiteFile::Format::Csv);
        // QCOMPARE needs both sides to have the same type, hence the size_t.
        QCOMPARE(contents.sites.size(), size_t(2));
        QCOMPARE(contents.sites[0].nameText(), QStringLiteral("Shop"));
        QCOMPARE(contents.sites[0].settings, settings);
        QCOMPARE(contents.sites[1].addressText(), QStringLiteral("192.0.2.1"));
        QVERIFY(contents.sites[1].settings.isEmpty());
    }
}

void TestSitesMenu::exportThatCannotHoldTheListWritesNothing()
{
    SiteSettings settings;
    // A plain-text line has room for a name and an address only, so a single interval on one site
    // is enough to make the export fail.
    settings.setValue(SiteSettings::kInterval, QStringLiteral("5"));
    sites()->setSettings(1, settings);
    QVERIFY_THROWS_EXCEPTION(std::exception, menu()->exportSites(path("sites.txt"), SiteFile::Format::Text));
    // The refusal has to come before the file is created, so that no partial list is left that
    // looks like a finished export.
    QVERIFY(!QFileInfo::exists(path("sites.txt")));
}

// Supplies main() with the application object that the widgets need. The moc file is included
// below it because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(TestSitesMenu)
#include "TestSitesMenu.moc"
