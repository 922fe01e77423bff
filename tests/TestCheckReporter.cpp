// SPDX-License-Identifier: GPL-3.0-or-later
// The outcome of each check step without a window: the texts an entry shows, the status relay's rule, the outcome
// feed.

#include "core/SiteListModel.h"
#include "monitor/CheckReporter.h"

#include <QtTest>

namespace {

/// The hidden relay as the main window has it: a text holder whose change handler runs on every change.
class Relay : public CheckReporter::Relay
{
public:
    CheckReporter *reporter = nullptr;
    QString text = QStringLiteral("Edit1");
    int handlerRuns = 0;

    QString heldText() const override { return text; }
    void holdText(const QString &newText) override
    {
        if (newText == text)
            return; // a line edit signals no change for an equal text
        text = newText;
        runChangeHandler();
    }
    void runChangeHandler() override
    {
        ++handlerRuns;
        reporter->relayChanged(text);
    }
};

struct Rig
{
    SiteListModel sites;
    Relay relay;
    OutcomeFeed feed;
    CheckReporter reporter { &sites, &relay, &feed };
    QList<CheckOutcome> outcomes;
    QStringList statusAtPublish;

    Rig()
    {
        relay.reporter = &reporter;
        sites.addSite(QStringLiteral("First"), QStringLiteral("127.0.0.1"));
        sites.addSite(QStringLiteral("Second"), QStringLiteral("192.0.2.2"));
        sites.setStatus(0, QStringLiteral("Received ping in 3 msecs"));
        QObject::connect(&feed, &OutcomeFeed::checkFinished, &feed, [this](const CheckOutcome &outcome) {
            outcomes << outcome;
            statusAtPublish << sites.status(sites.rowOf(outcome.site));
        });
    }
};

} // namespace

class TestCheckReporter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stepsGiveTheirTextsAndOutcomes_data();
    void stepsGiveTheirTextsAndOutcomes();
    void equalOutcomeStillReachesItsEntry();
    void removedEntryGetsNoOutcomeAndNoAlarm();
    void cutShortCheckKeepsThePreviousStatus_data();
    void cutShortCheckKeepsThePreviousStatus();
};

void TestCheckReporter::stepsGiveTheirTextsAndOutcomes_data()
{
    QTest::addColumn<QString>("steps"); // l: lookup fails; s: sending; r: reply after 7 ms; n: no reply
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("reason");
    QTest::newRow("reply") << "sr"
                           << "Received ping in 7 msecs" << true << int(FailureReason::None);
    QTest::newRow("no reply") << "sn"
                              << "Failed" << false << int(FailureReason::NoReply);
    QTest::newRow("lookup failed") << "l"
                                   << "Failed" << false << int(FailureReason::NameNotFound);
}

void TestCheckReporter::stepsGiveTheirTextsAndOutcomes()
{
    QFETCH(QString, steps);
    QFETCH(QString, status);
    QFETCH(bool, success);
    QFETCH(int, reason);
    Rig rig;
    rig.reporter.setCursor(1);
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 'l':
            QVERIFY(!rig.reporter.lookupDone(1));
            break;
        case 's':
            QVERIFY(rig.reporter.lookupDone(0));
            rig.reporter.echoRequested(56, QStringLiteral("192.0.2.2"), QStringLiteral("192.0.2.2"));
            QCOMPARE(rig.sites.status(1), QStringLiteral("Sending 56 bytes to 192.0.2.2 (192.0.2.2)"));
            QVERIFY(rig.outcomes.isEmpty());
            break;
        case 'r':
            rig.reporter.echoReplied(1, 7);
            break;
        case 'n':
            rig.reporter.echoReplied(0, 0);
            break;
        }
    }
    QCOMPARE(rig.sites.status(1), status);
    QCOMPARE(rig.sites.status(0), QStringLiteral("Received ping in 3 msecs"));
    QCOMPARE(rig.outcomes.size(), 1);
    const CheckOutcome &outcome = rig.outcomes.first();
    QCOMPARE(outcome.site, rig.sites.idAt(1));
    QCOMPARE(outcome.name, QStringLiteral("Second"));
    QCOMPARE(outcome.address, QStringLiteral("192.0.2.2"));
    QCOMPARE(outcome.success, success);
    QCOMPARE(outcome.roundTripMs, success ? 7 : -1);
    QCOMPARE(int(outcome.reason), reason);
    // Published once the status was written.
    QCOMPARE(rig.statusAtPublish, QStringList { status });
}

void TestCheckReporter::equalOutcomeStillReachesItsEntry()
{
    // Two failures in a row: the relay already holds "Failed" for the second one, which must still be written to
    // its own entry and published.
    Rig rig;
    rig.reporter.setCursor(0);
    rig.reporter.echoReplied(0, 0);
    rig.reporter.setCursor(1);
    rig.reporter.echoReplied(0, 0);
    QCOMPARE(rig.sites.status(0), QStringLiteral("Failed"));
    QCOMPARE(rig.sites.status(1), QStringLiteral("Failed"));
    QCOMPARE(rig.relay.handlerRuns, 2);
    QCOMPARE(rig.outcomes.size(), 2);
    QCOMPARE(rig.outcomes.at(1).name, QStringLiteral("Second"));

    // The same for equal successes.
    rig.reporter.setCursor(0);
    rig.reporter.echoReplied(1, 4);
    rig.reporter.setCursor(1);
    rig.reporter.echoReplied(1, 4);
    QCOMPARE(rig.sites.status(1), QStringLiteral("Received ping in 4 msecs"));
    QCOMPARE(rig.outcomes.size(), 4);
}

void TestCheckReporter::removedEntryGetsNoOutcomeAndNoAlarm()
{
    Rig rig;
    const QString before = rig.sites.status(1);
    rig.reporter.setCursor(-1);
    rig.reporter.fail(FailureReason::NoReply);
    rig.reporter.echoRequested(56, QStringLiteral("a"), QStringLiteral("a"));
    QCOMPARE(rig.sites.status(0), QStringLiteral("Received ping in 3 msecs"));
    QCOMPARE(rig.sites.status(1), before);
    QVERIFY(rig.outcomes.isEmpty());
}

void TestCheckReporter::cutShortCheckKeepsThePreviousStatus_data()
{
    QTest::addColumn<QString>("between"); // what happens between the send and the end
    QTest::addColumn<QString>("status");
    QTest::newRow("nothing: the previous status") << ""
                                                  << "Failed";
    QTest::newRow("the outcome came") << "reply"
                                      << "Received ping in 9 msecs";
    // A status written to the entry without the relay (the pass of all sites at once writes its rows so) is newer
    // than the check that was cut short, and stays.
    QTest::newRow("a newer status written since") << "newer"
                                                  << "Received ping in 5 msecs";
    QTest::newRow("an earlier row removed") << "remove-before"
                                            << "Failed";
    QTest::newRow("the entry removed") << "remove-entry"
                                       << "";
}

void TestCheckReporter::cutShortCheckKeepsThePreviousStatus()
{
    QFETCH(QString, between);
    QFETCH(QString, status);
    Rig rig;
    rig.sites.setStatus(1, QStringLiteral("Failed"));
    rig.reporter.setCursor(1);
    rig.reporter.echoRequested(56, QStringLiteral("192.0.2.2"), QStringLiteral("192.0.2.2"));
    QVERIFY(rig.sites.status(1).startsWith(QLatin1String("Sending 56 bytes to")));
    if (between == QLatin1String("reply"))
        rig.reporter.echoReplied(1, 9);
    if (between == QLatin1String("newer"))
        rig.sites.setStatus(1, QStringLiteral("Received ping in 5 msecs"));
    if (between == QLatin1String("remove-before"))
        rig.sites.removeSite(0);
    if (between == QLatin1String("remove-entry"))
        rig.sites.removeSite(1);
    rig.reporter.restoreCutShortCheck();
    QStringList seen;
    for (int row = 0; row < rig.sites.count(); ++row)
        if (rig.sites.caption(row) == QLatin1String("Second"))
            seen << rig.sites.status(row);
    QCOMPARE(seen, status.isEmpty() ? QStringList() : QStringList { status });
    if (between != QLatin1String("remove-before"))
        QCOMPARE(rig.sites.status(0), QStringLiteral("Received ping in 3 msecs"));
}

QTEST_GUILESS_MAIN(TestCheckReporter)
#include "TestCheckReporter.moc"
