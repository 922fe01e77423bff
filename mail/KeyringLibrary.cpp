#include "mail/KeyringLibrary.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

#include <mutex>

namespace {

constexpr char kModuleFile[] = "velmora-keyring.so";

KeyringLibrary g_library;
const KeyringLibrary *g_loaded = nullptr;
QString g_error;

template <typename Function> bool resolve(void *handle, Function &slot, const char *name)
{
    slot = reinterpret_cast<Function>(::dlsym(handle, name));
    if (!slot)
        g_error = QStringLiteral("the keyring module lacks %1").arg(QLatin1String(name));
    return slot != nullptr;
}

QStringList candidates()
{
    QStringList folders;
    if (QCoreApplication::instance()) {
        folders.append(QCoreApplication::applicationDirPath());
        // Installed: beside bin/ wherever the tree was put (a package installs under /usr whatever the prefix the
        // build was configured with).
        folders.append(QCoreApplication::applicationDirPath() + QStringLiteral("/../" VELMORA_KEYRING_RELATIVE_DIR));
    }
    folders.append(QStringLiteral(VELMORA_KEYRING_INSTALLED_DIR));
    folders.append(QStringLiteral(VELMORA_KEYRING_BUILD_DIR));
    QStringList files;
    for (const QString &folder : folders)
        files.append(folder + QLatin1Char('/') + QLatin1String(kModuleFile));
    return files;
}

void load()
{
    void *handle = nullptr;
    for (const QString &file : candidates()) {
        if (!QFileInfo(file).isFile())
            continue;
        handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            break;
        const char *why = ::dlerror();
        g_error = why ? QString::fromLocal8Bit(why) : QStringLiteral("%1 cannot be loaded").arg(file);
    }
    if (!handle) {
        if (g_error.isEmpty())
            g_error = QStringLiteral("the keyring module %1 is not installed").arg(QLatin1String(kModuleFile));
        return;
    }
    KeyringLibrary &l = g_library;
    if (resolve(handle, l.read, "velmora_keyring_read") && resolve(handle, l.write, "velmora_keyring_write")
        && resolve(handle, l.remove, "velmora_keyring_delete") && resolve(handle, l.free, "velmora_keyring_free"))
        g_loaded = &g_library;
}

} // namespace

const KeyringLibrary *KeyringLibrary::get()
{
    static std::once_flag once;
    std::call_once(once, load);
    return g_loaded;
}

QString KeyringLibrary::error()
{
    get();
    return g_error;
}
