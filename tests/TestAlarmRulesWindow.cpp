// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "app/Unit1.h"
#include "desktop/ProgramFolder.h"
#include "ProgramInFolder.h"
#include "settings/AlarmRulesWindow.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include <memory>

using TestSupport::cancelOrEscape;
using TestSupport::cancelOrEscapeRows;
using TestSupport::readFile;
using TestSupport::takeBoxes;
using TestSupport::writeFile;

// Drives the alarm rules window through the main form and compares the places where a setting
// shows up: the window's controls, the settings file and the rules the form holds. A test that
// needs stored values writes the settings file first and only then opens the window or creates the
// application. Ok must bring all three into agreement, while Cancel, Escape and the recommended
// button must leave the file alone. The tooltip test skips the window and feeds a failed check
// straight to the rules.
class TestAlarmRulesWindow : public ProgramInFolder
{
    Q_OBJECT
private Q_SLOTS:
    void opensFromTheOptionsMenuWithTheDefaults();
    void okStoresBesideTheOldSectionAndTheRulesTakeIt();
    void cancelAndEscapeDropChanges_data();
    void cancelAndEscapeDropChanges();
    void recommendedKeepsTheWitness();
    void outOfRangeValuesAreShownClamped();
    void storedValuesReachTheRulesAtStart();
    void statusTooltipTellsTheLastFailure();
    void startAndCloseSettingsAreStoredOnlyWhenChanged();

private:
    AlarmRulesWindow *open();
};

// The tests check the result with QVERIFY, which leaves the test before a null window is used. A
// test that opens the window twice takes the pointer anew instead of keeping the first one.
AlarmRulesWindow *TestAlarmRulesWindow::open()
{
    return ProgramInFolder::open(&TForm1::AlarmRules1, &TForm1::alarmRulesWindow);
}

void TestAlarmRulesWindow::opensFromTheOptionsMenuWithTheDefaults()
{
    AlarmRulesWindow *window = open();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Alarm Rules"));
    // Compared with default-constructed settings, so a changed default passes here; the literal
    // file contents in the tests that press Ok are what pin the values.
    QCOMPARE(window->alarmSettings(), AlarmRuleSettings());
    QCOMPARE(window->checkOptions(), CheckOptions());
    QVERIFY(!window->reminderSpinBox->isEnabled()); // only with "Once per outage"
    QVERIFY(!window->witnessEdit->isEnabled()); // only with the guard
    QVERIFY(!QFile::exists(settingsPath())); // opening writes nothing
}

void TestAlarmRulesWindow::okStoresBesideTheOldSectionAndTheRulesTakeIt()
{
    // The carriage returns and the unrelated section are deliberate input: after Ok the same keys
    // must still come first, with plain line feeds.
    writeFile(settingsPath(), "[Settings]\r\nmins=120000\r\nShow Balloon=0\r\n");
    AlarmRulesWindow *window = open();
    QVERIFY(window);
    window->failuresSpinBox->setValue(3);
    // Index 1 is "Once per outage", stored as Repeat=1. It has to be chosen before the next check,
    // because it is what enables the reminder box; setValue alone would also work on a disabled
    // box and prove nothing.
    window->repeatComboBox->setCurrentIndex(1);
    QVERIFY(window->reminderSpinBox->isEnabled());
    window->reminderSpinBox->setValue(6);
    window->recoveryCheckBox->setChecked(true);
    window->parallelCheckBox->setChecked(true);
    window->familyComboBox->setCurrentIndex(2);
    // Return in a field presses "Ok".
    window->witnessEdit->setFocus();
    QTest::keyClick(window->witnessEdit, Qt::Key_Return);
    QVERIFY(!window->isVisible());
    QVERIFY(takeBoxes().isEmpty());

    // The whole file is compared, so the order of sections and keys counts too. Untouched alarm
    // controls are written as well, such as "Echoes per check=1", but "Start timer" and "Close to
    // tray" are absent because neither was changed.
    QCOMPARE(readFile(settingsPath()),
        QByteArray("[Settings]\nmins=120000\nShow Balloon=0\n[Alarms]\nEchoes per check=1\nFailures before alarm=3\n"
                   "Repeat=1\nReminder hours=6\nRecovery notice=1\nNetwork guard=0\nWitness=\nOne mail per pass=0\n"
                   "[Checks]\nParallel=1\nAddress family=ipv6\n"));
    // The application is not created again in between, so the running rules must have taken the
    // values from Ok itself.
    const AlarmRuleSettings &rules = app->form1()->alarmRules().settings();
    QCOMPARE(rules.failuresBeforeAlarm, 3);
    QCOMPARE(rules.repeat, AlarmRuleSettings::Repeat::OncePerOutage);
    QCOMPARE(rules.reminderHours, 6);
    QVERIFY(rules.recoveryNotice);

    // Opened again, it shows what was stored.
    window = open();
    QVERIFY(window);
    QCOMPARE(window->alarmSettings(), rules);
    QVERIFY(window->parallelCheckBox->isChecked());
}

void TestAlarmRulesWindow::cancelAndEscapeDropChanges_data()
{
    // The shared helper has to supply the bool column "escape" that the test fetches.
    cancelOrEscapeRows();
}

void TestAlarmRulesWindow::cancelAndEscapeDropChanges()
{
    QFETCH(bool, escape);
    AlarmRulesWindow *window = open();
    QVERIFY(window);
    window->echoesSpinBox->setValue(4);
    window->guardCheckBox->setChecked(true);
    cancelOrEscape(escape, window->echoesSpinBox, window->cancelButton);
    QVERIFY(!window->isVisible());
    // This test writes no settings file itself, so a missing file shows that nothing at all was
    // stored.
    QVERIFY(!QFile::exists(settingsPath()));
    QCOMPARE(app->form1()->alarmRules().settings(), AlarmRuleSettings());
    // Opening again shows that the dropped 4 and the ticked guard do not linger in the controls
    // either.
    window = open();
    QVERIFY(window);
    QCOMPARE(window->echoesSpinBox->value(), 1);
    QVERIFY(!window->guardCheckBox->isChecked());
}

void TestAlarmRulesWindow::recommendedKeepsTheWitness()
{
    AlarmRulesWindow *window = open();
    QVERIFY(window);
    window->guardCheckBox->setChecked(true);
    window->witnessEdit->setText(QStringLiteral("192.0.2.254"));
    window->recommendedButton->click();
    QVERIFY(window->isVisible()); // it only sets the controls
    // Only the witness differs from the recommended set: it is the address of one particular
    // machine, which no general recommendation can supply.
    AlarmRuleSettings expected = AlarmRuleSettings::recommended();
    expected.witness = QStringLiteral("192.0.2.254");
    QCOMPARE(window->alarmSettings(), expected);
    QVERIFY(window->parallelCheckBox->isChecked());
    QVERIFY(!QFile::exists(settingsPath()));
}

void TestAlarmRulesWindow::outOfRangeValuesAreShownClamped()
{
    // Each value breaks a limit of its own: 50 is cut to the upper limit 10, 0 is raised to the
    // lower limit 1, and -2 is raised to 0.
    writeFile(settingsPath(), "[Alarms]\nEchoes per check=50\nFailures before alarm=0\nReminder hours=-2\n");
    AlarmRulesWindow *window = open();
    QVERIFY(window);
    QCOMPARE(window->echoesSpinBox->value(), 10);
    QCOMPARE(window->failuresSpinBox->value(), 1);
    QCOMPARE(window->reminderSpinBox->value(), 0);
}

void TestAlarmRulesWindow::storedValuesReachTheRulesAtStart()
{
    writeFile(settingsPath(), "[Alarms]\nFailures before alarm=4\nOne mail per pass=1\n");
    // Created after the file is written, since the rules take their values at start, without the
    // window being opened.
    app = std::make_unique<Application>();
    QCOMPARE(app->form1()->alarmRules().settings().failuresBeforeAlarm, 4);
    QVERIFY(app->form1()->alarmRules().settings().oneMailPerPass);
}

void TestAlarmRulesWindow::statusTooltipTellsTheLastFailure()
{
    app = std::make_unique<Application>();
    app->show();
    TForm1 *form = app->form1();
    // The cell positions used below need a form that is laid out and on screen.
    QVERIFY(QTest::qWaitForWindowExposed(form));
    form->sites()->addSite(QStringLiteral("Router"), QStringLiteral("192.0.2.1"));
    CheckOutcome failed;
    // The id ties the hand-made outcome to row 0, the row whose tooltip is read below; no real
    // check has to run.
    failed.site = form->sites()->idAt(0);
    failed.name = QStringLiteral("Router");
    failed.reason = FailureReason::NoReply;
    form->alarmRules().checkFinished(failed);

    // Sends the help event straight to the viewport, so neither pointer nor hover delay matters.
    // visualRect answers in viewport coordinates: the cell's centre serves as the local position
    // and is mapped for the global one. No visible tip gives an empty string.
    auto tipAt = [form](int column) {
        QToolTip::hideText();
        const QRect cell = form->ListView1->visualRect(form->ListView1->model()->index(0, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), form->ListView1->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(form->ListView1->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipAt(1), form->alarmRules().toolTip(failed.site));
    // Only the beginning is fixed here; the text after the comma is left open.
    QVERIFY(tipAt(1).startsWith(QStringLiteral("Last failure: no reply within the time limit, ")));
}

QTEST_MAIN(TestAlarmRulesWindow)
#include "TestAlarmRulesWindow.moc"

void TestAlarmRulesWindow::startAndCloseSettingsAreStoredOnlyWhenChanged()
{
    // The two boxes belong to different sections: "Close to tray" joins the existing [View],
    // "Start timer" goes to [Checks]. Neither key is present yet, which must read as off.
    writeFile(settingsPath(), "[Settings]\nmins=120000\n[View]\nTray State=1\n");
    AlarmRulesWindow *window = open();
    QVERIFY(window);
    QVERIFY(!window->startTimerCheckBox->isChecked());
    QVERIFY(!window->closeToTrayCheckBox->isChecked());
    window->startTimerCheckBox->setChecked(true);
    window->closeToTrayCheckBox->setChecked(true);
    window->okButton->click();
    QVERIFY(!window->isVisible());
    const QByteArray alarms = "[Alarms]\nEchoes per check=1\nFailures before alarm=1\nRepeat=0\nReminder hours=0\n"
                              "Recovery notice=0\nNetwork guard=0\nWitness=\nOne mail per pass=0\n";
    QCOMPARE(readFile(settingsPath()),
        "[Settings]\nmins=120000\n[View]\nTray State=1\nClose to tray=1\n" + alarms
            + "[Checks]\nParallel=0\nAddress family=auto\nStart timer=1\n");

    // Shown again as stored; one turned off again is written as off, the other stays as it is.
    window = open();
    QVERIFY(window);
    QVERIFY(window->startTimerCheckBox->isChecked());
    QVERIFY(window->closeToTrayCheckBox->isChecked());
    window->closeToTrayCheckBox->setChecked(false);
    window->okButton->click();
    QCOMPARE(readFile(settingsPath()),
        "[Settings]\nmins=120000\n[View]\nTray State=1\nClose to tray=0\n" + alarms
            + "[Checks]\nParallel=0\nAddress family=auto\nStart timer=1\n");
    // The first value is the timer setting, still on, and the second is closing to tray, now off.
    QCOMPARE(EverydaySettings::readFile(settingsPath()), (EverydaySettings { true, false }));
}
