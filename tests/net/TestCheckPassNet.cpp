// Check passes against real peers: run only inside the client namespace that run-net-tests.sh makes.
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/TTimer.h"
#include "desktop/ProgramFolder.h"
#include "net/TPing.h"
#include "NetPeers.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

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

} // namespace

class TestCheckPassNet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void echoRouteIsTheExpectedOne();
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
    void timerStartsPassesAndStopLetsOneFinish();

private:
    int addSite(const QString &address);
    /// Runs one pass of \a kind to its end; returns its wall time in ms.
    qint64 runPass(CheckPass::Kind kind, int timeoutMs = 60000);
    QStringList history(int row) const { return m_history.value(m_form->sites()->idAt(row)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
    QHash<SiteListModel::RowId, QStringList> m_history;
    QList<Alarm> m_alarms;
    std::function<void(int row, const QString &status)> m_onStatus;
};

void TestCheckPassNet::initTestCase()
{
    // Outside the harness's client namespace the test names would go to the machine's own resolver.
    if (qEnvironmentVariable("VELMORA_TEST_ROUTE").isEmpty())
        QSKIP("runs only inside the namespaces of tests/net/run-net-tests.sh");
}

void TestCheckPassNet::init()
{
    // A fresh program folder each time: a test's close or autosave writes the list that the next one would load.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    ProgramFolder::initFrom(m_dir->path());
    m_form = std::make_unique<TForm1>();
    Form1 = m_form.get();
    m_history.clear();
    m_alarms.clear();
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

void TestCheckPassNet::cleanup()
{
    m_onStatus = nullptr;
    m_form.reset();
    Form1 = nullptr;
    m_dir.reset();
}

int TestCheckPassNet::addSite(const QString &address)
{
    SiteListModel *sites = m_form->sites();
    const int row = sites->addSite(QStringLiteral("site %1").arg(sites->count()), address);
    // What adding wrote is the first text of its history.
    m_history[sites->idAt(row)] = QStringList { sites->status(row) };
    return row;
}

qint64 TestCheckPassNet::runPass(CheckPass::Kind kind, int timeoutMs)
{
    QSignalSpy finished(m_form->checkPass(), &CheckPass::passFinished);
    QElapsedTimer clock;
    clock.start();
    if (kind == CheckPass::Kind::Timer)
        m_form->Timer1Timer();
    else
        m_form->CheckSites1Click();
    while (finished.isEmpty() && clock.elapsed() < timeoutMs)
        finished.wait(timeoutMs);
    return finished.isEmpty() ? -1 : clock.elapsed();
}

void TestCheckPassNet::echoRouteIsTheExpectedOne()
{
    const QString expected = qEnvironmentVariable("VELMORA_TEST_ROUTE");
    QCOMPARE(TPing::routeName(m_form->Ping1->route()), expected);
}

void TestCheckPassNet::answeringSiteShowsThreeTextsInOrder_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("dotted");
    QTest::newRow("dotted address") << kAnswering << true;
    QTest::newRow("other address form") << kAnsweringOctal << true;
    QTest::newRow("name") << kAnsweringName << false;
}

void TestCheckPassNet::answeringSiteShowsThreeTextsInOrder()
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
    const qint64 took = runPass(CheckPass::Kind::OnDemand);
    QVERIFY(took >= 0);
    const QStringList texts = history(row);
    QCOMPARE(texts.size(), 3);
    QCOMPARE(texts.at(0), QStringLiteral("Not yet checked"));
    QCOMPARE(texts.at(1), sending(kAnswering));
    QVERIFY2(kReceived.match(texts.at(2)).hasMatch(), qPrintable(texts.at(2)));
    QVERIFY(m_alarms.isEmpty());
    // For an address the wait begins after the echo's outcome; for a name it runs from the lookup's start.
    if (dotted)
        QVERIFY2(took - receivedAt >= CheckPass::kOnDemandWaitMs, qPrintable(QString::number(took - receivedAt)));
    else
        QVERIFY2(took >= CheckPass::kOnDemandWaitMs, qPrintable(QString::number(took)));
    QCOMPARE(m_form->CheckIndex, row);
    QCOMPARE(m_form->CheckAddress, address);
}

void TestCheckPassNet::failedCheckShowsFailedAndRaisesAlarms_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("withAddress");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("silent host") << kSilent << true << QStringList { sending(kSilent), "Failed" };
    QTest::newRow("silent host by name") << kSilentName << true << QStringList { sending(kSilent), "Failed" };
    QTest::newRow("no host at the address") << kNoHost << true << QStringList { sending(kNoHost), "Failed" };
    QTest::newRow("name that does not resolve") << kUnknownName << true << QStringList { "Failed" };
    QTest::newRow("entry without address") << QString() << false << QStringList { "Failed" };
}

void TestCheckPassNet::failedCheckShowsFailedAndRaisesAlarms()
{
    QFETCH(QString, address);
    QFETCH(bool, withAddress);
    QFETCH(QStringList, texts);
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
    QVERIFY(runPass(CheckPass::Kind::OnDemand) >= 0);
    QCOMPARE(history(row), QStringList { "Not yet checked" } + texts);
    QCOMPARE(m_alarms.size(), 1);
    QCOMPARE(m_alarms.at(0).index, row);
    QCOMPARE(m_alarms.at(0).name, sites->caption(row));
}

void TestCheckPassNet::icmpErrorEndsTheEchoAtOnce()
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
    QVERIFY(runPass(CheckPass::Kind::OnDemand) >= 0);
    QCOMPARE(history(row), (QStringList { "Not yet checked", sending(kRejecting), "Failed" }));
    QCOMPARE(m_alarms.size(), 1);
    // The error about our request ended the echo, not the 2600 ms time limit.
    QVERIFY2(failedAt - sentAt < TPing::kTimeout / 2, qPrintable(QString::number(failedAt - sentAt)));
}

void TestCheckPassNet::everyOutcomeReachesItsEntry()
{
    // After an answer, failures in a row each show "Failed", and equal answers each show their text.
    const QStringList addresses { kAnswering, kUnknownName, kOtherUnknownName, kSilent, kNoHost, kAnswering,
        kAnswering };
    for (const QString &address : addresses)
        addSite(address);
    QVERIFY(runPass(CheckPass::Kind::OnDemand) >= 0);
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

void TestCheckPassNet::lookupThatNeverCompletesFailsAtItsTimeLimit()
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
    QVERIFY(runPass(CheckPass::Kind::OnDemand) >= 0);
    QCOMPARE(history(row), (QStringList { "Not yet checked", "Failed" }));
    QCOMPARE(m_alarms.size(), 1);
    // The lookup starts once the first entry's wait has passed; the limit runs from there.
    QVERIFY(firstDone >= 0);
    QVERIFY2(failedAt - firstDone >= CheckPass::kOnDemandWaitMs + CheckPass::kLookupLimitMs,
        qPrintable(QString::number(failedAt - firstDone)));
}

void TestCheckPassNet::removalDuringAPass()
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
    QVERIFY(runPass(CheckPass::Kind::OnDemand) >= 0);
    QCOMPARE(sites->count(), 2);
    QCOMPARE(sites->status(sites->rowOf(silentId)), QStringLiteral("Failed"));
    QCOMPARE(m_alarms.size(), 1);
    QCOMPARE(m_alarms.at(0).index, 0);
    QCOMPARE(m_alarms.at(0).name, QStringLiteral("site 1"));
    // The entry after it was not skipped.
    QVERIFY(kReceived.match(sites->status(sites->rowOf(lastId))).hasMatch());
    QCOMPARE(m_form->CheckIndex, 1);
}

void TestCheckPassNet::removingTheEntryBeingChecked()
{
    SiteListModel *sites = m_form->sites();
    const int silent = addSite(kSilent);
    addSite(kAnswering);
    const SiteListModel::RowId nextId = sites->idAt(1);
    m_onStatus = [&](int row, const QString &status) {
        if (row == silent && status == sending(kSilent))
            QTimer::singleShot(0, this, [sites] { sites->removeSite(0); });
    };
    QVERIFY(runPass(CheckPass::Kind::OnDemand) >= 0);
    QCOMPARE(sites->count(), 1);
    // Its "Failed" lands nowhere and raises no alarm; the next entry keeps its own outcome.
    QVERIFY(m_alarms.isEmpty());
    QCOMPARE(history(0).count(QStringLiteral("Failed")), 0);
    QVERIFY(kReceived.match(sites->status(sites->rowOf(nextId))).hasMatch());
}

void TestCheckPassNet::checkSitesDuringAPassRunsOnceAfterIt()
{
    const int row = addSite(kAnswering);
    CheckPass *pass = m_form->checkPass();
    QSignalSpy started(pass, &CheckPass::passStarted);
    QSignalSpy finished(pass, &CheckPass::passFinished);
    m_form->Timer1Timer();
    m_form->CheckSites1Click();
    m_form->Timer1Timer();
    m_form->CheckSites1Click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
    QTest::qWait(CheckPass::kOnDemandWaitMs + 500);
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(0).at(0).value<CheckPass::Kind>(), CheckPass::Kind::Timer);
    QCOMPARE(started.at(1).at(0).value<CheckPass::Kind>(), CheckPass::Kind::OnDemand);
    // Two checks, one after the other, each with its three texts.
    QCOMPARE(history(row).size(), 5);
    QCOMPARE(history(row).at(3), sending(kAnswering));
}

void TestCheckPassNet::quitDuringAPassEndsIt()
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
    // Nothing more happens: no outcome, no further entry, no alarm.
    QTest::qWait(TPing::kTimeout + CheckPass::kOnDemandWaitMs);
    QCOMPARE(sites->status(0), sending(kSilent));
    QCOMPARE(sites->status(1), QStringLiteral("Not yet checked"));
    QCOMPARE(sites->status(2), QStringLiteral("Not yet checked"));
    QVERIFY(m_alarms.isEmpty());
    // And no new pass starts.
    m_form->CheckSites1Click();
    QVERIFY(!m_form->checkPass()->isRunning());
}

void TestCheckPassNet::timerStartsPassesAndStopLetsOneFinish()
{
    addSite(kAnswering);
    addSite(kAnswering);
    CheckPass *pass = m_form->checkPass();
    QSignalSpy started(pass, &CheckPass::passStarted);
    QSignalSpy finished(pass, &CheckPass::passFinished);
    m_form->Timer1->setInterval(400);
    QElapsedTimer clock;
    clock.start();
    m_form->StartTimer1Click();
    QVERIFY(started.wait(5000));
    QVERIFY(clock.elapsed() >= 400);
    QCOMPARE(started.at(0).at(0).value<CheckPass::Kind>(), CheckPass::Kind::Timer);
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

QTEST_MAIN(TestCheckPassNet)
#include "TestCheckPassNet.moc"
