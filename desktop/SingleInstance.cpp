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
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kRequest[] = "raise\n";
const char kAnswer[] = "ok\n";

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

/// A folder for our sockets that no other user can enter, or an empty text.
QString runtimeDir()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg) && QFileInfo(xdg).isDir())
        return withSeparator(xdg);
    // The system's temporary folder is shared: the folder must be ours, a real folder and closed to others.
    const QString dir = withSeparator(QDir::tempPath()) + QStringLiteral("velmora-%1/").arg(::getuid());
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(path.constData(), 0700);
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return {};
    return dir;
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
    QString folder = QFileInfo(dataDir).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QDir(dataDir).absolutePath());
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex();
    return dir + QStringLiteral("velmora-%1.socket").arg(QString::fromLatin1(hash.left(20)));
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_lockFd >= 0)
        return Claim::Owner;
    if (!QDir().mkpath(m_dataDir)) {
        m_error = QStringLiteral("Cannot create folder \"%1\"").arg(m_dataDir);
        return Claim::Unavailable;
    }
    const QByteArray path = QFile::encodeName(lockFilePath(m_dataDir));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        m_error = QStringLiteral("Cannot open file \"%1\". %2").arg(lockFilePath(m_dataDir), systemText(errno));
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
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    return Claim::Owner;
}

bool SingleInstance::listen()
{
    if (m_listenFd >= 0)
        return true;
    m_socketPath = socketPath(m_dataDir);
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
        ucred peer {};
        socklen_t length = sizeof(peer);
        if (int(m_clients.size()) >= kMaxClients || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
            || peer.uid != ::getuid()) {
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
    sockaddr_un address;
    if (!fillAddress(socketPath(dataDir), &address))
        return false;
    const QDeadlineTimer deadline(connectTimeoutMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
            const bool answered = exchange(
                fd, request + '\n', answerTimeoutMs < 0 ? deadline : QDeadlineTimer(answerTimeoutMs), answer);
            ::close(fd);
            return answered;
        }
        const int error = errno;
        ::close(fd);
        // The owner may have taken the lock and not be listening yet.
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) || deadline.hasExpired())
            return false;
        ::usleep(50 * 1000);
    }
}
