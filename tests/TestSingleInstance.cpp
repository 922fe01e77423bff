// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/SingleInstance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <future>

#include <fcntl.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
    void theLockFollowsNoLink_data();
    void theLockFollowsNoLink();
    void rootTakesNoFolderOfAnotherUser_data();
    void rootTakesNoFolderOfAnotherUser();
    void theSocketStaysOutOfFoldersOthersMayEnter_data();
    void theSocketStaysOutOfFoldersOthersMayEnter();
    void aStartFromAnotherSessionFindsTheOwner();
    void aForeignTemporaryFolderDoesNotStopTheHandOver_data();
    void aForeignTemporaryFolderDoesNotStopTheHandOver();
    void anAnswerFromAnotherUserDoesNotCount_data();
    void anAnswerFromAnotherUserDoesNotCount();
    void aRaiseFromAnotherUserIsRefused_data();
    void aRaiseFromAnotherUserIsRefused();

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_temp;
};

namespace {

/// Asks the owner of \a folder to raise its window from another thread, blocking there as a second start does,
/// while this thread's event loop serves the owner. True when the owner answered within the wait.
bool askFromAnotherStart(const QString &folder)
{
    auto asked = std::async(std::launch::async, [folder] { return SingleInstance::askToRaise(folder, 5000); });
    QDeadlineTimer deadline(6000);
    while (asked.wait_for(std::chrono::seconds(0)) != std::future_status::ready && !deadline.hasExpired())
        QTest::qWait(10);
    return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready && asked.get();
}

/// Claims \a owner's folder and listens there: empty when it serves, else why not.
QString serve(SingleInstance &owner)
{
    if (owner.claim() != SingleInstance::Claim::Owner)
        return QStringLiteral("another instance owns the folder");
    return owner.listen() ? QString() : QStringLiteral("cannot listen: ") + owner.error();
}

/// A user id that is not the test's: the unprivileged account's.
constexpr uid_t kOtherUser = 65534;

/// The rows of a test run once with this user on the other side and once with kOtherUser, which only root can be:
/// the whole test is skipped for anyone else.
void userRows(const char *thisUser, const char *otherUser)
{
    if (::geteuid() != 0)
        QSKIP("only root can run a process as another user");
    QTest::addColumn<bool>("otherUser");
    QTest::newRow(thisUser) << false;
    QTest::newRow(otherUser) << true;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

sockaddr_un addressOf(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return address;
}

/// Runs \a body in a child process whose effective user is \a uid, and returns the child's id. Sockets carry the
/// effective user in their credentials, while the file-system user stays root's: the child reaches the test's
/// private folders as a process of another user, which the folders' modes alone would keep out. Only system calls
/// run in the child.
pid_t runAs(uid_t uid, const std::function<int()> &body)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (uid != ::geteuid() && (::setresuid(uid_t(-1), uid, uid_t(-1)) != 0 || ::setfsuid(0) < 0))
        ::_exit(90);
    ::_exit(body());
}

/// Waits up to 10 s for the child \a pid; returns its exit code, or -1.
int exitCodeOf(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QTest::qWait(50);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

} // namespace

void TestSingleInstance::init()
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    // The fallback folders go to a temporary folder of the test's, never to the machine's shared one.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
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
    QCOMPARE(serve(owner), QString());
    QSignalSpy raised(&owner, &SingleInstance::raiseRequested);

    // The asking side blocks, as a second start does; the owner answers from its event loop.
    QVERIFY(askFromAnotherStart(folder.path()));
    QCOMPARE(raised.count(), 1);
}

void TestSingleInstance::anOwnerThatDoesNotServeIsNotReached()
{
    QTemporaryDir folder;
    SingleInstance owner(folder.path());
    QCOMPARE(serve(owner), QString());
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
    QCOMPARE(serve(owner), QString());
    QVERIFY(askFromAnotherStart(folder.path()));
}

void TestSingleInstance::aClientThatSendsNothingIsDropped()
{
    QTemporaryDir folder;
    SingleInstance owner(folder.path());
    QCOMPARE(serve(owner), QString());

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
    QVERIFY(askFromAnotherStart(folder.path()));
    QCOMPARE(raised.count(), 1);
    for (int fd : silent)
        ::close(fd);
}

void TestSingleInstance::theLockFollowsNoLink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("symbolic link to a file") << "symlink"
                                             << "It is a symbolic link";
    QTest::newRow("symbolic link to nothing yet") << "dangling"
                                                  << "It is a symbolic link";
    QTest::newRow("hard link") << "hardlink"
                               << "It has another name (a hard link)";
    QTest::newRow("named pipe") << "fifo"
                                << "It is not a regular file";
}

void TestSingleInstance::theLockFollowsNoLink()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    // Someone who may write the folder points the lock at a file of the user's.
    const QString victim = elsewhere.filePath(QStringLiteral("notes.txt"));
    const QByteArray lock = QFile::encodeName(SingleInstance::lockFilePath(folder.path()));
    if (kind != QLatin1String("dangling")) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
    }
    if (kind == QLatin1String("symlink") || kind == QLatin1String("dangling"))
        QCOMPARE(::symlink(QFile::encodeName(victim).constData(), lock.constData()), 0);
    else if (kind == QLatin1String("hardlink"))
        QCOMPARE(::link(QFile::encodeName(victim).constData(), lock.constData()), 0);
    else
        QCOMPARE(::mkfifo(lock.constData(), 0644), 0);

    SingleInstance instance(folder.path());
    QCOMPARE(instance.claim(), SingleInstance::Claim::Unavailable);
    QCOMPARE(instance.error(),
        QStringLiteral("Cannot open file \"%1\". %2").arg(SingleInstance::lockFilePath(folder.path()), reason));
    if (kind == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(victim));
    else if (kind != QLatin1String("fifo"))
        QCOMPARE(readAll(victim), QByteArray("keep me\n"));
}

void TestSingleInstance::rootTakesNoFolderOfAnotherUser_data()
{
    QTest::addColumn<QString>("dataFolder");
    QTest::newRow("the data folder is theirs") << "";
    QTest::newRow("the folder that would hold it is theirs") << "velmora/data";
}

void TestSingleInstance::rootTakesNoFolderOfAnotherUser()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    QFETCH(QString, dataFolder);
    QTemporaryDir theirs;
    QCOMPARE(::chown(QFile::encodeName(theirs.path()).constData(), kOtherUser, kOtherUser), 0);
    const QString folder = dataFolder.isEmpty() ? theirs.path() : theirs.filePath(dataFolder);

    SingleInstance instance(folder);
    QCOMPARE(instance.claim(), SingleInstance::Claim::Unavailable);
    QVERIFY2(instance.error().startsWith(QStringLiteral("The folder \"%1\" belongs to the user ").arg(theirs.path())),
        qPrintable(instance.error()));
    // Nothing made there: no lock file, no folder of root's.
    QCOMPARE(QDir(theirs.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestSingleInstance::theSocketStaysOutOfFoldersOthersMayEnter_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("used");
    QTest::newRow("mode 0700, the user's") << "private" << true;
    QTest::newRow("mode 0750") << "0750" << false;
    QTest::newRow("mode 1777") << "1777" << false;
    QTest::newRow("a link to a private folder") << "link" << false;
    QTest::newRow("another user's, mode 0700") << "foreign" << false;
}

void TestSingleInstance::theSocketStaysOutOfFoldersOthersMayEnter()
{
    QFETCH(QString, kind);
    QFETCH(bool, used);
    QTemporaryDir parent;
    const QString runtime = parent.filePath(QStringLiteral("runtime"));
    const QByteArray native = QFile::encodeName(runtime);
    if (kind == QLatin1String("link")) {
        QCOMPARE(::symlink(QFile::encodeName(m_runtime.path()).constData(), native.constData()), 0);
    } else {
        QCOMPARE(::mkdir(native.constData(), 0700), 0);
        const mode_t mode = kind == QLatin1String("0750") ? 0750 : kind == QLatin1String("1777") ? 01777 : 0700;
        QCOMPARE(::chmod(native.constData(), mode), 0);
        if (kind == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QCOMPARE(::chown(native.constData(), kOtherUser, kOtherUser), 0);
        }
    }
    qputenv("XDG_RUNTIME_DIR", native);

    QTemporaryDir folder;
    SingleInstance owner(folder.path());
    QCOMPARE(serve(owner), QString());
    const QString socket = SingleInstance::socketPath(folder.path());
    QCOMPARE(socket.startsWith(runtime + QLatin1Char('/')), used);
    if (!used)
        QVERIFY2(socket.startsWith(m_temp.path() + QStringLiteral("/velmora-")), qPrintable(socket));
    QVERIFY(askFromAnotherStart(folder.path()));
}

void TestSingleInstance::aStartFromAnotherSessionFindsTheOwner()
{
    QTemporaryDir folder;
    SingleInstance owner(folder.path());
    QCOMPARE(serve(owner), QString());
    QSignalSpy raised(&owner, &SingleInstance::raiseRequested);

    // A start from a session of its own runtime folder, then from one with none.
    QTemporaryDir otherRuntime;
    for (const QByteArray &runtime : { QFile::encodeName(otherRuntime.path()), QByteArray() }) {
        qputenv("XDG_RUNTIME_DIR", runtime);
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(askFromAnotherStart(folder.path()), runtime.constData());
        QVERIFY(clock.elapsed() < 3000);
    }
    QCOMPARE(raised.count(), 2);
}

void TestSingleInstance::aForeignTemporaryFolderDoesNotStopTheHandOver_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder anyone may write") << "open";
    QTest::newRow("a link to another folder") << "link";
    QTest::newRow("another user's folder") << "foreign";
}

void TestSingleInstance::aForeignTemporaryFolderDoesNotStopTheHandOver()
{
    QFETCH(QString, kind);
    qunsetenv("XDG_RUNTIME_DIR");
    // Someone made the folder our socket would go to in the shared temporary folder before we did.
    const QString usual = m_temp.filePath(QStringLiteral("velmora-%1").arg(::getuid()));
    const QByteArray native = QFile::encodeName(usual);
    // The one an earlier test made, or left.
    ::rmdir(native.constData());
    ::unlink(native.constData());
    QTemporaryDir target;
    if (kind == QLatin1String("link")) {
        QCOMPARE(::symlink(QFile::encodeName(target.path()).constData(), native.constData()), 0);
    } else {
        QCOMPARE(::mkdir(native.constData(), 0700), 0);
        if (kind == QLatin1String("open"))
            QCOMPARE(::chmod(native.constData(), 0777), 0);
        else if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        else
            QCOMPARE(::chown(native.constData(), kOtherUser, kOtherUser), 0);
    }

    QTemporaryDir folder;
    const QStringList before = QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    {
        SingleInstance owner(folder.path());
        QCOMPARE(serve(owner), QString());
        QSignalSpy raised(&owner, &SingleInstance::raiseRequested);
        QVERIFY(askFromAnotherStart(folder.path()));
        QCOMPARE(raised.count(), 1);
        QCOMPARE(QDir(usual).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
        QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
    }
    // The folder made instead goes with its owner.
    QCOMPARE(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    ::rmdir(native.constData());
    ::unlink(native.constData());
}

void TestSingleInstance::anAnswerFromAnotherUserDoesNotCount_data()
{
    userRows("this user answers", "another user answers");
}

void TestSingleInstance::anAnswerFromAnotherUserDoesNotCount()
{
    QFETCH(bool, otherUser);
    // The socket the lock file names answers "ok" to anything, from a process of whichever user.
    QTemporaryDir folder;
    const QString socket = m_runtime.filePath(QStringLiteral("answering.socket"));
    QFile lock(SingleInstance::lockFilePath(folder.path()));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("1\n" + QFile::encodeName(socket) + "\n");
    lock.close();
    const sockaddr_un address = addressOf(socket);
    ::unlink(address.sun_path);

    const pid_t child = runAs(otherUser ? kOtherUser : ::geteuid(), [&address] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0)
            return 91;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 8000) != 1)
            return 92;
        const int client = ::accept(fd, nullptr, nullptr);
        char buffer[16];
        (void)!::recv(client, buffer, sizeof(buffer), 0);
        (void)!::send(client, "ok\n", 3, MSG_NOSIGNAL);
        ::close(client);
        return 0;
    });
    QVERIFY(child > 0);
    const bool answered = SingleInstance::askToRaise(folder.path(), 3000);
    QCOMPARE(exitCodeOf(child), 0);
    ::unlink(address.sun_path);
    QCOMPARE(answered, !otherUser);
}

void TestSingleInstance::aRaiseFromAnotherUserIsRefused_data()
{
    userRows("this user asks", "another user asks");
}

void TestSingleInstance::aRaiseFromAnotherUserIsRefused()
{
    QFETCH(bool, otherUser);
    QTemporaryDir folder;
    SingleInstance owner(folder.path());
    QCOMPARE(serve(owner), QString());
    QSignalSpy raised(&owner, &SingleInstance::raiseRequested);
    const sockaddr_un address = addressOf(SingleInstance::socketPath(folder.path()));

    // Exit code 0: answered "ok"; 1: the connection was closed without an answer.
    const pid_t child = runAs(otherUser ? kOtherUser : ::geteuid(), [&address] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
            return 91;
        (void)!::send(fd, "raise\n", 6, MSG_NOSIGNAL);
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 8000) != 1)
            return 92;
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        return n == 3 && std::memcmp(buffer, "ok\n", 3) == 0 ? 0 : 1;
    });
    QVERIFY(child > 0);
    QCOMPARE(exitCodeOf(child), otherUser ? 1 : 0);
    QCOMPARE(raised.count(), otherUser ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
