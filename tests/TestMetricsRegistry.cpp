// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/ListenAddress.h"
#include "metrics/MetricsRegistry.h"

#include <QTest>

#include <array>

// Feeds check outcomes into a metrics registry and compares the text it renders for scrapes, line
// by line. Each registry test builds a site list, an outcome feed and a registry on both,
// publishes outcomes for rows of the list and then reads snapshot(), often after an explicit
// render(). The helpers pick out the lines of one metric, so a test states only the series it is
// about. Escaping of label values and parsing of the listen address are tested on their own, from
// tables.
class TestMetricsRegistry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sitesFollowTheirEntries();
    void certificateExpiryOfWebSites();
    void echoFiguresToTheMicrosecond();
    void rendersOnlyWhenScrapedAfterAChange();
    void runStatus();
    void labelValuesAreEscaped_data();
    void labelValuesAreEscaped();
    void listenAddress_data();
    void listenAddress();
};

namespace {

/// The velmora_site_state lines of sites each in the state named, one line per state in the metrics' order.
QStringList statesOf(std::initializer_list<std::array<const char *, 3>> sites)
{
    QStringList lines;
    for (const auto &[site, address, current] : sites) {
        for (const QualityState state : QualityStates::all()) {
            const QString name = QualityStates::name(state);
            // The state a site is in has the value 1 and all others 0, so each site gives as many
            // lines as there are states.
            lines << QStringLiteral("velmora_site_state{site=\"%1\",address=\"%2\",state=\"%3\"} %4")
                         .arg(QLatin1String(site), QLatin1String(address), name,
                             name == QLatin1String(current) ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }
    return lines;
}

// The lines of \a metric that carry labels, in the order rendered. Taking the snapshot may itself
// render when something changed.
QStringList linesOf(const MetricsRegistry &registry, const char *metric)
{
    QStringList lines;
    const QString text = QString::fromUtf8(*registry.snapshot());
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // The brace ends the name, so a longer metric name with the same beginning does not match,
        // nor does a line without labels.
        if (line.startsWith(QLatin1String(metric) + QLatin1Char('{')))
            lines.append(line);
    }
    return lines;
}

// An outcome for the entry now at \a row, with its id, caption and address. Build it before the
// row is removed. A failure has the round trip -1 whatever \a rttMs says.
CheckOutcome outcomeOf(const SiteListModel &sites, int row, bool success, int rttMs, qint64 atMs)
{
    CheckOutcome o;
    o.site = sites.idAt(row);
    o.name = sites.caption(row);
    o.address = sites.address(row);
    o.success = success;
    o.roundTripMs = success ? rttMs : -1;
    o.reason = success ? FailureReason::None : FailureReason::NoReply;
    o.finishedAt = QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC);
    return o;
}

} // namespace

void TestMetricsRegistry::runStatus()
{
    SiteListModel sites;
    OutcomeFeed feed;
    MetricsRegistry registry(&sites, &feed);
    // Matches the bare beginning of a line, since these metrics may have no labels.
    // "velmora_notices_" thus catches the whole family at once.
    auto plain = [&registry](const char *metric) {
        QStringList lines;
        for (const QString &line : QString::fromUtf8(*registry.snapshot()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String(metric)))
                lines.append(line);
        return lines;
    };
    // Before any pass and without channels: not checking, and the other figures absent.
    QCOMPARE(plain("velmora_checking"), QStringList({ "velmora_checking 0" }));
    // Absent, not 0, which would read as a pass that ended in 1970.
    QVERIFY(plain("velmora_last_pass_end_timestamp_seconds").isEmpty());
    QVERIFY(plain("velmora_notices_").isEmpty());

    MetricsRegistry::RunStatus status;
    status.checking = true;
    // Milliseconds here, seconds with three decimals in the text: 1767225600250 becomes
    // 1767225600.250.
    status.lastPassEndMs = 1767225600250;
    // While this was unset the notice lines were left out altogether.
    status.channels = true;
    status.noticesPending = 3;
    // The quotes in the name must come out escaped in the label, and a channel without failures
    // still gets its line with 0.
    status.noticesFailed = { { QStringLiteral("chat \"ops\""), 2 }, { QStringLiteral("phone"), 0 } };
    registry.setRunStatus(status);
    QCOMPARE(plain("velmora_checking"), QStringList({ "velmora_checking 1" }));
    QCOMPARE(plain("velmora_last_pass_end_timestamp_seconds"),
        QStringList({ "velmora_last_pass_end_timestamp_seconds 1767225600.250" }));
    QCOMPARE(plain("velmora_notices_pending"), QStringList({ "velmora_notices_pending 3" }));
    QCOMPARE(plain("velmora_notices_failed_total"),
        QStringList({ "velmora_notices_failed_total{channel=\"chat \\\"ops\\\"\"} 2",
            "velmora_notices_failed_total{channel=\"phone\"} 0" }));
}

void TestMetricsRegistry::sitesFollowTheirEntries()
{
    SiteListModel sites;
    OutcomeFeed feed;
    sites.addSite(QStringLiteral("A"), QStringLiteral("a.example"));
    sites.addSite(QStringLiteral("B"), QStringLiteral("b.example"));
    sites.addSite(QStringLiteral("C"), QStringLiteral("c.example"));
    sites.addSite(QStringLiteral("A"), QStringLiteral("a.example")); // same labels as the first
    MetricsRegistry registry(&sites, &feed);

    // Unknown until checked: no up, no round trip, no time; counters at zero; the duplicate has its own series.
    QVERIFY(linesOf(registry, "velmora_site_up").isEmpty());
    // Four entries with two results each, success and failure.
    QCOMPARE(linesOf(registry, "velmora_checks_total").size(), 8);

    // B fails, succeeds and fails again, so it ends down with two failures counted. C is never
    // checked.
    feed.publish(outcomeOf(sites, 0, true, 1234, 1700000000005));
    feed.publish(outcomeOf(sites, 1, false, -1, 1700000000010));
    feed.publish(outcomeOf(sites, 1, true, 7, 1700000000020));
    feed.publish(outcomeOf(sites, 1, false, -1, 1700000000030));
    feed.publish(outcomeOf(sites, 3, false, -1, 1700000000035));
    // Brings the text up to date at once, without waiting for the event loop.
    registry.render();
    // C has no line as its state is unknown. The second A would repeat the first one's labels, so
    // it is told apart by duplicate="2".
    QCOMPARE(linesOf(registry, "velmora_site_up"),
        QStringList({ "velmora_site_up{site=\"A\",address=\"a.example\"} 1",
            "velmora_site_up{site=\"B\",address=\"b.example\"} 0",
            "velmora_site_up{site=\"A\",address=\"a.example\",duplicate=\"2\"} 0" }));
    // 1234 ms become 1.234 s. B's 7 ms are gone, because its last check failed.
    QCOMPARE(linesOf(registry, "velmora_site_rtt_seconds"),
        QStringList({ "velmora_site_rtt_seconds{site=\"A\",address=\"a.example\"} 1.234" }));
    // Index 1 is B, the second entry with a check; the time is that of its last outcome, not its
    // first.
    QCOMPARE(linesOf(registry, "velmora_site_last_check_timestamp_seconds").at(1),
        QStringLiteral("velmora_site_last_check_timestamp_seconds{site=\"B\",address=\"b.example\"} 1700000000.030"));
    // Counts both failures of B, with the success between them not resetting the counter.
    QVERIFY(
        linesOf(registry, "velmora_checks_total")
            .contains(QStringLiteral("velmora_checks_total{site=\"B\",address=\"b.example\",result=\"failure\"} 2")));

    // The entry before B goes: B keeps its figures; a rename carries them to the new name.
    sites.removeSite(0);
    QVERIFY(sites.setData(sites.index(0, 0), QStringLiteral("B renamed"), Qt::EditRole));
    registry.render();
    // The duplicate of A now stands alone, under the labels of a single entry, with its own figures.
    QCOMPARE(linesOf(registry, "velmora_site_up"),
        QStringList({ "velmora_site_up{site=\"B renamed\",address=\"b.example\"} 0",
            "velmora_site_up{site=\"A\",address=\"a.example\"} 0" }));
    // The first A had one success. A 0 here shows that the remaining A did not inherit the
    // counters that went with the same labels.
    QVERIFY(
        linesOf(registry, "velmora_checks_total")
            .contains(QStringLiteral("velmora_checks_total{site=\"A\",address=\"a.example\",result=\"success\"} 0")));

    // An outcome for an entry removed meanwhile is dropped; the registry renders by itself after a change.
    const CheckOutcome late = outcomeOf(sites, 1, true, 1, 1700000000040);
    // Row 1 is C by now: the rows were B, C and A after the first removal. Its outcome was built
    // above, while the entry still had an id and a caption.
    sites.removeSite(1);
    feed.publish(late);
    // Polls with the event loop running until C's lines have gone.
    QTRY_VERIFY(!QString::fromUtf8(*registry.snapshot()).contains(QLatin1String("c.example")));
    // B and A only; the late success brought no line back for C.
    QCOMPARE(linesOf(registry, "velmora_site_up").size(), 2);
}

void TestMetricsRegistry::echoFiguresToTheMicrosecond()
{
    SiteListModel sites;
    OutcomeFeed feed;
    sites.addSite(QStringLiteral("Sampled"), QStringLiteral("192.0.2.1"));
    sites.addSite(QStringLiteral("Lost"), QStringLiteral("192.0.2.2"));
    sites.addSite(QStringLiteral("Page"), QStringLiteral("https://page.example/"));
    MetricsRegistry registry(&sites, &feed);

    CheckOutcome sampled = outcomeOf(sites, 0, true, 12, 1700000000000);
    // Three echoes sent and two answered, in microseconds. The mean is (12345 + 10001) / 2 =
    // 11173, each sample lies 1172 from it, and one of three is lost.
    sampled.roundTrips = RoundTripStats::fromSamples(3, { 12345, 10001 });
    feed.publish(sampled);
    CheckOutcome lost = outcomeOf(sites, 1, false, -1, 1700000000000);
    // No answers at all: the loss is 1 and there is no round trip to report.
    lost.roundTrips = RoundTripStats::fromSamples(3, {});
    feed.publish(lost);
    CheckOutcome page = outcomeOf(sites, 2, true, 250, 1700000000000);
    // A web check has no echo samples, so it gets neither a loss nor a deviation line.
    page.kind = CheckKind::Http;
    feed.publish(page);
    registry.render();

    // The sampled mean wins over the rounded 12 ms of the same outcome and has six decimals. The
    // page has only its 250 ms, hence three.
    QCOMPARE(linesOf(registry, "velmora_site_rtt_seconds"),
        QStringList({ "velmora_site_rtt_seconds{site=\"Sampled\",address=\"192.0.2.1\"} 0.011173",
            "velmora_site_rtt_seconds{site=\"Page\",address=\"https://page.example/\"} 0.250" }));
    QCOMPARE(linesOf(registry, "velmora_site_loss_ratio"),
        QStringList({ "velmora_site_loss_ratio{site=\"Sampled\",address=\"192.0.2.1\"} 0.333333",
            "velmora_site_loss_ratio{site=\"Lost\",address=\"192.0.2.2\"} 1.000000" }));
    // The deviation divides by the number of samples: sqrt((1172² + 1172²) / 2) = 1172 µs. Lost
    // has no samples and so no line.
    QCOMPARE(linesOf(registry, "velmora_site_rtt_stddev_seconds"),
        QStringList({ "velmora_site_rtt_stddev_seconds{site=\"Sampled\",address=\"192.0.2.1\"} 0.001172" }));
    // With no judge set, success alone decides between up and down.
    QCOMPARE(linesOf(registry, "velmora_site_state"),
        statesOf({ { "Sampled", "192.0.2.1", "up" }, { "Lost", "192.0.2.2", "down" },
            { "Page", "https://page.example/", "up" } }));

    // The window's quality rules decide beyond up and down; unstable stands before down.
    registry.setStateJudge([](const CheckOutcome &o) {
        // The first flag marks the page as slow, the second marks Lost as unstable.
        return QualityStates::of(o, o.name == QLatin1String("Page"), o.name == QLatin1String("Lost"));
    });
    // The same outcomes once more, this time with the judge in place.
    feed.publish(sampled);
    feed.publish(lost);
    feed.publish(page);
    registry.render();
    // Lost failed its check and would be down, yet is shown as unstable.
    QCOMPARE(linesOf(registry, "velmora_site_state"),
        statesOf({ { "Sampled", "192.0.2.1", "up" }, { "Lost", "192.0.2.2", "unstable" },
            { "Page", "https://page.example/", "slow" } }));
}

void TestMetricsRegistry::certificateExpiryOfWebSites()
{
    SiteListModel sites;
    OutcomeFeed feed;
    sites.addSite(QStringLiteral("Shop"), QStringLiteral("https://shop.example/"));
    sites.addSite(QStringLiteral("Host"), QStringLiteral("host.example"));
    MetricsRegistry registry(&sites, &feed);

    CheckOutcome shop = outcomeOf(sites, 0, true, 40, 1700000000000);
    shop.kind = CheckKind::Http;
    shop.httpCode = 200;
    // 5 January 2027, 06:07:08 UTC, is 1799129228 seconds after the epoch, the value expected
    // below.
    shop.certificateExpiry = QDateTime(QDate(2027, 1, 5), QTime(6, 7, 8), Qt::UTC);
    feed.publish(shop);
    // An echo check reads no certificate, so Host must not appear in the metric.
    feed.publish(outcomeOf(sites, 1, true, 3, 1700000000001));
    registry.render();
    const QStringList expected { "velmora_site_cert_expiry_timestamp_seconds{site=\"Shop\",address=\"https://shop."
                                 "example/\"} 1799129228" };
    QCOMPARE(linesOf(registry, "velmora_site_cert_expiry_timestamp_seconds"), expected);

    // A later failure that read no certificate (a refused connection) leaves the last one known.
    CheckOutcome refused = outcomeOf(sites, 0, false, -1, 1700000000100);
    refused.kind = CheckKind::Http;
    feed.publish(refused);
    registry.render();
    // Still the date from the successful check, although the newest outcome has none.
    QCOMPARE(linesOf(registry, "velmora_site_cert_expiry_timestamp_seconds"), expected);
    // Shows that the failure did arrive: up has dropped to 0 while the expiry stayed.
    QCOMPARE(linesOf(registry, "velmora_site_up").first().right(2), QStringLiteral(" 0"));
}

void TestMetricsRegistry::rendersOnlyWhenScrapedAfterAChange()
{
    SiteListModel sites;
    OutcomeFeed feed;
    for (int i = 0; i < 50; ++i)
        sites.addSite(QStringLiteral("S%1").arg(i), QStringLiteral("s%1.example").arg(i));
    MetricsRegistry registry(&sites, &feed);
    // Renders the text for the sites as added. It is held here so that it can be compared with
    // later ones.
    const std::shared_ptr<const QByteArray> first = registry.snapshot();
    // Counted after the first snapshot, so that only renderings from here on matter.
    const quint64 base = registry.renderings();

    // A pass: outcomes and status texts, with the event loop running past the list's sync delay. Nothing renders.
    for (int i = 0; i < 50; ++i) {
        sites.setStatus(i, QStringLiteral("Received ping in 1 msecs"));
        feed.publish(outcomeOf(sites, i, true, 1, 1700000000000 + i));
    }
    // Twice the delay leaves time for a sync that is due to run.
    QTest::qWait(MetricsRegistry::kSyncDelayMs * 2);
    QCOMPARE(registry.renderings(), base);

    // The next scrape renders once and sees every outcome; scrapes without a change in between share it.
    const std::shared_ptr<const QByteArray> second = registry.snapshot();
    // linesOf() takes a snapshot too; as nothing changed since the last one, it does not render
    // again.
    QCOMPARE(linesOf(registry, "velmora_site_up").size(), 50);
    // Compares the pointers, not the text: both scrapes must share one object.
    QCOMPARE(registry.snapshot(), second);
    QVERIFY(second != first);
    // One rendering for 50 outcomes and three snapshots.
    QCOMPARE(registry.renderings(), base + 1);

    // A status text alone changes no label; a rename shows at the next scrape without waiting for a sync.
    sites.setStatus(3, QStringLiteral("Failed"));
    // The same object again, so the status change did not mark the text as outdated.
    QCOMPARE(registry.snapshot(), second);
    sites.setCaption(3, QStringLiteral("Renamed"));
    // The renamed site keeps its value 1, as in the first test, and no event loop ran in between.
    QVERIFY(linesOf(registry, "velmora_site_up")
                .contains(QStringLiteral("velmora_site_up{site=\"Renamed\",address=\"s3.example\"} 1")));
}

void TestMetricsRegistry::labelValuesAreEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("plain") << "Home page" << QByteArray("Home page");
    // The C++ literals double the escaping: say "hi" must become say \"hi\" in the text.
    QTest::newRow("quote") << "say \"hi\"" << QByteArray("say \\\"hi\\\"");
    // A single backslash becomes two; left alone, it would be read as the start of an escape.
    QTest::newRow("backslash") << "C:\\sites" << QByteArray("C:\\\\sites");
    // A real line feed would end the metric's line in the middle, so it becomes a backslash and an
    // n.
    QTest::newRow("line feed") << "two\nlines" << QByteArray("two\\nlines");
    // Characters outside ASCII are not escaped but written as their UTF-8 bytes, here C3 BC for
    // the ü.
    QTest::newRow("UTF-8 kept") << QString::fromUtf8("Zürich") << QByteArray("Z\xc3\xbcrich");
}

void TestMetricsRegistry::labelValuesAreEscaped()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, escaped);
    QCOMPARE(MetricsRegistry::escapeLabelValue(text), escaped);
}

void TestMetricsRegistry::listenAddress_data()
{
    // For rows that are not valid, the port and loopback columns are only placeholders; the test
    // does not compare them.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("loopback");
    // Ties the built-in default to the loopback interface and port 9469. Changing either fails
    // this row.
    QTest::newRow("default") << ListenAddress::kDefault << true << 9469 << true;
    QTest::newRow("any IPv4") << "0.0.0.0:9469" << true << 9469 << false;
    QTest::newRow("IPv6 loopback") << "[::1]:80" << true << 80 << true;
    // 65535 is the highest port there is; the row with 65536 below is the first one refused.
    QTest::newRow("IPv6 any") << "[::]:65535" << true << 65535 << false;
    QTest::newRow("other loopback") << "127.1.2.3:1" << true << 1 << true;
    // Only literal addresses are accepted, so parsing never needs a name lookup.
    QTest::newRow("a name") << "localhost:9469" << false << 0 << false;
    QTest::newRow("short IPv4 form") << "127.1:9469" << false << 0 << false;
    // Without brackets it is unclear where the address ends and the port begins.
    QTest::newRow("IPv6 without brackets") << "::1:9469" << false << 0 << false;
    QTest::newRow("no port") << "127.0.0.1" << false << 0 << false;
    QTest::newRow("port 0") << "127.0.0.1:0" << false << 0 << false;
    QTest::newRow("port too large") << "127.0.0.1:65536" << false << 0 << false;
    // A conversion to a number alone would accept the sign and give 80.
    QTest::newRow("port with sign") << "127.0.0.1:+80" << false << 0 << false;
    QTest::newRow("port not a number") << "127.0.0.1:http" << false << 0 << false;
    QTest::newRow("empty") << "" << false << 0 << false;
}

void TestMetricsRegistry::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, port);
    QFETCH(bool, loopback);
    ListenAddress address;
    QString error;
    QCOMPARE(ListenAddress::parse(text, &address, &error), valid);
    // An error text is set exactly when parsing fails, so a caller has something to show in each
    // such case.
    QCOMPARE(error.isEmpty(), valid);
    // After a failure the address is not looked at.
    if (valid) {
        // Converted to int because QCOMPARE wants both sides of one type.
        QCOMPARE(int(address.port), port);
        QCOMPARE(address.isLoopback(), loopback);
    }
}

QTEST_GUILESS_MAIN(TestMetricsRegistry)
#include "TestMetricsRegistry.moc"
