// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kRequest[] = "raise\n";
const char kAnswer[] = "ok\n";
/// The most of the lock file a later start reads: the holder's process id and its socket's path, a line each.
constexpr qint64 kLockTextMax = 4096;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString withSeparator(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

/// Whether \a dir is a folder of this user's own that nobody else may enter: a real folder (not a link), owned by
/// the user, mode 0700. No other user can then bind, replace or remove a socket in it. Leaves lstat()'s errno
/// (ENOENT, say) when there is no such folder, and sets EACCES when there is one of the wrong kind.
bool isPrivateFolder(const QString &dir)
{
    // Without the final separator, which would have lstat() follow a link.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(dir));
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0777) != 0700) {
        errno = EACCES;
        return false;
    }
    return true;
}

/// The usual folder for our sockets: $XDG_RUNTIME_DIR when it is private to this user, else a folder `velmora-<uid>`
/// of the system's temporary folder, made when missing, when it is. Empty when neither is.
QString runtimeDir()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(xdg) && isPrivateFolder(xdg))
        return withSeparator(xdg);
    // The system's temporary folder is shared: the folder must be ours, a real folder and closed to others.
    const QString dir = withSeparator(QDir::tempPath()) + QStringLiteral("velmora-%1/").arg(::getuid());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    return isPrivateFolder(dir) ? dir : QString();
}

QString socketName(const QString &dataDir)
{
    QString folder = QFileInfo(dataDir).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QDir(dataDir).absolutePath());
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("velmora-%1.socket").arg(QString::fromLatin1(hash.left(20)));
}

/// Run as root, the files Velmora makes in a folder that belongs to another user would be root's, and that user
/// could no longer change or replace them. Returns why \a dataDir may not be used, or an empty text.
QString foreignFolderForRoot(const QString &dataDir)
{
    // The folder, or the nearest one above it that exists: the ones mkpath() would make would be root's as well.
    QString existing = QDir::cleanPath(QDir(dataDir).absolutePath());
    struct stat st
    {
    };
    while (::stat(QFile::encodeName(existing).constData(), &st) != 0) {
        const QString above = QFileInfo(existing).path();
        if (above == existing)
            return {};
        existing = above;
    }
    if (st.st_uid == 0)
        return {};
    const passwd *account = ::getpwuid(st.st_uid);
    const QString owner = account ? QString::fromLocal8Bit(account->pw_name) : QString::number(st.st_uid);
    return QStringLiteral("The folder \"%1\" belongs to the user %2, and Velmora runs as root: the files it wrote "
                          "there would be root's, and %2 could no longer change them. Start Velmora as %2")
        .arg(QDir::toNativeSeparators(existing), owner);
}

/// Whether the process at the other end of the connected socket \a fd runs as this user (as it did when it
/// connected, or began to listen).
bool peerIsThisUser(int fd)
{
    ucred peer {};
    socklen_t length = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

/// The socket that the holder of the lock file \a lockPath wrote into it, or an empty text while it has written
/// none.
QString socketInLockFile(const QString &lockPath)
{
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray text;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(kLockTextMax);
        ssize_t n;
        do {
            n = ::pread(fd, text.data(), size_t(text.size()), 0);
        } while (n < 0 && errno == EINTR);
        text.resize(n < 0 ? 0 : qsizetype(n));
    }
    ::close(fd);
    // "<process id>\n<socket>\n"; a line its writer has not ended yet is not read.
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3 || lines.at(1).isEmpty())
        return {};
    return QFile::decodeName(lines.at(1));
}

bool fillAddress(const QString &path, sockaddr_un *address)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof(address->sun_path))
        return false;
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

/// Connects to the lock holder's socket \a path. Fails with EACCES when the socket's folder is not private to this
/// user, or when the process listening there runs as another user: neither can be our own running copy.
int connectToOwner(const QString &path)
{
    sockaddr_un address;
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    if (!fillAddress(path, &address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (!isPrivateFolder(QFileInfo(path).path()))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!peerIsThisUser(fd)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int remainingMs(const QDeadlineTimer &deadline)
{
    const qint64 ms = deadline.remainingTime();
    return ms < 0 ? 0 : int(ms);
}

/// One connection's exchange, with the deadline applied to every wait: \a request goes out, and a line comes back.
bool exchange(int fd, const QByteArray &request, const QDeadlineTimer &deadline, QByteArray *answer)
{
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    answer->clear();
    while (!answer->endsWith('\n')) {
        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || answer->size() + n > SingleInstance::kMaxAnswerBytes)
            return false;
        answer->append(buffer, n);
    }
    answer->chop(1);
    return true;
}

} // namespace

/// One accepted connection: closed with its notifier and its time limit.
struct SingleInstance::Client
{
    Client(int descriptor)
        : fd(descriptor)
        , notifier(descriptor, QSocketNotifier::Read)
    {
        timer.setSingleShot(true);
    }
    ~Client() { ::close(fd); }

    int fd;
    QSocketNotifier notifier;
    QTimer timer;
    QByteArray received;
};

SingleInstance::SingleInstance(const QString &dataDir, QObject *parent)
    : QObject(parent)
    , m_dataDir(withSeparator(dataDir))
{ }

SingleInstance::~SingleInstance()
{
    m_clients.clear();
    m_dropped.clear();
    if (m_listenFd >= 0) {
        delete m_acceptNotifier;
        ::close(m_listenFd);
        // Only the lock's holder ever binds this path, so it is still ours to remove.
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (!m_ownSocketDir.isEmpty())
        ::rmdir(QFile::encodeName(m_ownSocketDir).constData());
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockFilePath(const QString &dataDir)
{
    return withSeparator(dataDir) + QStringLiteral("velmora.lock");
}

QString SingleInstance::socketPath(const QString &dataDir)
{
    const QString dir = runtimeDir();
    if (dir.isEmpty())
        return {};
    return dir + socketName(dataDir);
}

void SingleInstance::writeLockText(const QByteArray &text)
{
    if (::ftruncate(m_lockFd, 0) == 0)
        (void)!::pwrite(m_lockFd, text.constData(), size_t(text.size()), 0);
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_lockFd >= 0)
        return Claim::Owner;
    if (::geteuid() == 0) {
        m_error = foreignFolderForRoot(m_dataDir);
        if (!m_error.isEmpty())
            return Claim::Unavailable;
    }
    if (!QDir().mkpath(m_dataDir)) {
        m_error = QStringLiteral("Cannot create folder \"%1\"").arg(m_dataDir);
        return Claim::Unavailable;
    }
    const QString lockPath = lockFilePath(m_dataDir);
    // Never through a link: whoever may write the folder could point one anywhere, and the holder writes its text
    // over the lock file. A hard link would do the same, so the file must have no other name.
    const int fd
        = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        const int error = errno;
        m_error = QStringLiteral("Cannot open file \"%1\". %2")
                      .arg(lockPath, error == ELOOP ? QStringLiteral("It is a symbolic link") : systemText(error));
        return Claim::Unavailable;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        const bool regular = S_ISREG(st.st_mode);
        ::close(fd);
        m_error = QStringLiteral("Cannot open file \"%1\". %2")
                      .arg(lockPath,
                          regular ? QStringLiteral("It has another name (a hard link)")
                                  : QStringLiteral("It is not a regular file"));
        return Claim::Unavailable;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Claim::Taken;
        m_error = QStringLiteral("Cannot lock file \"%1\". %2").arg(lockFilePath(m_dataDir), systemText(error));
        return Claim::Unavailable;
    }
    m_lockFd = fd;
    // The holder's process id, for whoever looks; the lock itself is what counts.
    writeLockText(QByteArray::number(qint64(::getpid())) + '\n');
    return Claim::Owner;
}

bool SingleInstance::listen()
{
    if (m_listenFd >= 0)
        return true;
    m_socketPath = socketPath(m_dataDir);
    if (m_socketPath.isEmpty()) {
        // Someone else holds our usual folder in the shared temporary folder: a new one with a name nobody can
        // guess. A later start finds it through the lock file.
        QByteArray pattern
            = QFile::encodeName(withSeparator(QDir::tempPath()) + QStringLiteral("velmora-%1-XXXXXX").arg(::getuid()));
        if (::mkdtemp(pattern.data()) && isPrivateFolder(QFile::decodeName(pattern))) {
            m_ownSocketDir = QFile::decodeName(pattern);
            m_socketPath = withSeparator(m_ownSocketDir) + socketName(m_dataDir);
        }
    }
    sockaddr_un address;
    if (m_socketPath.isEmpty() || !fillAddress(m_socketPath, &address)) {
        m_error = QStringLiteral("No folder of this user's own for the program's socket");
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = systemText(errno);
        return false;
    }
    // A socket left by a copy that did not end cleanly: we hold the lock, so nobody else serves this folder.
    ::unlink(address.sun_path);
    const mode_t oldMask = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    ::umask(oldMask);
    if (bound != 0 || ::listen(fd, kMaxClients) != 0) {
        m_error = QStringLiteral("Cannot listen on \"%1\". %2").arg(m_socketPath, systemText(errno));
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    // A later start asks where the lock file says, whatever runtime folder its own session has.
    writeLockText(QByteArray::number(qint64(::getpid())) + '\n' + address.sun_path + '\n');
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &SingleInstance::acceptClients);
    return true;
}

void SingleInstance::acceptClients()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (int(m_clients.size()) >= kMaxClients || !peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>(fd);
        connect(&client->notifier, &QSocketNotifier::activated, this, [this, fd] { readClient(fd); });
        connect(&client->timer, &QTimer::timeout, this, [this, fd] { dropClient(fd); });
        client->timer.start(kRequestTimeoutMs);
        m_clients.emplace(fd, std::move(client));
    }
}

void SingleInstance::readClient(int fd)
{
    auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        dropClient(fd);
        return;
    }
    QByteArray &received = it->second->received;
    received.append(buffer, n);
    const qsizetype end = received.indexOf('\n');
    const qsizetype limit = m_commandHandler ? kMaxRequestBytes : qsizetype(sizeof(kRequest) - 1);
    if ((end < 0 && received.size() >= limit) || (end >= 0 && (end + 1 != received.size() || end + 1 > limit))) {
        dropClient(fd);
        return;
    }
    if (end < 0)
        return;
    if (received == kRequest) {
        Q_EMIT raiseRequested();
        (void)!::send(fd, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else if (m_commandHandler) {
        // The handler may take its time (an import saves the list); the client waits for the answer.
        it->second->timer.stop();
        QByteArray answer = m_commandHandler(received.left(end)).left(kMaxAnswerBytes - 1);
        answer.replace('\n', ' ');
        answer.append('\n');
        (void)!::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    dropClient(fd);
}

void SingleInstance::dropClient(int fd)
{
    // Called from the client's own notifier or timer: destroyed once that signal has returned.
    auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    it->second->notifier.setEnabled(false);
    it->second->timer.stop();
    m_dropped.push_back(std::move(it->second));
    m_clients.erase(it);
    if (m_dropped.size() == 1)
        QTimer::singleShot(0, this, [this] { m_dropped.clear(); });
}

bool SingleInstance::askToRaise(const QString &dataDir, int timeoutMs)
{
    QByteArray answer;
    return ask(dataDir, QByteArray(kRequest, sizeof(kRequest) - 2), timeoutMs, -1, &answer)
        && answer + '\n' == QByteArray(kAnswer);
}

bool SingleInstance::ask(
    const QString &dataDir, const QByteArray &request, int connectTimeoutMs, int answerTimeoutMs, QByteArray *answer)
{
    const QDeadlineTimer deadline(connectTimeoutMs);
    for (;;) {
        // Where the holder listens is in its lock file; the folder's usual socket while it has written none.
        QString path = socketInLockFile(lockFilePath(dataDir));
        if (path.isEmpty())
            path = socketPath(dataDir);
        const int fd = connectToOwner(path);
        if (fd >= 0) {
            const bool answered = exchange(
                fd, request + '\n', answerTimeoutMs < 0 ? deadline : QDeadlineTimer(answerTimeoutMs), answer);
            ::close(fd);
            return answered;
        }
        const int error = errno;
        // The owner may have taken the lock and not be listening yet.
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) || deadline.hasExpired())
            return false;
        ::usleep(50 * 1000);
    }
}
