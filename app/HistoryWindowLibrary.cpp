#include "app/HistoryWindowLibrary.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

namespace {

constexpr char kModuleFile[] = "velmora-history-window.so";

VelmoraHistoryWindowCreate g_create = nullptr;
bool g_tried = false;
QString g_error;

QStringList candidates()
{
    QStringList folders;
    if (QCoreApplication::instance()) {
        folders.append(QCoreApplication::applicationDirPath());
        // Installed: beside bin/ wherever the tree was put.
        folders.append(
            QCoreApplication::applicationDirPath() + QStringLiteral("/../" VELMORA_HISTORY_WINDOW_RELATIVE_DIR));
    }
    folders.append(QStringLiteral(VELMORA_HISTORY_WINDOW_INSTALLED_DIR));
    folders.append(QStringLiteral(VELMORA_HISTORY_WINDOW_BUILD_DIR));
    QStringList files;
    for (const QString &folder : folders)
        files.append(folder + QLatin1Char('/') + QLatin1String(kModuleFile));
    return files;
}

void load()
{
    g_tried = true;
    void *handle = nullptr;
    for (const QString &file : candidates()) {
        if (!QFileInfo(file).isFile())
            continue;
        // RTLD_LOCAL: the module's own copies of our static libraries must not stand in for the program's.
        handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            break;
        const char *why = ::dlerror();
        g_error = why ? QString::fromLocal8Bit(why) : QStringLiteral("%1 cannot be loaded").arg(file);
    }
    if (!handle) {
        if (g_error.isEmpty())
            g_error = QStringLiteral("The Site History window needs %1, which is not installed")
                          .arg(QLatin1String(kModuleFile));
        return;
    }
    g_create = reinterpret_cast<VelmoraHistoryWindowCreate>(::dlsym(handle, "velmora_history_window_create"));
    if (!g_create)
        g_error = QStringLiteral("%1 lacks velmora_history_window_create").arg(QLatin1String(kModuleFile));
}

} // namespace

VelmoraHistoryWindowCreate HistoryWindowLibrary::create()
{
    // Only the window thread opens windows, so no lock is needed.
    if (!g_tried)
        load();
    return g_create;
}

QString HistoryWindowLibrary::error()
{
    create();
    return g_error;
}
