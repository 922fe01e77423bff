// SPDX-License-Identifier: GPL-3.0-or-later
// Check passes against real peers: run only inside the client namespace that run-net-tests.sh makes.
#include "app/CheckOnce.h"
#include "app/Unit1.h"
#include "core/IcmpPacket.h"
#include "core/PlainRows.h"
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "core/TIniFile.h"
#include "core/TTimer.h"
#include "desktop/ProgramFolder.h"
#include "HeadlessRun.h"
#include "mail/MailMessage.h"
#include "mail/MailQueue.h"
#include "monitor/CheckOptions.h"
#include "net/EchoTarget.h"
#include "net/IcmpSocket.h"
#include "net/ProbeEngine.h"
#include "net/TPing.h"
#include "NetPeers.h"
#include "settings/SettingsKeys.h"
#include "sitelist/TListViewExUnit.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace NetPeers;

namespace {

const QRegularExpression kReceived(QStringLiteral("^Received ping in \\d+ msecs$"));

QString sending(const QString &address)
{
    return QStringLiteral("Sending 56 bytes to %1 (%1)").arg(address);
}

struct Alarm
{
    int index;
    QString name;
};

/// Holds the thread without dispatching anything, as a long handler would. It sleeps rather than spins, so that the
/// kernel's own work for the echo (run on this CPU, too) is not starved on a loaded machine.
void holdThread(int ms)
{
    QThread::msleep(ulong(ms));
}

/// The longest time between two ticks of a 10 ms timer beyond its interval, while it runs.
class GapProbe
{
public:
    GapProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last - 10);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace

class TestPassScheduleNet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void echoRouteIsTheExpectedOne();
    void roundTripIsTheKernelsFigure_data();
    void roundTripIsTheKernelsFigure();
    void floodOfForeignRepliesChangesNothing_data();
    void floodOfForeignRepliesChangesNothing();
    void rawSocketQueuesOnlyItsOwnIdentifier_data();
    void rawSocketQueuesOnlyItsOwnIdentifier();
    void exitDoesNotWaitForPendingLookups_data();
    void exitDoesNotWaitForPendingLookups();
    void ipv6Sites_data();
    void ipv6Sites();
    void parallelPassGivesEveryEntryItsOwnOutcome();
    void parallelPassKeepsItsCaps();
    void engineHoldsAnEchoUntilItIsDue();
    void parallelPassSendsEachSiteItsEchoes();
    void headlessCheckSendsEachSiteItsEchoes_data();
    void headlessCheckSendsEachSiteItsEchoes();
    void parallelPassOverIpv6AndIpv4();
    void parallelPassNeverOverlapsAnother();
    void ownerGoesDuringAParallelPass_data();
    void ownerGoesDuringAParallelPass();
    void answeringSiteShowsThreeTextsInOrder_data();
    void answeringSiteShowsThreeTextsInOrder();
    void failedCheckShowsFailedAndRaisesAlarms_data();
    void failedCheckShowsFailedAndRaisesAlarms();
    void icmpErrorEndsTheEchoAtOnce();
    void everyOutcomeReachesItsEntry();
    void lookupThatNeverCompletesFailsAtItsTimeLimit();
    void removalDuringAPass();
    void removingTheEntryBeingChecked();
    void checkSitesDuringAPassRunsOnceAfterIt();
    void quitDuringAPassEndsIt();
    void quitDuringAPassOfAllSitesRestoresTheirStatuses();
    void nameLookupFailures_data();
    void nameLookupFailures();
    void timerStartsPassesAndStopLetsOneFinish();

private:
    int addSite(const QString &address);
    void setParallel(bool on);
    /// The echo requests the silent host has received since the last reset; -1 when it cannot be read.
    static int silentRequests(bool reset = false);
    /// Runs one pass of \a kind to its end; returns its wall time in ms.
    qint64 runPass(PassSchedule::Kind kind, int timeoutMs = 60000);
    QStringList history(int row) const { return m_history.value(m_form->sites()->idAt(row)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
    QHash<SiteListModel::RowId, QStringList> m_history;
    QList<Alarm> m_alarms;
    QList<CheckOutcome> m_outcomes;
    std::function<void(int row, const QString &status)> m_onStatus;
};

void TestPassScheduleNet::initTestCase()
{
    // Outside the harness's client namespace the test names would go to the machine's own resolver.
    if (qEnvironmentVariable("VELMORA_TEST_ROUTE").isEmpty())
        QSKIP("runs only inside the namespaces of tests/net/run-net-tests.sh");
}

void TestPassScheduleNet::init()
{
    // A fresh program folder each time: a test's close or autosave writes the list that the next one would load.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    ProgramFolder::initFrom(m_dir->path());
    m_form = std::make_unique<TForm1>();
    Form1 = m_form.get();
    m_history.clear();
    m_alarms.clear();
    m_outcomes.clear();
    connect(m_form->outcomeFeed(), &OutcomeFeed::checkFinished, this,
        [this](const CheckOutcome &outcome) { m_outcomes << outcome; });
    m_onStatus = nullptr;
    SiteListModel *sites = m_form->sites();
    connect(
        sites, &QAbstractItemModel::dataChanged, this, [this, sites](const QModelIndex &from, const QModelIndex &to) {
            if (from.column() > 1 || to.column() < 1)
                return;
            for (int row = from.row(); row <= to.row(); ++row) {
                m_history[sites->idAt(row)] << sites->status(row);
                if (m_onStatus)
                    m_onStatus(row, sites->status(row));
            }
        });
    connect(m_form.get(), &TForm1::alarmActionsDue, this, [this, sites] {
        m_alarms << Alarm { m_form->CheckIndex, sites->caption(m_form->CheckIndex) };
    });
}

void TestPassScheduleNet::cleanup()
{
    m_onStatus = nullptr;
    m_form.reset();
    Form1 = nullptr;
    m_dir.reset();
}

int TestPassScheduleNet::addSite(const QString &address)
{
    SiteListModel *sites = m_form->sites();
    const int row = sites->addSite(QStringLiteral("site %1").arg(sites->count()), address);
    // What adding wrote is the first text of its history.
    m_history[sites->idAt(row)] = QStringList { sites->status(row) };
    return row;
}

qint64 TestPassScheduleNet::runPass(PassSchedule::Kind kind, int timeoutMs)
{
    QSignalSpy finished(m_form->checkPass(), &PassSchedule::passFinished);
    QElapsedTimer clock;
    clock.start();
    if (kind == PassSchedule::Kind::Timer)
        m_form->Timer1Timer();
    else
        m_form->CheckSites1Click();
    while (finished.isEmpty() && clock.elapsed() < timeoutMs)
        finished.wait(timeoutMs);
    return finished.isEmpty() ? -1 : clock.elapsed();
}

void TestPassScheduleNet::setParallel(bool on)
{
    TIniFile ini(SettingsKeys::filePath());
    ini.writeInteger(CheckOptions::kSection, CheckOptions::kParallel, on ? 1 : 0);
}

int TestPassScheduleNet::silentRequests(bool reset)
{
    QProcess nft;
    const QString silent = qEnvironmentVariable("VELMORA_TEST_SILENT_NS");
    if (silent.isEmpty())
        return -1;
    nft.start(QStringLiteral("ip"),
        { QStringLiteral("netns"), QStringLiteral("exec"), silent, QStringLiteral("nft"),
            reset ? QStringLiteral("reset") : QStringLiteral("list"), QStringLiteral("counter"), QStringLiteral("ip"),
            QStringLiteral("vmc_count"), QStringLiteral("silent_echo") });
    if (!nft.waitForFinished(5000) || nft.exitCode() != 0)
        return -1;
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("packets (\\d+)")).match(QString::fromLatin1(nft.readAll()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void TestPassScheduleNet::echoRouteIsTheExpectedOne()
{
    const QString expected = qEnvironmentVariable("VELMORA_TEST_ROUTE");
    QCOMPARE(TPing::routeName(m_form->Ping1->route()), expected);
}

void TestPassScheduleNet::roundTripIsTheKernelsFigure_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::newRow("reply read late") << 400;
    // The reply came within the limit, but the thread only gets to it after the limit has passed.
    QTest::newRow("reply read after the time limit") << TPing::kTimeout + 600;
}

void TestPassScheduleNet::roundTripIsTheKernelsFigure()
{
    QFETCH(int, holdMs);
    TPing *ping = m_form->Ping1;
    QSignalSpy replies(ping, &TPing::echoReply);
    ping->setAddress(kAnswering);
    ping->Ping();
    holdThread(holdMs);
    QVERIFY(replies.wait(10000));
    QCOMPARE(replies.at(0).at(0).toInt(), 1);
    // A veth round trip takes well under a millisecond; the time the thread was held is not part of it.
    QVERIFY2(ping->replyRoundTripTime() < 100, qPrintable(QString::number(ping->replyRoundTripTime())));
}

void TestPassScheduleNet::floodOfForeignRepliesChangesNothing_data()
{
    QTest::addColumn<QString>("floodTarget");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("silent");
    QTest::addColumn<bool>("parallel");
    const QStringList ipv4 { kAnswering, kAnswering, kAnswering, kSilent, kAnswering };
    const QStringList ipv6 { kAnswering6, kAnswering6, kAnswering6, kSilent6, kAnswering6 };
    QTest::newRow("IPv4") << QStringLiteral("192.0.2.1") << ipv4 << kSilent << false;
    QTest::newRow("IPv6") << QStringLiteral("2001:db8:1::1") << ipv6 << kSilent6 << false;
    QTest::newRow("IPv6, all at once") << QStringLiteral("2001:db8:1::1") << ipv6 << kSilent6 << true;
}

void TestPassScheduleNet::floodOfForeignRepliesChangesNothing()
{
    // The runner gives the command that floods this namespace from the peer (it needs root there).
    const QStringList flooder
        = qEnvironmentVariable("VELMORA_TEST_FLOODER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (flooder.isEmpty())
        QSKIP("no flooding peer on this route");
    QFETCH(QString, floodTarget);
    QFETCH(QStringList, addresses);
    QFETCH(QString, silent);
    QFETCH(bool, parallel);
    setParallel(parallel);
    // Addresses only: the flood also crowds the kernel's own queues, and the resolver's answers over loopback would
    // wait in them; what is tested here is our own reading.
    for (const QString &address : std::as_const(addresses))
        addSite(address);
    QProcess flood;
    flood.setProgram(flooder.first());
    flood.setArguments(flooder.mid(1)
        + QStringList { floodTarget, QStringLiteral("20000000"),
            QString::number(addresses.size() * (TPing::kTimeout + PassSchedule::kOnDemandWaitMs) + 3000),
            QStringLiteral("4") });
    flood.start();
    QVERIFY(flood.waitForStarted());
    // Let the flood reach its pace before the pass begins.
    QTest::qWait(500);
    GapProbe probe;
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    const qint64 gap = probe.longestMs();
    flood.kill();
    flood.waitForFinished();
    qInfo("longest event-loop gap under the flood: %lld ms", gap);
    SiteListModel *sites = m_form->sites();
    for (int row = 0; row < sites->count(); ++row) {
        if (addresses.at(row) == silent)
            QCOMPARE(sites->status(row), QStringLiteral("Failed"));
        else
            QVERIFY2(kReceived.match(sites->status(row)).hasMatch(),
                qPrintable(sites->status(row) + " " + m_outcomes.value(row).detail + " "
                    + QString::number(int(m_outcomes.value(row).reason))));
    }
    QCOMPARE(m_alarms.size(), 1);
    // Not a speed figure (the benchmark has that): a loop that reads until the socket is empty freezes for seconds.
    QVERIFY2(gap < 1000, qPrintable(QString::number(gap)));
}

void TestPassScheduleNet::rawSocketQueuesOnlyItsOwnIdentifier_data()
{
    QTest::addColumn<QString>("floodTarget");
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << QStringLiteral("192.0.2.1") << kAnswering;
    QTest::newRow("IPv6") << QStringLiteral("2001:db8:1::1") << kAnswering6;
}

void TestPassScheduleNet::rawSocketQueuesOnlyItsOwnIdentifier()
{
    // The outcomes above stay right even when every foreign reply is read and dropped by us; what the kernel's
    // filters save is that reading. Here the socket's queue itself is looked at.
    const QStringList flooder
        = qEnvironmentVariable("VELMORA_TEST_FLOODER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (flooder.isEmpty() || m_form->Ping1->route() != TPing::Route::RawSocket)
        QSKIP("on the raw socket route with a flooding peer only");
    QFETCH(QString, floodTarget);
    QFETCH(QString, address);
    EchoTarget target;
    QVERIFY(EchoTarget::parse(address, &target));
    const uint16_t id = 0x5a17;
    const uint16_t sequence = 7;
    IcmpSocket socket;
    QVERIFY(socket.open(IcmpSocket::Kind::RawSocket, target.ipv6, TPing::kTtl, id));
    QProcess flood;
    flood.setProgram(flooder.first());
    flood.setArguments(flooder.mid(1)
        + QStringList { floodTarget, QStringLiteral("2000000"), QStringLiteral("3000"), QStringLiteral("2") });
    flood.start();
    QVERIFY(flood.waitForStarted());
    QTest::qWait(300);
    const QByteArray request
        = target.ipv6 ? buildEcho6Request(id, sequence, TPing::kSize) : buildEchoRequest(id, sequence, TPing::kSize);
    QCOMPARE(socket.send(request, target), 0);
    QTest::qWait(300);
    flood.kill();
    flood.waitForFinished();
    // The flood's identifiers are random, so a few of its replies carry ours; none of the others may be queued.
    int ours = 0;
    int foreign = 0;
    uint8_t buffer[2048];
    IcmpSocket::Datagram datagram;
    while (socket.receive(buffer, sizeof buffer, &datagram)) {
        const size_t header = socket.withIpHeader() ? size_t(buffer[0] & 0x0f) * 4 : 0;
        QVERIFY(datagram.length >= header + 8);
        const uint8_t *icmp = buffer + header;
        const uint16_t replyId = uint16_t((icmp[4] << 8) | icmp[5]);
        const uint16_t replySequence = uint16_t((icmp[6] << 8) | icmp[7]);
        if (replyId != id)
            ++foreign;
        else if (replySequence == sequence)
            ++ours;
    }
    QCOMPARE(foreign, 0);
    QVERIFY(ours >= 1);
}

void TestPassScheduleNet::exitDoesNotWaitForPendingLookups_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("pings") << "ping";
    QTest::newRow("web pages and ports, one after the other") << "web";
    QTest::newRow("web pages and ports, all at once") << "web at once";
    QTest::newRow("an alarm e-mail") << "mail";
}

void TestPassScheduleNet::exitDoesNotWaitForPendingLookups()
{
    // The whole program's end, in a process of its own: checks or an e-mail waiting on names whose resolver never
    // answers, then Quit.
    QFETCH(QString, mode);
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({ QStringLiteral("--exit-child"), mode });
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(20000));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(child.readLine().trimmed(), QByteArray("closing"));
    QVERIFY(child.waitForFinished(30000));
    const qint64 took = clock.elapsed();
    qInfo("the process ended %lld ms after the close began", took);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Behind a silent resolver the lookups alone would hold it for the resolver's whole timeout (5 s and more).
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
}

void TestPassScheduleNet::ipv6Sites_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("pinged"); // empty: no echo goes out
    QTest::addColumn<FailureReason>("reason");
    const QString link = qEnvironmentVariable("VELMORA_TEST_LINK");
    const QString linkLocal = kLinkLocal6 + QLatin1Char('%') + link;
    using R = FailureReason;
    QTest::newRow("literal") << kAnswering6 << "auto" << kAnswering6 << R::None;
    QTest::newRow("literal in brackets") << "[" + kAnswering6 + "]"
                                         << "auto" << kAnswering6 << R::None;
    QTest::newRow("literal, long form") << "2001:0db8:0001:0000:0000:0000:0000:0002"
                                        << "auto" << kAnswering6 << R::None;
    QTest::newRow("link-local with its zone") << linkLocal << "auto" << linkLocal << R::None;
    QTest::newRow("name with an AAAA record only") << kAnswering6Name << "auto" << kAnswering6 << R::None;
    QTest::newRow("the same, IPv6 only") << kAnswering6Name << "ipv6" << kAnswering6 << R::None;
    QTest::newRow("the same, IPv4 only") << kAnswering6Name << "ipv4" << QString() << R::NoAddress;
    QTest::newRow("name with an A record, IPv6 only") << kAnsweringName << "ipv6" << QString() << R::NoAddress;
    QTest::newRow("silent host") << kSilent6 << "auto" << kSilent6 << R::NoReply;
    QTest::newRow("ICMPv6 error") << kRejecting6 << "auto" << kRejecting6 << R::HostUnreachable;
}

void TestPassScheduleNet::ipv6Sites()
{
    QFETCH(QString, address);
    QFETCH(QString, family);
    QFETCH(QString, pinged);
    QFETCH(FailureReason, reason);
    {
        TIniFile ini(SettingsKeys::filePath());
        ini.writeString(CheckOptions::kSection, CheckOptions::kAddressFamily, family);
    }
    const int row = addSite(address);
    QElapsedTimer clock;
    qint64 sentAt = -1;
    qint64 endedAt = -1;
    m_onStatus = [&](int, const QString &status) {
        (status.startsWith(QLatin1String("Sending")) ? sentAt : endedAt) = clock.elapsed();
    };
    clock.start();
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    const QStringList texts = history(row);
    QCOMPARE(m_outcomes.size(), 1);
    const CheckOutcome &outcome = m_outcomes.at(0);
    QCOMPARE(outcome.reason, reason);
    if (pinged.isEmpty()) {
        QCOMPARE(texts, (QStringList { "Not yet checked", "Failed" }));
        return;
    }
    QCOMPARE(texts.value(1), sending(pinged));
    QCOMPARE(outcome.resolved, pinged);
    if (reason == FailureReason::None) {
        QVERIFY2(kReceived.match(texts.value(2)).hasMatch(), qPrintable(texts.value(2)));
        QVERIFY(m_alarms.isEmpty());
    } else {
        QCOMPARE(texts.value(2), QStringLiteral("Failed"));
        QCOMPARE(m_alarms.size(), 1);
    }
    // The ICMPv6 error ends the echo at once, not its time limit.
    if (reason == FailureReason::HostUnreachable)
        QVERIFY2(endedAt - sentAt < TPing::kTimeout / 2, qPrintable(QString::number(endedAt - sentAt)));
}

void TestPassScheduleNet::parallelPassGivesEveryEntryItsOwnOutcome()
{
    // 200 entries: answering hosts, silent ones, ones that answer with an ICMP error, ones behind a peer that first
    // answers with another echo's sequence number and later twice with the right one; and a few names.
    enum Kind { Answers, Silent, Refuses, Lies };
    QList<Kind> kinds;
    SiteListModel *sites = m_form->sites();
    for (int i = 0; i < 200; ++i) {
        const Kind kind = i % 20 == 7 ? Refuses : i % 20 == 13 ? Lies : i % 2 ? Silent : Answers;
        QString address;
        switch (kind) {
        case Answers:
            address = i == 0 ? kAnsweringName : QStringLiteral("10.77.0.%1").arg(i);
            break;
        case Silent:
            address = i == 1 ? kSilentName : QStringLiteral("10.77.64.%1").arg(i);
            break;
        case Refuses:
            address = QStringLiteral("10.77.1.%1").arg(i);
            break;
        case Lies:
            address = QStringLiteral("10.77.128.%1").arg(i);
            break;
        }
        addSite(address);
        kinds << kind;
    }
    setParallel(true);
    QHash<SiteListModel::RowId, qint64> sentAt;
    QElapsedTimer clock;
    m_onStatus = [&](int row, const QString &status) {
        if (status.startsWith(QLatin1String("Sending")))
            sentAt.insert(sites->idAt(row), clock.elapsed());
    };
    clock.start();
    const qint64 took = runPass(PassSchedule::Kind::OnDemand);
    QVERIFY(took >= 0);
    qInfo("parallel pass over 200 entries: %lld ms", took);

    QCOMPARE(m_outcomes.size(), 200);
    QSet<SiteListModel::RowId> reported;
    int failures = 0;
    for (const CheckOutcome &outcome : std::as_const(m_outcomes)) {
        QVERIFY2(!reported.contains(outcome.site), "an entry got two outcomes");
        reported.insert(outcome.site);
        const int row = sites->rowOf(outcome.site);
        QVERIFY(row >= 0);
        const QString resolved = kinds.at(row) == Answers && row == 0 ? kAnswering
            : kinds.at(row) == Silent && row == 1                     ? kSilent
                                                                      : sites->address(row);
        // Each row: the sending text with its own address, then its own outcome, nothing else.
        const QStringList texts = history(row);
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts.at(1), sending(resolved));
        QCOMPARE(outcome.resolved, resolved);
        // The system ping ends at the first reply carrying its identifier, also one with a foreign sequence number;
        // that one is not taken for a reply, so the entry fails.
        const bool pingStopsEarly = TPing::routeName(m_form->Ping1->route()) == QLatin1String("system ping");
        if (kinds.at(row) == Lies && pingStopsEarly && !outcome.success) {
            QCOMPARE(texts.at(2), QStringLiteral("Failed"));
            ++failures;
            continue;
        }
        switch (kinds.at(row)) {
        case Answers:
        case Lies:
            QVERIFY2(kReceived.match(texts.at(2)).hasMatch(), qPrintable(sites->address(row) + ": " + texts.at(2)));
            QVERIFY(outcome.success);
            QCOMPARE(texts.at(2), QStringLiteral("Received ping in %1 msecs").arg(outcome.roundTripMs));
            // The early reply with a foreign sequence number was not taken for this one's. The right one comes
            // when the echo is long overdue (the others answer within a millisecond), and is still its success.
            if (kinds.at(row) == Lies)
                QVERIFY2(outcome.roundTripMs >= 250, qPrintable(QString::number(outcome.roundTripMs)));
            break;
        case Silent:
            QCOMPARE(texts.at(2), QStringLiteral("Failed"));
            QCOMPARE(outcome.reason, FailureReason::NoReply);
            ++failures;
            break;
        case Refuses:
            QCOMPARE(texts.at(2), QStringLiteral("Failed"));
            QCOMPARE(outcome.reason, FailureReason::HostUnreachable);
            ++failures;
            break;
        }
    }
    // One alarm per failing entry, each while the cursor designated it.
    QCOMPARE(m_alarms.size(), failures);
    QSet<int> alarmed;
    for (const Alarm &alarm : std::as_const(m_alarms)) {
        QCOMPARE(sites->status(alarm.index), QStringLiteral("Failed"));
        alarmed.insert(alarm.index);
    }
    QCOMPARE(alarmed.size(), failures);
    // At least a millisecond between sends: the last of 200 went out 199 ms or more after the first.
    QCOMPARE(sentAt.size(), 200);
    const auto [first, last] = std::minmax_element(sentAt.cbegin(), sentAt.cend());
    QVERIFY2(*last - *first >= 199, qPrintable(QString::number(*last - *first)));
}

void TestPassScheduleNet::parallelPassSendsEachSiteItsEchoes()
{
    if (silentRequests(true) < 0)
        QSKIP("the silent host's counter is read as root only");
    SiteListModel *sites = m_form->sites();
    const int own = addSite(QStringLiteral("10.77.64.5"));
    addSite(QStringLiteral("10.77.64.6"));
    const int answering = addSite(kAnswering);
    SiteSettings three;
    three.setValue(SiteSettings::kEchoes, QStringLiteral("3"));
    sites->setSettings(own, three);
    sites->setSettings(answering, three);
    AlarmRuleSettings rules;
    rules.echoesPerCheck = 2;
    m_form->setAlarmRuleSettings(rules);
    setParallel(true);
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    // The site's own three echoes and the rules' two for the other silent one, as the peer counted them.
    QCOMPARE(silentRequests(), 3 + 2);
    QCOMPARE(m_outcomes.size(), 3);
    for (const CheckOutcome &outcome : std::as_const(m_outcomes))
        QCOMPARE(outcome.success, outcome.site == sites->idAt(answering));
    QCOMPARE(m_alarms.size(), 2);
}

void TestPassScheduleNet::headlessCheckSendsEachSiteItsEchoes_data()
{
    QTest::addColumn<bool>("parallel");
    QTest::newRow("one after the other") << false;
    QTest::newRow("all at once") << true;
}

void TestPassScheduleNet::headlessCheckSendsEachSiteItsEchoes()
{
    QFETCH(bool, parallel);
    if (silentRequests(true) < 0)
        QSKIP("the silent host's counter is read as root only");
    SiteListModel sites;
    sites.addSite(QStringLiteral("silent"), QStringLiteral("10.77.64.7"));
    sites.addSite(QStringLiteral("answering"), kAnswering);
    sites.addSite(QStringLiteral("silent, no count of its own"), QStringLiteral("10.77.64.8"));
    SiteSettings three;
    three.setValue(SiteSettings::kEchoes, QStringLiteral("3"));
    sites.setSettings(0, three);
    sites.setSettings(1, three);
    const HeadlessRun run = runHeadless(&sites, parallel, 60000);
    QVERIFY(run.ended);
    QCOMPARE(run.checked, 3);
    QCOMPARE(run.failed, 2);
    // Three for the site's own count, one for the site without (the headless check has no alarm rules).
    QCOMPARE(silentRequests(), 3 + 1);
}

void TestPassScheduleNet::engineHoldsAnEchoUntilItIsDue()
{
    // The next sample of a site waits in the engine until it is due. An echo queued meanwhile goes at once, not at
    // that time; and an engine with nothing else to send wakes for the one that is due.
    constexpr qint64 kMs = 1000000;
    constexpr qint64 kHeldNs = 500 * kMs;
    ProbeEngine engine(m_form->Ping1->route(), m_form->Ping1->pingProgram());
    EchoTarget target;
    QVERIFY(EchoTarget::parse(kAnswering, &target));
    QHash<quint64, qint64> sentAt;
    QHash<quint64, bool> replied;
    connect(&engine, &ProbeEngine::echoSent, this, [&](quint64 ticket) { sentAt.insert(ticket, engine.nowNs()); });
    connect(&engine, &ProbeEngine::echoFinished, this,
        [&](quint64 ticket, const ProbeEngine::Result &result) { replied.insert(ticket, result.replied); });

    const qint64 start = engine.nowNs();
    const quint64 held = engine.submitAt(target, start + kHeldNs);
    const quint64 prompt = engine.submit(target);
    QCOMPARE(engine.queued(), 2);
    QTRY_COMPARE(replied.size(), 2);
    QVERIFY2(sentAt.value(prompt) - start < kHeldNs / 2, qPrintable(QString::number(sentAt.value(prompt) - start)));
    QVERIFY2(sentAt.value(held) >= start + kHeldNs, qPrintable(QString::number(sentAt.value(held) - start)));
    QVERIFY(replied.value(prompt));
    QVERIFY(replied.value(held));

    // Alone, with the engine idle: it goes at its time, by the engine's own wake.
    const qint64 idle = engine.nowNs();
    const quint64 alone = engine.submitAt(target, idle + 100 * kMs);
    QTRY_VERIFY(replied.contains(alone));
    QVERIFY2(sentAt.value(alone) >= idle + 100 * kMs, qPrintable(QString::number(sentAt.value(alone) - idle)));
    QVERIFY(replied.value(alone));
}

void TestPassScheduleNet::parallelPassKeepsItsCaps()
{
    if (silentRequests(true) < 0)
        QSKIP("the silent host's counter is read as root only");
    // Silent entries only: nothing answers, so the reply window stays at its shortest and every echo becomes overdue
    // that long after its send, while it still waits for its whole time limit.
    const int count = 100;
    for (int i = 0; i < count; ++i)
        addSite(QStringLiteral("10.77.64.%1").arg(i + 10));
    setParallel(true);
    SiteListModel *sites = m_form->sites();
    QHash<SiteListModel::RowId, qint64> sentAt;
    QHash<SiteListModel::RowId, qint64> endedAt;
    QElapsedTimer clock;
    clock.start();
    m_onStatus = [&](int row, const QString &status) {
        (status.startsWith(QLatin1String("Sending")) ? sentAt : endedAt).insert(sites->idAt(row), clock.elapsed());
    };
    const qint64 took = runPass(PassSchedule::Kind::OnDemand);
    QVERIFY(took >= 0);
    QCOMPARE(sentAt.size(), count);
    QCOMPARE(endedAt.size(), count);
    // Each went out once, as the peer counted them.
    QCOMPARE(silentRequests(), count);
    QCOMPARE(m_alarms.size(), count);
    // Of any 65 consecutive sends, the first was already overdue when the last went: at most 64 echoes inside the
    // reply window at a time. (Each text is shown just before its send, so these gaps are never wider than the
    // engine's own.)
    QList<qint64> sends = sentAt.values();
    std::sort(sends.begin(), sends.end());
    const qint64 windowMs = EchoCap::kMinReplyWindowNs / 1000000;
    const int cap = ProbeEngine::kDefaultMaxInFlight;
    for (int k = cap; k < sends.size(); ++k)
        QVERIFY2(sends.at(k) - sends.at(k - cap) >= windowMs,
            qPrintable(QStringLiteral("send %1 came %2 ms after send %3")
                           .arg(k)
                           .arg(sends.at(k) - sends.at(k - cap))
                           .arg(k - cap)));
    // An overdue echo freed its place, not its wait: each one ended at its own time limit, unanswered.
    for (auto it = endedAt.cbegin(); it != endedAt.cend(); ++it)
        QVERIFY2(it.value() - sentAt.value(it.key()) >= TPing::kTimeout - 1,
            qPrintable(QString::number(it.value() - sentAt.value(it.key()))));
    for (const CheckOutcome &outcome : std::as_const(m_outcomes))
        QCOMPARE(outcome.reason, FailureReason::NoReply);
    // The last went out about a window after the first 64, not a whole time limit after them.
    QVERIFY2(sends.last() - sends.first() < TPing::kTimeout, qPrintable(QString::number(sends.last() - sends.first())));
    qInfo("100 silent entries: sends spread over %lld ms, pass %lld ms", sends.last() - sends.first(), took);
}

void TestPassScheduleNet::parallelPassOverIpv6AndIpv4()
{
    const QString linkLocal = kLinkLocal6 + QLatin1Char('%') + qEnvironmentVariable("VELMORA_TEST_LINK");
    struct Case
    {
        QString address;
        QString pinged;
        FailureReason reason;
    };
    const QList<Case> cases {
        { kAnswering6, kAnswering6, FailureReason::None },
        { "[" + kAnswering6 + "]", kAnswering6, FailureReason::None },
        { linkLocal, linkLocal, FailureReason::None },
        { kAnswering6Name, kAnswering6, FailureReason::None },
        { kAnswering, kAnswering, FailureReason::None },
        { kAnsweringName, kAnswering, FailureReason::None },
        { kSilent6, kSilent6, FailureReason::NoReply },
        { kRejecting6, kRejecting6, FailureReason::HostUnreachable },
        { kRejecting, kRejecting, FailureReason::HostUnreachable },
    };
    for (const Case &c : cases)
        addSite(c.address);
    setParallel(true);
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    QCOMPARE(m_outcomes.size(), cases.size());
    for (const CheckOutcome &outcome : std::as_const(m_outcomes)) {
        const int row = m_form->sites()->rowOf(outcome.site);
        const Case &c = cases.at(row);
        QCOMPARE(outcome.reason, c.reason);
        QCOMPARE(outcome.resolved, c.pinged);
        const QStringList texts = history(row);
        QCOMPARE(texts.value(1), sending(c.pinged));
        if (c.reason == FailureReason::None)
            QVERIFY2(kReceived.match(texts.value(2)).hasMatch(), qPrintable(c.address + ": " + texts.value(2)));
        else
            QCOMPARE(texts.value(2), QStringLiteral("Failed"));
    }
    QCOMPARE(m_alarms.size(), 3);
}

void TestPassScheduleNet::parallelPassNeverOverlapsAnother()
{
    addSite(kAnswering);
    addSite(kSilent);
    setParallel(true);
    PassSchedule *pass = m_form->checkPass();
    QSignalSpy started(pass, &PassSchedule::passStarted);
    QSignalSpy finished(pass, &PassSchedule::passFinished);
    m_form->Timer1Timer();
    m_form->Timer1Timer();
    m_form->CheckSites1Click();
    m_form->Timer1Timer();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
    QTest::qWait(500);
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(1).at(0).value<PassSchedule::Kind>(), PassSchedule::Kind::OnDemand);
    // Each pass gave each entry one sending text and one outcome.
    QCOMPARE(history(0).size(), 5);
    QCOMPARE(history(1), (QStringList { "Not yet checked", sending(kSilent), "Failed", sending(kSilent), "Failed" }));
    QCOMPARE(m_alarms.size(), 2);
}

void TestPassScheduleNet::answeringSiteShowsThreeTextsInOrder_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("dotted");
    QTest::newRow("dotted address") << kAnswering << true;
    QTest::newRow("other address form") << kAnsweringOctal << true;
    QTest::newRow("name") << kAnsweringName << false;
}

void TestPassScheduleNet::answeringSiteShowsThreeTextsInOrder()
{
    QFETCH(QString, address);
    QFETCH(bool, dotted);
    const int row = addSite(address);
    QElapsedTimer clock;
    qint64 receivedAt = -1;
    m_onStatus = [&](int, const QString &status) {
        if (status.startsWith(QLatin1String("Received")))
            receivedAt = clock.elapsed();
    };
    clock.start();
    const qint64 took = runPass(PassSchedule::Kind::OnDemand);
    QVERIFY(took >= 0);
    const QStringList texts = history(row);
    QCOMPARE(texts.size(), 3);
    QCOMPARE(texts.at(0), QStringLiteral("Not yet checked"));
    QCOMPARE(texts.at(1), sending(kAnswering));
    QVERIFY2(kReceived.match(texts.at(2)).hasMatch(), qPrintable(texts.at(2)));
    QVERIFY(m_alarms.isEmpty());
    // For an address the wait begins after the echo's outcome; for a name it runs from the lookup's start.
    if (dotted)
        QVERIFY2(took - receivedAt >= PassSchedule::kOnDemandWaitMs, qPrintable(QString::number(took - receivedAt)));
    else
        QVERIFY2(took >= PassSchedule::kOnDemandWaitMs, qPrintable(QString::number(took)));
    QCOMPARE(m_form->CheckIndex, row);
    QCOMPARE(m_form->CheckAddress, address);
}

void TestPassScheduleNet::failedCheckShowsFailedAndRaisesAlarms_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("withAddress");
    QTest::addColumn<QStringList>("texts");
    // The reasons the route may give: a neighbour that never answers can end the echo before or after its limit.
    QTest::addColumn<QList<FailureReason>>("reasons");
    using R = FailureReason;
    QTest::newRow("silent host") << kSilent << true << QStringList { sending(kSilent), "Failed" }
                                 << QList<R> { R::NoReply };
    QTest::newRow("silent host by name") << kSilentName << true << QStringList { sending(kSilent), "Failed" }
                                         << QList<R> { R::NoReply };
    QTest::newRow("no host at the address")
        << kNoHost << true << QStringList { sending(kNoHost), "Failed" } << QList<R> { R::NoReply, R::HostUnreachable };
    QTest::newRow("no route") << kNoRoute << true << QStringList { sending(kNoRoute), "Failed" }
                              << QList<R> { R::NetworkUnreachable };
    QTest::newRow("send refused by the firewall")
        << kRefused << true << QStringList { sending(kRefused), "Failed" } << QList<R> { R::NotPermitted };
    QTest::newRow("name that does not resolve")
        << kUnknownName << true << QStringList { "Failed" } << QList<R> { R::NameNotFound };
    QTest::newRow("entry without address")
        << QString() << false << QStringList { "Failed" } << QList<R> { R::NoAddress };
}

void TestPassScheduleNet::failedCheckShowsFailedAndRaisesAlarms()
{
    QFETCH(QString, address);
    QFETCH(bool, withAddress);
    QFETCH(QStringList, texts);
    QFETCH(QList<FailureReason>, reasons);
    SiteListModel *sites = m_form->sites();
    addSite(kAnswering);
    int row;
    if (withAddress) {
        row = addSite(address);
    } else {
        // Only a damaged or hand-made list file holds one: a caption and a status, no address.
        row = sites->appendRow();
        sites->setCaption(row, QStringLiteral("hand-made"));
        sites->appendSubItem(row, QStringLiteral("Not yet checked"));
        m_history[sites->idAt(row)] = QStringList { sites->status(row) };
    }
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    QCOMPARE(history(row), QStringList { "Not yet checked" } + texts);
    QCOMPARE(m_alarms.size(), 1);
    QCOMPARE(m_alarms.at(0).index, row);
    QCOMPARE(m_alarms.at(0).name, sites->caption(row));
    QCOMPARE(m_outcomes.size(), 2);
    QVERIFY(m_outcomes.at(0).success);
    QCOMPARE(m_outcomes.at(0).reason, FailureReason::None);
    const CheckOutcome &failed = m_outcomes.at(1);
    QCOMPARE(failed.site, sites->idAt(row));
    QVERIFY(!failed.success);
    // The system ping says nothing of a send the firewall refused: it reports no reply, as for a lost one.
    if (address == kRefused && TPing::routeName(m_form->Ping1->route()) == QLatin1String("system ping"))
        reasons << FailureReason::NoReply;
    QVERIFY2(reasons.contains(failed.reason), qPrintable(QString::number(int(failed.reason)) + " " + failed.detail));
}

void TestPassScheduleNet::icmpErrorEndsTheEchoAtOnce()
{
    const int row = addSite(kRejecting);
    QElapsedTimer clock;
    qint64 sentAt = -1;
    qint64 failedAt = -1;
    m_onStatus = [&](int, const QString &status) {
        if (status == sending(kRejecting))
            sentAt = clock.elapsed();
        else if (status == QLatin1String("Failed"))
            failedAt = clock.elapsed();
    };
    clock.start();
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    QCOMPARE(history(row), (QStringList { "Not yet checked", sending(kRejecting), "Failed" }));
    QCOMPARE(m_alarms.size(), 1);
    // The error about our request ended the echo, not the 2600 ms time limit.
    QVERIFY2(failedAt - sentAt < TPing::kTimeout / 2, qPrintable(QString::number(failedAt - sentAt)));
    QCOMPARE(m_outcomes.size(), 1);
    QCOMPARE(m_outcomes.at(0).reason, FailureReason::HostUnreachable);
    QCOMPARE(m_outcomes.at(0).resolved, kRejecting);
    // The sockets name the ICMP type and code; the system ping names the error as it prints it.
    const QString detail = m_outcomes.at(0).detail;
    QVERIFY2(
        detail.contains(QLatin1String("type 3, code 1")) || detail == QLatin1String("Destination Host Unreachable"),
        qPrintable(detail));
}

void TestPassScheduleNet::everyOutcomeReachesItsEntry()
{
    // After an answer, failures in a row each show "Failed", and equal answers each show their text.
    const QStringList addresses { kAnswering, kUnknownName, kOtherUnknownName, kSilent, kNoHost, kAnswering,
        kAnswering };
    for (const QString &address : addresses)
        addSite(address);
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    SiteListModel *sites = m_form->sites();
    QVERIFY(kReceived.match(sites->status(0)).hasMatch());
    for (int row = 1; row <= 4; ++row)
        QCOMPARE(sites->status(row), QStringLiteral("Failed"));
    for (int row = 5; row <= 6; ++row) {
        QVERIFY2(kReceived.match(sites->status(row)).hasMatch(), qPrintable(sites->status(row)));
        QCOMPARE(history(row).size(), 3);
    }
    QCOMPARE(m_alarms.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(m_alarms.at(i).index, i + 1);
    QCOMPARE(m_form->CheckIndex, 6);
}

void TestPassScheduleNet::lookupThatNeverCompletesFailsAtItsTimeLimit()
{
    const int before = addSite(kAnswering);
    const int row = addSite(kNeverAnswered);
    QElapsedTimer clock;
    qint64 failedAt = -1;
    qint64 firstDone = -1;
    m_onStatus = [&](int changed, const QString &status) {
        if (changed == before && firstDone < 0 && status.startsWith(QLatin1String("Received")))
            firstDone = clock.elapsed();
        if (changed == row && status == QLatin1String("Failed"))
            failedAt = clock.elapsed();
    };
    clock.start();
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    QCOMPARE(history(row), (QStringList { "Not yet checked", "Failed" }));
    QCOMPARE(m_alarms.size(), 1);
    QCOMPARE(m_outcomes.size(), 2);
    QCOMPARE(m_outcomes.at(1).reason, FailureReason::LookupTimedOut);
    // The lookup starts once the first entry's wait has passed; the limit runs from there.
    QVERIFY(firstDone >= 0);
    QVERIFY2(failedAt - firstDone >= PassSchedule::kOnDemandWaitMs + PassSchedule::kLookupLimitMs,
        qPrintable(QString::number(failedAt - firstDone)));
}

void TestPassScheduleNet::removalDuringAPass()
{
    SiteListModel *sites = m_form->sites();
    addSite(kAnswering);
    const int silent = addSite(kSilent);
    addSite(kAnsweringName);
    const SiteListModel::RowId silentId = sites->idAt(silent);
    const SiteListModel::RowId lastId = sites->idAt(2);
    m_onStatus = [&](int row, const QString &status) {
        if (row == silent && status == sending(kSilent))
            QTimer::singleShot(0, this, [sites] { sites->removeSite(0); });
    };
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    QCOMPARE(sites->count(), 2);
    QCOMPARE(sites->status(sites->rowOf(silentId)), QStringLiteral("Failed"));
    QCOMPARE(m_alarms.size(), 1);
    QCOMPARE(m_alarms.at(0).index, 0);
    QCOMPARE(m_alarms.at(0).name, QStringLiteral("site 1"));
    // The entry after it was not skipped.
    QVERIFY(kReceived.match(sites->status(sites->rowOf(lastId))).hasMatch());
    QCOMPARE(m_form->CheckIndex, 1);
}

void TestPassScheduleNet::removingTheEntryBeingChecked()
{
    SiteListModel *sites = m_form->sites();
    const int silent = addSite(kSilent);
    addSite(kAnswering);
    const SiteListModel::RowId nextId = sites->idAt(1);
    m_onStatus = [&](int row, const QString &status) {
        if (row == silent && status == sending(kSilent))
            QTimer::singleShot(0, this, [sites] { sites->removeSite(0); });
    };
    QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
    QCOMPARE(sites->count(), 1);
    // Its "Failed" lands nowhere and raises no alarm; the next entry keeps its own outcome.
    QVERIFY(m_alarms.isEmpty());
    QCOMPARE(history(0).count(QStringLiteral("Failed")), 0);
    QVERIFY(kReceived.match(sites->status(sites->rowOf(nextId))).hasMatch());
}

void TestPassScheduleNet::checkSitesDuringAPassRunsOnceAfterIt()
{
    const int row = addSite(kAnswering);
    PassSchedule *pass = m_form->checkPass();
    QSignalSpy started(pass, &PassSchedule::passStarted);
    QSignalSpy finished(pass, &PassSchedule::passFinished);
    m_form->Timer1Timer();
    m_form->CheckSites1Click();
    m_form->Timer1Timer();
    m_form->CheckSites1Click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
    QTest::qWait(PassSchedule::kOnDemandWaitMs + 500);
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(0).at(0).value<PassSchedule::Kind>(), PassSchedule::Kind::Timer);
    QCOMPARE(started.at(1).at(0).value<PassSchedule::Kind>(), PassSchedule::Kind::OnDemand);
    // Two checks, one after the other, each with its three texts.
    QCOMPARE(history(row).size(), 5);
    QCOMPARE(history(row).at(3), sending(kAnswering));
}

void TestPassScheduleNet::ownerGoesDuringAParallelPass_data()
{
    QTest::addColumn<bool>("headless");
    QTest::newRow("the window") << false;
    QTest::newRow("the headless check") << true;
}

void TestPassScheduleNet::ownerGoesDuringAParallelPass()
{
    // The pass of all sites at once cancels its echoes as it goes, through the probe engine: whatever owns both must
    // let the pass go first (the sanitized build reports the engine used after it was freed).
    QFETCH(bool, headless);
    addSite(kSilent);
    addSite(kAnswering);
    addSite(kSilent);
    setParallel(true);
    SiteListModel *sites = m_form->sites();
    if (headless) {
        std::FILE *out = std::tmpfile();
        QVERIFY(out);
        auto check = std::make_unique<CheckOnce>(sites, m_form->Ping1, CheckOnce::Options { true, true }, out);
        QSignalSpy finished(check.get(), &CheckOnce::finished);
        check->start();
        QTRY_VERIFY_WITH_TIMEOUT(check->checked() >= 1, 5000);
        QVERIFY(finished.isEmpty());
        check.reset();
        std::fclose(out);
    } else {
        m_form->CheckSites1Click();
        QTRY_VERIFY_WITH_TIMEOUT(sites->status(1).contains(kReceived), 5000);
        QVERIFY(m_form->checkPass()->isRunning());
        m_form.reset();
        Form1 = nullptr;
    }
    // Whatever the engine still had under way comes to nothing.
    QTest::qWait(200);
}

void TestPassScheduleNet::quitDuringAPassEndsIt()
{
    SiteListModel *sites = m_form->sites();
    const int silent = addSite(kSilent);
    addSite(kSilent);
    addSite(kAnswering);
    QSignalSpy closed(m_form.get(), &TForm1::closed);
    QElapsedTimer clock;
    m_onStatus = [&](int row, const QString &status) {
        if (row == silent && status == sending(kSilent))
            QTimer::singleShot(0, this, [this, &clock] {
                clock.start();
                m_form->Quit1Click();
            });
    };
    m_form->CheckSites1Click();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
    QVERIFY(m_form->isEnding());
    QVERIFY(!m_form->checkPass()->isRunning());
    QVERIFY(clock.elapsed() < 1000);
    // Nothing more happens: no outcome, no further entry, no alarm; the entry cut short keeps its status from
    // before the check.
    QTest::qWait(TPing::kTimeout + PassSchedule::kOnDemandWaitMs);
    QCOMPARE(sites->status(0), QStringLiteral("Not yet checked"));
    QCOMPARE(sites->status(1), QStringLiteral("Not yet checked"));
    QCOMPARE(sites->status(2), QStringLiteral("Not yet checked"));
    QVERIFY(m_alarms.isEmpty());
    // And no new pass starts.
    m_form->CheckSites1Click();
    QVERIFY(!m_form->checkPass()->isRunning());
}

void TestPassScheduleNet::quitDuringAPassOfAllSitesRestoresTheirStatuses()
{
    // A ping, a web page and a port whose checks are all under way (no host answers at 192.0.2.99), and one that
    // has ended; each kept a status of an earlier pass.
    SiteListModel *sites = m_form->sites();
    const QStringList addresses { kSilent, "http://" + kNoHost + "/", "tcp://" + kNoHost + ":80", kAnswering };
    const QStringList before { "Received ping in 3 msecs", "Received HTTP 200 in 40 msecs", "Connected to port 80",
        "Failed" };
    for (int i = 0; i < addresses.size(); ++i) {
        const int row = addSite(addresses.at(i));
        sites->setStatus(row, before.at(i));
    }
    setParallel(true);
    QSignalSpy closed(m_form.get(), &TForm1::closed);
    m_onStatus = [&](int, const QString &) {
        for (int row = 0; row < 3; ++row) {
            if (sites->status(row) == before.at(row))
                return;
        }
        if (kReceived.match(sites->status(3)).hasMatch()) {
            m_onStatus = nullptr;
            QTimer::singleShot(0, m_form.get(), [this] { m_form->Quit1Click(); });
        }
    };
    m_form->CheckSites1Click();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(sites->status(row), before.at(row));
    QVERIFY(kReceived.match(sites->status(3)).hasMatch());
    // And so does the list that the close saved.
    PlainRows saved;
    QVERIFY(LoadListViewFromFile(&saved, ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"))));
    QCOMPARE(int(saved.rows().size()), 4);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(saved.rows().at(row).subItems.value(0), before.at(row));
}

void TestPassScheduleNet::nameLookupFailures_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("family");
    QTest::addColumn<FailureReason>("reason");
    using R = FailureReason;
    QTest::newRow("no such name") << kUnknownName << "auto" << R::NameNotFound;
    QTest::newRow("a name with no address") << kNoAddressName << "auto" << R::NoAddress;
    QTest::newRow("a name with no IPv4 address") << kAnswering6Name << "ipv4" << R::NoAddress;
    QTest::newRow("server failure") << kServerFailureName << "auto" << R::NameServerFailure;
    QTest::newRow("server failure, IPv4 only") << kServerFailureName << "ipv4" << R::NameServerFailure;
    QTest::newRow("a server that never answers") << kNeverAnswered << "auto" << R::LookupTimedOut;
    QTest::newRow("web page, no such name") << "http://www." + kUnknownName + "/"
                                            << "auto" << R::NameNotFound;
    QTest::newRow("web page, no address") << "https://" + kNoAddressName + "/"
                                          << "auto" << R::NoAddress;
    QTest::newRow("port, server failure") << "tcp://" + kServerFailureName + ":80"
                                          << "auto" << R::NameServerFailure;
    QTest::newRow("web page, a server that never answers") << "http://" + kNeverAnswered + "/"
                                                           << "auto" << R::LookupTimedOut;
}

void TestPassScheduleNet::nameLookupFailures()
{
    // The same reason in both passes, whichever way the name is looked up.
    QFETCH(QString, address);
    QFETCH(QString, family);
    QFETCH(FailureReason, reason);
    {
        TIniFile ini(SettingsKeys::filePath());
        ini.writeString(CheckOptions::kSection, CheckOptions::kAddressFamily, family);
    }
    const int row = addSite(address);
    for (const bool parallel : { false, true }) {
        setParallel(parallel);
        m_outcomes.clear();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runPass(PassSchedule::Kind::OnDemand) >= 0);
        QCOMPARE(m_outcomes.size(), 1);
        const CheckOutcome &outcome = m_outcomes.at(0);
        QCOMPARE(outcome.site, m_form->sites()->idAt(row));
        QVERIFY2(outcome.reason == reason,
            qPrintable(QStringLiteral("%1 pass: %2 (%3)")
                           .arg(parallel ? "parallel" : "sequential")
                           .arg(int(outcome.reason))
                           .arg(outcome.detail)));
        QVERIFY(!outcome.detail.isEmpty());
        QCOMPARE(m_form->sites()->status(row), QStringLiteral("Failed"));
        // A name server's failure comes back at once: it is not a lookup that ran out of time.
        if (reason == FailureReason::NameServerFailure && !parallel)
            QVERIFY2(
                clock.elapsed() < PassSchedule::kOnDemandWaitMs + 1000, qPrintable(QString::number(clock.elapsed())));
    }
}

void TestPassScheduleNet::timerStartsPassesAndStopLetsOneFinish()
{
    addSite(kAnswering);
    addSite(kAnswering);
    PassSchedule *pass = m_form->checkPass();
    QSignalSpy started(pass, &PassSchedule::passStarted);
    QSignalSpy finished(pass, &PassSchedule::passFinished);
    m_form->Timer1->setInterval(400);
    QElapsedTimer clock;
    clock.start();
    m_form->StartTimer1Click();
    QVERIFY(started.wait(5000));
    QVERIFY(clock.elapsed() >= 400);
    QCOMPARE(started.at(0).at(0).value<PassSchedule::Kind>(), PassSchedule::Kind::Timer);
    // Ticks during the pass are remembered as one; "Stop Timer" lets the running pass and that one finish.
    QTest::qWait(1000);
    m_form->StopTimer1Click();
    QVERIFY(pass->isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
    QTest::qWait(1000);
    QVERIFY(!pass->isRunning());
    QCOMPARE(started.count(), 2);
    QCOMPARE(m_form->CheckIndex, 1);
    // A timer pass waits 3000 ms at each entry.
    QCOMPARE(history(1).size(), 1 + 2 * 2);
}

namespace {

/// The child of exitDoesNotWaitForPendingLookups: a window whose pass (or alarm e-mail, by \a mode) waits on
/// lookups that never end, closed.
int exitChild(int argc, char **argv, const QString &mode)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    if (mode == QLatin1String("web at once")) {
        TIniFile ini(SettingsKeys::filePath());
        ini.writeInteger(CheckOptions::kSection, CheckOptions::kParallel, 1);
    }
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    if (mode == QLatin1String("ping")) {
        for (int i = 0; i < 4; ++i)
            form->sites()->addSite(QStringLiteral("slow %1").arg(i), QStringLiteral("host%1.slow.test").arg(i));
        // Lookups that the pass has abandoned and the one it waits on are all still in the resolver's hands.
        auto *ping = new TPing(&app);
        for (int i = 0; i < 8; ++i)
            ping->DnsLookup(QStringLiteral("other%1.slow.test").arg(i));
    } else if (mode.startsWith(QLatin1String("web"))) {
        form->sites()->addSite(QStringLiteral("page"), QStringLiteral("http://page.slow.test/"));
        form->sites()->addSite(QStringLiteral("port"), QStringLiteral("tcp://port.slow.test:25"));
    } else {
        MailMessage message = MailMessage::compose(QStringLiteral("mail.slow.test"),
            QStringLiteral("admin@example.test"), QStringLiteral("Site down"), QStringLiteral("A site is down."));
        if (!form->mailQueue()->enqueue(message))
            return 3;
    }
    if (mode != QLatin1String("mail"))
        form->CheckSites1Click();
    QObject::connect(form->mailQueue(), &MailQueue::failed, form.get(),
        [](const QString &text) { std::fprintf(stderr, "the e-mail failed before the end: %s\n", qPrintable(text)); });
    QTimer::singleShot(300, form.get(), [&form] {
        // What the test is about must still be under way when the window closes; the time runs from here, since
        // the close itself ends an e-mail under way.
        const bool waiting = form->mailQueue()->busy() || form->checkPass()->isRunning();
        std::printf(waiting ? "closing\n" : "nothing under way\n");
        std::fflush(stdout);
        form->Quit1Click();
        QCoreApplication::quit();
    });
    const int code = QApplication::exec();
    form.reset();
    Form1 = nullptr;
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--exit-child") == 0)
        return exitChild(1, argv, QString::fromUtf8(argv[2]));
    QApplication app(argc, argv);
    TestPassScheduleNet test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestPassScheduleNet.moc"
