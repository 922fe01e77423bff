// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// Opening shared libraries at run time: the program's own modules (found beside the executable or in its module
/// folder) and system libraries that are loaded on first use rather than linked. Every library is opened with
/// RTLD_NOW | RTLD_LOCAL and stays loaded until the program ends.
namespace ModuleLoader {

/// Opens the system library \a soname (such as "libcurl.so.4"). Returns null with \a error set to the loader's
/// reason when it cannot be opened.
void *openLibrary(const char *soname, QString *error);

/// Opens the first copy of the program's module \a fileName that loads, searching the executable's folder, the
/// module folder beside the executable's bin/, the installed module folder and the build's lib/. Returns null when
/// none loads; \a error then holds the loader's reason for the last copy that failed, or stays untouched when no
/// copy exists.
void *openModule(const char *fileName, QString *error);

/// The address of \a name in \a handle, or null.
void *findSymbol(void *handle, const char *name);

/// Finds \a name in \a handle and stores it in \a slot; returns whether it was there.
template <typename Function> bool resolve(void *handle, Function &slot, const char *name)
{
    slot = reinterpret_cast<Function>(findSymbol(handle, name));
    return slot != nullptr;
}

} // namespace ModuleLoader
