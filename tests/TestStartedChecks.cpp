// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/StartedChecks.h"

#include <QtTest>

/// What the end of the program gives back to the rows whose checks a pass of all sites at once leaves under way.
class TestStartedChecks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void quitMidPassGivesBackEarlierStatuses();
};

void TestStartedChecks::quitMidPassGivesBackEarlierStatuses()
{
    SiteListModel sites;
    const QStringList before { "Received ping in 3 msecs", "Not yet checked", "Failed", "Received ping in 9 msecs" };
    for (int i = 0; i < before.size(); ++i) {
        const int row = sites.addSite(QStringLiteral("site %1").arg(i), QStringLiteral("192.0.2.%1").arg(i + 1));
        sites.setStatus(row, before.at(i));
    }
    auto id = [&sites](int row) { return sites.idAt(row); };
    StartedChecks started(&sites);
    started.started(id(0), QStringLiteral("Sending 56 bytes to 192.0.2.1 (192.0.2.1)"));
    started.started(id(1), QStringLiteral("Sending request to www.example.test"));
    started.started(id(2), QStringLiteral("Connecting to www.example.test:25"));
    started.started(id(3), QStringLiteral("Sending 56 bytes to 192.0.2.4 (192.0.2.4)"));
    QCOMPARE(sites.status(1), QStringLiteral("Sending request to www.example.test"));
    // Row 3's check ended; row 2 was written by something else meanwhile.
    started.finished(id(3));
    sites.setStatus(3, QStringLiteral("Received ping in 4 msecs"));
    sites.setStatus(2, QStringLiteral("Failed"));
    // Row 0's check started again (a pass stopped midway, then another): the status to come back to is still the
    // one from before the first.
    started.started(id(0), QStringLiteral("Sending 56 bytes to 192.0.2.1 (192.0.2.1)"));
    // A row removed meanwhile is passed over.
    sites.removeSite(1);
    started.restore();
    QCOMPARE(sites.count(), 3);
    QCOMPARE(sites.status(0), before.at(0));
    QCOMPARE(sites.status(1), QStringLiteral("Failed"));
    QCOMPARE(sites.status(2), QStringLiteral("Received ping in 4 msecs"));
}

QTEST_GUILESS_MAIN(TestStartedChecks)
#include "TestStartedChecks.moc"
