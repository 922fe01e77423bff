// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray temporaryName(const QByteArray &target)
{
    return target + AtomicFile::kTemporaryMarker + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

void syncFolder(const QByteArray &file)
{
    // The rename itself reaches the disk with the folder; a failure here loses nothing that was there before.
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(file)).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

/// Whether every link from \a link on and the file it ends at belong to the running user. A link in a folder that
/// someone else may write could otherwise point a save of ours at any file we may write.
bool ownLinkChain(QByteArray link)
{
    const uid_t user = ::geteuid();
    // The kernel's own limit on links followed in one lookup.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(link.constData(), &st) != 0)
            return false;
        if (st.st_uid != user)
            return false;
        if (!S_ISLNK(st.st_mode))
            return true;
        link = QFile::encodeName(QFileInfo(QFile::decodeName(link)).symLinkTarget());
        if (link.isEmpty())
            return false;
    }
    return false;
}

} // namespace

AtomicFile::AtomicFile(const QString &path)
    : m_fullPath(fullPath(path))
{
    QString targetName = QFileInfo(path).absoluteFilePath();
    const QFileInfo info(targetName);
    if (info.isSymLink() && info.exists()) {
        m_foreignLink = !ownLinkChain(QFile::encodeName(targetName));
        targetName = info.canonicalFilePath();
    }
    m_target = QFile::encodeName(targetName);
}

AtomicFile::~AtomicFile()
{
    m_device.close();
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_tempName.isEmpty())
        ::unlink(m_tempName.constData());
}

QString AtomicFile::fullPath(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

bool AtomicFile::isTemporaryName(const QString &fileName, const QString &targetName)
{
    const QString prefix = targetName + QLatin1String(kTemporaryMarker);
    if (!fileName.startsWith(prefix))
        return false;
    const QStringView suffix = QStringView(fileName).mid(prefix.size());
    if (suffix.isEmpty() || suffix.size() > 13)
        return false;
    for (const QChar c : suffix)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    return true;
}

bool AtomicFile::failWith(Step step, int error)
{
    m_failedStep = step;
    m_error = error;
    return false;
}

QString AtomicFile::errorString() const
{
    return QString::fromLocal8Bit(std::strerror(m_error));
}

QString AtomicFile::failedPath() const
{
    return m_failedStep == Step::Keep ? fullPath(m_copyPath) : m_fullPath;
}

bool AtomicFile::open()
{
    // As the kernel answers a link it will not follow in a shared folder.
    if (m_foreignLink)
        return failWith(Step::Create, EACCES);
    struct stat old;
    if (::stat(m_target.constData(), &old) == 0) {
        // The rename would replace a file that cannot be written (its mode, a read-only mount, a folder) without a
        // word, so the file is asked first. Opening it for writing without truncating changes nothing.
        const int probe = ::open(m_target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0)
            return failWith(Step::Create, errno);
        ::close(probe);
        m_mode = int(old.st_mode & 07777);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_tempName = temporaryName(m_target);
        m_fd = ::open(
            m_tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, m_mode < 0 ? 0666 : 0600);
        if (m_fd >= 0)
            break;
        if (errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int error = errno;
        m_tempName.clear();
        return failWith(Step::Create, error);
    }
    // The replaced file's mode, exactly, not as the umask would have it.
    if (m_mode >= 0)
        ::fchmod(m_fd, mode_t(m_mode));
    if (!m_device.open(m_fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return failWith(Step::Write, EIO);
    return true;
}

bool AtomicFile::write(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return failWith(Step::Write, written < 0 ? errno : ENOSPC);
        data += written;
        left -= written;
    }
    return true;
}

void AtomicFile::keepOldAs(const QString &copyPath)
{
    m_copyPath = copyPath;
}

bool AtomicFile::commit()
{
    if (m_fd < 0)
        return failWith(Step::Write, EBADF);
    m_device.close();
    if (::fsync(m_fd) != 0)
        return failWith(Step::Write, errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return failWith(Step::Write, errno);

    if (!m_copyPath.isEmpty() && m_mode >= 0) {
        const QByteArray copy = QFile::encodeName(QFileInfo(m_copyPath).absoluteFilePath());
        const QByteArray link = temporaryName(copy);
        if (::link(m_target.constData(), link.constData()) == 0) {
            if (::rename(link.constData(), copy.constData()) != 0) {
                const int error = errno;
                ::unlink(link.constData());
                return failWith(Step::Keep, error);
            }
        } else if (errno != ENOENT && ::rename(m_target.constData(), copy.constData()) != 0 && errno != ENOENT) {
            return failWith(Step::Keep, errno);
        }
    }

    if (::rename(m_tempName.constData(), m_target.constData()) != 0)
        return failWith(Step::Rename, errno);
    m_tempName.clear();
    syncFolder(m_target);
    return true;
}
