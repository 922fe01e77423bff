// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/OutcomeReport.h"
#include "net/LookupOutcome.h"

#include <QtTest>

#include <netdb.h>

/// The one reading of a name lookup's answer that every route shares, and the names scripts see for it.
class TestLookupOutcome : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
};

// The enum values travel as int and are cast back in answers(), so the table needs no column of
// the enum's own type.
void TestLookupOutcome::answers_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("hasWanted");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<QString>("reason"); // the JSON reason; "none" when an address was found
    QTest::addColumn<QString>("detail");
    const int any = int(LookupOutcome::Wanted::Any);
    const int v4 = int(LookupOutcome::Wanted::Ipv4);
    const int v6 = int(LookupOutcome::Wanted::Ipv6);
    QTest::newRow("found") << 0 << true << any << "none"
                           << "";
    QTest::newRow("found, IPv4 only") << 0 << true << v4 << "none"
                                      << "";
    // Error 0 with hasWanted false is a lookup that succeeded but brought nothing of the family
    // asked for. The reason is the same as for an empty answer; the detail alone names the family.
    QTest::newRow("addresses, none IPv4") << 0 << false << v4 << "no_address"
                                          << "the name has no IPv4 address";
    QTest::newRow("addresses, none IPv6") << 0 << false << v6 << "no_address"
                                          << "the name has no IPv6 address";
    QTest::newRow("an empty answer") << 0 << false << any << "no_address"
                                     << "the name has no address";
    QTest::newRow("NXDOMAIN") << HOST_NOT_FOUND << false << any << "name_not_found"
                              << "no such name";
    // A name that does not exist has no address of either family, so the detail must not mention
    // IPv4 although v4 was asked for.
    QTest::newRow("NXDOMAIN, IPv4 only") << HOST_NOT_FOUND << false << v4 << "name_not_found"
                                         << "no such name";
    QTest::newRow("NODATA") << NO_DATA << false << any << "no_address"
                            << "the name has no address";
    // No address of either family: not a matter of the family chosen.
    QTest::newRow("NODATA, IPv4 only") << NO_DATA << false << v4 << "no_address"
                                       << "the name has no address";
    // This row and the next share one reason, so scripts see a single name for both; the detail
    // tells a passing failure from a final one.
    QTest::newRow("SERVFAIL") << TRY_AGAIN << false << any << "name_server_failure"
                              << "the name server could not answer";
    QTest::newRow("refused for good") << NO_RECOVERY << false << any << "name_server_failure"
                                      << "the name server refused the query";
    // 77 matches none of the error constants used above and stands for whatever else a resolver
    // might return. It must still end in a failure with a readable detail, never in "none".
    QTest::newRow("a number of no known meaning") << 77 << false << any << "name_server_failure"
                                                  << "the name could not be resolved";
}

void TestLookupOutcome::answers()
{
    QFETCH(int, error);
    QFETCH(bool, hasWanted);
    QFETCH(int, wanted);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    const LookupOutcome outcome = LookupOutcome::of(error, hasWanted, LookupOutcome::Wanted(wanted));
    QCOMPARE(OutcomeReport::reasonName(outcome.reason), reason);
    // found() has no column of its own: it must be true exactly in the rows whose reason is
    // "none", which ties the two ways of asking for success together.
    QCOMPARE(outcome.found(), reason == QLatin1String("none"));
    QCOMPARE(outcome.detail, detail);

    // This part does not depend on the row and simply runs again with each one. The limit is given
    // in milliseconds and shown in seconds: 5000 becomes "5 s".
    const LookupOutcome late = LookupOutcome::timedOut(5000);
    QCOMPARE(OutcomeReport::reasonName(late.reason), QStringLiteral("lookup_timed_out"));
    QCOMPARE(late.detail, QStringLiteral("no answer within 5 s"));
    // reasonText() gives words for people, with spaces, where reasonName() gives the underscored
    // name for scripts; the two must not be mixed up.
    QCOMPARE(OutcomeReport::reasonText(FailureReason::NameServerFailure), QStringLiteral("name server failure"));
}

// No widget is involved, so the guiless main is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestLookupOutcome)
#include "TestLookupOutcome.moc"
