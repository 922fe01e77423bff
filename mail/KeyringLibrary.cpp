// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/KeyringLibrary.h"

#include "core/ModuleLoader.h"

#include <mutex>

namespace {

// Opens the keyring module on the first get() or error() call and publishes its function table
// only once the functions it needs are resolved. A failed load is remembered as well: later calls
// give null and the same text without another try.
constexpr char kModuleFile[] = "velmora-keyring.so";

KeyringLibrary g_library;
const KeyringLibrary *g_loaded = nullptr;
QString g_error;

template <typename Function> bool resolve(void *handle, Function &slot, const char *name)
{
    if (ModuleLoader::resolve(handle, slot, name))
        return true;
    g_error = QStringLiteral("the keyring module lacks %1").arg(QLatin1String(name));
    return false;
}

void load()
{
    void *handle = ModuleLoader::openModule(kModuleFile, &g_error);
    if (!handle) {
        if (g_error.isEmpty())
            g_error = QStringLiteral("the keyring module %1 is not installed").arg(QLatin1String(kModuleFile));
        return;
    }
    KeyringLibrary &l = g_library;
    // The chain stops at the first function that is missing, so g_error names that one and
    // g_loaded stays null although earlier slots may be filled.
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
