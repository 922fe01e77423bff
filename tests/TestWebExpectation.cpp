// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteSettings.h"
#include "web/WebExpectation.h"
#include "web/WebProbe.h"

#include <QtTest>

class TestWebExpectation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void judge_data()
    {
        QTest::addColumn<QString>("statuses");
        QTest::addColumn<QByteArray>("keyword");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("detail");

        const int none = int(WebFailure::None);
        const int http = int(WebFailure::HttpStatus);
        const int other = int(WebFailure::Other);
        QTest::newRow("no status set: 200-399 as usual")
            << "" << QByteArray("fine") << false << 302 << QByteArray("all fine") << true << none << "";
        QTest::newRow("no status set: 404 fails as usual")
            << "" << QByteArray("fine") << false << 404 << QByteArray("fine") << false << http << "HTTP 404";
        QTest::newRow("status in the set")
            << "200-299,404" << QByteArray() << false << 404 << QByteArray() << true << none << "";
        QTest::newRow("status outside the set") << "200-299" << QByteArray() << false << 302 << QByteArray() << false
                                                << http << "HTTP 302, expected 200-299";
        QTest::newRow("a usual success outside the set")
            << "204" << QByteArray() << false << 200 << QByteArray() << false << http << "HTTP 200, expected 204";
        QTest::newRow("status decides before the keyword")
            << "200" << QByteArray("fine") << false << 500 << QByteArray("fine") << false << http
            << "HTTP 500, expected 200";
        QTest::newRow("keyword present") << "" << QByteArray("Welcome") << false << 200
                                         << QByteArray("<h1>Welcome</h1>") << true << none << "";
        QTest::newRow("keyword missing") << "" << QByteArray("Welcome") << false << 200 << QByteArray("<h1>Hi</h1>")
                                         << false << other << "\"Welcome\" not found in the page";
        QTest::newRow("keyword case counts") << "" << QByteArray("Welcome") << false << 200 << QByteArray("welcome")
                                             << false << other << "\"Welcome\" not found in the page";
        QTest::newRow("absent keyword absent")
            << "" << QByteArray("Error") << true << 200 << QByteArray("all good") << true << none << "";
        QTest::newRow("absent keyword present")
            << "" << QByteArray("Error") << true << 200 << QByteArray("Fatal Error here") << false << other
            << "\"Error\" found in the page";
        QTest::newRow("UTF-8 keyword") << "" << QByteArray("Grüße") << false << 200 << QByteArray("viele Grüße") << true
                                       << none << "";
        QTest::newRow("empty page") << "" << QByteArray("x") << false << 204 << QByteArray() << false << other
                                    << "\"x\" not found in the page";
    }

    void judge()
    {
        QFETCH(QString, statuses);
        QFETCH(QByteArray, keyword);
        QFETCH(bool, absent);
        QFETCH(int, status);
        QFETCH(QByteArray, page);
        QFETCH(bool, success);
        QFETCH(int, failure);
        QFETCH(QString, detail);

        // As a site's settings give it.
        SiteSettings settings;
        settings.setValue(SiteSettings::kExpectStatus, statuses);
        settings.setValue(SiteSettings::kKeyword, QString::fromUtf8(keyword));
        settings.setValue(SiteSettings::kKeywordAbsent, absent ? QStringLiteral("true") : QString());
        const WebExpectation expect = WebExpectation::of(settings);
        QVERIFY(expect.isSet());

        // A result that says otherwise beforehand: judge() decides every field it owns.
        WebCheckResult result;
        result.success = !success;
        result.failure = success ? WebFailure::TimedOut : WebFailure::None;
        result.detail = QStringLiteral("stale");
        result.httpCode = status;
        expect.judge(status, page, &result);
        QCOMPARE(result.success, success);
        QCOMPARE(int(result.failure), failure);
        QCOMPARE(result.detail, detail);
        QCOMPARE(result.httpCode, status);
    }
};

QTEST_GUILESS_MAIN(TestWebExpectation)
#include "TestWebExpectation.moc"
