// SPDX-License-Identifier: GPL-3.0-or-later
// Web checks against the real servers of tests/web/run-web-tests.sh's namespace.
#include "web/WebProbe.h"

#include <QSignalSpy>
#include <QtTest>

#include <map>

namespace {

/// Starts every target at once and waits for all of them: the checks run in parallel, so the wait is about the
/// slowest one.
std::map<quint64, WebCheckResult> runAll(WebProbe &probe, const QStringList &addresses, std::vector<quint64> *ids)
{
    std::map<quint64, WebCheckResult> results;
    QObject::connect(
        &probe, &WebProbe::finished, &probe, [&results](const WebCheckResult &r) { results.emplace(r.id, r); });
    for (const QString &address : addresses) {
        const auto target = WebTarget::parse(address);
        if (!target) {
            // The empty map makes the caller's check of the result count fail, so a mistyped
            // address does not pass unnoticed.
            qWarning() << "not a web address:" << address;
            return {};
        }
        // The ids are kept in the order of the addresses, so ids[i] finds the result of
        // addresses[i] whatever order the checks finish in.
        ids->push_back(probe.start(*target));
    }
    // When the 30 seconds run out, the results gathered so far are returned; callers compare the
    // count before they look into the map.
    QDeadlineTimer deadline(30000);
    // qWait() runs the event loop, without which the worker's queued results would not be
    // delivered.
    while (results.size() < ids->size() && !deadline.hasExpired())
        QTest::qWait(20);
    return results;
}

} // namespace

// Exercises WebProbe from start() to finished: the outcome table covers one address at a time, and
// the other tests cover certificate dates, time limits, many checks at once, cancelling and
// proxies. Most go through runAll(), which pairs results with addresses by id; the cancel test
// drives the probe itself because one of its checks must not report.
class TestWebProbe : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("CURL_CA_BUNDLE"), "run through tests/web/run-web-tests.sh");
    }

    // The failure is passed as an int, so outcomes() casts the reported one before comparing.
    // detailPart is only a part of the text, and an empty one accepts whatever detail comes.
    void outcomes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("detailPart");

        const int none = int(WebFailure::None);
        QTest::newRow("200") << "http://www.velmora.test:8080/ok" << true << 200 << none << "";
        QTest::newRow("301 to 200") << "http://www.velmora.test:8080/moved" << true << 200 << none << "";
        // A 3xx that names nowhere to go is the page's final answer.
        QTest::newRow("final 302") << "http://www.velmora.test:8080/stay" << true << 302 << none << "";
        const int local = int(WebFailure::RedirectToLocal);
        const QString localText = WebOutcome::redirectToLocalText();
        // The first request connects off this computer, so beforeRequest() aborts when the
        // redirect connects to loopback. The status stays 302, from the last response received.
        QTest::newRow("another computer to loopback")
            << "http://192.0.2.80:8080/to-loopback" << false << 302 << local << localText;
        QTest::newRow("another computer to link-local")
            << "http://192.0.2.80:8080/to-link-local" << false << 302 << local << localText;
        // The guard works in one direction: a check that starts on loopback leaves startedRemote
        // false and may be redirected anywhere.
        QTest::newRow("loopback to another computer") << "http://127.0.0.1:8080/to-remote" << true << 200 << none << "";
        QTest::newRow("another computer to itself") << "http://192.0.2.80:8080/moved" << true << 200 << none << "";
        // The status line was already read, hence 200 beside a failure. libcurl reports its
        // out-of-memory code here, which WebOutcome turns into the text about the header.
        QTest::newRow("1 MB header line") << "http://www.velmora.test:8080/big-header" << false << 200
                                          << int(WebFailure::Other) << WebOutcome::headerTooLargeText();
        // libcurl gives up after kMaxRedirects hops, and the last response it saw was a 302.
        QTest::newRow("redirect loop") << "http://www.velmora.test:8080/loop" << false << 302
                                       << int(WebFailure::TooManyRedirects) << "";
        QTest::newRow("404") << "http://www.velmora.test:8080/missing" << false << 404 << int(WebFailure::HttpStatus)
                             << "HTTP 404";
        QTest::newRow("500") << "http://www.velmora.test:8080/error" << false << 500 << int(WebFailure::HttpStatus)
                             << "HTTP 500";
        QTest::newRow("10 MB body, read capped") << "http://www.velmora.test:8080/big" << true << 200 << none << "";
        QTest::newRow("our User-Agent") << "http://www.velmora.test:8080/agent" << true << 200 << none << "";
        QTest::newRow("https valid") << "https://www.velmora.test:8443/" << true << 200 << none << "";
        // The certificate is rejected during the TLS handshake, before an HTTP response, so the
        // status is 0; the detail must mention the name that was asked for.
        QTest::newRow("https other name")
            << "https://www.velmora.test:8444/" << false << 0 << int(WebFailure::TlsError) << "www.velmora.test";
        // A certificate near its end is still valid: the check succeeds, and the date is only
        // reported.
        QTest::newRow("https expiring") << "https://www.velmora.test:8445/" << true << 200 << none << "";
        QTest::newRow("https expired") << "https://www.velmora.test:8446/" << false << 0 << int(WebFailure::TlsError)
                                       << "expired";
        QTest::newRow("plain http to a TLS port")
            << "http://www.velmora.test:8443/" << false << 0 << int(WebFailure::Other) << "";
        // A name libcurl cannot resolve is looked up once more by the probe to learn why;
        // NameNotFound must survive that second lookup.
        QTest::newRow("unknown name") << "http://nosuch.velmora.test/" << false << 0 << int(WebFailure::NameNotFound)
                                      << "";
        QTest::newRow("refused") << "http://127.0.0.1:1/" << false << 0 << int(WebFailure::ConnectionRefused) << "";
        QTest::newRow("tcp open") << "tcp://www.velmora.test:8080" << true << 0 << none << "";
        // Accepting the connection is enough for TCP. An HTTP check of the same port runs into its
        // time limit, as timeLimit() shows.
        QTest::newRow("tcp silent server still accepts") << "tcp://127.0.0.1:8081" << true << 0 << none << "";
        QTest::newRow("tcp closed") << "tcp://127.0.0.1:1" << false << 0 << int(WebFailure::ConnectionRefused) << "";
        QTest::newRow("tcp unknown name")
            << "tcp://nosuch.velmora.test:80" << false << 0 << int(WebFailure::NameNotFound) << "";
    }

    void outcomes()
    {
        QFETCH(QString, address);
        QFETCH(bool, success);
        QFETCH(int, httpCode);
        QFETCH(int, failure);
        QFETCH(QString, detailPart);

        WebProbe probe;
        std::vector<quint64> ids;
        const auto results = runAll(probe, { address }, &ids);
        // Checked before begin() is dereferenced, as the map is empty when no result came in time.
        QCOMPARE(results.size(), size_t(1));
        const WebCheckResult &r = results.begin()->second;
        QCOMPARE(r.id, ids.front());
        QCOMPARE(r.success, success);
        QCOMPARE(r.httpCode, httpCode);
        QCOMPARE(int(r.failure), failure);
        QVERIFY2(r.detail.contains(detailPart), qPrintable(r.detail));
        // A row that used up the whole HTTP limit would fail here even if its other values
        // matched.
        QVERIFY(r.elapsedMs >= 0 && r.elapsedMs < WebProbe::kHttpLimitMs);
    }

    void certificateExpiry()
    {
        WebProbe probe;
        std::vector<quint64> ids;
        const auto results
            = runAll(probe, { "https://www.velmora.test:8443/", "https://www.velmora.test:8445/" }, &ids);
        QCOMPARE(results.size(), size_t(2));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QDateTime valid = results.at(ids[0]).certificateExpiry;
        const QDateTime expiring = results.at(ids[1]).certificateExpiry;
        QVERIFY(valid.isValid() && expiring.isValid());
        QCOMPARE(valid.timeSpec(), Qt::UTC);
        // daysTo() counts calendar days, so a midnight between issuing the certificate and this
        // test can shift the number by one.
        QVERIFY2(qAbs(now.daysTo(valid) - 90) <= 1, qPrintable(valid.toString(Qt::ISODate)));
        const qint64 hoursLeft = now.secsTo(expiring) / 3600;
        // The division drops the started hour: 131 h 59 min left gives 131, within the bounds of
        // 131 and 132.
        QVERIFY2(hoursLeft >= 5 * 24 + 11 && hoursLeft <= 5 * 24 + 12, qPrintable(expiring.toString(Qt::ISODate)));
    }

    void certificateOfThePageReached()
    {
        // An http:// page that moves to https:// is judged by the certificate it ends on; a page that fails on its
        // status has shown its certificate all the same.
        WebProbe probe;
        std::vector<quint64> ids;
        const auto results = runAll(probe,
            { "http://www.velmora.test:8080/to-https", "https://www.velmora.test:8443/missing",
                "http://www.velmora.test:8080/ok" },
            &ids);
        QCOMPARE(results.size(), size_t(3));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const WebCheckResult &moved = results.at(ids[0]);
        QVERIFY(moved.success);
        // Whole days are meant: 131 hours / 24 gives 5. This matches the expiring certificate
        // rather than the 90-day one, so the redirect led to its server.
        QVERIFY2(now.secsTo(moved.certificateExpiry) / 3600 / 24 == 5, qPrintable(moved.certificateExpiry.toString()));
        const WebCheckResult &missing = results.at(ids[1]);
        QCOMPARE(missing.failure, WebFailure::HttpStatus);
        QVERIFY2(
            qAbs(now.daysTo(missing.certificateExpiry) - 90) <= 1, qPrintable(missing.certificateExpiry.toString()));
        QVERIFY(!results.at(ids[2]).certificateExpiry.isValid());
    }

    void timeLimit()
    {
        WebProbe probe;
        // Set before the check starts, because start() copies the limit into the request.
        probe.setLimits(1500, 1500);
        std::vector<quint64> ids;
        QElapsedTimer clock;
        clock.start();
        const auto results = runAll(probe, { "http://127.0.0.1:8081/" }, &ids);
        QCOMPARE(results.size(), size_t(1));
        const WebCheckResult &r = results.begin()->second;
        QVERIFY(!r.success);
        QCOMPARE(r.failure, WebFailure::TimedOut);
        // The lower bound allows 100 ms of timer slack under the 1500 ms limit; the upper one
        // shows that the limit ended the check and not runAll()'s 30 seconds.
        QVERIFY2(r.elapsedMs >= 1400 && clock.elapsed() < 5000, qPrintable(QString::number(r.elapsedMs)));
    }

    void manyAtOnceEachReportedOnce()
    {
        // More than the in-flight cap, mixed with checks that wait for their time limit.
        WebProbe probe;
        probe.setLimits(1500, 1500);
        QStringList addresses;
        // Every fourth address, from 0 to 96, is the silent server: 25 checks time out and 75 get
        // an answer.
        for (int i = 0; i < 100; ++i)
            addresses << (i % 4 == 0 ? QStringLiteral("http://127.0.0.1:8081/%1").arg(i)
                                     : QStringLiteral("http://www.velmora.test:8080/ok?%1").arg(i));
        // Counted apart from runAll()'s map, where emplace() would drop a second report for the
        // same id unseen.
        int reports = 0;
        connect(&probe, &WebProbe::finished, this, [&reports] { ++reports; });
        std::vector<quint64> ids;
        QElapsedTimer clock;
        clock.start();
        const auto results = runAll(probe, addresses, &ids);
        QCOMPARE(results.size(), size_t(100));
        QCOMPARE(reports, 100);
        for (size_t i = 0; i < ids.size(); ++i) {
            const WebCheckResult &r = results.at(ids[i]);
            QVERIFY2(r.success == (i % 4 != 0), qPrintable(QStringLiteral("%1: %2").arg(i).arg(r.detail)));
        }
        // 25 silent servers fit in one round of the cap: about one time limit, not 25.
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    }

    // No event loop runs between start() and cancel(), so the slow check cannot report before it
    // is cancelled. cancel() also drops its id from m_live, and deliver() ignores ids it no longer
    // finds there.
    void cancelledChecksAreNeverReported()
    {
        WebProbe probe;
        QSignalSpy finished(&probe, &WebProbe::finished);
        const quint64 slow = probe.start(*WebTarget::parse("http://127.0.0.1:8081/"));
        const quint64 quick = probe.start(*WebTarget::parse("http://www.velmora.test:8080/ok"));
        probe.cancel(slow);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<WebCheckResult>().id, quick);
        // Keeps the event loop going a little longer, so that a further queued report would be
        // counted.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 1);
    }

    void proxySettingsApplyToHttpOnly()
    {
        // A proxy that refuses: the HTTP check goes to it and fails, the TCP check connects directly.
        qputenv("http_proxy", "http://127.0.0.1:1");
        WebProbe probe;
        std::vector<quint64> ids;
        const auto results = runAll(probe, { "http://www.velmora.test:8080/ok", "tcp://www.velmora.test:8080" }, &ids);
        // Unset only once the results are in, because libcurl reads the variable on the worker
        // thread while the check runs, and before the comparisons, because a failed one returns at
        // once and would leave the proxy set for later tests.
        qunsetenv("http_proxy");
        QCOMPARE(results.size(), size_t(2));
        QVERIFY(!results.at(ids[0]).success);
        QCOMPARE(results.at(ids[0]).failure, WebFailure::ConnectionRefused);
        QVERIFY(results.at(ids[1]).success);

        qputenv("http_proxy", "http://127.0.0.1:1");
        // The proxy still refuses, so success means that no_proxy sent this host's check past it.
        qputenv("no_proxy", "www.velmora.test");
        // runAll() appends to the list and waits for as many results as it holds; the old ids
        // would keep it waiting until its deadline.
        ids.clear();
        const auto bypassed = runAll(probe, { "http://www.velmora.test:8080/ok" }, &ids);
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
        QVERIFY(bypassed.at(ids[0]).success);
    }
};

// Without a GUI there is still a QCoreApplication, whose event loop the queued results need.
QTEST_GUILESS_MAIN(TestWebProbe)
#include "TestWebProbe.moc"
