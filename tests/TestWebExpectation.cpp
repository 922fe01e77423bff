#include "core/HttpStatusSet.h"
#include "web/WebExpectation.h"
#include "web/WebProbe.h"

#include <QtTest>

class TestWebExpectation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statusSet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("canonical"); ///< empty: refused
        QTest::addColumn<QString>("errorPart");
        QTest::addColumn<QList<int>>("inside");
        QTest::addColumn<QList<int>>("outside");

        QTest::newRow("range and code") << "200-299,301"
                                        << "200-299,301"
                                        << "" << QList<int> { 200, 250, 299, 301 } << QList<int> { 199, 300, 302, 404 };
        QTest::newRow("one code") << "204"
                                  << "204"
                                  << "" << QList<int> { 204 } << QList<int> { 200, 205 };
        QTest::newRow("spaces around items") << " 200 - 204 , 404 "
                                             << "200-204,404"
                                             << "" << QList<int> { 202, 404 } << QList<int> { 205 };
        QTest::newRow("bounds themselves") << "100-599"
                                           << "100-599"
                                           << "" << QList<int> { 100, 599 } << QList<int> { 99, 600 };
        QTest::newRow("range of one") << "301-301"
                                      << "301"
                                      << "" << QList<int> { 301 } << QList<int> { 300, 302 };
        QTest::newRow("empty") << ""
                               << ""
                               << "no status" << QList<int> {} << QList<int> {};
        QTest::newRow("letters") << "2xx"
                                 << ""
                                 << "not a status: \"2xx\"" << QList<int> {} << QList<int> {};
        QTest::newRow("sign") << "+200"
                              << ""
                              << "not a status" << QList<int> {} << QList<int> {};
        QTest::newRow("below 100") << "99"
                                   << ""
                                   << "between 100 and 599: 99" << QList<int> {} << QList<int> {};
        QTest::newRow("above 599") << "200-600"
                                   << ""
                                   << "between 100 and 599: 600" << QList<int> {} << QList<int> {};
        QTest::newRow("backwards range") << "299-200"
                                         << ""
                                         << "lower status to the higher: 299-200" << QList<int> {} << QList<int> {};
        QTest::newRow("empty item") << "200,,301"
                                    << ""
                                    << "empty item" << QList<int> {} << QList<int> {};
        QTest::newRow("trailing comma") << "200,"
                                        << ""
                                        << "empty item" << QList<int> {} << QList<int> {};
        QTest::newRow("open range") << "200-"
                                    << ""
                                    << "not a status: \"\"" << QList<int> {} << QList<int> {};
        QTest::newRow("two dashes") << "200-250-299"
                                    << ""
                                    << "not a status: \"250-299\"" << QList<int> {} << QList<int> {};
    }

    void statusSet()
    {
        QFETCH(QString, text);
        QFETCH(QString, canonical);
        QFETCH(QString, errorPart);
        QFETCH(QList<int>, inside);
        QFETCH(QList<int>, outside);

        QString error;
        const auto set = HttpStatusSet::parse(text, &error);
        if (canonical.isEmpty()) {
            QVERIFY(!set);
            QVERIFY2(error.contains(errorPart), qPrintable(error));
            return;
        }
        QVERIFY2(set, qPrintable(error));
        QCOMPARE(set->text(), canonical);
        // The canonical text reads back as the same set.
        QCOMPARE(HttpStatusSet::parse(set->text()), set);
        for (int status : inside)
            QVERIFY2(set->contains(status), qPrintable(QString::number(status)));
        for (int status : outside)
            QVERIFY2(!set->contains(status), qPrintable(QString::number(status)));
    }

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
        QTest::newRow("status in the set") << "200-299,404" << QByteArray() << false << 404 << QByteArray() << true
                                           << none << "";
        QTest::newRow("status outside the set") << "200-299" << QByteArray() << false << 302 << QByteArray() << false
                                                << http << "HTTP 302, expected 200-299";
        QTest::newRow("a usual success outside the set") << "204" << QByteArray() << false << 200 << QByteArray()
                                                         << false << http << "HTTP 200, expected 204";
        QTest::newRow("status decides before the keyword")
            << "200" << QByteArray("fine") << false << 500 << QByteArray("fine") << false << http
            << "HTTP 500, expected 200";
        QTest::newRow("keyword present") << "" << QByteArray("Welcome") << false << 200
                                         << QByteArray("<h1>Welcome</h1>") << true << none << "";
        QTest::newRow("keyword missing") << "" << QByteArray("Welcome") << false << 200 << QByteArray("<h1>Hi</h1>")
                                         << false << other << "\"Welcome\" not found in the page";
        QTest::newRow("keyword case counts") << "" << QByteArray("Welcome") << false << 200
                                             << QByteArray("welcome") << false << other
                                             << "\"Welcome\" not found in the page";
        QTest::newRow("absent keyword absent")
            << "" << QByteArray("Error") << true << 200 << QByteArray("all good") << true << none << "";
        QTest::newRow("absent keyword present") << "" << QByteArray("Error") << true << 200
                                                << QByteArray("Fatal Error here") << false << other
                                                << "\"Error\" found in the page";
        QTest::newRow("UTF-8 keyword") << "" << QByteArray("Grüße") << false << 200
                                       << QByteArray("viele Grüße") << true << none << "";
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

        WebExpectation expect;
        if (!statuses.isEmpty())
            expect.statuses = *HttpStatusSet::parse(statuses);
        expect.keyword = keyword;
        expect.keywordAbsent = absent;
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
