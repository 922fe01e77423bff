// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The interface of the keyring module, a small shared library that the program loads only when a password is first
// read or stored (KeyringLibrary). It holds the keyring library and, through it, Qt D-Bus and the Secret Service
// client, none of which an ordinary start needs.
//
// Every call blocks until the keyring has answered (or a time limit passed) and may be made from any thread: the
// module runs the keyring's jobs on a thread of its own. Texts are UTF-8; texts it returns are freed with
// velmora_keyring_free().

extern "C" {

enum VelmoraKeyringStatus {
    VelmoraKeyringOk = 0,
    /// No password is stored under that key.
    VelmoraKeyringNotFound = 1,
    /// No keyring service answers, or it refused: the error text says which.
    VelmoraKeyringUnavailable = 2,
    /// The keyring answers but is locked: it asks the user to unlock it, and can be asked again once they have.
    VelmoraKeyringLocked = 3,
};

typedef int (*VelmoraKeyringRead)(const char *service, const char *key, char **password, char **error);
typedef int (*VelmoraKeyringWrite)(const char *service, const char *key, const char *password, char **error);
typedef int (*VelmoraKeyringDelete)(const char *service, const char *key, char **error);
typedef void (*VelmoraKeyringFree)(char *text);

int velmora_keyring_read(const char *service, const char *key, char **password, char **error);
int velmora_keyring_write(const char *service, const char *key, const char *password, char **error);
int velmora_keyring_delete(const char *service, const char *key, char **error);
void velmora_keyring_free(char *text);
}
