// SPDX-License-Identifier: GPL-3.0-or-later
// The Signal Quality window over the real main window: reached from the Options menu, it writes [Quality] and the
// quality rules take what it stored.
#include "app/Application.h"
#include "app/Unit1.h"
#include "desktop/ProgramFolder.h"
#include "monitor/MeasureSettings.h"
#include "ProgramInFolder.h"
#include "settings/SignalQualityWindow.h"
#include "TestSupport.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::cancelOrEscape;
using TestSupport::cancelOrEscapeRows;
using TestSupport::readFile;
using TestSupport::takeBoxes;
using TestSupport::writeFile;

// Drives the signal quality window through the real main form and checks both directions: what
// pressing Ok stores, and what the window shows of values already stored. Each test gets its
// window from open(), then reads or sets the spin boxes directly. Results are compared in up to
// three places: the settings file, the settings objects the window returns, and the rules held by
// the running main form. A test that needs stored values must write the file before open().
class TestSignalQualityWindow : public ProgramInFolder
{
    Q_OBJECT
private Q_SLOTS:
    void opensFromTheOptionsMenuWithTheDefaults();
    void okWritesTheSectionAndTheRulesTakeIt();
    // Qt Test pairs a slot with the _data slot of the same name and runs it once per row, so the
    // two names must change together.
    void cancelAndEscapeDropChanges_data();
    void cancelAndEscapeDropChanges();
    void storedValuesAreShownWithinTheirBounds_data();
    void storedValuesAreShownWithinTheirBounds();

private:
    SignalQualityWindow *open();
};

SignalQualityWindow *TestSignalQualityWindow::open()
{
    // The qualification is required: this class's open() hides the base overload that takes the
    // menu entry and the window member.
    return ProgramInFolder::open(&TForm1::SignalQuality1, &TForm1::signalQualityWindow);
}

void TestSignalQualityWindow::opensFromTheOptionsMenuWithTheDefaults()
{
    SignalQualityWindow *window = open();
    // QVERIFY leaves the test on failure, so a null window is not dereferenced below.
    QVERIFY(window);
    // After Maintenance in the Options menu, before Alarm Channels, which comes last.
    const QList<QAction *> options = app->form1()->Options1->actions();
    // Positions count from the end, so entries added higher up in the menu don't disturb this
    // check, but one added after Alarm Channels does.
    QCOMPARE(options.at(options.size() - 2), app->form1()->SignalQuality1);
    QCOMPARE(options.at(options.size() - 3), app->form1()->Maintenance1);
    QCOMPARE(app->form1()->SignalQuality1->text(), QStringLiteral("Signal Quality…"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Signal Quality"));
    QCOMPARE(window->measureSettings(), MeasureSettings());
    QCOMPARE(window->ruleSettings(), QualityRuleSettings());
    // The rules that are off by default say so.
    QCOMPARE(window->slowAboveSpinBox->text(), QStringLiteral("off"));
    QCOMPARE(window->flapSpinBox->text(), QStringLiteral("off"));
    QVERIFY(!QFile::exists(settingsPath())); // opening writes nothing
}

void TestSignalQualityWindow::okWritesTheSectionAndTheRulesTakeIt()
{
    // The other sections must survive the save. They go in with \r\n and are expected back with
    // \n, in the same order, with [Quality] added after them.
    writeFile(settingsPath(), "[Settings]\r\nmins=120000\r\n[Checks]\r\nSends per second=5000\r\n");
    SignalQualityWindow *window = open();
    QVERIFY(window);
    // Each number differs from its default and from the other eight, so a field that is dropped or
    // swapped with another shows up in the comparisons below.
    window->samplesSpinBox->setValue(5);
    window->spacingSpinBox->setValue(250);
    window->slowAboveSpinBox->setValue(200);
    window->slowFactorSpinBox->setValue(3);
    window->slowChecksSpinBox->setValue(2);
    window->lossSpinBox->setValue(40);
    window->flapSpinBox->setValue(6);
    window->stableSpinBox->setValue(45);
    window->successesSpinBox->setValue(4);
    // Return in a field presses "Ok".
    QTest::keyClick(window->successesSpinBox, Qt::Key_Return);
    QVERIFY(!window->isVisible());
    QVERIFY(takeBoxes().isEmpty());

    QCOMPARE(readFile(settingsPath()),
        QByteArray("[Settings]\nmins=120000\n[Checks]\nSends per second=5000\n[Quality]\nSamples per check=5\n"
                   "Sample spacing ms=250\nSlow above ms=200\nSlow factor=3\nSlow checks=2\nLoss above percent=40\n"
                   "Flap changes per hour=6\nStable minutes=45\nSuccesses before up=4\n"));
    QualityRuleSettings expected;
    expected.slowAboveMs = 200;
    expected.slowFactor = 3;
    expected.slowChecks = 2;
    expected.lossAbovePercent = 40;
    expected.flapChangesPerHour = 6;
    expected.stableMinutes = 45;
    expected.successesBeforeUp = 4;
    // The running program must already use the new rules, without a restart.
    QCOMPARE(app->form1()->alarmRules().quality().settings(), expected);
    const MeasureSettings measure = MeasureSettings::readFile(settingsPath());
    QCOMPARE(measure.samplesPerCheck, 5);
    QCOMPARE(measure.sampleSpacingMs, 250);
    // This value comes from [Checks], which the window's save had to leave alone.
    QCOMPARE(measure.sendsPerSecond, 5000);

    // Opened again, it shows what was written; a new start reads the same.
    window = open();
    QVERIFY(window);
    QCOMPARE(window->ruleSettings(), expected);
    QCOMPARE(window->samplesSpinBox->value(), 5);
    window->close();
    // The replacement is constructed before the assignment releases the old instance. Its rules
    // can match only by being loaded from the file.
    app = std::make_unique<Application>();
    QCOMPARE(app->form1()->alarmRules().quality().settings(), expected);
}

void TestSignalQualityWindow::cancelAndEscapeDropChanges_data()
{
    cancelOrEscapeRows();
}

void TestSignalQualityWindow::cancelAndEscapeDropChanges()
{
    QFETCH(bool, escape);
    SignalQualityWindow *window = open();
    QVERIFY(window);
    // 7 and 10 differ from the defaults 1 and 0, so an edit that outlived the cancel would be seen
    // on reopening.
    window->samplesSpinBox->setValue(7);
    window->lossSpinBox->setValue(10);
    cancelOrEscape(escape, window->samplesSpinBox, window->cancelButton);
    QVERIFY(!window->isVisible());
    QVERIFY(!QFile::exists(settingsPath()));
    QCOMPARE(app->form1()->alarmRules().quality().settings(), QualityRuleSettings());
    window = open();
    QVERIFY(window);
    QCOMPARE(window->samplesSpinBox->value(), 1);
    QCOMPARE(window->lossSpinBox->value(), 0);
}

void TestSignalQualityWindow::storedValuesAreShownWithinTheirBounds_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("shown"); ///< samples, spacing, slow above, factor, checks, loss, flap, stable, ups
    // Each number lies above its upper bound and is pulled down to it: 50 samples become 20, a
    // loss of 100 becomes 99.
    QTest::newRow("above the bounds") << QByteArray(
        "Samples per check=50\nSample spacing ms=5000\nSlow above ms=99999\nSlow factor=1000\n"
        "Slow checks=11\nLoss above percent=100\nFlap changes per hour=61\nStable minutes=9999\n"
        "Successes before up=11\n") << "20 1000 60000 100 10 99 60 1440 10";
    // A number that is too low rises to its lower bound, which isn't 0 everywhere: spacing goes
    // from 1 to 10, stable minutes from 0 to 1.
    QTest::newRow("below the bounds") << QByteArray(
        "Samples per check=0\nSample spacing ms=1\nSlow above ms=-5\nSlow factor=-1\nSlow checks=0\n"
        "Loss above percent=-1\nFlap changes per hour=-3\nStable minutes=0\nSuccesses before up=0\n")
                                      << "1 10 0 0 1 0 0 1 1";
    // Unreadable text gives the default, not the lower bound: an empty "Slow checks" shows 3,
    // where 0 would show 1. Keys left out, such as the spacing, show their defaults too.
    QTest::newRow("not numbers: the defaults")
        << QByteArray("Samples per check=many\nSlow checks=\nStable minutes=x\n") << "1 100 0 0 3 0 0 30 1";
}

void TestSignalQualityWindow::storedValuesAreShownWithinTheirBounds()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, shown);
    writeFile(settingsPath(), "[Quality]\n" + section);
    SignalQualityWindow *window = open();
    QVERIFY(window);
    QStringList values;
    // The order here must match the order of the numbers in the "shown" column.
    for (const QSpinBox *box : { window->samplesSpinBox, window->spacingSpinBox, window->slowAboveSpinBox,
             window->slowFactorSpinBox, window->slowChecksSpinBox, window->lossSpinBox, window->flapSpinBox,
             window->stableSpinBox, window->successesSpinBox })
        values << QString::number(box->value());
    QCOMPARE(values.join(QLatin1Char(' ')), shown);
    // Ok writes them back as shown, in range.
    window->okButton->click();
    const QString path = settingsPath();
    QCOMPARE(QualityRuleSettings::readFile(path), window->ruleSettings());
    QCOMPARE(MeasureSettings::readFile(path).samplesPerCheck, window->samplesSpinBox->value());
    // Checks the raw text as well, so that a limit applied while reading can't hide a number
    // stored out of range. In the first row, 50 must have become 20 in the file.
    QVERIFY(readFile(path).contains("Samples per check=" + QByteArray::number(window->samplesSpinBox->value())));
}

// Widgets need the application object this main creates. The .moc include must stay below the
// class, as its Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestSignalQualityWindow)
#include "TestSignalQualityWindow.moc"
