#pragma once

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

namespace TestSupport {

/// The open message boxes, newest last.
inline QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

/// Closes every open message box and returns their "caption|text" lines.
inline QStringList takeBoxes()
{
    QStringList seen;
    for (QMessageBox *box : openBoxes()) {
        seen.append(box->windowTitle() + QLatin1Char('|') + box->text());
        box->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return seen;
}

/// Enters a mount namespace of this process's own (once), so mounts made by the test are seen by no one else.
/// As root a plain mount namespace; otherwise a user namespace mapping the caller to root.
inline bool enterPrivateMountNamespace()
{
    static int state = 0; // 0 not tried, 1 inside, -1 failed
    if (state != 0)
        return state > 0;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            state = -1;
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    state = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 1 : -1;
    return state > 0;
}

/// Makes \a dir read-only for this process, by a read-only bind mount over itself. Permission bits would not do:
/// root writes through them.
inline bool makeReadOnly(const QString &dir)
{
    if (!enterPrivateMountNamespace())
        return false;
    const QByteArray path = QFile::encodeName(dir);
    if (mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    return mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

/// Takes back makeReadOnly().
inline void undoReadOnly(const QString &dir)
{
    umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
}

} // namespace TestSupport
