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
    void everyReasonHasItsOwnName();
    void webChecksSayWhatTheySaw_data();
    void webChecksSayWhatTheySaw();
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

QTEST_GUILESS_MAIN(TestOutcomeReport)
#include "TestOutcomeReport.moc"
