// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mail/keyring/KeyringModule.h"

#include <QString>

/// The keyring module (mail/keyring), loaded when a password is first read or stored rather than at start: it brings
/// the keyring library with Qt D-Bus and the Secret Service client, which most runs never need.
///
/// The module is looked for next to the executable, then in the installed library folder, then in the build tree.
struct KeyringLibrary
{
    VelmoraKeyringRead read;
    VelmoraKeyringWrite write;
    VelmoraKeyringDelete remove;
    VelmoraKeyringFree free;

    /// Loads the module once (thread-safe). Returns null when it cannot be loaded; error() then says why.
    static const KeyringLibrary *get();
    static QString error();
};
