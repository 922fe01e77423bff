// SPDX-License-Identifier: GPL-3.0-or-later
// Which alarms a failure raises, from the Options window's boxes, without a mail server: the order of the steps,
// each box read just before its step, and the balloon's text as the tray shows it.

#include "app/AlarmSinks.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "monitor/AlarmActions.h"
#include "settings/Unit3.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

/// Records every step the alarm actions take, in order.
class RecordingSinks : public BalloonSink, public WindowSink, public MailSink
{
public:
    // One list for all three sinks, which is what makes the order between balloon, window and mail
    // visible. Each entry is the step's name followed by its arguments, parted by "|".
    QStringList steps;
    // Optional; it runs after the balloon is recorded and before showBalloon() returns, so it
    // falls between the first step and the next.
    std::function<void()> duringBalloon;
    bool shown = false; ///< the main window is on screen

    void showBalloon(const QString &title, const QString &text, int seconds) override
    {
        steps << QStringLiteral("balloon %1|%2|%3").arg(title, text).arg(seconds);
        if (duringBalloon)
            duringBalloon();
    }
    void restoreMainWindow() override
    {
        // From here on mainWindowShown() answers true, as it would for a real window, until a test
        // sets the flag back to play the user hiding it.
        steps << QStringLiteral("window");
        shown = true;
    }
    bool mainWindowShown() const override { return shown; }
    void sendAlarmMail(
        const QString &addresses, const QString &smtpHost, const QString &subject, const QString &body) override
    {
        steps << QStringLiteral("mail %1|%2|%3|%4").arg(addresses, smtpHost, subject, body);
    }
    void shutdown() override { steps << QStringLiteral("shutdown"); }
};

} // namespace

// The alarm actions get one RecordingSinks object in all three roles, and a test compares the
// steps it wrote down. The balloon length test alone uses the real sinks and a tray icon, because
// it is about the text the tray shows.
class TestAlarmChoices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void boxesChooseTheSteps_data();
    void boxesChooseTheSteps();
    void eachBoxIsReadJustBeforeItsStep();
    void noMailOnceShutDown();
    void balloonKeepsTheFirst255Characters_data();
    void balloonKeepsTheFirst255Characters();
    void windowComesBackOncePerPassUnlessItLeft_data();
    void windowComesBackOncePerPassUnlessItLeft();

private:
    // One folder serves the whole class; it is made with the test object, and so exists before
    // initTestCase() passes on its path.
    QTemporaryDir m_programFolder;
};

void TestAlarmChoices::initTestCase()
{
    // The Options window loads its settings from the program folder when made.
    ProgramFolder::initFrom(m_programFolder.path());
}

void TestAlarmChoices::boxesChooseTheSteps_data()
{
    QTest::addColumn<bool>("box1");
    QTest::addColumn<bool>("box2");
    QTest::addColumn<bool>("box3");
    QTest::addColumn<QStringList>("steps");
    // The full entries as RecordingSinks writes them, so a row checks the texts, the ten seconds
    // and the mail settings along with the order.
    const QString balloon = QStringLiteral("balloon Website Down|The site Home router is not responding|10");
    const QString mail = QStringLiteral(
        "mail a@velmora.test, b@velmora.test|mail.velmora.test|A Site Failed To Respond|The site Home router is not "
        "responding");
    QTest::newRow("none") << false << false << false << QStringList();
    QTest::newRow("box 1: balloon") << true << false << false << QStringList { balloon };
    QTest::newRow("box 2: window") << false << true << false << QStringList { "window" };
    QTest::newRow("box 3: e-mail") << false << false << true << QStringList { mail };
    QTest::newRow("all three, in order") << true << true << true << QStringList { balloon, "window", mail };
    QTest::newRow("balloon and e-mail") << true << false << true << QStringList { balloon, mail };
}

void TestAlarmChoices::boxesChooseTheSteps()
{
    QFETCH(bool, box1);
    QFETCH(bool, box2);
    QFETCH(bool, box3);
    QFETCH(QStringList, steps);
    TForm3 options;
    options.xpCheckBox1->setChecked(box1);
    options.xpCheckBox2->setChecked(box2);
    options.xpCheckBox3->setChecked(box3);
    options.xpCheckBox4->setChecked(true); // "Run on startup" raises nothing
    options.Edit1->setText(QStringLiteral("a@velmora.test, b@velmora.test"));
    options.Edit2->setText(QStringLiteral("mail.velmora.test"));
    RecordingSinks sinks;
    // The function reads the boxes anew at each call, so the alarms see what is ticked at that
    // time.
    AlarmActions alarms([&] { return options.alarmOptions(); }, &sinks, &sinks, &sinks);
    alarms.run(QStringLiteral("Home router"));
    QCOMPARE(sinks.steps, steps);
}

void TestAlarmChoices::eachBoxIsReadJustBeforeItsStep()
{
    TForm3 options;
    options.xpCheckBox1->setChecked(true);
    options.xpCheckBox2->setChecked(true);
    options.xpCheckBox3->setChecked(false);
    options.Edit1->setText(QStringLiteral("old@velmora.test"));
    options.Edit2->setText(QStringLiteral("mail.velmora.test"));
    RecordingSinks sinks;
    // While the balloon shows, the user changes the choices: the later steps follow the new ones.
    sinks.duringBalloon = [&] {
        options.xpCheckBox2->setChecked(false);
        options.xpCheckBox3->setChecked(true);
        options.Edit1->setText(QStringLiteral("new@velmora.test"));
    };
    AlarmActions alarms([&] { return options.alarmOptions(); }, &sinks, &sinks, &sinks);
    alarms.run(QStringLiteral("X"));
    // Two steps, balloon and mail, with no window between them. Had the choices been read once at
    // the start, the steps would be balloon and window, and no mail.
    QCOMPARE(sinks.steps.size(), 2);
    QVERIFY(sinks.steps.at(0).startsWith(QLatin1String("balloon ")));
    QVERIFY2(sinks.steps.at(1).startsWith(QLatin1String("mail new@velmora.test|")), qPrintable(sinks.steps.at(1)));
}

// Shutting down is passed on to the mail sink and recorded as the first step. An alarm raised
// afterwards still shows its balloon, but the mail that is chosen too must not appear.
void TestAlarmChoices::noMailOnceShutDown()
{
    AlarmOptions chosen;
    chosen.balloon = true;
    chosen.email = true;
    RecordingSinks sinks;
    AlarmActions alarms([&] { return chosen; }, &sinks, &sinks, &sinks);
    alarms.shutdown();
    alarms.run(QStringLiteral("X"));
    QCOMPARE(sinks.steps.size(), 2);
    QCOMPARE(sinks.steps.at(0), QStringLiteral("shutdown"));
    QVERIFY(sinks.steps.at(1).startsWith(QLatin1String("balloon ")));
}

// The text around the name takes 27 characters: 9 for "The site " and 18 for " is not responding".
// A name of 228 gives exactly 255 and stays whole; one of 229 gives 256 and loses the final "g".
void TestAlarmChoices::balloonKeepsTheFirst255Characters_data()
{
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<QString>("textEnd");
    QTest::newRow("228: whole") << 228 << " is not responding";
    QTest::newRow("229: cut") << 229 << " is not respondin";
}

void TestAlarmChoices::balloonKeepsTheFirst255Characters()
{
    QFETCH(int, nameLength);
    QFETCH(QString, textEnd);
    QWidget window;
    auto *tray = new TCoolTrayIcon(&window);
    // Only the balloon is switched on here, so no function for restoring the window is passed.
    AlarmSinks sinks(tray, nullptr);
    QSignalSpy balloons(tray, &TCoolTrayIcon::balloonShown);
    AlarmOptions chosen;
    chosen.balloon = true;
    AlarmActions alarms([&] { return chosen; }, &sinks, &sinks, &sinks);
    alarms.run(QString(nameLength, QLatin1Char('n')));
    QCOMPARE(balloons.size(), 1);
    QCOMPARE(balloons.first().at(0).toString(), QStringLiteral("Website Down"));
    const QString text = balloons.first().at(1).toString();
    QCOMPARE(text.size(), 255);
    // The "n" before the ending is the last letter of the name: the cut takes from the end of the
    // text and leaves the name alone.
    QVERIFY(text.endsWith(QLatin1Char('n') + textEnd));
    QCOMPARE(balloons.first().at(2).toInt(), int(TCoolTrayIcon::Information));
    QCOMPARE(balloons.first().at(3).toInt(), 10000);
}

void TestAlarmChoices::windowComesBackOncePerPassUnlessItLeft_data()
{
    // A script of events, one letter each: s and e a pass's start and end, f a failure's alarm, h the user sending
    // the window back to the tray. The result: how many times the window was brought back, and how many balloons.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("windows");
    // The first failure brings the window back; the other two find it on screen in the same pass
    // and leave it.
    QTest::newRow("three failures in a pass") << "sfffe" << 1;
    // Failures 1 and 3 restore the window, the latter because "h" hid it; failures 2 and 4 find it
    // shown.
    QTest::newRow("hidden between two failures") << "sffhffe" << 2;
    QTest::newRow("a failure after the end (a late notice)") << "sffef" << 2;
    // The window is still on screen when the second pass starts, yet its first failure restores it
    // again. Being shown is not enough to skip the step; it must also have been restored in this
    // pass.
    QTest::newRow("each pass anew") << "sffesffe" << 2;
    QTest::newRow("outside any pass every alarm") << "fff" << 3;
}

// Plays the script letter by letter against a single AlarmActions, whose memory of the pass
// carries over from one letter to the next. The sinks' flag stands for the window on screen, which
// "h" clears without telling the alarms.
void TestAlarmChoices::windowComesBackOncePerPassUnlessItLeft()
{
    QFETCH(QString, script);
    QFETCH(int, windows);
    AlarmOptions chosen;
    chosen.balloon = true;
    chosen.window = true;
    RecordingSinks sinks;
    AlarmActions alarms([&] { return chosen; }, &sinks, &sinks, &sinks);
    int failures = 0;
    for (const QChar event : script) {
        if (event == QLatin1Char('s'))
            alarms.setPassRunning(true);
        else if (event == QLatin1Char('e'))
            alarms.setPassRunning(false);
        else if (event == QLatin1Char('h'))
            sinks.shown = false;
        else {
            // Numbered names keep the failures apart in the record; the counter is also the number
            // of balloons expected at the end.
            alarms.run(QStringLiteral("site %1").arg(++failures));
        }
    }
    // Counts entries equal to "window", the whole entry that a restore writes, so a balloon's text
    // cannot add to it.
    QCOMPARE(sinks.steps.count(QStringLiteral("window")), windows);
    // Every failure keeps its balloon.
    QCOMPARE(sinks.steps.filter(QStringLiteral("balloon ")).size(), failures);
}

QTEST_MAIN(TestAlarmChoices)
#include "TestAlarmChoices.moc"
