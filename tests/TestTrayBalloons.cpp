// SPDX-License-Identifier: GPL-3.0-or-later
// Balloons of the tray icon through a notification server on a private session bus: a burst of balloons reaches
// the server as its first and its latest, and a balloon after a quiet spell goes out at once.

#include "desktop/DesktopNotifications.h"
#include "desktop/TCoolTrayIcon.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace {

/// A notification server that answers every call at once and keeps the bodies it was sent.
class Server : public QDBusVirtualObject
{
public:
    QStringList bodies;
    QList<uint> replaced;
    uint nextId = 7;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QVariant(QStringList { QStringLiteral("body") })));
            return true;
        }
        if (message.member() == QLatin1String("Notify")) {
            bodies << message.arguments().value(4).toString();
            replaced << message.arguments().value(1).toUInt();
            connection.send(message.createReply(QVariant::fromValue(nextId++)));
            return true;
        }
        return false;
    }
    QString introspect(const QString &) const override { return QString(); }
};

} // namespace

class TestTrayBalloons : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void burstShowsTheFirstAndTheLatest();
    void burstOfSitesShowsEverySite();

private:
    QProcess m_daemon;
    Server m_server;
};

void TestTrayBalloons::initTestCase()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
    QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is needed");
    QTRY_VERIFY(m_daemon.canReadLine());
    const QByteArray address = m_daemon.readLine().trimmed();
    // The tray icon's notices go to the session bus, which is connected at the first notice: this one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection server = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("server"));
    QVERIFY(server.isConnected());
    QVERIFY(server.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server));
    QVERIFY(server.registerService(DesktopNotifications::kService));
}

void TestTrayBalloons::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void TestTrayBalloons::burstShowsTheFirstAndTheLatest()
{
    QWidget window;
    auto *tray = new TCoolTrayIcon(&window);
    const auto balloon = [tray](const char *text) {
        return tray->showTrayBalloon(QStringLiteral("Website Down"), QLatin1String(text), 1, 10);
    };
    QSignalSpy delivered(tray->notifications(), &DesktopNotifications::delivered);
    QVERIFY(balloon("first"));
    QVERIFY(delivered.wait());
    QCOMPARE(m_server.bodies, QStringList { QStringLiteral("first") });
    // The server has answered; these come within the spacing of the first and wait, the latest replacing the rest.
    QVERIFY(balloon("second"));
    QVERIFY(balloon("third"));
    QTRY_COMPARE(m_server.bodies, (QStringList { QStringLiteral("first"), QStringLiteral("third") }));

    // After a quiet spell longer than the spacing, a balloon is not held back.
    QTest::qWait(2 * TCoolTrayIcon::kBalloonSpacingMs);
    QVERIFY(balloon("fourth"));
    QTRY_COMPARE(m_server.bodies.size(), 3);
    QCOMPARE(m_server.bodies.last(), QStringLiteral("fourth"));
    QTest::qWait(2 * TCoolTrayIcon::kBalloonSpacingMs);
    QCOMPARE(m_server.bodies.size(), 3);
}

void TestTrayBalloons::burstOfSitesShowsEverySite()
{
    QTest::qWait(2 * TCoolTrayIcon::kBalloonSpacingMs);
    m_server.bodies.clear();
    m_server.replaced.clear();
    QWidget window;
    auto *tray = new TCoolTrayIcon(&window);
    const auto balloon = [tray](quint64 site, const char *notice) {
        return tray->showTrayBalloon(QStringLiteral("Website Down"), QStringLiteral("The site is not responding"), 1,
            10, site, QLatin1String(notice));
    };
    QSignalSpy delivered(tray->notifications(), &DesktopNotifications::delivered);
    QVERIFY(balloon(1, "A: HTTP 500"));
    QVERIFY(delivered.wait());
    // Within the spacing: every site's latest notice goes out when it is up, each as a notice of its own.
    QVERIFY(balloon(2, "B: refused"));
    QVERIFY(balloon(3, "C: no reply"));
    QVERIFY(balloon(2, "B: name not found"));
    QVERIFY(balloon(4, ""));
    QTRY_COMPARE(m_server.bodies.size(), 4);
    QCOMPARE(m_server.bodies,
        (QStringList { "A: HTTP 500", "C: no reply", "B: name not found", "The site is not responding" }));
    QCOMPARE(m_server.replaced, (QList<uint> { 0, 0, 0, 0 }));
    QTRY_COMPARE(delivered.size(), 4);

    // The same site again replaces its own notice only.
    const uint firstId = delivered.first().first().toUInt();
    QTest::qWait(2 * TCoolTrayIcon::kBalloonSpacingMs);
    QVERIFY(balloon(1, "A: HTTP 503"));
    QTRY_COMPARE(m_server.bodies.size(), 5);
    QCOMPARE(m_server.replaced.last(), firstId);
}

QTEST_MAIN(TestTrayBalloons)
#include "TestTrayBalloons.moc"
