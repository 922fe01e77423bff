// SPDX-License-Identifier: GPL-3.0-or-later
// The Maintenance window over the real main window and its settings file.
#include "app/Application.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "settings/MaintenanceWindow.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include <memory>

using TestSupport::takeBoxes;

// Drives the maintenance dialog through the real main window and checks what it shows, what it
// writes to the settings file and how saved windows affect alarms. Before each test init() lays
// out a fresh temporary program folder with one window named Old. open() starts the application on
// first use and keeps it for the rest of the test, so a second open() shows what the running
// program kept. cleanup() then takes both down.
class TestMaintenanceWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { configureApplication(); }
    void init();
    void cleanup();

    void editsTheSectionsAndHoldsTheAlarms();
    void refusesTwoWindowsOfOneName();
    void cancelAndEscapeDropChanges_data();
    void cancelAndEscapeDropChanges();

private:
    QString settingsPath() const { return m_dir->filePath(QStringLiteral("settings.ini")); }
    QByteArray settingsText() const
    {
        // A file that cannot be opened gives an empty array.
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    MaintenanceWindowDialog *open();

    // Declared before m_app, so that the folder outlives the application that uses it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Application> m_app;
};

void TestMaintenanceWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Must come before open() creates the Application, so that it finds this folder and the file
    // written below.
    ProgramFolder::initFrom(m_dir->path());
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Other sections stand on both sides of the maintenance one, so a rewrite that touches its
    // neighbours shows. Old has no Days key and therefore repeats every day.
    file.write("[Alarms]\nWitness=192.0.2.1\n[Maintenance: Old]\nStart=02:00\nLength=30\n[View]\nClose to tray=0\n");
}

void TestMaintenanceWindow::cleanup()
{
    // Drops the boxes this test left, so that they do not count in the next one.
    takeBoxes();
    // The application goes first, while the folder with its settings file still exists.
    m_app.reset();
    m_dir.reset();
}

// Opens the dialog by the main window's own action. Returns null if there is no dialog or it does
// not become active, so callers check the result before using it.
MaintenanceWindowDialog *TestMaintenanceWindow::open()
{
    if (!m_app)
        m_app = std::make_unique<Application>();
    m_app->form1()->Maintenance1->trigger();
    auto *window = m_app->form1()->findChild<MaintenanceWindowDialog *>();
    if (!window || !QTest::qWaitForWindowActive(window))
        return nullptr;
    return window;
}

void TestMaintenanceWindow::editsTheSectionsAndHoldsTheAlarms()
{
    MaintenanceWindowDialog *window = open();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Maintenance"));
    QCOMPARE(window->windowsList->count(), 1);
    QCOMPARE(window->nameEdit->text(), QStringLiteral("Old"));
    QCOMPARE(window->lengthSpinBox->value(), 30);
    for (QCheckBox *day : window->dayBoxes)
        QVERIFY(day->isChecked());
    // The date fields belong to a single window; Old repeats, so they are disabled.
    QVERIFY(!window->fromEdit->isEnabled());

    // The old window now holds for the site "db", from a minute ago for an hour, every day.
    window->startTimeEdit->setTime(QTime::currentTime().addSecs(-60));
    // The start set above wraps round midnight: at 00:00:30 it is 23:59:30, a window begun the day
    // before. With every day ticked it is still active.
    window->lengthSpinBox->setValue(60);
    // Stray spaces on purpose: the stored list must be "db" and "files".
    window->sitesEdit->setText(QStringLiteral(" db ,files"));
    // Adding moves the fields on to the new window. What was typed for Old must survive that, as
    // the stored values show further down.
    window->addClick();
    QCOMPARE(window->windowsList->count(), 2);
    QCOMPARE(window->nameEdit->text(), QStringLiteral("Window 2"));
    window->nameEdit->setText(QStringLiteral("Rack move"));
    // Index 1 is the single window, which swaps the enabled fields from time of day to dates.
    window->kindComboBox->setCurrentIndex(1);
    QVERIFY(window->fromEdit->isEnabled());
    QVERIFY(!window->startTimeEdit->isEnabled());
    window->fromEdit->setDateTime(QDateTime(QDate(2026, 4, 1), QTime(22, 0)));
    window->toEdit->setDateTime(QDateTime(QDate(2026, 4, 2), QTime(2, 0)));
    window->tagEdit->setText(QStringLiteral("rack2"));
    window->okButton->click();
    // OK raised no message box, so the input was accepted.
    QCOMPARE(takeBoxes(), QStringList());
    QVERIFY(!window->isVisible());

    const QList<MaintenanceWindow> stored = MaintenanceWindow::readAll(TIniFile(settingsPath()));
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).name, QStringLiteral("Old"));
    QCOMPARE(stored.at(0).sites, (QStringList { QStringLiteral("db"), QStringLiteral("files") }));
    QCOMPARE(stored.at(1).name, QStringLiteral("Rack move"));
    QVERIFY(stored.at(1).once);
    QCOMPARE(stored.at(1).tag, QStringLiteral("rack2"));
    // The other sections stay as they were.
    QVERIFY(settingsText().startsWith("[Alarms]\nWitness=192.0.2.1\n"));
    QVERIFY(settingsText().contains("[View]\nClose to tray=0\n"));

    // Saved windows count at once: db's failure raises nothing, web's does.
    SiteListModel *sites = m_app->form1()->sites();
    sites->addSite(QStringLiteral("db"), QStringLiteral("192.0.2.7"));
    sites->addSite(QStringLiteral("web"), QStringLiteral("192.0.2.8"));
    QStringList alarmed;
    for (int row = 0; row < 2; ++row) {
        CheckOutcome failed;
        failed.site = sites->idAt(row);
        failed.name = sites->caption(row);
        failed.reason = FailureReason::NoReply;
        // Runs on the real clock, which is why Old was set to start a minute ago.
        for (const AlarmNotice &notice : m_app->form1()->alarmRules().checkFinished(failed))
            alarmed << notice.balloonText;
    }
    takeBoxes();
    // Old names db and files only, so web still alarms.
    QCOMPARE(alarmed, QStringList { QStringLiteral("The site web is not responding") });

    // Removing both leaves no section of theirs.
    window = open();
    QVERIFY(window);
    QCOMPARE(window->windowsList->count(), 2);
    // Each removal leaves the next remaining window selected, so two in a row empty the list.
    window->removeClick();
    window->removeClick();
    QCOMPARE(window->windowsList->count(), 0);
    // With no window left there is nothing to edit.
    QVERIFY(!window->nameEdit->isEnabled());
    window->okButton->click();
    // Compares the whole file: both sections are gone and the rest is unchanged to the byte.
    QCOMPARE(settingsText(), QByteArray("[Alarms]\nWitness=192.0.2.1\n[View]\nClose to tray=0\n"));
}

void TestMaintenanceWindow::refusesTwoWindowsOfOneName()
{
    MaintenanceWindowDialog *window = open();
    QVERIFY(window);
    const QByteArray before = settingsText();
    window->addClick();
    // Differs from "Old" only in case; names are compared without regard to it.
    window->nameEdit->setText(QStringLiteral("old"));
    window->okButton->click();
    QCOMPARE(takeBoxes(), QStringList { QStringLiteral("Error|Two maintenance windows are named \"old\"") });
    // A refused OK keeps the dialog open, so the input can be corrected, and writes nothing.
    QVERIFY(window->isVisible());
    QCOMPARE(settingsText(), before);
}

void TestMaintenanceWindow::cancelAndEscapeDropChanges_data()
{
    // The rows are shared with other tests and supply the column "escape" fetched below.
    TestSupport::cancelOrEscapeRows();
}

void TestMaintenanceWindow::cancelAndEscapeDropChanges()
{
    QFETCH(bool, escape);
    MaintenanceWindowDialog *window = open();
    QVERIFY(window);
    const QByteArray before = settingsText();
    // Two kinds of change, an edited field and an added window, and both must be dropped.
    window->nameEdit->setText(QStringLiteral("Renamed"));
    window->addClick();
    TestSupport::cancelOrEscape(escape, window->nameEdit, window->cancelButton);
    QVERIFY(!window->isVisible());
    QCOMPARE(settingsText(), before);
    // The application is the same one, so this also shows that the changes were not kept in
    // memory.
    window = open();
    QVERIFY(window);
    QCOMPARE(window->windowsList->count(), 1);
    QCOMPARE(window->nameEdit->text(), QStringLiteral("Old"));
}

QTEST_MAIN(TestMaintenanceWindow)
#include "TestMaintenanceWindow.moc"
