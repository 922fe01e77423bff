// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/OutcomeReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class TestOutcomeReport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void plainLineIsFourFieldsWhateverTheTexts_data();
    void plainLineIsFourFieldsWhateverTheTexts();
    void jsonLineReadsBack();
    void jsonLineIsWhatQJsonDocumentWrites_data();
    void jsonLineIsWhatQJsonDocumentWrites();
    void everyReasonHasItsOwnName();
    void webChecksSayWhatTheySaw_data();
    void webChecksSayWhatTheySaw();
    void measuredFigures_data();
    void measuredFigures();
};

namespace {

CheckOutcome outcome(const QString &name, const QString &address, bool success)
{
    CheckOutcome o;
    o.name = name;
    o.address = address;
    o.success = success;
    o.roundTripMs = success ? 12 : -1;
    o.reason = success ? FailureReason::None : FailureReason::NoReply;
    o.finishedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    return o;
}

} // namespace

void TestOutcomeReport::plainLineIsFourFieldsWhateverTheTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("up") << "Home" << true << QByteArray("Home\thost.example\tup\t12 ms");
    QTest::newRow("down") << "Home" << false << QByteArray("Home\thost.example\tdown\tno reply");
    QTest::newRow("tab and line breaks") << "a\tb\nc\rd" << true
                                         << QByteArray("a\\tb\\nc\\rd\thost.example\tup\t12 ms");
    QTest::newRow("backslash and escape")
        << QString("x\\y\x1b[2J") << true << QByteArray("x\\\\y\\x1b[2J\thost.example\tup\t12 ms");
    QTest::newRow("non-ASCII kept as UTF-8")
        << QString::fromUtf8("Café") << true << QByteArray("Caf\xc3\xa9\thost.example\tup\t12 ms");
}

void TestOutcomeReport::plainLineIsFourFieldsWhateverTheTexts()
{
    QFETCH(QString, name);
    QFETCH(bool, success);
    QFETCH(QByteArray, line);
    QCOMPARE(OutcomeReport::plainLine(outcome(name, QStringLiteral("host.example"), success)), line);
}

void TestOutcomeReport::jsonLineIsWhatQJsonDocumentWrites_data()
{
    QTest::addColumn<CheckOutcome>("o");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<bool>("slow");
    CheckOutcome up = outcome(QStringLiteral("Up \"quoted\" \\ a/b"), QStringLiteral("10.0.0.1"), true);
    up.resolved = QStringLiteral("10.0.0.1");
    up.roundTripMs = 51;
    up.roundTrips = RoundTripStats::fromSamples(5, { 50123, 51000, 49999, 60001 });
    QTest::newRow("sampled ping, escapes") << up << true << false;
    QTest::newRow("sampled ping, slow") << up << true << true;
    QTest::newRow("the same, unsampled run") << up << false << false;
    CheckOutcome down = outcome(QStringLiteral("Down"), QStringLiteral("host.example"), false);
    down.reason = FailureReason::HostUnreachable;
    down.detail = QStringLiteral("Destination Host Unreachable");
    down.roundTrips = RoundTripStats::fromSamples(5, {});
    QTest::newRow("down, no replies") << down << true << false;
    QTest::newRow("down, unsampled") << down << false << false;
    CheckOutcome web = outcome(QStringLiteral("Web"), QStringLiteral("https://user:secret@example.org/x"), true);
    web.kind = CheckKind::Http;
    web.httpCode = 200;
    web.roundTripMs = 312;
    web.certificateExpiry = QDateTime(QDate(2027, 1, 5), QTime(6, 7, 8), Qt::UTC);
    QTest::newRow("web page with a certificate") << web << true << false;
    CheckOutcome port = outcome(QStringLiteral("Port"), QStringLiteral("tcp://example.org:25"), false);
    port.kind = CheckKind::Tcp;
    port.reason = FailureReason::Other;
    port.detail = QStringLiteral("tab\there and a new\nline");
    QTest::newRow("port, control characters") << port << false << false;
    CheckOutcome named = up;
    named.name = QStringLiteral("Zürich \u00e9t\u00e9 \U0001F600");
    QTest::newRow("beyond ASCII") << named << true << false;
}

void TestOutcomeReport::jsonLineIsWhatQJsonDocumentWrites()
{
    // Byte for byte what QJsonDocument writes for the same object: keys in order, escapes, numbers.
    QFETCH(CheckOutcome, o);
    QFETCH(bool, measured);
    QFETCH(bool, slow);
    const QByteArray line = OutcomeReport::jsonLine(o, measured, slow);
    QJsonParseError error {};
    const QJsonDocument parsed = QJsonDocument::fromJson(line, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(line, parsed.toJson(QJsonDocument::Compact));
    QCOMPARE(parsed.object().value("name").toString(), o.name);
}

void TestOutcomeReport::jsonLineReadsBack()
{
    CheckOutcome down = outcome(QStringLiteral("Tab\there \"q\"\n"), QStringLiteral("nx.example"), false);
    down.reason = FailureReason::HostUnreachable;
    down.detail = QStringLiteral("type 3 code 1");
    const QByteArray line = OutcomeReport::jsonLine(down);
    QVERIFY(!line.contains('\n'));
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    QCOMPARE(o.value("name").toString(), down.name);
    QCOMPARE(o.value("address").toString(), down.address);
    QVERIFY(o.value("resolved").isNull());
    QCOMPARE(o.value("up").toBool(true), false);
    QVERIFY(o.value("rtt_ms").isNull());
    QCOMPARE(o.value("reason").toString(), QStringLiteral("host_unreachable"));
    QCOMPARE(o.value("detail").toString(), down.detail);
    QCOMPARE(o.value("finished").toString(), QStringLiteral("2026-01-02T03:04:05.678Z"));

    CheckOutcome up = outcome(QStringLiteral("Up"), QStringLiteral("up.example"), true);
    up.resolved = QStringLiteral("192.0.2.2");
    const QJsonObject u = QJsonDocument::fromJson(OutcomeReport::jsonLine(up)).object();
    QCOMPARE(u.value("up").toBool(), true);
    QCOMPARE(u.value("rtt_ms").toInt(), 12);
    QVERIFY(u.value("reason").isNull());
    QCOMPARE(u.value("resolved").toString(), up.resolved);
}

void TestOutcomeReport::everyReasonHasItsOwnName()
{
    QSet<QString> names;
    for (int r = int(FailureReason::None); r <= int(FailureReason::Other); ++r)
        names.insert(OutcomeReport::reasonName(FailureReason(r)));
    QCOMPARE(names.size(), int(FailureReason::Other) + 1);
}

void TestOutcomeReport::webChecksSayWhatTheySaw_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("httpCode");
    QTest::addColumn<bool>("certificate");
    QTest::addColumn<QByteArray>("plain"); // the fourth field
    QTest::addColumn<QByteArray>("check"); // JSON "check"

    const int http = int(CheckKind::Http);
    QTest::newRow("page") << http << true << 200 << false << QByteArray("HTTP 200 in 12 ms") << QByteArray("http");
    QTest::newRow("page with its certificate")
        << http << true << 301 << true << QByteArray("HTTP 301 in 12 ms, certificate expires 2027-01-05T06:07:08Z")
        << QByteArray("http");
    QTest::newRow("page missing") << http << false << 404 << true
                                  << QByteArray("HTTP status: HTTP 404, certificate expires 2027-01-05T06:07:08Z")
                                  << QByteArray("http");
    QTest::newRow("port") << int(CheckKind::Tcp) << true << 0 << false << QByteArray("connected in 12 ms")
                          << QByteArray("tcp");
    QTest::newRow("ping: the same keys, no status, no certificate")
        << int(CheckKind::Ping) << true << 0 << false << QByteArray("12 ms") << QByteArray("ping");
}

void TestOutcomeReport::webChecksSayWhatTheySaw()
{
    QFETCH(int, kind);
    QFETCH(bool, success);
    QFETCH(int, httpCode);
    QFETCH(bool, certificate);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, check);

    CheckOutcome o = outcome(QStringLiteral("Shop"), QStringLiteral("https://shop.example/"), success);
    o.kind = CheckKind(kind);
    o.httpCode = httpCode;
    if (!success) {
        o.reason = FailureReason::HttpStatus;
        o.detail = QStringLiteral("HTTP %1").arg(httpCode);
    }
    if (certificate)
        o.certificateExpiry = QDateTime(QDate(2027, 1, 5), QTime(6, 7, 8), Qt::UTC);
    QCOMPARE(OutcomeReport::plainLine(o).split('\t').value(3), plain);

    const QJsonObject json = QJsonDocument::fromJson(OutcomeReport::jsonLine(o)).object();
    QCOMPARE(json.keys(),
        QStringList({ "address", "cert_expiry", "check", "detail", "finished", "http_code", "name", "reason",
            "resolved", "rtt_ms", "up" }));
    QCOMPARE(json.value("check").toString(), QString::fromLatin1(check));
    QCOMPARE(json.value("up").toBool(!success), success);
    QCOMPARE(json.value("rtt_ms").isNull(), !success);
    QCOMPARE(json.value("http_code").toInt(-1), httpCode > 0 ? httpCode : -1);
    QCOMPARE(json.value("cert_expiry").toString(), certificate ? QStringLiteral("2027-01-05T06:07:08Z") : QString());
    QCOMPARE(json.value("cert_expiry").isNull(), !certificate);
}

void TestOutcomeReport::measuredFigures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QList<qint64>>("roundTripsUs");
    QTest::addColumn<QByteArray>("plain"); // the fourth field
    QTest::addColumn<QVariantList>("figures"); // loss, min, median, max, mdev (null: QVariant())
    QTest::addColumn<QString>("state");

    using L = QList<qint64>;
    const int ping = int(CheckKind::Ping);
    QTest::newRow("one echo: its round trip, no loss")
        << ping << 1 << L { 12345 } << QByteArray("12 ms") << QVariantList { 0.0, 12.345, 12.345, 12.345, 0.0 } << "up";
    QTest::newRow("five, one lost: the loss in the plain line")
        << ping << 5 << L { 12001, 11000, 13999, 12500 } << QByteArray("12 ms, loss 20%")
        << QVariantList { 0.2, 11.0, 12.25, 13.999, 1.082 } << "up";
    QTest::newRow("all lost: no round trips")
        << ping << 3 << L {} << QByteArray("no reply, loss 100%")
        << QVariantList { 1.0, QVariant(), QVariant(), QVariant(), QVariant() } << "down";
    QTest::newRow("one echo lost: the line as ever")
        << ping << 1 << L {} << QByteArray("no reply")
        << QVariantList { 1.0, QVariant(), QVariant(), QVariant(), QVariant() } << "down";
    QTest::newRow("a web page measures no echoes")
        << int(CheckKind::Http) << 0 << L {} << QByteArray("HTTP 200 in 12 ms")
        << QVariantList { QVariant(), QVariant(), QVariant(), QVariant(), QVariant() } << "up";
}

void TestOutcomeReport::measuredFigures()
{
    QFETCH(int, kind);
    QFETCH(int, sent);
    QFETCH(QList<qint64>, roundTripsUs);
    QFETCH(QByteArray, plain);
    QFETCH(QVariantList, figures);
    QFETCH(QString, state);

    const bool success = kind != int(CheckKind::Ping) || !roundTripsUs.isEmpty();
    CheckOutcome o = outcome(QStringLiteral("Host"), QStringLiteral("host.example"), success);
    o.kind = CheckKind(kind);
    o.httpCode = kind == int(CheckKind::Http) ? 200 : 0;
    if (sent > 0)
        o.roundTrips = RoundTripStats::fromSamples(sent, roundTripsUs);
    QCOMPARE(OutcomeReport::plainLine(o).split('\t').value(3), plain);

    // Without sampling in the run, the object keeps the keys it always had.
    QCOMPARE(QJsonDocument::fromJson(OutcomeReport::jsonLine(o)).object().size(), 11);

    const QJsonObject json = QJsonDocument::fromJson(OutcomeReport::jsonLine(o, true)).object();
    QCOMPARE(json.size(), 17);
    const char *keys[] = { "loss", "rtt_min_ms", "rtt_median_ms", "rtt_max_ms", "rtt_mdev_ms" };
    for (int i = 0; i < 5; ++i) {
        const QJsonValue value = json.value(QLatin1String(keys[i]));
        QVERIFY2(json.contains(QLatin1String(keys[i])), keys[i]);
        if (!figures.at(i).isValid()) {
            QVERIFY2(value.isNull(), keys[i]);
        } else {
            QVERIFY2(value.isDouble(), keys[i]);
            QCOMPARE(value.toDouble(), figures.at(i).toDouble());
        }
    }
    QCOMPARE(json.value("state").toString(), state);
    // Judged above its slow limit, a check that answered is slow; one that did not stays down.
    const QJsonObject slow = QJsonDocument::fromJson(OutcomeReport::jsonLine(o, true, true)).object();
    QCOMPARE(slow.value("state").toString(), success ? QStringLiteral("slow") : state);
}

QTEST_GUILESS_MAIN(TestOutcomeReport)
#include "TestOutcomeReport.moc"
