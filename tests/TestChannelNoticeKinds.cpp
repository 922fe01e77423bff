// SPDX-License-Identifier: GPL-3.0-or-later
// Which channel gets which of the alarm rules' notices, and under which kind and state: the quality notices (slow,
// packet loss, unstable) and their ends, the parent's notice about the sites behind it, the network's, and the
// balloon-only ones that no channel gets. The notices go through the real dispatcher into a real outbox, whose records
// say what each channel was given.

#include "app/ChannelsController.h"
#include "channels/ChannelDispatcher.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"

#include <QTemporaryDir>
#include <QtTest>

// Sends one notice per table row through a freshly configured channel and compares what lands in
// the outbox with the expected kind and state. The data function gives the raised kind, the
// channel's two filters and the result; the test function writes the filters to a settings file,
// loads them, carries the notice and reads the records back. The stored record is what is checked,
// so the test does not wait for the channel's program to finish. Declaring the enum as a metatype
// lets it serve as a column type.
Q_DECLARE_METATYPE(AlarmNotice::Kind)

class TestChannelNoticeKinds : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void kindsAndFilters_data();
    void kindsAndFilters();
};

void TestChannelNoticeKinds::kindsAndFilters_data()
{
    QTest::addColumn<AlarmNotice::Kind>("raised");
    QTest::addColumn<QString>("notices"); ///< the channel's choice
    QTest::addColumn<QString>("sites"); ///< the channel's sites, empty: every site
    QTest::addColumn<QString>("given"); ///< "kind/state" the channel was given, empty: nothing

    using K = AlarmNotice::Kind;
    QTest::newRow("slow") << K::SiteSlow << "slow"
                          << ""
                          << "slow/slow";
    // An end notice goes by the kind it ends: it passes the "slow" choice and keeps that kind,
    // with the state "up".
    QTest::newRow("normal again") << K::SiteNormal << "slow"
                                  << ""
                                  << "slow/up";
    QTest::newRow("slow, not chosen") << K::SiteSlow << "down,up"
                                      << ""
                                      << "";
    // Choosing "up" does not bring the end of a slow spell, since the filter looks for the kind
    // "slow", which is absent here.
    QTest::newRow("normal again, not chosen") << K::SiteNormal << "down,up,unstable"
                                              << ""
                                              << "";
    QTest::newRow("loss") << K::PacketLoss << "loss"
                          << ""
                          << "loss/loss";
    QTest::newRow("loss ended") << K::PacketLossEnded << "loss"
                                << ""
                                << "loss/up";
    QTest::newRow("unstable") << K::SiteUnstable << "unstable"
                              << ""
                              << "unstable/unstable";
    QTest::newRow("stable") << K::SiteStable << "unstable"
                            << ""
                            << "unstable/up";
    QTest::newRow("stable, only slow chosen") << K::SiteStable << "slow"
                                              << ""
                                              << "";
    QTest::newRow("parent's sites behind") << K::SitesBehind << "down"
                                           << ""
                                           << "down/down";
    QTest::newRow("parent's sites behind, quality only") << K::SitesBehind << "slow,loss,unstable"
                                                         << ""
                                                         << "";
    // Every kind that appears in this table is chosen, so the empty result cannot come from the
    // filter.
    QTest::newRow("more sites balloon") << K::MoreSites << "down,up,slow,loss,unstable,network"
                                        << ""
                                        << "";
    QTest::newRow("network down") << K::NetworkDown << "network"
                                  << ""
                                  << "network/down";
    QTest::newRow("network back") << K::NetworkBack << "network"
                                  << ""
                                  << "network/up";
    // A network notice is not held back by the site filter: "Other" matches no site in the model,
    // yet the notice passes.
    QTest::newRow("network, site filter") << K::NetworkDown << "network"
                                          << "Other"
                                          << "network/down";
    QTest::newRow("slow, its site chosen") << K::SiteSlow << "slow"
                                           << "Shop"
                                           << "slow/slow";
    QTest::newRow("slow, other site chosen") << K::SiteSlow << "slow"
                                             << "Other"
                                             << "";
}

void TestChannelNoticeKinds::kindsAndFilters()
{
    QFETCH(AlarmNotice::Kind, raised);
    QFETCH(QString, notices);
    QFETCH(QString, sites);
    QFETCH(QString, given);

    // A new directory per row gives each row an empty outbox, on which the counts below rely.
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    {
        // The inner scope destroys the writer before load() reads the same file.
        TIniFile ini(settings);
        ini.writeStrings(QStringLiteral("Channel 1"),
            { { "Name", "watch" }, { "Kind", "command" }, { "Notices", notices }, { "Sites", sites },
                { "Program", "/bin/true" } });
    }
    // Declared before the controller that takes its pointer, so it is destroyed after it.
    SiteListModel model;
    model.addSite(QStringLiteral("Shop"), QStringLiteral("192.0.2.7"));
    ChannelsController channels(&model, {});
    channels.load(settings, dir.filePath(QStringLiteral("outbox.db")));
    QVERIFY(channels.dispatcher());

    AlarmNotice notice;
    notice.kind = raised;
    // The notice carries just the row id; the name and address compared below come from the model.
    notice.site = model.idAt(0);
    notice.balloonTitle = QStringLiteral("The title");
    notice.balloonText = QStringLiteral("The text about Shop");
    channels.carry(notice);

    // Ten is more than the one record expected, so a doubled one would show in the size.
    const QList<Outbox::Entry> entries = channels.dispatcher()->outbox().recent(10);
    if (given.isEmpty()) {
        QCOMPARE(entries.size(), 0);
        return;
    }
    // QCOMPARE leaves the function on failure, so first() is not reached on an empty list.
    QCOMPARE(entries.size(), 1);
    const ChannelNotice &n = entries.first().notice;
    QCOMPARE(n.kind + QLatin1Char('/') + n.state, given);
    QCOMPARE(n.title, notice.balloonTitle);
    QCOMPARE(n.text, notice.balloonText);
    if (n.kind != QLatin1String("network")) {
        QCOMPARE(n.site, QStringLiteral("Shop"));
        QCOMPARE(n.address, QStringLiteral("192.0.2.7"));
    }
}

QTEST_GUILESS_MAIN(TestChannelNoticeKinds)
#include "TestChannelNoticeKinds.moc"
