// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <curl/curl.h>

/// libcurl, loaded when the first alarm e-mail or web check needs it rather than at start: the library and its chain of
/// TLS and authentication libraries would otherwise cost every start of a tray program several megabytes that most
/// runs never use. Its TLS back end is set up with it, on that first use.
struct CurlLibrary
{
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_strerror) url_strerror;

    /// Loads and initialises the library once (thread-safe). Returns null when it cannot be loaded or started;
    /// error() then says why.
    static const CurlLibrary *get();
    static const char *error();
};
