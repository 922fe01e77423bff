// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CurlLibrary.h"

#include "core/ModuleLoader.h"

#include <mutex>
#include <string>

namespace {

// load() fills this table slot by slot, and callers reach it only through g_loaded, so a
// half-filled table is not handed out.
CurlLibrary g_library;
// Stays null until every symbol has resolved and curl_global_init() has succeeded.
const CurlLibrary *g_loaded = nullptr;
std::string g_error;

// Records the missing symbol by name. The && chain in load() stops at the first failure, so
// g_error names the first one lacking.
template <typename Function> bool resolve(void *handle, Function &slot, const char *name)
{
    if (ModuleLoader::resolve(handle, slot, name))
        return true;
    g_error = std::string("libcurl lacks ") + name;
    return false;
}

// Runs once, under call_once in get(). Each early return leaves g_loaded null and has set g_error
// first.
void load()
{
    QString why;
    void *handle = ModuleLoader::openLibrary("libcurl.so.4", &why);
    if (!handle) {
        g_error = why.toStdString();
        return;
    }
    CurlLibrary &l = g_library;
    const bool complete = resolve(handle, l.global_init, "curl_global_init")
        && resolve(handle, l.easy_init, "curl_easy_init") && resolve(handle, l.easy_cleanup, "curl_easy_cleanup")
        && resolve(handle, l.easy_setopt, "curl_easy_setopt") && resolve(handle, l.easy_strerror, "curl_easy_strerror")
        && resolve(handle, l.easy_getinfo, "curl_easy_getinfo") && resolve(handle, l.multi_init, "curl_multi_init")
        && resolve(handle, l.multi_cleanup, "curl_multi_cleanup")
        && resolve(handle, l.multi_add_handle, "curl_multi_add_handle")
        && resolve(handle, l.multi_remove_handle, "curl_multi_remove_handle")
        && resolve(handle, l.multi_perform, "curl_multi_perform") && resolve(handle, l.multi_poll, "curl_multi_poll")
        && resolve(handle, l.multi_wakeup, "curl_multi_wakeup")
        && resolve(handle, l.multi_info_read, "curl_multi_info_read")
        && resolve(handle, l.multi_strerror, "curl_multi_strerror")
        && resolve(handle, l.slist_append, "curl_slist_append")
        && resolve(handle, l.slist_free_all, "curl_slist_free_all") && resolve(handle, l.url, "curl_url")
        && resolve(handle, l.url_cleanup, "curl_url_cleanup") && resolve(handle, l.url_set, "curl_url_set")
        && resolve(handle, l.url_strerror, "curl_url_strerror");
    if (!complete)
        return;
    // The TLS back end is started here too, for STARTTLS and SMTPS. The library stays loaded until the program ends.
    if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        g_error = "libcurl could not be initialised";
        return;
    }
    // Has to come last: a non-null g_loaded tells callers that every slot can be called and
    // libcurl is initialised.
    g_loaded = &g_library;
}

} // namespace

const CurlLibrary *CurlLibrary::get()
{
    static std::once_flag once;
    // Threads that arrive during the first call wait here until load() has returned. A failed load
    // also counts as done, so it is not tried again and later calls keep returning null.
    std::call_once(once, load);
    return g_loaded;
}

const char *CurlLibrary::error()
{
    get();
    // get() has finished load() by now, so g_error no longer changes and the pointer stays valid.
    // After a successful load the text is empty.
    return g_error.c_str();
}
