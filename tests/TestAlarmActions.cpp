// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm actions of a failed check, with the tray icon offscreen and a real aiosmtpd server in the test
// namespace.

#include "app/AlarmSinks.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "mail/MailQueue.h"
#include "monitor/AlarmActions.h"
#include "settings/Unit3.h"
#include "smtp/SmtpTestServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Serves as sender and recipient alike: the alarm mail goes out from the first address of the
// Options window's list, to all addresses in it.
const QString kAlice = QStringLiteral("alice@velmora.test");
const QString kBob = QStringLiteral("bob@velmora.test");

// Walks the application's top-level widgets, so it finds a box without knowing who made it. Only
// visible ones count: a box that was closed but not yet deleted is left out, which lets a test
// wait for the count to fall to 0.
QList<QMessageBox *> errorBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->objectName() == QLatin1String("errorBox") && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

// Sets all three boxes at once, so no choice loaded from settings or left by an earlier call
// survives. Box 4 is not an alarm choice and stays as it is.
void tick(TForm3 &options, bool balloon, bool window, bool mail)
{
    options.xpCheckBox1->setChecked(balloon);
    options.xpCheckBox2->setChecked(window);
    options.xpCheckBox3->setChecked(mail);
}

/// A main window stand-in hidden in the tray, its tray icon, the Options window and the alarm actions over the
/// program's own sinks.
struct AlarmRig
{
    // The default leaves the SMTP limits to the client; a test that waits for a time-out passes
    // shorter ones. The alarms get a function that reads the Options window, not a copy of its
    // choices, so a test may change the boxes between two runs.
    explicit AlarmRig(SmtpClient::Limits limits = {})
        : tray(new TCoolTrayIcon(&window))
        , sinks(
              tray, [this] { tray->restoreMainWindow(); }, limits)
        , alarms([this] { return options.alarmOptions(); }, &sinks, &sinks, &sinks)
        , balloons(tray, &TCoolTrayIcon::balloonShown)
    {
        // Shown once and then hidden, the window starts out invisible. A later isVisible() can
        // therefore only come from an alarm that restored it.
        window.resize(200, 100);
        window.show();
        window.hide();
        // Usable mail settings from the start; a test of a bad address or host overwrites them
        // after making the rig.
        options.Edit1->setText(kAlice);
        options.Edit2->setText(kMailHost);
    }

    // The order of these members matters, as they are initialised in it: the tray icon needs the
    // window, the sinks need the tray icon, and the alarms need the options and the sinks. In
    // reverse, the alarms end before the sinks they point to.
    QWidget window;
    TCoolTrayIcon *tray;
    TForm3 options;
    AlarmSinks sinks;
    AlarmActions alarms;
    QSignalSpy balloons;

    MailQueue *mailQueue() const { return sinks.mailQueue(); }
};

} // namespace

// Each test starts the server in the mode it needs, sets the Options window, raises an alarm and
// then compares three things: the tray's balloon signals, the error boxes on screen and what the
// server recorded. Balloon and window can be checked as soon as run() returns, but mail leaves on
// a worker, so its results are polled with QTRY macros.
class TestAlarmActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void alarmsFollowTheTicks_data();
    void alarmsFollowTheTicks();
    void thirdSiteOfTheMainWindow();
    void optionsWindowMadeOnlyWhenAFailureNeedsIt();
    void mailFailuresAreReported_data();
    void mailFailuresAreReported();
    void furtherFailuresUpdateTheOpenBox();
    void changesCountBeforeTheOptionsWindowCloses();
    void injectedSiteNameStaysInTheBody();
    void quitAbortsTheMailUnderWay();

private:
    // Held as a member so that the folder outlives the windows a test makes on its stack; init()
    // replaces it, which removes the previous one.
    std::unique_ptr<QTemporaryDir> m_programFolder;
    // One object for all tests. It runs only between a test's start() and the stop() in cleanup().
    SmtpTestServer m_server;
};

// Done once, ahead of all tests, so that the SMTP client's global state is ready before a mail
// queue sends anything.
void TestAlarmActions::initTestCase()
{
    QVERIFY(SmtpClient::initGlobal());
}

void TestAlarmActions::init()
{
    SKIP_OUTSIDE_SMTP_NAMESPACE();
    // A folder of its own for each test: a window's autosave leaves its sites in the list file, and the next test's
    // window would load them ahead of its own.
    m_programFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_programFolder->isValid());
    ProgramFolder::initFrom(m_programFolder->path());
}

void TestAlarmActions::cleanup()
{
    // A test that fails half-way returns with its box still open, and the next test would count
    // it. errorBoxes() returns a list of its own, so closing boxes does not disturb the loop.
    for (QMessageBox *box : errorBoxes())
        box->close();
    // Objects given to deleteLater() normally wait for the event loop. Delivering those events
    // here removes them before the next test looks at the top-level widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Runs after every data row too. The row without a mail server depends on it: the server of
    // the row before must no longer hold port 25.
    m_server.stop();
}

void TestAlarmActions::alarmsFollowTheTicks_data()
{
    QTest::addColumn<bool>("balloon");
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("mail");
    QTest::newRow("none") << false << false << false;
    QTest::newRow("balloon only") << true << false << false;
    QTest::newRow("window only") << false << true << false;
    QTest::newRow("e-mail only") << false << false << true;
    QTest::newRow("all three") << true << true << true;
}

// Runs one alarm per row and checks that each ticked action happened and each unticked one did
// not. The server runs in every row, so a mail sent against the choice would be recorded and not
// just fail.
void TestAlarmActions::alarmsFollowTheTicks()
{
    QFETCH(bool, balloon);
    QFETCH(bool, window);
    QFETCH(bool, mail);
    QVERIFY(m_server.start());
    AlarmRig rig;
    tick(rig.options, balloon, window, mail);
    // The balloon comes first: the window is still in the tray and no e-mail is on its way.
    bool windowShownAtBalloon = true;
    // Both flags start as true, the wrong answer, so the checks below fail if the handler never
    // ran.
    bool mailQueuedAtBalloon = true;
    // The signal is handled directly, inside run(), so the handler sees the state at the very
    // moment of the balloon. Looking after run() returned would be too late, as the window and
    // mail steps are done by then.
    connect(rig.tray, &TCoolTrayIcon::balloonShown, &rig.window, [&] {
        windowShownAtBalloon = rig.window.isVisible();
        mailQueuedAtBalloon = rig.mailQueue()->busy();
    });

    rig.alarms.run(QStringLiteral("Home router"));

    QCOMPARE(rig.balloons.size(), balloon ? 1 : 0);
    if (balloon) {
        // The last value is the display time in milliseconds: the ten seconds the alarm asks for
        // arrive at the tray as 10000.
        QCOMPARE(
            rig.balloons.first(), QVariantList({ "Website Down", "The site Home router is not responding", 1, 10000 }));
        QVERIFY(!windowShownAtBalloon);
        QVERIFY(!mailQueuedAtBalloon);
    }
    // No waiting here: the window is restored before run() returns.
    QCOMPARE(rig.window.isVisible(), window);
    QVERIFY(!rig.window.isMinimized());
    if (!mail) {
        QVERIFY(!rig.mailQueue()->busy());
        QVERIFY(m_server.sessions().isEmpty());
        return;
    }
    // The message arrives from the worker's session some time after run() has returned, hence the
    // polling.
    QTRY_COMPARE(m_server.messages().size(), 1);
    const SmtpMessageRecord sent = m_server.messages().first();
    QCOMPARE(sent.header("Subject"), QByteArray("A Site Failed To Respond"));
    QCOMPARE(sent.body(), QByteArray("The site Home router is not responding\r\n"));
    QVERIFY(errorBoxes().isEmpty());
}

void TestAlarmActions::thirdSiteOfTheMainWindow()
{
    // A real check pass over the main window: loopback answers, a name this namespace's resolver does not know
    // fails its lookup, and a TEST-NET address fails its echo (no route leaves this namespace).
    QVERIFY(m_server.start());
    // Declared before the form, so that it is destroyed after the form that was given its address.
    TForm3 options;
    TForm1 form;
    form.setDialogs(nullptr, &options);
    form.sites()->addSite(QStringLiteral("First"), QStringLiteral("127.0.0.1"));
    form.sites()->addSite(QStringLiteral("Second"), QStringLiteral("nowhere.velmora.test"));
    form.sites()->addSite(QStringLiteral("Third"), QStringLiteral("192.0.2.3"));
    tick(options, true, true, true);
    options.Edit1->setText(kAlice + QStringLiteral(", ") + kBob);
    options.Edit2->setText(kMailHost);
    form.show();
    form.hide(); // in the tray
    QSignalSpy balloons(form.CoolTrayIcon1, &TCoolTrayIcon::balloonShown);

    form.CheckSites1->trigger();

    // Mail is the last step of an alarm, so two messages mean that both alarms have run in full
    // and the checks below need no waiting of their own. The longer limit leaves room for a lookup
    // and an echo that have to fail first.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.messages().size(), 2, 20000);
    // The first 17 characters are the fixed part, "Received ping in "; the time after it differs
    // from run to run.
    QCOMPARE(form.sites()->status(0).left(17), QStringLiteral("Received ping in "));
    QCOMPARE(form.sites()->status(1), QStringLiteral("Failed"));
    QCOMPARE(form.sites()->status(2), QStringLiteral("Failed"));

    // The lookup failure and the echo failure raise the same alarms, each naming its own site.
    QCOMPARE(balloons.size(), 2);
    QCOMPARE(balloons.at(0).at(1).toString(), QStringLiteral("The site Second is not responding"));
    QCOMPARE(balloons.at(1).at(1).toString(), QStringLiteral("The site Third is not responding"));
    QVERIFY(form.isVisible());
    QVERIFY(!form.isMinimized());
    // Indexed like the server's messages: mails arrive in the order of the failures, Second before
    // Third.
    const QByteArray bodies[] = { "The site Second is not responding\r\n", "The site Third is not responding\r\n" };
    for (int i = 0; i < 2; ++i) {
        const SmtpMessageRecord sent = m_server.messages().at(i);
        // Of the two addresses entered, the first alone is the sender, in the envelope and in the
        // From header, while both are recipients.
        QCOMPARE(sent.mailFrom, kAlice);
        QCOMPARE(sent.rcptTos, QStringList({ kAlice, kBob }));
        QCOMPARE(sent.header("From"), kAlice.toUtf8());
        QCOMPARE(sent.header("To"), QByteArray("alice@velmora.test, bob@velmora.test"));
        QCOMPARE(sent.header("Subject"), QByteArray("A Site Failed To Respond"));
        QCOMPARE(sent.body(), bodies[i]);
    }
}

void TestAlarmActions::optionsWindowMadeOnlyWhenAFailureNeedsIt()
{
    // The program makes its Options window after the main window shows; a check that fails before then must still
    // raise the alarms it holds, not skip them for want of the window.
    std::unique_ptr<TForm3> options;
    int made = 0;
    TForm1 form;
    // Stands in for the program's own way of making the window: it counts its calls and sets the
    // global Form3. Only the balloon is ticked, so this test needs no mail server.
    form.setOptionsWindow([&] {
        ++made;
        options = std::make_unique<TForm3>();
        tick(*options, true, false, false);
        Form3 = options.get();
        return options.get();
    });
    form.sites()->addSite(QStringLiteral("Up"), QStringLiteral("127.0.0.1"));
    form.sites()->addSite(QStringLiteral("Down"), QStringLiteral("192.0.2.3"));
    form.show();
    form.hide(); // in the tray
    QSignalSpy balloons(form.CoolTrayIcon1, &TCoolTrayIcon::balloonShown);

    form.CheckSites1->trigger();

    QTRY_COMPARE_WITH_TIMEOUT(form.sites()->status(1), QStringLiteral("Failed"), 20000);
    // The pass had one failing site and needed the window once; the count must still be 1 after
    // the menu item below.
    QCOMPARE(made, 1);
    QCOMPARE(balloons.size(), 1);
    QCOMPARE(balloons.at(0).at(1).toString(), QStringLiteral("The site Down is not responding"));
    // The window box is off, so the alarm leaves the main window in the tray.
    QVERIFY(!form.isVisible());
    // The window made for the alarm is the one the menu shows.
    form.Settings1->trigger();
    QCOMPARE(made, 1);
    QVERIFY(options->isVisible());
    // The window ends with this function, so the global must not keep pointing to it.
    Form3 = nullptr;
}

// The error column holds the whole message or a telling part of it. The connects column says
// whether a connection is attempted at all: false marks settings that fail beforehand, with no
// session at the server. The row without a server has true, because the attempt is made and then
// turned down.
void TestAlarmActions::mailFailuresAreReported_data()
{
    QTest::addColumn<QString>("peer"); // "accept", "refuse", "silent" or "none"
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("connects");
    QTest::newRow("recipient refused")
        << "refuse" << kMailHost << "carol@velmora.test"
        << "550 5.1.1 <carol@velmora.test>: Recipient address rejected: no such mailbox here." << true;
    QTest::newRow("no server on port 25")
        << "none" << kMailHost << kAlice << "No mail server accepts connections on port 25 of mail.velmora.test."
        << true;
    QTest::newRow("silent server") << "silent" << kMailHost << kAlice
                                   << "The mail server mail.velmora.test did not answer in time." << true;
    QTest::newRow("host not found") << "accept" << kUnknownHost << kAlice
                                    << "The SMTP host nosuch.velmora.test could not be found." << false;
    QTest::newRow("host with a port") << "accept"
                                      << "mail.velmora.test:2525" << kAlice << "cannot be used" << false;
    // Nothing is left of this list once it is split at the comma and the spaces are dropped.
    QTest::newRow("no recipient") << "accept" << kMailHost << " , "
                                  << "No e-mail address is set for the alarm e-mail." << false;
    // Sent as it stands, the text after the line break would reach the server as a command of its
    // own and add a recipient.
    QTest::newRow("address with CRLF") << "accept" << kMailHost
                                       << "alice@velmora.test\r\nRCPT TO:<mallory@velmora.test>"
                                       << "cannot be used: it holds a line break" << false;
}

void TestAlarmActions::mailFailuresAreReported()
{
    QFETCH(QString, peer);
    QFETCH(QString, host);
    QFETCH(QString, addresses);
    QFETCH(QString, error);
    QFETCH(bool, connects);
    // The value "none" matches no branch, so no server is started for that row.
    if (peer == QLatin1String("accept"))
        QVERIFY(m_server.start());
    else if (peer == QLatin1String("refuse"))
        QVERIFY(m_server.start(SmtpTestServer::Mode::Accept, { QStringLiteral("carol@velmora.test") }));
    else if (peer == QLatin1String("silent"))
        QVERIFY(m_server.start(SmtpTestServer::Mode::Silent));
    // With these limits the silent server's session ends well within the ten seconds waited below;
    // the program's usual limits would outlast them.
    AlarmRig rig({ 1000ms, 1500ms });
    tick(rig.options, true, false, true);
    rig.options.Edit1->setText(addresses);
    rig.options.Edit2->setText(host);

    QElapsedTimer clock;
    clock.start();
    rig.alarms.run(QStringLiteral("Home router"));
    // The session runs on the worker: the caller, a check pass on the UI thread, goes on at once.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    // The balloon is ticked as well, to show that a mail that cannot be sent does not cost the
    // user the other alarm.
    QCOMPARE(rig.balloons.size(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(errorBoxes().size(), 1, 10000);
    QMessageBox *box = errorBoxes().first();
    QCOMPARE(box->windowTitle(), QStringLiteral("Velmora"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QVERIFY2(box->text().contains(error), qPrintable(box->text()));
    QVERIFY(m_server.messages().isEmpty());
    if (!connects) {
        QVERIFY(m_server.sessions().isEmpty());
        QVERIFY(!rig.mailQueue()->busy());
    }
}

void TestAlarmActions::furtherFailuresUpdateTheOpenBox()
{
    // No server is started: an empty address list and an unknown host both fail without one, and
    // with different texts, so that an update of the box can be told from its first message.
    AlarmRig rig;
    tick(rig.options, false, false, true);
    rig.options.Edit1->setText(QString());
    rig.alarms.run(QStringLiteral("One"));
    QTRY_COMPARE(errorBoxes().size(), 1);
    // The pointer is kept to show that the second failure changes this very box and opens no
    // other.
    QMessageBox *first = errorBoxes().first();
    QVERIFY(first->text().startsWith(QLatin1String("No e-mail address")));

    rig.options.Edit1->setText(kAlice);
    rig.options.Edit2->setText(kUnknownHost);
    rig.alarms.run(QStringLiteral("Two"));
    QTRY_VERIFY(first->text().contains(QLatin1String("could not be found")));
    QCOMPARE(errorBoxes().size(), 1);

    // Once it is closed, the next failure opens a box again.
    first->close();
    QTRY_COMPARE(errorBoxes().size(), 0);
    rig.options.Edit1->setText(QString());
    rig.alarms.run(QStringLiteral("Three"));
    QTRY_COMPARE(errorBoxes().size(), 1);
}

// Raises four alarms, A to D, while the Options window stays open, and changes a setting before
// each one after the first. Each expected mail is awaited before the next change, which fixes the
// order of the server's records.
void TestAlarmActions::changesCountBeforeTheOptionsWindowCloses()
{
    QVERIFY(m_server.start());
    AlarmRig rig;
    tick(rig.options, false, false, true);
    rig.options.show();

    rig.alarms.run(QStringLiteral("A"));
    QTRY_COMPARE(m_server.messages().size(), 1);

    rig.options.Edit1->setText(QStringLiteral("dave@velmora.test"));
    rig.alarms.run(QStringLiteral("B"));
    QTRY_COMPARE(m_server.messages().size(), 2);

    rig.options.xpCheckBox3->setChecked(false);
    rig.alarms.run(QStringLiteral("C"));
    QVERIFY(!rig.mailQueue()->busy());

    rig.options.xpCheckBox3->setChecked(true);
    rig.alarms.run(QStringLiteral("D"));
    QTRY_COMPARE(m_server.messages().size(), 3);

    QVERIFY(rig.options.isVisible());
    const QList<SmtpMessageRecord> messages = m_server.messages();
    QCOMPARE(messages.at(0).rcptTos, QStringList { kAlice });
    QCOMPARE(messages.at(1).mailFrom, QStringLiteral("dave@velmora.test"));
    QCOMPARE(messages.at(1).rcptTos, QStringList { "dave@velmora.test" });
    QCOMPARE(messages.at(1).header("From"), QByteArray("dave@velmora.test"));
    QCOMPARE(messages.at(1).body(), QByteArray("The site B is not responding\r\n"));
    // The third message is D, not C: the mail for C was dropped while the box was off, not held
    // back until it was ticked again.
    QCOMPARE(messages.at(2).body(), QByteArray("The site D is not responding\r\n"));
}

void TestAlarmActions::injectedSiteNameStaysInTheBody()
{
    QVERIFY(m_server.start());
    AlarmRig rig;
    tick(rig.options, false, false, true);
    // A line with a single dot ends an SMTP message, so this name, passed on unchanged, would
    // finish the mail early and start a second one to another recipient.
    rig.alarms.run(
        QStringLiteral("Evil\r\n.\r\nMAIL FROM:<mallory@velmora.test>\r\nRCPT TO:<mallory@velmora.test>\r\nDATA"));

    QTRY_COMPARE(m_server.sessions().size(), 1);
    // One MAIL, one RCPT and one DATA: the server saw nothing of the name as a command.
    QCOMPARE(m_server.sessions().first().verbs(), QStringList({ "EHLO", "MAIL", "RCPT", "DATA", "QUIT" }));
    const QList<SmtpMessageRecord> messages = m_server.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().mailFrom, kAlice);
    QCOMPARE(messages.first().rcptTos, QStringList { kAlice });
    // Each line break of the name has become one space, so "Evil", the dot and "MAIL" now stand on
    // a single line.
    QCOMPARE(messages.first().body(),
        QByteArray("The site Evil . MAIL FROM:<mallory@velmora.test> RCPT TO:<mallory@velmora.test> DATA is not "
                   "responding\r\n"));
    QVERIFY(!messages.first().headers().contains("Evil"));
}

// The silent server holds the mail session open, so the form is closed while the worker is still
// waiting for an answer.
void TestAlarmActions::quitAbortsTheMailUnderWay()
{
    QVERIFY(m_server.start(SmtpTestServer::Mode::Silent));
    TForm3 options;
    TForm1 form;
    form.setDialogs(nullptr, &options);
    form.sites()->addSite(QStringLiteral("Only"), QStringLiteral("192.0.2.1"));
    tick(options, false, false, true);
    options.Edit1->setText(kAlice);
    options.Edit2->setText(kMailHost);
    form.show();

    form.RunAlarmActions(); // the program's own limits: 30 s to connect, 60 s in all
    // Closing before the connection exists would test an idle queue, so this waits until the
    // server has seen it.
    QTRY_COMPARE(m_server.records(QStringLiteral("connection")).size(), 1);
    auto *queue = form.findChild<MailQueue *>();
    QVERIFY(queue);
    QVERIFY(queue->busy());

    QElapsedTimer clock;
    clock.start();
    QVERIFY(form.close());
    // Far below the limits of 30 and 60 seconds: closing must cut the session off, not wait for it
    // to time out.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(form.isEnding());
    QVERIFY(!queue->busy());

    // Nothing more is sent or reported once the program ends.
    form.RunAlarmActions();
    // Time for a late error box or a second connection to turn up, since the checks after it
    // expect neither.
    QTest::qWait(300);
    QVERIFY(errorBoxes().isEmpty());
    QCOMPARE(m_server.records(QStringLiteral("connection")).size(), 1);
}

QTEST_MAIN(TestAlarmActions)
#include "TestAlarmActions.moc"
