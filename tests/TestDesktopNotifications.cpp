// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

/// A notification server on a private bus that answers when told to, so that notices can be handed over while an
/// answer is still outstanding (a real server answers too fast for that).
class SlowServer : public QDBusVirtualObject
{
public:
    QStringList capabilities;
    QList<QDBusMessage> notifies;
    QList<QDBusMessage> unanswered;
    uint nextId = 41;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        m_connection = connection;
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QVariant(capabilities)));
            return true;
        }
        if (message.member() == QLatin1String("Notify")) {
            notifies << message;
            unanswered << message;
            return true;
        }
        return false;
    }
    QString introspect(const QString &) const override { return QString(); }

    void answerAll()
    {
        for (const QDBusMessage &message : std::as_const(unanswered))
            m_connection.send(message.createReply(QVariant::fromValue(nextId++)));
        unanswered.clear();
    }

private:
    QDBusConnection m_connection { QString() };
};

class TestDesktopNotifications : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void iconNames_data();
    void iconNames();
    void noServerTakesNothing();
    void noticeCarriesItsFields();
    void bodyEscapedOnlyForMarkupServers_data();
    void bodyEscapedOnlyForMarkupServers();
    void laterNoticesReplaceTheEarlierAndOnlyTheLatestWaits();
    void eachKeyReplacesOnlyItsOwnNotice();
    void serverThatStopsOrStartsIsNoticed();
    void actionsOnlyWhereTheServerShowsThem_data();
    void actionsOnlyWhereTheServerShowsThem();
    void anInvokedActionNamesItsNoticesKey();

private:
    QDBusConnection serverBus() { return QDBusConnection(QStringLiteral("server")); }
    QDBusConnection clientBus() { return QDBusConnection(QStringLiteral("client")); }

    QProcess m_daemon;
    QString m_address;
    SlowServer *m_server = nullptr;
};

void TestDesktopNotifications::initTestCase()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
    QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is needed");
    QTRY_VERIFY(m_daemon.canReadLine());
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("client")).isConnected());
}

void TestDesktopNotifications::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void TestDesktopNotifications::init()
{
    // A server of its own for each test: its capabilities are learnt once per server.
    QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("server")).isConnected());
    m_server = new SlowServer;
    m_server->capabilities = { QStringLiteral("body"), QStringLiteral("body-markup") };
    QVERIFY(serverBus().registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), m_server));
    QVERIFY(serverBus().registerService(DesktopNotifications::kService));
}

void TestDesktopNotifications::cleanup()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    delete m_server;
    m_server = nullptr;
}

void TestDesktopNotifications::iconNames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("none") << 0 << QString();
    QTest::newRow("information") << 1 << "dialog-information";
    QTest::newRow("warning") << 2 << "dialog-warning";
    QTest::newRow("error") << 3 << "dialog-error";
    QTest::newRow("out of range") << 4 << QString();
    QTest::newRow("negative") << -1 << QString();
}

void TestDesktopNotifications::iconNames()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QCOMPARE(DesktopNotifications::iconName(kind), name);
}

void TestDesktopNotifications::noServerTakesNothing()
{
    QVERIFY(serverBus().unregisterService(DesktopNotifications::kService));
    DesktopNotifications notices(clientBus());
    QVERIFY(!notices.serverAvailable());
    QVERIFY(!notices.notify(QStringLiteral("Website Down"), QStringLiteral("text"), 1, 10000));

    DesktopNotifications unconnected(QDBusConnection(QStringLiteral("no such connection")));
    QVERIFY(!unconnected.notify(QStringLiteral("Website Down"), QStringLiteral("text"), 1, 10000));
    QTest::qWait(100);
    QVERIFY(m_server->notifies.isEmpty());
}

void TestDesktopNotifications::noticeCarriesItsFields()
{
    DesktopNotifications notices(clientBus());
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("The site a is not responding"), 2, 10000));
    QTRY_COMPARE(m_server->notifies.size(), 1);
    const QList<QVariant> args = m_server->notifies.first().arguments();
    QCOMPARE(args.size(), 8);
    QCOMPARE(args[0].toString(), QStringLiteral("Velmora"));
    QCOMPARE(args[1].toUInt(), 0u);
    QCOMPARE(args[2].toString(), QStringLiteral("dialog-warning"));
    QCOMPARE(args[3].toString(), QStringLiteral("Website Down"));
    QCOMPARE(args[4].toString(), QStringLiteral("The site a is not responding"));
    QCOMPARE(args[7].toInt(), 10000);
}

void TestDesktopNotifications::bodyEscapedOnlyForMarkupServers_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::newRow("markup") << QStringList { "body", "body-markup" } << "The site R&amp;D &lt;b&gt; is not responding";
    QTest::newRow("plain") << QStringList { "body" } << "The site R&D <b> is not responding";
    QTest::newRow("no capabilities") << QStringList() << "The site R&D <b> is not responding";
}

void TestDesktopNotifications::bodyEscapedOnlyForMarkupServers()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    m_server->capabilities = capabilities;
    DesktopNotifications notices(clientBus());
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("The site R&D <b> is not responding"), 1, 1));
    QTRY_COMPARE(m_server->notifies.size(), 1);
    QCOMPARE(m_server->notifies.first().arguments().at(4).toString(), body);
}

void TestDesktopNotifications::laterNoticesReplaceTheEarlierAndOnlyTheLatestWaits()
{
    DesktopNotifications notices(clientBus());
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("first"), 1, 10000));
    QTRY_COMPARE(m_server->notifies.size(), 1);
    // Two more while the first is unanswered: only the latest goes out, once the first's id is known.
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("second"), 1, 10000));
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("third"), 1, 10000));
    QTest::qWait(200);
    QCOMPARE(m_server->notifies.size(), 1);

    m_server->answerAll();
    QTRY_COMPARE(m_server->notifies.size(), 2);
    QCOMPARE(m_server->notifies[1].arguments().at(4).toString(), QStringLiteral("third"));
    QCOMPARE(m_server->notifies[1].arguments().at(1).toUInt(), 41u);

    m_server->answerAll();
    QTRY_COMPARE(notices.lastId(), 42u);
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("fourth"), 1, 10000));
    QTRY_COMPARE(m_server->notifies.size(), 3);
    QCOMPARE(m_server->notifies[2].arguments().at(1).toUInt(), 42u);
}

void TestDesktopNotifications::eachKeyReplacesOnlyItsOwnNotice()
{
    DesktopNotifications notices(clientBus());
    const auto body = [this](int at) { return m_server->notifies[at].arguments().at(4).toString(); };
    const auto replaces = [this](int at) { return m_server->notifies[at].arguments().at(1).toUInt(); };
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("a1"), 1, 10000, 1));
    QTRY_COMPARE(m_server->notifies.size(), 1);
    // While the first is unanswered: one held notice per key, the latest of each, in the order they came.
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("b1"), 1, 10000, 2));
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("c1"), 1, 10000, 3));
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("b2"), 1, 10000, 2));
    m_server->answerAll(); // a1: 41
    QTRY_COMPARE(m_server->notifies.size(), 2);
    m_server->answerAll(); // c1: 42
    QTRY_COMPARE(m_server->notifies.size(), 3);
    m_server->answerAll(); // b2: 43
    QTRY_COMPARE(notices.idOf(2), 43u);
    QCOMPARE(body(1), QStringLiteral("c1"));
    QCOMPARE(body(2), QStringLiteral("b2"));
    for (int at = 0; at < 3; ++at)
        QCOMPARE(replaces(at), 0u);
    QCOMPARE(notices.idOf(1), 41u);
    QCOMPARE(notices.idOf(3), 42u);

    // A later notice of a key replaces that key's, whatever went out in between.
    QVERIFY(notices.notify(QStringLiteral("Website Up"), QStringLiteral("a2"), 1, 10000, 1));
    QTRY_COMPARE(m_server->notifies.size(), 4);
    QCOMPARE(replaces(3), 41u);
}

void TestDesktopNotifications::serverThatStopsOrStartsIsNoticed()
{
    // The bus is asked once; its word on the owner keeps the answer current.
    DesktopNotifications notices(clientBus());
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("first"), 1, 10000));
    QTRY_COMPARE(m_server->notifies.size(), 1);
    m_server->answerAll();
    QTRY_COMPARE(notices.lastId(), 41u);

    QVERIFY(serverBus().unregisterService(DesktopNotifications::kService));
    QTRY_VERIFY(!notices.serverAvailable());
    QVERIFY(!notices.notify(QStringLiteral("Website Down"), QStringLiteral("none to take it"), 1, 10000));

    QVERIFY(serverBus().registerService(DesktopNotifications::kService));
    QTRY_VERIFY(notices.serverAvailable());
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("back"), 1, 10000));
    QTRY_COMPARE(m_server->notifies.size(), 2);
    QCOMPARE(m_server->notifies[1].arguments().at(4).toString(), QStringLiteral("back"));
}

void TestDesktopNotifications::actionsOnlyWhereTheServerShowsThem_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<bool>("offered");
    QTest::newRow("actions") << QStringList { "body", "actions" } << true;
    QTest::newRow("no actions") << QStringList { "body", "body-markup" } << false;
    QTest::newRow("no capabilities") << QStringList() << false;
}

void TestDesktopNotifications::actionsOnlyWhereTheServerShowsThem()
{
    QFETCH(QStringList, capabilities);
    QFETCH(bool, offered);
    m_server->capabilities = capabilities;
    DesktopNotifications notices(clientBus());
    const QStringList actions { QStringLiteral("open"), QStringLiteral("Open") };
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("a"), 1, 10000, 1, actions));
    QTRY_COMPARE(m_server->notifies.size(), 1);
    QCOMPARE(m_server->notifies.first().arguments().at(5).toStringList(), offered ? actions : QStringList());
}

void TestDesktopNotifications::anInvokedActionNamesItsNoticesKey()
{
    m_server->capabilities = { QStringLiteral("actions") };
    DesktopNotifications notices(clientBus());
    QSignalSpy invoked(&notices, &DesktopNotifications::actionInvoked);
    const QStringList actions { QStringLiteral("snooze"), QStringLiteral("Snooze 1 h") };
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("a"), 1, 10000, 7, actions));
    QTRY_COMPARE(m_server->notifies.size(), 1);
    m_server->answerAll(); // 41
    QVERIFY(notices.notify(QStringLiteral("Website Down"), QStringLiteral("b"), 1, 10000, 9, actions));
    QTRY_COMPARE(m_server->notifies.size(), 2);
    m_server->answerAll(); // 42
    QTRY_COMPARE(notices.idOf(9), 42u);

    const auto signal = [](uint id, const QString &action) {
        QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        message << id << action;
        return message;
    };
    // Another program on the bus claims to be the server: passed over.
    QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("other")).isConnected());
    QVERIFY(QDBusConnection(QStringLiteral("other")).send(signal(41, QStringLiteral("acknowledge"))));
    // The server speaks of a notice that is not ours.
    QVERIFY(serverBus().send(signal(99, QStringLiteral("snooze"))));
    QVERIFY(serverBus().send(signal(41, QStringLiteral("snooze"))));
    QTRY_COMPARE(invoked.size(), 1);
    QTest::qWait(100);
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    QCOMPARE(invoked.size(), 1);
    QCOMPARE(invoked.first().at(0).toULongLong(), 7ull);
    QCOMPARE(invoked.first().at(1).toString(), QStringLiteral("snooze"));
}

QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "TestDesktopNotifications.moc"
