// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Read-only files for tests that must see a write fail. The test suite may run as root, for whom permission bits stop
// no write; a read-only bind mount stops everyone. The test enters a private mount namespace of its own first thing in
// main() (while it is still single-threaded), so its mounts are seen by nothing else and vanish when it ends.

#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ReadOnlyMount {

inline bool &inOwnNamespace()
{
    static bool entered = false;
    return entered;
}

/// Enters a private mount namespace when the process may (root, or a capable user).
inline void enterPrivateNamespace()
{
    if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        inOwnNamespace() = true;
}

/// Makes the existing file or folder \a path read-only for this process, also for root when it is in its own mount
/// namespace. Returns false when no write is stopped (root without a namespace of its own).
inline bool makeReadOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (inOwnNamespace() && ::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0) {
        if (::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
            return true;
        ::umount2(native.constData(), MNT_DETACH);
    }
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) == 0)
        ::chmod(native.constData(), S_ISDIR(info.st_mode) ? 0555 : 0444);
    return ::access(native.constData(), W_OK) != 0;
}

/// Undoes makeReadOnly().
inline void makeWritable(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    ::umount2(native.constData(), MNT_DETACH);
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) == 0)
        ::chmod(native.constData(), S_ISDIR(info.st_mode) ? 0755 : 0644);
}

} // namespace ReadOnlyMount

/// A test main() that enters the private mount namespace before the application object makes any thread.
#define VELMORA_TEST_MAIN_WITH_MOUNTS(TestClass, AppClass)                                                             \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        ReadOnlyMount::enterPrivateNamespace();                                                                        \
        AppClass app(argc, argv);                                                                                      \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
