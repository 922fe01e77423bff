// SPDX-License-Identifier: GPL-3.0-or-later
// The verdict on a web check from what libcurl reports, without a server.
#include "web/WebOutcome.h"

#include <QTest>

#include <curl/curl.h>

#include <cerrno>

class TestWebOutcome : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void verdicts_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("capped");
        QTest::addColumn<int>("osErrno");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("detail");

        const int none = int(WebFailure::None);
        const int ok = CURLE_OK;
        QTest::newRow("200") << false << ok << 200 << false << 0 << true << none << "";
        QTest::newRow("204") << false << ok << 204 << false << 0 << true << none << "";
        // A 3xx that is not followed (no Location, 304) is the server's answer: up.
        QTest::newRow("final 302") << false << ok << 302 << false << 0 << true << none << "";
        QTest::newRow("final 304") << false << ok << 304 << false << 0 << true << none << "";
        QTest::newRow("399") << false << ok << 399 << false << 0 << true << none << "";
        QTest::newRow("199") << false << ok << 199 << false << 0 << false << int(WebFailure::HttpStatus) << "HTTP 199";
        QTest::newRow("400") << false << ok << 400 << false << 0 << false << int(WebFailure::HttpStatus) << "HTTP 400";
        QTest::newRow("503") << false << ok << 503 << false << 0 << false << int(WebFailure::HttpStatus) << "HTTP 503";
        QTest::newRow("body capped") << false << int(CURLE_WRITE_ERROR) << 200 << true << 0 << true << none << "";
        QTest::newRow("capped body of a 404") << false << int(CURLE_WRITE_ERROR) << 404 << true << 0 << false
                                              << int(WebFailure::HttpStatus) << "HTTP 404";
        QTest::newRow("write error, not the cap")
            << false << int(CURLE_WRITE_ERROR) << 200 << false << 0 << false << int(WebFailure::Other) << "curl says";
        QTest::newRow("tcp accepted") << true << ok << 0 << false << 0 << true << none << "";
        QTest::newRow("refused") << false << int(CURLE_COULDNT_CONNECT) << 0 << false << ECONNREFUSED << false
                                 << int(WebFailure::ConnectionRefused) << "curl says";
        QTest::newRow("host unreachable") << true << int(CURLE_COULDNT_CONNECT) << 0 << false << EHOSTUNREACH << false
                                          << int(WebFailure::HostUnreachable) << "curl says";
        QTest::newRow("network unreachable") << false << int(CURLE_COULDNT_CONNECT) << 0 << false << ENETUNREACH
                                             << false << int(WebFailure::NetworkUnreachable) << "curl says";
        QTest::newRow("connect timed out") << false << int(CURLE_COULDNT_CONNECT) << 0 << false << ETIMEDOUT << false
                                           << int(WebFailure::TimedOut) << "curl says";
        QTest::newRow("connect, other errno") << false << int(CURLE_COULDNT_CONNECT) << 0 << false << EACCES << false
                                              << int(WebFailure::Other) << "curl says";
        QTest::newRow("time limit") << false << int(CURLE_OPERATION_TIMEDOUT) << 0 << false << 0 << false
                                    << int(WebFailure::TimedOut) << "curl says";
        QTest::newRow("name not found") << false << int(CURLE_COULDNT_RESOLVE_HOST) << 0 << false << 0 << false
                                        << int(WebFailure::NameNotFound) << "curl says";
        QTest::newRow("redirect loop") << false << int(CURLE_TOO_MANY_REDIRECTS) << 302 << false << 0 << false
                                       << int(WebFailure::TooManyRedirects) << "curl says";
        QTest::newRow("certificate") << false << int(CURLE_PEER_FAILED_VERIFICATION) << 0 << false << 0 << false
                                     << int(WebFailure::TlsError) << "curl says";
        QTest::newRow("handshake") << false << int(CURLE_SSL_CONNECT_ERROR) << 0 << false << 0 << false
                                   << int(WebFailure::TlsError) << "curl says";
        QTest::newRow("no HTTP answer") << false << int(CURLE_GOT_NOTHING) << 0 << false << 0 << false
                                        << int(WebFailure::Other) << "curl says";
        // libcurl's code for a header line over its limit; the computer is not out of memory.
        QTest::newRow("giant header line") << false << int(CURLE_OUT_OF_MEMORY) << 200 << false << 0 << false
                                           << int(WebFailure::Other) << WebOutcome::headerTooLargeText();
    }

    void verdicts()
    {
        QFETCH(bool, tcp);
        QFETCH(int, code);
        QFETCH(int, status);
        QFETCH(bool, capped);
        QFETCH(int, osErrno);
        QFETCH(bool, success);
        QFETCH(int, failure);
        QFETCH(QString, detail);

        WebTransferFacts facts;
        facts.tcp = tcp;
        facts.curlCode = code;
        facts.httpStatus = status;
        facts.bodyCapped = capped;
        facts.osErrno = osErrno;
        facts.error = QStringLiteral("curl says");
        const WebOutcome outcome = WebOutcome::of(facts);
        QCOMPARE(outcome.success, success);
        QCOMPARE(int(outcome.failure), failure);
        QCOMPARE(outcome.detail, detail);
    }

    void aTimeLimitDuringTheLookupIsALookupTimeout()
    {
        // libcurl gives one code for both; only its text tells that no server was reached yet.
        WebTransferFacts facts;
        facts.curlCode = int(CURLE_OPERATION_TIMEDOUT);
        facts.error = QStringLiteral("Resolving timed out after 10000 milliseconds");
        QCOMPARE(int(WebOutcome::of(facts).failure), int(WebFailure::LookupTimedOut));
        facts.error = QStringLiteral("Operation timed out after 10000 milliseconds with 0 bytes received");
        QCOMPARE(int(WebOutcome::of(facts).failure), int(WebFailure::TimedOut));
    }

    void aStoppedRedirectIsItsOwnFailure()
    {
        // However libcurl ends the transfer the callback stopped, the reason is the redirect.
        for (const CURLcode code : { CURLE_ABORTED_BY_CALLBACK, CURLE_OK, CURLE_COULDNT_CONNECT }) {
            WebTransferFacts facts;
            facts.curlCode = int(code);
            facts.httpStatus = 302;
            facts.redirectToLocal = true;
            const WebOutcome outcome = WebOutcome::of(facts);
            QVERIFY(!outcome.success);
            QCOMPARE(outcome.failure, WebFailure::RedirectToLocal);
            QCOMPARE(outcome.detail, WebOutcome::redirectToLocalText());
        }
    }
};

QTEST_GUILESS_MAIN(TestWebOutcome)
#include "TestWebOutcome.moc"
