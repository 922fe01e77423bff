// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HistoryWindowLibrary.h"

#include "core/ModuleLoader.h"

namespace {

// Loads the window module on the first request and keeps the factory, the error text and the mark
// that it was tried in statics, so create() and error() both answer from a single attempt, whether
// it worked or failed.
constexpr char kModuleFile[] = "velmora-history-window.so";

VelmoraHistoryWindowCreate g_create = nullptr;
bool g_tried = false;
QString g_error;

void load()
{
    g_tried = true;
    void *handle = ModuleLoader::openModule(kModuleFile, &g_error);
    if (!handle) {
        // The loader may have left its own reason; this text fills in when it left none.
        if (g_error.isEmpty())
            g_error = QStringLiteral("The Site History window needs %1, which is not installed")
                          .arg(QLatin1String(kModuleFile));
        return;
    }
    if (!ModuleLoader::resolve(handle, g_create, "velmora_history_window_create"))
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
