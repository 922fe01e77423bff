// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/Channel.h"
#include "channels/ChannelRequest.h"
#include "core/TIniFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks how a Channel and a ChannelNotice become a ChannelRequest, with nothing sent: the request
// is plain data, either an HTTP call with method, URL, headers and body, or a program with
// arguments and environment. A typical test fills a Channel by hand or through webhook(), takes a
// fresh downNotice(), changes what it is about and compares what ChannelRequest::build() returns,
// reading JSON through bodyOf(). The expected strings repeat the sample notice's values, so a
// change there has to be carried into them. The last tests check the filter in Channel::wants()
// and the settings file of ChannelSettings instead.
ChannelNotice downNotice()
{
    ChannelNotice n;
    n.id = QStringLiteral("4f1c-0001");
    n.kind = QStringLiteral("down");
    n.title = QStringLiteral("Website Down");
    n.text = QStringLiteral("The site Router is not responding: no reply within the time limit");
    n.site = QStringLiteral("Router");
    n.address = QStringLiteral("192.0.2.1");
    n.state = QStringLiteral("down");
    n.reason = QStringLiteral("no reply within the time limit");
    // Fixed and in UTC, so the expected text is 2026-03-04T05:06:07Z in whatever time zone the
    // tests run.
    n.time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // Two whole minutes and 5 seconds over, which tells the two placeholders apart: {outage} drops
    // the rest and gives "2 min", {outage_seconds} gives "125".
    n.outageSeconds = 125;
    return n;
}

QJsonObject bodyOf(const ChannelRequest &r)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    // Only a warning, because QVERIFY leaves with a plain return and so cannot stand in a function
    // that returns a value. The object is then empty, the caller's comparisons fail on empty
    // values, and the log holds the raw body.
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", r.body.constData());
    return doc.object();
}

Channel webhook(const QString &preset)
{
    Channel c;
    c.name = QStringLiteral("chat");
    c.kind = Channel::Kind::Webhook;
    // The last path segment plays the secret: a webhook's URL is itself the credential, so the
    // masking and settings tests look for "secretkey".
    c.url = QStringLiteral("https://hooks.example.com/T000/B000/secretkey");
    c.preset = preset;
    // Set for every preset, although only the matrix test expects it to be sent. The other presets
    // can so be checked for not leaking it into a header.
    c.token = QStringLiteral("syt_matrixtoken");
    return c;
}

} // namespace

/// The request each kind of channel makes, as the far end sees it: method, URL, headers and body.
class TestChannelRequest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ntfyShape_data();
    void ntfyShape();
    void gotifyShape();
    void webhookPresets_data();
    void webhookPresets();
    void headerValuesStayOneLine();
    void matrixRoomMessage();
    void valuesEscapedForTheBody_data();
    void valuesEscapedForTheBody();
    void placeholders();
    void commandEnvironment();
    void appriseArguments();
    void missingSettingsAreErrors_data();
    void missingSettingsAreErrors();
    void shownMasksSecrets();
    void wants_data();
    void wants();
    void settingsRoundTripWithoutSecrets();
};

// An empty setting leaves the priority to the kind of notice: 4 for "down" and "network", 3 for
// "up". A setting may be a name or a number on ntfy's scale of 1 to 5, and it changes the priority
// without touching the tag.
void TestChannelRequest::ntfyShape_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QString>("tag");
    QTest::newRow("down is high") << "down"
                                  << "" << 4 << "warning";
    QTest::newRow("up is default") << "up"
                                   << "" << 3 << "white_check_mark";
    QTest::newRow("network down is high") << "network"
                                          << "" << 4 << "warning";
    QTest::newRow("named priority") << "down"
                                    << "urgent" << 5 << "warning";
    QTest::newRow("numbered priority") << "down"
                                       << "2" << 2 << "warning";
    // 9 lies outside 1 to 5, so it is neither passed on nor cut to 5: the result is 4, as if
    // nothing were set for a down notice.
    QTest::newRow("bad setting falls back") << "down"
                                            << "9" << 4 << "warning";
}

void TestChannelRequest::ntfyShape()
{
    QFETCH(QString, kind);
    QFETCH(QString, setting);
    QFETCH(int, priority);
    QFETCH(QString, tag);
    Channel c;
    c.kind = Channel::Kind::Ntfy;
    c.server = QStringLiteral("https://ntfy.example.org/");
    c.topic = QStringLiteral("velmora-alarms");
    c.token = QStringLiteral("tk_abcdef");
    // Both get the row's setting, so a row need not say which of the two its kind of notice reads.
    c.priorityDown = c.priorityUp = setting;
    ChannelNotice n = downNotice();
    n.kind = kind;
    const ChannelRequest r = ChannelRequest::build(c, n);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    // Published as JSON to the server's root, as ntfy documents it.
    QCOMPARE(r.method, QByteArray("POST"));
    // The topic is not part of the path. It travels in the JSON body, which is why the URL stays
    // the bare server address.
    QCOMPARE(r.url.toString(), QStringLiteral("https://ntfy.example.org/"));
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer tk_abcdef"));
    QCOMPARE(r.header("X-Velmora-Notice-Id"), QByteArray("4f1c-0001"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = bodyOf(r);
    QCOMPARE(body.value("topic").toString(), QStringLiteral("velmora-alarms"));
    QCOMPARE(body.value("title").toString(), n.title);
    QCOMPARE(body.value("message").toString(), n.text);
    QCOMPARE(body.value("priority").toInt(), priority);
    QCOMPARE(body.value("tags").toArray().first().toString(), tag);
}

void TestChannelRequest::gotifyShape()
{
    Channel c;
    c.kind = Channel::Kind::Gotify;
    // No slash at the end here, unlike the ntfy test's server; the path is still joined with
    // exactly one, giving /message.
    c.server = QStringLiteral("http://gotify.lan:8080");
    c.token = QStringLiteral("AppTokenX");
    ChannelNotice n = downNotice();
    ChannelRequest r = ChannelRequest::build(c, n);
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.url.toString(), QStringLiteral("http://gotify.lan:8080/message"));
    QCOMPARE(r.header("X-Gotify-Key"), QByteArray("AppTokenX"));
    QJsonObject body = bodyOf(r);
    QCOMPARE(body.value("title").toString(), n.title);
    QCOMPARE(body.value("message").toString(), n.text);
    // Gotify gets priorities of its own, not ntfy's: 8 for a down notice here, and 4 once the same
    // notice is turned into "up" below.
    QCOMPARE(body.value("priority").toInt(), 8);
    n.kind = QStringLiteral("up");
    r = ChannelRequest::build(c, n);
    QCOMPARE(bodyOf(r).value("priority").toInt(), 4);
}

// Each row names one field of the JSON and its full value. The title's markup differs by service:
// one asterisk on each side for Slack, two for Discord, a heading for Mattermost.
void TestChannelRequest::webhookPresets_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    const ChannelNotice n = downNotice();
    QTest::newRow("slack") << "slack"
                           << "text"
                           << "*" + n.title + "*\n" + n.text;
    QTest::newRow("discord") << "discord"
                             << "content"
                             << "**" + n.title + "**\n" + n.text;
    QTest::newRow("mattermost") << "mattermost"
                                << "text"
                                << "#### " + n.title + "\n" + n.text;
    // The "text" field is the notice text alone, without the title the three rows above put in
    // front of it.
    QTest::newRow("teams") << "teams"
                           << "text" << n.text;
    // With no preset and no body of the channel's own, the built-in JSON is used; its "site" field
    // stands in for the whole of it here.
    QTest::newRow("default body") << ""
                                  << "site" << n.site;
}

void TestChannelRequest::webhookPresets()
{
    QFETCH(QString, preset);
    QFETCH(QString, field);
    QFETCH(QString, value);
    const ChannelRequest r = ChannelRequest::build(webhook(preset), downNotice());
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.url.toString(), QStringLiteral("https://hooks.example.com/T000/B000/secretkey"));
    QCOMPARE(r.header("X-Velmora-Notice-Id"), QByteArray("4f1c-0001"));
    QCOMPARE(bodyOf(r).value(field).toString(), value);
    // webhook() did set a token, so this shows that these presets ignore it and do not send it to
    // the service.
    QVERIFY(r.header("Authorization").isEmpty());
}

void TestChannelRequest::headerValuesStayOneLine()
{
    Channel c = webhook(QString());
    // Header values take placeholders like bodies do, so text from a site's name can reach a
    // header. The third member is false: this header is not a secret.
    c.headers = { { QStringLiteral("X-Site"), QStringLiteral("{site}"), false } };
    ChannelNotice n = downNotice();
    n.site = QStringLiteral("evil\r\nX-Injected: 1");
    const ChannelRequest r = ChannelRequest::build(c, n);
    // CR and LF each become one space, hence the two spaces. Left as they are, they would end the
    // X-Site line and start a second header named X-Injected.
    QCOMPARE(r.header("X-Site"), QByteArray("evil  X-Injected: 1"));
    QVERIFY(r.header("X-Injected").isEmpty());
}

void TestChannelRequest::matrixRoomMessage()
{
    Channel c = webhook(QStringLiteral("matrix"));
    c.url = QStringLiteral("https://matrix.example.org/_matrix/client/v3/rooms/!abc:example.org/send/m.room.message");
    const ChannelRequest r = ChannelRequest::build(c, downNotice());
    // The client-server API's send: PUT with the notice id as the transaction id, so a repeat is taken once.
    QCOMPARE(r.method, QByteArray("PUT"));
    // The id is added as one more path segment behind the configured URL, which itself ends at the
    // event type.
    QVERIFY2(r.url.path().endsWith(QLatin1String("/send/m.room.message/4f1c-0001")), qPrintable(r.url.toString()));
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer syt_matrixtoken"));
    const QJsonObject body = bodyOf(r);
    QCOMPARE(body.value("msgtype").toString(), QStringLiteral("m.text"));
    QVERIFY(body.value("body").toString().contains(downNotice().text));
}

// Names that would break a JSON string or a form field if pasted in unchanged. The same rows run
// through both encodings.
void TestChannelRequest::valuesEscapedForTheBody_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("quote and backslash") << R"(Shop "main" \ back)";
    QTest::newRow("line break and tab") << "two\nlines\tand tab";
    // Character 7 may not stand raw inside a JSON string, so it has to be written as an escape and
    // come back as the same character.
    QTest::newRow("control character") << QString("bell") + QChar(7);
    QTest::newRow("non-ASCII") << QStringLiteral("Büro Köln ☃");
    // Text that looks like placeholders but comes from a value must stay as it is. Filling in the
    // result a second time would turn this name into the site and the notice text.
    QTest::newRow("braces") << "{site} {text}";
}

void TestChannelRequest::valuesEscapedForTheBody()
{
    QFETCH(QString, name);
    ChannelNotice n = downNotice();
    n.site = name;
    Channel c = webhook(QString());
    // The template brings its own quotes and braces. Only {site} is replaced, and the outer braces
    // of the JSON must not be taken for a placeholder.
    c.body = QStringLiteral(R"({"who":"{site}","n":1})");
    ChannelRequest r = ChannelRequest::build(c, n);
    QCOMPARE(bodyOf(r).value("who").toString(), name);
    // A form body: each value percent-encoded, so & and = in a name cannot add fields.
    c.contentType = QStringLiteral("application/x-www-form-urlencoded");
    c.body = QStringLiteral("who={site}&n=1");
    r = ChannelRequest::build(c, n);
    const QList<QByteArray> fields = r.body.split('&');
    QCOMPARE(fields.size(), 2);
    // mid(4) skips "who=". Decoding the rest has to give back the exact name, including its line
    // breaks and its non-ASCII letters as UTF-8.
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(fields[0].mid(4))), name);
}

void TestChannelRequest::placeholders()
{
    ChannelNotice n = downNotice();
    // {rtt} comes out empty because the sample notice sets no round trip time, and {unknown} stays
    // in the text as written, so a mistyped name remains visible to the user.
    const QString text = QStringLiteral("{site}|{address}|{state}|{reason}|{rtt}|{time}|{outage}|{outage_seconds}|"
                                        "{kind}|{id}|{unknown}");
    QCOMPARE(ChannelRequest::render(text, n, ChannelRequest::Escape::None),
        QStringLiteral("Router|192.0.2.1|down|no reply within the time limit||2026-03-04T05:06:07Z|2 min|125|down|"
                       "4f1c-0001|{unknown}"));
    n.roundTripMs = 23;
    // 11100 seconds. From an hour on, the text has hours and minutes: 11100 / 3600 is 3, and the
    // 300 seconds left are 5 minutes, so "3 h 5 min".
    n.outageSeconds = 3 * 3600 + 5 * 60;
    QCOMPARE(ChannelRequest::render(QStringLiteral("{rtt} {outage}"), n, ChannelRequest::Escape::None),
        QStringLiteral("23 3 h 5 min"));
}

void TestChannelRequest::commandEnvironment()
{
    Channel c;
    c.kind = Channel::Kind::Command;
    c.program = QStringLiteral("/usr/local/bin/page-me");
    // The second argument holds a space and must arrive as one argument. The list is passed on as
    // it is, not joined into a command line and split again.
    c.arguments = { QStringLiteral("--urgent"), QStringLiteral("two words") };
    const ChannelRequest r = ChannelRequest::build(c, downNotice());
    QCOMPARE(r.type, ChannelRequest::Type::Program);
    QCOMPARE(r.program, c.program);
    QCOMPARE(r.arguments, c.arguments);
    // Looks for entries rather than comparing the whole list, so further variables may be added
    // without breaking the test.
    for (const char *expected : { "VELMORA_SITE=Router", "VELMORA_ADDRESS=192.0.2.1", "VELMORA_STATE=down",
             "VELMORA_REASON=no reply within the time limit", "VELMORA_TITLE=Website Down",
             "VELMORA_TIME=2026-03-04T05:06:07Z", "VELMORA_NOTICE_ID=4f1c-0001" })
        QVERIFY2(r.environment.contains(QString::fromUtf8(expected)), expected);
}

void TestChannelRequest::appriseArguments()
{
    Channel c;
    c.kind = Channel::Kind::Apprise;
    c.appriseUrls = { QStringLiteral("tgram://bottoken/chat"), QStringLiteral("json://127.0.0.1:9/x") };
    const ChannelRequest r = ChannelRequest::build(c, downNotice());
    QCOMPARE(r.program, QStringLiteral("apprise"));
    // The order matters: options with their values first, then the target URLs in the channel's
    // own order. A down notice gives the type "failure".
    QCOMPARE(r.arguments,
        QStringList({ "-t", "Website Down", "-b", downNotice().text, "-n", "failure", "tgram://bottoken/chat",
            "json://127.0.0.1:9/x" }));
}

void TestChannelRequest::missingSettingsAreErrors_data()
{
    // The kind travels as an int, which QtTest knows as a column type without a registration of
    // the enum, and is cast back in the test.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("webhook without URL") << int(Channel::Kind::Webhook) << "no URL is set";
    QTest::newRow("ntfy without topic") << int(Channel::Kind::Ntfy) << "the server or the topic is not set";
    QTest::newRow("gotify without token")
        << int(Channel::Kind::Gotify) << "the server or the application token is not set";
    QTest::newRow("command without program") << int(Channel::Kind::Command) << "no program is set";
    QTest::newRow("apprise without URL") << int(Channel::Kind::Apprise) << "no Apprise URL is set";
}

void TestChannelRequest::missingSettingsAreErrors()
{
    QFETCH(int, kind);
    QFETCH(QString, error);
    Channel c;
    c.kind = Channel::Kind(kind);
    // Set for all rows, so that the ntfy and Gotify rows fail on the missing topic and token
    // alone. Kinds that use no server ignore it.
    c.server = QStringLiteral("https://push.example.org");
    QCOMPARE(ChannelRequest::build(c, downNotice()).error, error);
}

void TestChannelRequest::shownMasksSecrets()
{
    Channel c = webhook(QStringLiteral("slack"));
    // The third member marks the header's value as a secret. Without the mark, shown() would have
    // no reason to mask it.
    c.headers.append({ QStringLiteral("X-Api-Key"), QStringLiteral("hunter2-header"), true });
    const QString shown = ChannelRequest::build(c, downNotice()).shown(c);
    QVERIFY2(!shown.contains(QLatin1String("secretkey")), qPrintable(shown));
    QVERIFY2(!shown.contains(QLatin1String("hunter2-header")), qPrintable(shown));
    // The header's name and the first three characters of its value stay readable, enough to
    // recognise which key is meant.
    QVERIFY(shown.contains(QLatin1String("X-Api-Key: hun")));
    QVERIFY(shown.contains(downNotice().text));
}

// Empty lists of sites and tags mean no filter. The site asked about carries the tag "core" in
// every row, so "core" matches and "lab" does not.
void TestChannelRequest::wants_data()
{
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QStringList>("sites");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("site");
    QTest::addColumn<bool>("wanted");
    const QStringList du { "down", "up" };
    QTest::newRow("default: down") << du << QStringList() << QStringList() << true << "down"
                                   << "Router" << true;
    QTest::newRow("default: no certificate") << du << QStringList() << QStringList() << true << "certificate"
                                             << "Shop" << false;
    // Kinds are matched as plain strings against the channel's list, so one outside the default
    // pair works as soon as it is listed.
    QTest::newRow("a later kind") << QStringList { "quality" } << QStringList() << QStringList() << true << "quality"
                                  << "Router" << true;
    QTest::newRow("off") << du << QStringList() << QStringList() << false << "down"
                         << "Router" << false;
    QTest::newRow("site listed") << du << QStringList { "Router" } << QStringList() << true << "down"
                                 << "Router" << true;
    QTest::newRow("site not listed") << du << QStringList { "Router" } << QStringList() << true << "down"
                                     << "Shop" << false;
    QTest::newRow("tag matches") << du << QStringList() << QStringList { "core" } << true << "down"
                                 << "Shop" << true;
    QTest::newRow("tag does not") << du << QStringList() << QStringList { "lab" } << true << "down"
                                  << "Shop" << false;
    // A network notice belongs to no site, so its site name is empty. It has to pass although
    // "Router" is the only site listed.
    QTest::newRow("network passes the filter")
        << QStringList { "network" } << QStringList { "Router" } << QStringList() << true << "network"
        << "" << true;
}

void TestChannelRequest::wants()
{
    QFETCH(QStringList, notices);
    QFETCH(QStringList, sites);
    QFETCH(QStringList, tags);
    QFETCH(bool, enabled);
    QFETCH(QString, kind);
    QFETCH(QString, site);
    QFETCH(bool, wanted);
    Channel c;
    c.notices = notices;
    c.sites = sites;
    c.tags = tags;
    c.enabled = enabled;
    QCOMPARE(c.wants(kind, site, { QStringLiteral("core") }), wanted);
}

void TestChannelRequest::settingsRoundTripWithoutSecrets()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    {
        // The file first gets a section that is not a channel's, to prove below that writing the
        // channels leaves it alone. The block ends this object before ChannelSettings opens the
        // same path.
        TIniFile ini(path);
        ini.writeString(QStringLiteral("Settings"), QStringLiteral("mins"), QStringLiteral("5"));
    }
    Channel hook = webhook(QStringLiteral("slack"));
    hook.notices = { QStringLiteral("down"), QStringLiteral("certificate") };
    hook.tags = { QStringLiteral("core") };
    // One plain header and one secret: the first must come back whole, the second with its name
    // but an empty value.
    hook.headers = { { QStringLiteral("X-Plain"), QStringLiteral("visible"), false },
        { QStringLiteral("X-Key"), QStringLiteral("header-secret-value"), true } };
    Channel push;
    push.name = QStringLiteral("phone");
    push.kind = Channel::Kind::Ntfy;
    push.server = QStringLiteral("https://ntfy.sh");
    push.topic = QStringLiteral("t1");
    push.token = QStringLiteral("tk_secret_token");
    push.priorityDown = QStringLiteral("urgent");
    Channel run;
    run.name = QStringLiteral("script");
    run.kind = Channel::Kind::Command;
    run.program = QStringLiteral("/bin/notify");
    run.arguments = { QStringLiteral("a"), QStringLiteral("b c") };
    run.enabled = false;
    ChannelSettings::write(path, { hook, push, run });

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Searched in the raw bytes, so a secret would be found under whatever key or section it had
    // been written.
    for (const char *secret : { "secretkey", "syt_matrixtoken", "header-secret-value", "tk_secret_token" })
        QVERIFY2(!bytes.contains(secret), secret);
    QVERIFY(bytes.contains("[Settings]\r\nmins=5") || bytes.contains("[Settings]\nmins=5"));

    QList<Channel> read = ChannelSettings::read(path);
    QCOMPARE(read.size(), 3);
    // What comes back is the channel without its secrets.
    hook.url.clear();
    hook.token.clear();
    hook.headers[1].value.clear();
    push.token.clear();
    QCOMPARE(read[0], hook);
    QCOMPARE(read[1], push);
    QCOMPARE(read[2], run);

    // A shorter list leaves no channel of the longer one behind.
    ChannelSettings::write(path, { push });
    read = ChannelSettings::read(path);
    // Without clearing the old sections, the second and third channels of the first write would
    // still be read here.
    QCOMPARE(read.size(), 1);
    QCOMPARE(read[0], push);
}

QTEST_GUILESS_MAIN(TestChannelRequest)
#include "TestChannelRequest.moc"
