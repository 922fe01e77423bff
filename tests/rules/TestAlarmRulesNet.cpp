// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm rules against real peers: run only inside the client namespace that run-rules-tests.sh makes.
#include "app/Application.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "desktop/ProgramFolder.h"
#include "history/HistoryStore.h"
#include "settings/Unit3.h"
#include "smtp/SmtpTestServer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

/// On the peer: answers every echo request.
const QString kAnswering = QStringLiteral("192.0.2.2");
/// On the peer too, a second address that answers.
const QString kAlsoAnswering = QStringLiteral("192.0.2.5");
/// On the peer: every other echo request is dropped.
const QString kFlaky = QStringLiteral("192.0.2.4");
/// A peer of its own whose replies come from the echo responder, as late as setResponderDelay() says.
const QString kResponder = QStringLiteral("100.64.1.2");

// Runs a command and waits for it, so a network change is complete before the caller goes on. The
// list must not be empty: its first element is the program and the rest are its arguments, passed
// without a shell, so no quoting is needed.
bool run(const QStringList &command)
{
    QProcess process;
    // The tool's own error output goes straight to the test log, which shows why a step failed
    // when the caller only sees false.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(command.first(), command.mid(1));
    // False covers a program that did not start, one still running after 10 seconds, a crash and a
    // non-zero exit code. The exit status is tested before the exit code because the code means
    // nothing after a crash.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

/// The peer stops (true) or starts again (false) answering echo on all its addresses.
bool silencePeer(bool silent)
{
    // The kernel setting belongs to one network namespace, so the command has to run inside the
    // peer's. The link and the routes stay as they are; only the echo replies stop, which is what
    // sets this apart from setLink(false).
    return run({ QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
        qEnvironmentVariable("VELMORA_TEST_PEER_NS"), QStringLiteral("sysctl"), QStringLiteral("-qw"),
        QStringLiteral("net.ipv4.icmp_echo_ignore_all=%1").arg(silent ? 1 : 0) });
}

/// Takes this namespace's link to the peer down, or brings it back with the default route through it.
bool setLink(bool up)
{
    // Bringing the link up takes two steps in this order, since a route through a device can only
    // be added once the device is up.
    const QString link = qEnvironmentVariable("VELMORA_TEST_LINK");
    if (!run({ QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"), link,
            up ? QStringLiteral("up") : QStringLiteral("down") }))
        return false;
    // Linux drops the routes of a link that goes down, so the default route has to be set again.
    // "replace" works whether or not the route exists, which lets cleanup() call this after tests
    // that never touched the link.
    return !up
        || run({ QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"),
            QStringLiteral("via"), kAnswering, QStringLiteral("dev"), link });
}

/// Runs \a command in the namespace named by the environment variable \a nsVariable.
bool runIn(const char *nsVariable, const QStringList &command)
{
    // An argument list is built with the namespace prefix in front, for example: ip netns exec
    // NAME ip link set DEV down.
    return run(QStringList { QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                   qEnvironmentVariable(nsVariable) }
        + command);
}

/// The router between this namespace and the three sites behind it: its address on this side, and theirs.
const QString kRouter = QStringLiteral("100.65.0.2");
// The order matters: routerDownHoldsTheSitesBehindIt() names these A, B and C by index, and takes
// the last one away on its own. cleanup() gives that same last address back.
const QStringList kBehind { QStringLiteral("100.66.0.2"), QStringLiteral("100.66.0.3"), QStringLiteral("100.66.0.4") };

/// The echo responder's replies wait \a ms from now on.
bool setResponderDelay(int ms)
{
    // Truncating leaves exactly one line in the file, such as "delay=250", whatever was written
    // before.
    QFile control(qEnvironmentVariable("VELMORA_TEST_RESPONDER_CONTROL"));
    if (!control.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    control.write(QByteArray("delay=") + QByteArray::number(ms) + '\n');
    // The file is closed before the signal is sent, so the buffered text is on disk when the
    // responder reads it.
    control.close();
    // An unset variable gives 0, and kill() with 0 would signal the whole process group, this test
    // included. Hence the check for a positive number before the call below.
    const int pid = qEnvironmentVariableIntValue("VELMORA_TEST_RESPONDER_PID");
    // The responder reads its control file again on SIGUSR1.
    return pid > 0 && ::kill(pid, SIGUSR1) == 0;
}

// Turns a notice into one line that tests can compare, in the form "title: text". A notice without
// a balloon title is represented by its mail subject, so it still shows up in the list.
QString describe(const AlarmNotice &n)
{
    return n.balloonTitle.isEmpty() ? n.mailSubject : n.balloonTitle + QStringLiteral(": ") + n.balloonText;
}

} // namespace

// Each test function, and each data row, gets a fresh program folder, application and mail server
// from init(). A test adds sites, sets rules, changes the network, runs whole check passes and
// then compares three results: the notices in m_notices, the alarm count in m_alarms and the mails
// in m_server. The network itself is shared by all tests, so cleanup() has to undo whatever a test
// did to it.
class TestAlarmRulesNet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void flakyPeerAlarmsWithOneEchoAndNotWithTwo();
    void outageAlarmsOnceAndRecoveryMailArrives();
    void linkDownGivesOneNetworkDownAndNoSiteMail();
    void witnessDecidesWhenTheRouteIsThere_data();
    void witnessDecidesWhenTheRouteIsThere();
    void routerDownHoldsTheSitesBehindIt();
    void slowSiteGivesOneSlowAndOneNormalNotice();
    void flappingPeerGivesOneUnstableNoticeAndNoStorm();
    void slowFactorTakesTheUsualRoundTripFromTheHistory_data();
    void slowFactorTakesTheUsualRoundTripFromTheHistory();

private:
    // The tests address sites by row in the order they were added: the first is row 0.
    void addSite(const QString &name, const QString &address) { m_app->form1()->sites()->addSite(name, address); }
    void startApp();
    void setRules(const std::function<void(AlarmRuleSettings &)> &change);
    void setQuality(const std::function<void(QualityRuleSettings &)> &change);
    bool runPass();
    QStringList takeNotices();

    // Declared before m_app because members are destroyed in reverse order: the application must
    // be gone before its folder is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Application> m_app;
    SmtpTestServer m_server;
    // Filled by the signal handler in startApp() while passes run, and emptied by takeNotices().
    QStringList m_notices;
    // Counts alarmActionsDue separately from the notices, since a notice need not raise an alarm.
    // takeNotices() leaves it alone, so it is a running total unless a test sets it to 0.
    int m_alarms = 0;
};

void TestAlarmRulesNet::initTestCase()
{
    // A skip here skips every test function, so init() and cleanup() never try to change the
    // network of an ordinary machine.
    if (qEnvironmentVariableIsEmpty("VELMORA_TEST_PEER_NS"))
        QSKIP("runs only inside the namespaces of tests/rules/run-rules-tests.sh");
    configureApplication();
}

void TestAlarmRulesNet::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The folder has to be set before startApp(), so that the application keeps its files in the
    // temporary directory. It stays the same when a test restarts the application.
    ProgramFolder::initFrom(m_dir->path());
    startApp();
    QVERIFY(m_server.start());
}

// Creates the application with its listeners and mail options. A test may call it again to imitate
// a restart, but must reset m_app first: make_unique builds the new object before the assignment
// destroys the old one.
void TestAlarmRulesNet::startApp()
{
    m_app = std::make_unique<Application>();
    // The test object outlives each test function, so results of the test before would otherwise
    // be counted in the next one.
    m_notices.clear();
    m_alarms = 0;
    // The handlers are connected before any site exists, so no notice can be missed. They go away
    // with the form when m_app is reset.
    connect(m_app->form1(), &TForm1::alarmNoticeDue, this,
        [this](const AlarmNotice &notice) { m_notices << describe(notice); });
    connect(m_app->form1(), &TForm1::alarmActionsDue, this, [this] { ++m_alarms; });
    TForm3 *options = m_app->form3();
    options->xpCheckBox1->setChecked(true);
    options->xpCheckBox2->setChecked(false);
    options->xpCheckBox3->setChecked(true);
    options->Edit1->setText(QStringLiteral("ops@velmora.test"));
    options->Edit2->setText(QStringLiteral("127.0.0.1"));
}

// Runs after a failed test too. A failing QVERIFY leaves the test function at once, so the network
// is restored here and not at the end of each test.
void TestAlarmRulesNet::cleanup()
{
    // The application goes first: it uses the mail server and the folder, and should run no check
    // while the network is being put back.
    m_app.reset();
    m_server.stop();
    m_dir.reset();
    // Every change is undone without asking which test made it. That works because each command
    // sets a state rather than toggling one, so repeating it does no harm.
    silencePeer(false);
    setLink(true);
    runIn("VELMORA_TEST_ROUTER_NS",
        { QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
            qEnvironmentVariable("VELMORA_TEST_ROUTER_LINK"), QStringLiteral("up") });
    // Gives site C its address back after the router test deleted it; "replace" also succeeds when
    // the address is still there.
    runIn("VELMORA_TEST_LAN_NS",
        { QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("replace"),
            kBehind.last() + QStringLiteral("/24"), QStringLiteral("dev"),
            qEnvironmentVariable("VELMORA_TEST_LAN_LINK") });
    setResponderDelay(2);
}

void TestAlarmRulesNet::setRules(const std::function<void(AlarmRuleSettings &)> &change)
{
    // Starts from default settings, so each call replaces all rules and nothing carries over from
    // an earlier call. A test that needs two rules together must set both in one call.
    AlarmRuleSettings s;
    change(s);
    m_app->form1()->setAlarmRuleSettings(s);
}

void TestAlarmRulesNet::setQuality(const std::function<void(QualityRuleSettings &)> &change)
{
    // As in setRules(), whatever the callback leaves alone returns to its default.
    QualityRuleSettings s;
    change(s);
    m_app->form1()->alarmRules().quality().setSettings(s);
}

// Runs one whole check pass and keeps the event loop going until it has finished, or returns false
// after 60 seconds. Mails and a witness verdict can arrive later than that, which is why tests
// poll for them with QTRY_COMPARE_WITH_TIMEOUT.
bool TestAlarmRulesNet::runPass()
{
    QSignalSpy finished(m_app->form1()->checkPass(), &PassSchedule::passFinished);
    m_app->form1()->CheckSites1Click();
    return finished.wait(60000);
}

QStringList TestAlarmRulesNet::takeNotices()
{
    QStringList taken;
    // The swap leaves m_notices empty, so each call returns only what came since the last one. A
    // result can therefore be compared just once; code that polls must read m_notices directly.
    taken.swap(m_notices);
    return taken;
}

void TestAlarmRulesNet::flakyPeerAlarmsWithOneEchoAndNotWithTwo()
{
    addSite(QStringLiteral("Flaky"), kFlaky);
    // One echo per check: of two checks in a row, one meets a dropped echo.
    QVERIFY(runPass());
    QVERIFY(runPass());
    // Exactly one, whichever echo the peer drops first: either pass 1 fails and pass 2 succeeds,
    // or the other way round.
    QCOMPARE(m_alarms, 1);

    m_alarms = 0;
    // The same peer again, now with a second try. As it never drops two echoes in a row, one of
    // the two gets through in every check.
    setRules([](auto &s) { s.echoesPerCheck = 2; });
    // Records each status that row 0 passes through, because a short "Failed" between two passes
    // would not show in the final status.
    QStringList statuses;
    connect(m_app->form1()->sites(), &QAbstractItemModel::dataChanged, this,
        [&] { statuses << m_app->form1()->sites()->status(0); });
    // Three checks with one echo each would announce three sends. The fourth asked for below can
    // only come from a second try.
    for (int pass = 0; pass < 3; ++pass)
        QVERIFY(runPass());
    QCOMPARE(m_alarms, 0);
    QVERIFY(!statuses.contains(QStringLiteral("Failed")));
    QVERIFY(m_app->form1()->sites()->status(0).startsWith(QStringLiteral("Received ping in ")));
    // The dropped echo was followed by a second one, announced as the first was.
    QVERIFY(statuses.count(QStringLiteral("Sending 56 bytes to 192.0.2.4 (192.0.2.4)")) >= 4);
    // Only the one alarm of the first two passes sent an e-mail.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.messages().size(), 1, 20000);
}

void TestAlarmRulesNet::outageAlarmsOnceAndRecoveryMailArrives()
{
    addSite(QStringLiteral("Web"), kAnswering);
    // Both rules are needed: the first reduces three failed passes to one notice, the second makes
    // the return of the site a notice of its own.
    setRules([](auto &s) {
        s.repeat = AlarmRuleSettings::Repeat::OncePerOutage;
        s.recoveryNotice = true;
    });
    // A pass with the peer answering comes first, so the outage starts from a site known to be up.
    QVERIFY(runPass());
    QVERIFY(takeNotices().isEmpty());

    QVERIFY(silencePeer(true));
    for (int pass = 0; pass < 3; ++pass)
        QVERIFY(runPass());
    QCOMPARE(takeNotices(), QStringList { QStringLiteral("Website Down: The site Web is not responding") });
    QVERIFY(silencePeer(false));
    QVERIFY(runPass());
    QCOMPARE(takeNotices(),
        QStringList { QStringLiteral("Website Up: The site Web is responding again after under 1 min") });

    // Mails are sent in the background, so the count is polled. Two are expected, one for the
    // outage and one for the recovery, in that order.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.messages().size(), 2, 20000);
    const QList<SmtpMessageRecord> mails = m_server.messages();
    QCOMPARE(mails[0].header("Subject"), QByteArray("A Site Failed To Respond"));
    QCOMPARE(mails[0].body(), QByteArray("The site Web is not responding\r\n"));
    QCOMPARE(mails[1].header("Subject"), QByteArray("A Site Is Responding Again"));
    QCOMPARE(mails[1].body(), QByteArray("The site Web is responding again after under 1 min\r\n"));
}

void TestAlarmRulesNet::linkDownGivesOneNetworkDownAndNoSiteMail()
{
    addSite(QStringLiteral("Web"), kAnswering);
    addSite(QStringLiteral("Other"), kAlsoAnswering);
    setRules([](auto &s) { s.networkGuard = true; });
    QVERIFY(runPass());
    QVERIFY(takeNotices().isEmpty());

    // This also removes the default route, so the guard can tell that the fault is on this
    // computer without asking a witness.
    QVERIFY(setLink(false));
    QVERIFY(runPass());
    // A second pass in the same state shows that Network Down is announced once and not per pass.
    QVERIFY(runPass());
    QCOMPARE(takeNotices(),
        QStringList { QStringLiteral("Network Down: No site answers and this computer's network is unreachable; "
                                     "site alarms wait until it is back") });
    QCOMPARE(m_alarms, 0);
    // The guard holds back the alarm, not the result: the list still shows the site as failed.
    QCOMPARE(m_app->form1()->sites()->status(0), QStringLiteral("Failed"));

    QVERIFY(setLink(true));
    QVERIFY(runPass());
    const QStringList back = takeNotices();
    // Only the network's return is announced. Neither site gets a notice for the failures that
    // were held back.
    QCOMPARE(back.size(), 1);
    QVERIFY2(
        back.first().startsWith(QStringLiteral("Network Back: The network is back after ")), qPrintable(back.first()));
    // Two network notices but one mail: Network Down brought none, and only the return was mailed.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.messages().size(), 1, 20000);
    QCOMPARE(m_server.messages().first().header("Subject"), QByteArray("Network Back"));
    QCOMPARE(m_alarms, 0);
}

// Each row pairs a local and an Internet witness with the notices expected when both sites are
// silent. An empty string means that no such witness is set. Loopback addresses stand for a
// witness that answers, since they do not depend on the silenced peer.
void TestAlarmRulesNet::witnessDecidesWhenTheRouteIsThere_data()
{
    QTest::addColumn<QString>("witness");
    QTest::addColumn<QString>("internetWitness");
    QTest::addColumn<QStringList>("notices");
    QTest::newRow("silent witness: the network counts as gone")
        << QStringLiteral("198.51.100.2") << QString()
        << QStringList { QStringLiteral("Network Down: No site answers and this computer's network is unreachable; "
                                        "site alarms wait until it is back") };
    QTest::newRow("answering witness: the sites are down")
        << QStringLiteral("127.0.0.1") << QString()
        << QStringList { QStringLiteral("Website Down: The site Web is not responding"),
               QStringLiteral("Website Down: The site Other is not responding") };
    // The .test domain is reserved, so the name cannot exist in public DNS. A failed lookup has to
    // count like a silent witness.
    QTest::newRow("witness name that does not resolve")
        << QStringLiteral("witness.nx.test") << QString()
        << QStringList { QStringLiteral("Network Down: No site answers and this computer's network is unreachable; "
                                        "site alarms wait until it is back") };
    // The second witness: asked only when the local one answers.
    const QString internetDown = QStringLiteral("Internet Down: No site answers and the Internet does not answer "
                                                "beyond the local network; site alarms wait until it is back");
    QTest::newRow("local witness answers, the Internet one does not: Internet Down")
        << QStringLiteral("127.0.0.1") << QStringLiteral("198.51.100.2") << QStringList { internetDown };
    // The Internet witness would answer here. If it were allowed to decide, the sites would be
    // reported as down, so the expected Network Down shows that the local witness comes first.
    QTest::newRow("local witness silent: Network Down, the Internet one not asked")
        << QStringLiteral("198.51.100.2") << QStringLiteral("127.0.0.1")
        << QStringList { QStringLiteral("Network Down: No site answers and this computer's network is unreachable; "
                                        "site alarms wait until it is back") };
    QTest::newRow("only an Internet witness, silent: Internet Down")
        << QString() << QStringLiteral("198.51.100.2") << QStringList { internetDown };
    QTest::newRow("both witnesses answer: the sites are down")
        << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.2")
        << QStringList { QStringLiteral("Website Down: The site Web is not responding"),
               QStringLiteral("Website Down: The site Other is not responding") };
}

void TestAlarmRulesNet::witnessDecidesWhenTheRouteIsThere()
{
    QFETCH(QString, witness);
    QFETCH(QString, internetWitness);
    QFETCH(QStringList, notices);
    addSite(QStringLiteral("Web"), kAnswering);
    addSite(QStringLiteral("Other"), kAlsoAnswering);
    // All three values are set in one call because setRules() starts from the defaults each time.
    setRules([&](auto &s) {
        s.networkGuard = true;
        s.witness = witness;
        s.internetWitness = internetWitness;
    });
    // The peer is silent, but the link and the default route through it are there.
    QVERIFY(silencePeer(true));
    QVERIFY(runPass());
    // The verdict waits for the witness after the pass.
    QTRY_COMPARE_WITH_TIMEOUT(m_notices, notices, 15000);
}

void TestAlarmRulesNet::routerDownHoldsTheSitesBehindIt()
{
    addSite(QStringLiteral("Router"), kRouter);
    // One settings object serves all three sites: they differ in name and address but share the
    // parent, which is given by the name of the router's site.
    SiteSettings behindRouter;
    behindRouter.setValue(SiteSettings::kParent, QStringLiteral("Router"));
    for (int i = 0; i < kBehind.size(); ++i) {
        addSite(QString(QChar('A' + i)), kBehind.at(i));
        // Row i + 1, because the router holds row 0: A is row 1, B row 2 and C row 3.
        m_app->form1()->sites()->setSettings(i + 1, behindRouter);
    }
    QVERIFY(runPass());
    QCOMPARE(takeNotices(), QStringList());

    // The router's own link goes: it and every site behind it are silent.
    const QString routerLink = qEnvironmentVariable("VELMORA_TEST_ROUTER_LINK");
    QVERIFY(runIn("VELMORA_TEST_ROUTER_NS",
        { QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), routerLink, QStringLiteral("down") }));
    QVERIFY(runPass());
    QCOMPARE(takeNotices(),
        (QStringList { QStringLiteral("Website Down: The site Router is not responding"),
            QStringLiteral("Website Down: 3 sites behind Router are not responding") }));
    // Only the router's own failure raises an alarm. The shared notice for the three sites behind
    // it is shown and mailed but not counted here.
    QCOMPARE(m_alarms, 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.messages().size(), 2, 20000);
    const SmtpMessageRecord behindMail = m_server.messages().at(1);
    QCOMPARE(behindMail.header("Subject"), QByteArray("Sites Failed To Respond"));
    // The balloon gives only the number of sites; the mail also lists their names in row order.
    QCOMPARE(behindMail.body(), QByteArray("3 sites behind Router are not responding: A, B, C\r\n"));
    // Still down: the router alarms on as usual, the sites behind it say nothing more.
    QVERIFY(runPass());
    QCOMPARE(takeNotices(), QStringList { QStringLiteral("Website Down: The site Router is not responding") });

    // The router comes back, but C has gone meanwhile: only C alarms, once it is known to be still down.
    QVERIFY(runIn("VELMORA_TEST_LAN_NS",
        { QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("del"), kBehind.last() + QStringLiteral("/24"),
            QStringLiteral("dev"), qEnvironmentVariable("VELMORA_TEST_LAN_LINK") }));
    QVERIFY(runIn("VELMORA_TEST_ROUTER_NS",
        { QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), routerLink, QStringLiteral("up") }));
    QVERIFY(runPass());
    // A and B answer again and are not mentioned, as no recovery notice was asked for. C is now
    // reported under its own name because its parent is up.
    QCOMPARE(takeNotices(), QStringList { QStringLiteral("Website Down: The site C is not responding") });
    // The running total: the router in each of its two failed passes, then C once.
    QCOMPARE(m_alarms, 3);
}

void TestAlarmRulesNet::slowSiteGivesOneSlowAndOneNormalNotice()
{
    addSite(QStringLiteral("Slow"), kResponder);
    // A reply over 100 ms counts as slow, and it takes two such checks in a row to change the
    // state. One late reply is not enough.
    setQuality([](auto &s) {
        s.slowAboveMs = 100;
        s.slowChecks = 2;
    });
    QVERIFY(runPass());
    QVERIFY(runPass());
    // With the short delay left by cleanup() or the start script, two checks are enough to judge
    // the site and must stay quiet.
    QVERIFY(takeNotices().isEmpty());

    QVERIFY(setResponderDelay(250));
    // Four passes are twice the number needed, so a notice repeated after the state change would
    // be caught.
    for (int pass = 0; pass < 4; ++pass)
        QVERIFY(runPass());
    QStringList notices = takeNotices();
    QCOMPARE(notices.size(), 1);
    // The delay of 250 ms plus the time on the link gives 250 to 259 ms, so the last digit is left
    // open.
    QVERIFY2(QRegularExpression(QStringLiteral("^Site Slow: The site Slow answers in 25\\d ms \\(limit 100 ms\\)$"))
                 .match(notices.first())
                 .hasMatch(),
        qPrintable(notices.first()));
    QVERIFY(m_app->form1()->alarmRules().quality().isSlow(m_app->form1()->sites()->idAt(0)));

    QVERIFY(setResponderDelay(2));
    for (int pass = 0; pass < 4; ++pass)
        QVERIFY(runPass());
    notices = takeNotices();
    QCOMPARE(notices.size(), 1);
    // A quick reply may be shown with one decimal, such as "2.3 ms", so the pattern allows both
    // forms.
    QVERIFY2(QRegularExpression(QStringLiteral("^Site Normal Again: The site Slow answers in \\d+(\\.\\d)? ms again$"))
                 .match(notices.first())
                 .hasMatch(),
        qPrintable(notices.first()));
    // Slow and normal again are notices with a mail each, but the site answered all along, so no
    // alarm is raised.
    QCOMPARE(m_alarms, 0);

    QTRY_COMPARE_WITH_TIMEOUT(m_server.messages().size(), 2, 20000);
    QCOMPARE(m_server.messages()[0].header("Subject"), QByteArray("A Site Is Slow"));
    QCOMPARE(m_server.messages()[1].header("Subject"), QByteArray("A Site Is Normal Again"));
}

void TestAlarmRulesNet::flappingPeerGivesOneUnstableNoticeAndNoStorm()
{
    addSite(QStringLiteral("Flapper"), kAnswering);
    setQuality([](auto &s) { s.flapChangesPerHour = 3; });
    // Up, down, up, down... for ten checks: nine changes.
    for (int pass = 0; pass < 10; ++pass) {
        // Odd passes are silent: 1, 3, 5, 7 and 9. Passes 1 and 3 alarm as usual. Pass 4 brings
        // the fourth change, which is more than the 3 allowed, so the unstable notice follows
        // there and the later failures stay quiet.
        QVERIFY(silencePeer(pass % 2 == 1));
        QVERIFY(runPass());
    }
    const QString down = QStringLiteral("Website Down: The site Flapper is not responding");
    QCOMPARE(takeNotices(),
        QStringList({ down, down,
            QStringLiteral("Site Unstable: The site Flapper went down and up 4 times in the last hour") }));
    // The two alarms before it became unstable; the five later failures raised none.
    QCOMPARE(m_alarms, 2);
    QVERIFY(m_app->form1()->alarmRules().quality().isUnstable(m_app->form1()->sites()->idAt(0)));
    // One mail for each of the three notices; the unstable one is last.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.messages().size(), 3, 20000);
    QCOMPARE(m_server.messages()[2].header("Subject"), QByteArray("A Site Is Unstable"));
    QCOMPARE(
        m_server.messages()[2].body(), QByteArray("The site Flapper went down and up 4 times in the last hour\r\n"));
}

void TestAlarmRulesNet::slowFactorTakesTheUsualRoundTripFromTheHistory_data()
{
    QTest::addColumn<int>("seeded"); ///< checks of 10 ms in the history before the run
    QTest::addColumn<QStringList>("notices");
    QTest::newRow("a week of 10 ms: 60 ms is slow")
        << 150 << QStringList { QStringLiteral("Site Slow: The site Seeded answers in 6x ms (usually 10 ms)") };
    // The same 60 ms replies as in the row above, but 99 stored checks are not enough to say what
    // is usual, so no notice is expected.
    QTest::newRow("too few checks for a baseline: no limit") << 99 << QStringList {};
}

void TestAlarmRulesNet::slowFactorTakesTheUsualRoundTripFromTheHistory()
{
    QFETCH(int, seeded);
    QFETCH(QStringList, notices);
    // The history of the run before: checks of the same site a day ago.
    m_app.reset();
    {
        HistoryStore store(ProgramFolder::dataFilePath(QStringLiteral("history.db")));
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        // The checks are one minute apart from 24 hours ago on. With 150 of them the last is about
        // 21.5 hours old, so all lie in the past.
        const qint64 dayAgo = QDateTime::currentMSecsSinceEpoch() - 24 * HistoryStore::kHourMs;
        for (int i = 0; i < seeded; ++i) {
            HistoryCheck c;
            // Name and address have to match the site added after the restart, so that these
            // checks count as its history.
            c.name = QStringLiteral("Seeded");
            c.address = kResponder;
            c.at = dayAgo + i * 60000;
            c.success = true;
            c.roundTripMs = 10;
            store.add(c);
        }
        // Writes out what add() has collected. The block then ends and destroys the store before
        // the new application opens the file.
        store.flush();
    }
    startApp();
    addSite(QStringLiteral("Seeded"), kResponder);
    // With a usual time of 10 ms, the factor 3 puts the limit at 30 ms. The 60 ms set below is
    // well over it, and slow twice in a row within the three passes.
    setQuality([](auto &s) {
        s.slowFactor = 3;
        s.slowChecks = 2;
    });
    QVERIFY(setResponderDelay(60));
    for (int pass = 0; pass < 3; ++pass)
        QVERIFY(runPass());
    QStringList got = takeNotices();
    // Whole milliseconds of a real echo: the last digit is the link's.
    for (QString &n : got)
        n.replace(QRegularExpression(QStringLiteral("in 6\\d ms")), QStringLiteral("in 6x ms"));
    QCOMPARE(got, notices);
}

// The class with Q_OBJECT is defined in this source and not in a header, so the generated moc code
// has to be included after it.
QTEST_MAIN(TestAlarmRulesNet)
#include "TestAlarmRulesNet.moc"
