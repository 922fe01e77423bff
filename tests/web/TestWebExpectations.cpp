// SPDX-License-Identifier: GPL-3.0-or-later
// A site's expected statuses and keyword, against the real servers of tests/web/run-web-tests.sh's namespace.
#include "web/WebProbe.h"

#include <QSignalSpy>
#include <QtTest>

// Runs web checks that carry an expectation and compares what WebProbe reports with what each row
// says. pages_data() supplies the address, the expected statuses and keyword, and the outcome;
// pages() builds a WebExpectation from them, starts one check on a fresh probe and waits for its
// finished signal. A separate test shows that a TCP check passes whatever the expectation asks.
class TestWebExpectations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A failure here makes Qt Test skip the test functions that follow. The probe reads the same
    // variable for its CA file, which the https row depends on.
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("CURL_CA_BUNDLE"), "run through tests/web/run-web-tests.sh");
    }

    void pages_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("statuses");
        QTest::addColumn<QByteArray>("keyword");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("detail");

        const QString base = QStringLiteral("http://www.velmora.test:8080");
        QTest::newRow("status and keyword met") << base + "/ok"
                                                << "200" << QByteArray("fine") << false << true << 200 << "";
        QTest::newRow("a missing page expected") << base + "/missing"
                                                 << "404" << QByteArray() << false << true << 404 << "";
        QTest::newRow("500 inside the set") << base + "/error"
                                            << "200-299,500" << QByteArray() << false << true << 500 << "";
        // judge() sees the status the transfer ended with: /moved answers 301 first but ends on
        // 200, so a list of "301" is not met.
        QTest::newRow("the final status counts, after the redirect")
            << base + "/moved"
            << "301" << QByteArray() << false << false << 200 << "HTTP 200, expected 301";
        QTest::newRow("a usual success outside the set")
            << base + "/ok"
            << "204" << QByteArray() << false << false << 200 << "HTTP 200, expected 204";
        // With no status list the usual 200–399 applies, so 200 passes and the keyword alone
        // decides.
        QTest::newRow("keyword missing") << base + "/ok"
                                         << "" << QByteArray("Welcome") << false << false << 200
                                         << "\"Welcome\" not found in the page";
        QTest::newRow("keyword that must be absent is there")
            << base + "/ok"
            << "" << QByteArray("fine") << true << false << 200 << "\"fine\" found in the page";
        QTest::newRow("keyword after 100 bytes") << base + "/word/100"
                                                 << "" << QByteArray("MARKER") << false << true << 200 << "";
        // MARKER is 6 bytes long: 65530 + 6 = 65536, so its last byte is the last one kept.
        QTest::newRow("keyword ending at the 64 KiB mark") << base + "/word/65530"
                                                           << "" << QByteArray("MARKER") << false << true << 200 << "";
        // 65531 + 6 = 65537: the final R falls outside the kept bytes, and a partial word does not
        // match.
        QTest::newRow("keyword one byte past the 64 KiB mark")
            << base + "/word/65531"
            << "" << QByteArray("MARKER") << false << false << 200 << "\"MARKER\" not found in the page";
        // The word is on the page, but past what is kept, so it counts as absent.
        QTest::newRow("absent keyword beyond the first 64 KiB")
            << base + "/word/70000"
            << "" << QByteArray("MARKER") << true << true << 200 << "";
        // Stopping at the cap ends the transfer with a write error, which resultOf() still hands
        // to judge() because bodyCapped is set.
        QTest::newRow("10 MB page, capped, keyword early") << base + "/big"
                                                           << "" << QByteArray("xxxx") << false << true << 200 << "";
        QTest::newRow("https page") << "https://www.velmora.test:8443/"
                                    << "200" << QByteArray("fine") << false << true << 200 << "";
        // No response comes, so judge() is not called: the wide status list and the absent keyword
        // cannot turn a refused connection into a success.
        QTest::newRow("failed request stays what it was") << "http://127.0.0.1:1/"
                                                          << "200-599" << QByteArray("x") << true << false << 0 << "";
    }

    void pages()
    {
        QFETCH(QString, address);
        QFETCH(QString, statuses);
        QFETCH(QByteArray, keyword);
        QFETCH(bool, absent);
        QFETCH(bool, success);
        QFETCH(int, httpCode);
        QFETCH(QString, detail);

        WebExpectation expect;
        expect.statuses = statuses;
        expect.keyword = keyword;
        expect.keywordAbsent = absent;

        WebProbe probe;
        QSignalSpy finished(&probe, &WebProbe::finished);
        probe.start(*WebTarget::parse(address), expect);
        // The result arrives as a queued call from the worker thread, so the wait has to keep the
        // event loop running.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        const auto r = finished.at(0).at(0).value<WebCheckResult>();
        QVERIFY2(r.success == success, qPrintable(r.detail));
        QCOMPARE(r.httpCode, httpCode);
        // The refused row is checked by its failure kind, since its detail is libcurl's own text;
        // its empty detail column is not compared.
        if (address.startsWith(QLatin1String("http://127.0.0.1:1/")))
            QCOMPARE(r.failure, WebFailure::ConnectionRefused);
        else
            QCOMPARE(r.detail, detail);
    }

    // No HTTP exchange takes place, so neither 404 nor MARKER could be met; success shows that
    // resultOf() skips judge() for TCP.
    void tcpChecksIgnoreExpectations()
    {
        WebExpectation expect;
        expect.statuses = QStringLiteral("404");
        expect.keyword = "MARKER";
        WebProbe probe;
        QSignalSpy finished(&probe, &WebProbe::finished);
        probe.start(*WebTarget::parse(QStringLiteral("tcp://www.velmora.test:8080")), expect);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QVERIFY(finished.at(0).at(0).value<WebCheckResult>().success);
    }
};

QTEST_GUILESS_MAIN(TestWebExpectations)
#include "TestWebExpectations.moc"
