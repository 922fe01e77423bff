// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/BasicAuth.h"
#include "metrics/WebConfig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestWebConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void parse_data();
    void parse();
    void unreadableFile();
    void basicAuth_data();
    void basicAuth();

private:
    QTemporaryDir m_dir;
};

namespace {

// "scrape me" at cost 5, in the $2y$ form; the same hash in the $2b$ form is the same password.
const QByteArray kHash = QByteArrayLiteral("$2y$05$0OHds7DWH7r27kg1iRMpiuJ3HidZkK83Boq0qGAgvfyPjLkXaemim");

void write(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

void TestWebConfig::initTestCase()
{
    QVERIFY(m_dir.isValid());
    write(
        m_dir.filePath(QStringLiteral("server.crt")), "-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----\n");
    write(
        m_dir.filePath(QStringLiteral("server.key")), "-----BEGIN PRIVATE KEY-----\nMII\n-----END PRIVATE KEY-----\n");
    write(m_dir.filePath(QStringLiteral("empty.key")), "\n");
}

void TestWebConfig::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // a part of the error text; empty when the file is good
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("users");

    const QByteArray tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    const QByteArray users = "basic_auth_users:\n  prometheus: " + kHash + "\n";
    QTest::newRow("empty: plain HTTP for anyone") << QByteArray() << "" << false << 0;
    QTest::newRow("TLS and users, comments and a document start")
        << "---\n# for the scraper\n" + tls + users + "  other: '" + kHash + "'  # quoted\n"
        << "" << true << 2;
    QTest::newRow("quoted file names, CRLF, TLS 1.3 only")
        << QByteArray("tls_server_config:\r\n  cert_file: \"server.crt\"\r\n  key_file: 'server.key'\r\n  "
                      "min_version: TLS13\r\n  client_auth_type: NoClientCert\r\n")
        << "" << true << 0;
    QTest::newRow("http2 is accepted") << "http_server_config:\n  http2: false\n" + users << "" << false << 1;
    QTest::newRow("empty sections") << QByteArray("tls_server_config:\nbasic_auth_users: {}\n") << "" << false << 0;

    QTest::newRow("cert_file alone") << QByteArray("tls_server_config:\n  cert_file: server.crt\n")
                                     << "needs both cert_file and key_file" << false << 0;
    QTest::newRow("a key file without a key")
        << QByteArray("tls_server_config:\n  cert_file: server.crt\n  key_file: empty.key\n")
        << "holds no PEM private key" << false << 0;
    QTest::newRow("a missing certificate")
        << QByteArray("tls_server_config:\n  cert_file: nowhere.crt\n  key_file: server.key\n") << "cannot be read"
        << false << 0;
    QTest::newRow("an unknown section") << QByteArray("tls_config:\n  cert_file: server.crt\n")
                                        << "line 1: unknown key \"tls_config\"" << false << 0;
    QTest::newRow("client certificates are refused, not ignored")
        << tls + "  client_ca_file: ca.pem\n"
        << "line 4: tls_server_config.client_ca_file is not supported" << false << 0;
    QTest::newRow("a client certificate required") << tls + "  client_auth_type: RequireAndVerifyClientCert\n"
                                                   << "only NoClientCert" << false << 0;
    QTest::newRow("TLS 1.0") << tls + "  min_version: TLS10\n"
                             << "\"TLS10\" is not offered" << false << 0;
    QTest::newRow("extra headers") << QByteArray("http_server_config:\n  headers:\n    X-Frame-Options: deny\n")
                                   << "http_server_config.headers is not supported" << false << 0;
    QTest::newRow("a plain password") << QByteArray("basic_auth_users:\n  prometheus: secret\n")
                                      << "line 2: the password of \"prometheus\" is not a bcrypt hash" << false << 0;
    QTest::newRow("a user given twice") << users + "  prometheus: " + kHash + "\n"
                                        << "line 3: \"prometheus\" is given twice" << false << 0;
    QTest::newRow("users as a list") << QByteArray("basic_auth_users:\n  - prometheus\n")
                                     << "basic_auth_users must be a mapping" << false << 0;
    QTest::newRow("a tab in the indentation")
        << QByteArray("basic_auth_users:\n\tprometheus: x\n") << "line 2: a tab in the indentation" << false << 0;
    QTest::newRow("a flow mapping") << QByteArray("basic_auth_users: {prometheus: x}\n") << "flow style" << false << 0;
    QTest::newRow("a key out of line") << QByteArray("tls_server_config:\n    cert_file: a\n  key_file: b\n")
                                       << "line 3: unexpected indentation" << false << 0;
    QTest::newRow("an unterminated quote")
        << QByteArray("tls_server_config:\n  cert_file: \"server.crt\n") << "must end with its quote" << false << 0;
}

void TestWebConfig::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(bool, tls);
    QFETCH(int, users);
    WebConfig config;
    QString why;
    const bool ok = WebConfig::parse(text, m_dir.path(), &config, &why);
    if (error.isEmpty()) {
        QVERIFY2(ok, qPrintable(why));
        QCOMPARE(config.tls(), tls);
        QCOMPARE(int(config.users.size()), users);
        if (tls) {
            QCOMPARE(config.certFile, m_dir.filePath(QStringLiteral("server.crt")));
            QVERIFY(config.keyPem.startsWith("-----BEGIN PRIVATE KEY-----"));
        }
        if (users)
            QCOMPARE(config.users.at("prometheus"), kHash);
    } else {
        QVERIFY(!ok);
        QVERIFY2(why.contains(error), qPrintable(why));
    }
}

void TestWebConfig::unreadableFile()
{
    WebConfig config;
    QString why;
    const QString path = m_dir.filePath(QStringLiteral("missing.yml"));
    QVERIFY(!WebConfig::load(path, &config, &why));
    QVERIFY2(why.contains(path) && why.contains(QLatin1String("cannot be read")), qPrintable(why));
    // Relative names in a file are taken from the file's own folder, wherever the program runs.
    write(m_dir.filePath(QStringLiteral("web.yml")),
        "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n");
    QVERIFY2(WebConfig::load(m_dir.filePath(QStringLiteral("web.yml")), &config, &why), qPrintable(why));
    QCOMPARE(config.keyFile, m_dir.filePath(QStringLiteral("server.key")));
}

void TestWebConfig::basicAuth_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("accepted");
    const auto basic = [](const QByteArray &pair) { return "Basic " + pair.toBase64(); };
    QTest::newRow("right password") << basic("prometheus:scrape me") << true;
    QTest::newRow("right password, $2b$ hash") << basic("other:scrape me") << true;
    QTest::newRow("the scheme in any case") << "basic " + QByteArray("prometheus:scrape me").toBase64() << true;
    QTest::newRow("wrong password") << basic("prometheus:scrape m") << false;
    QTest::newRow("password with more") << basic("prometheus:scrape me!") << false;
    QTest::newRow("empty password") << basic("prometheus:") << false;
    QTest::newRow("unknown user, a known password") << basic("nobody:scrape me") << false;
    QTest::newRow("no colon") << basic("prometheus") << false;
    QTest::newRow("a NUL before the rest") << basic(QByteArray("prometheus:scrape me\0x", 22)) << false;
    QTest::newRow("not base64") << QByteArray("Basic cHJvbWV0aGV1czpzY3JhcGUgbWU=!") << false;
    QTest::newRow("another scheme") << "Bearer " + QByteArray("prometheus:scrape me").toBase64() << false;
    QTest::newRow("no header") << QByteArray() << false;
}

void TestWebConfig::basicAuth()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, accepted);
    QByteArray other = kHash;
    other[2] = 'b';
    BasicAuth auth({ { "prometheus", kHash }, { "other", other } });
    // Twice: the second answer comes from what the first remembered, and must be the same.
    for (int round = 0; round < 2; ++round)
        QCOMPARE(auth.accepts(header.isNull() ? nullptr : header.constData()), accepted);
    // A remembered success never lets another password through.
    QVERIFY(auth.accepts(("Basic " + QByteArray("prometheus:scrape me").toBase64()).constData()));
    QVERIFY(!auth.accepts(("Basic " + QByteArray("prometheus:scrape you").toBase64()).constData()));
}

QTEST_GUILESS_MAIN(TestWebConfig)
#include "TestWebConfig.moc"
