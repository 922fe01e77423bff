#include "desktop/SingleInstance.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TestSingleInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void oneOwnerPerFolderUntilItEnds();
    void aSecondStartRaisesTheOwnersWindow();
    void anOwnerThatDoesNotServeIsNotReached();
    void aSocketLeftByACrashIsReplaced();
    void aClientThatSendsNothingIsDropped();

private:
    QTemporaryDir m_runtime;
};

void TestSingleInstance::init()
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void TestSingleInstance::oneOwnerPerFolderUntilItEnds()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("data/velmora"));
    auto first = std::make_unique<SingleInstance>(folder);
    QCOMPARE(first->claim(), SingleInstance::Claim::Owner);
    QVERIFY(QFileInfo::exists(SingleInstance::lockFilePath(folder)));

    SingleInstance second(folder + QLatin1Char('/'));
    QCOMPARE(second.claim(), SingleInstance::Claim::Taken);
    SingleInstance otherFolder(root.filePath(QStringLiteral("other")));
    QCOMPARE(otherFolder.claim(), SingleInstance::Claim::Owner);

    // The lock goes with its holder; the file stays, and the next start owns the folder.
    first.reset();
    QVERIFY(QFileInfo::exists(SingleInstance::lockFilePath(folder)));
    QCOMPARE(second.claim(), SingleInstance::Claim::Owner);
}

void TestSingleInstance::aSecondStartRaisesTheOwnersWindow()
{
    QTemporaryDir folder;
    SingleInstance owner(folder.path());
    QCOMPARE(owner.claim(), SingleInstance::Claim::Owner);
    QVERIFY2(owner.listen(), qPrintable(owner.error()));
    QSignalSpy raised(&owner, &SingleInstance::raiseRequested);

    // The asking side blocks, as a second start does; the owner answers from its event loop.
    auto asked = std::async(std::launch::async, [&] { return SingleInstance::askToRaise(folder.path(), 5000); });
    QTRY_VERIFY_WITH_TIMEOUT(asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 6000);
    QVERIFY(asked.get());
    QCOMPARE(raised.count(), 1);
}

void TestSingleInstance::anOwnerThatDoesNotServeIsNotReached()
{
    QTemporaryDir folder;
    SingleInstance owner(folder.path());
    QCOMPARE(owner.claim(), SingleInstance::Claim::Owner);
    QVERIFY(owner.listen());
    // Listening but never answering (a stopped process): the ask gives up in its time.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!SingleInstance::askToRaise(folder.path(), 300));
    QVERIFY(clock.elapsed() < 3000);

    QTemporaryDir nobody;
    QVERIFY(!SingleInstance::askToRaise(nobody.path(), 200));
}

void TestSingleInstance::aSocketLeftByACrashIsReplaced()
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(SingleInstance::socketPath(folder.path()));
    QVERIFY(path.startsWith(QFile::encodeName(m_runtime.path())));
    // A bound socket whose process is gone: its file stays behind and nobody accepts on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);

    SingleInstance owner(folder.path());
    QCOMPARE(owner.claim(), SingleInstance::Claim::Owner);
    QVERIFY2(owner.listen(), qPrintable(owner.error()));
    auto asked = std::async(std::launch::async, [&] { return SingleInstance::askToRaise(folder.path(), 5000); });
    QTRY_VERIFY_WITH_TIMEOUT(asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 6000);
    QVERIFY(asked.get());
}

void TestSingleInstance::aClientThatSendsNothingIsDropped()
{
    QTemporaryDir folder;
    SingleInstance owner(folder.path());
    QCOMPARE(owner.claim(), SingleInstance::Claim::Owner);
    QVERIFY(owner.listen());

    // More silent clients than the owner keeps: none of them holds it, and once they are dropped a real ask is served.
    const QByteArray path = QFile::encodeName(SingleInstance::socketPath(folder.path()));
    std::vector<int> silent;
    for (int i = 0; i < 2 * SingleInstance::kMaxClients; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        silent.push_back(fd);
    }
    QTest::qWait(SingleInstance::kRequestTimeoutMs + 500);
    QSignalSpy raised(&owner, &SingleInstance::raiseRequested);
    auto asked = std::async(std::launch::async, [&] { return SingleInstance::askToRaise(folder.path(), 5000); });
    QTRY_VERIFY_WITH_TIMEOUT(asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 6000);
    QVERIFY(asked.get());
    QCOMPARE(raised.count(), 1);
    for (int fd : silent)
        ::close(fd);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
