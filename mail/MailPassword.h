// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AppError.h"

#include <QString>

#include <functional>

/// The keyring answered but is locked: the password can be read once the user has unlocked it.
class KeyringLocked : public AppError
{
public:
    using AppError::AppError;
};

/// The password of the mail server's login. It lives in the desktop's keyring (the Secret Service of GNOME Keyring or
/// KWallet), under the user name and the host together, so that a password given for one server never goes to
/// another. It is never written to a file. When no keyring service answers, a password given in this run is kept in
/// memory until the program ends.
///
/// Every call that reaches the keyring blocks until it answers: call them away from the user-interface thread.
class MailPassword
{
public:
    /// Where a stored password went.
    struct Stored
    {
        bool inKeyring = false;
        /// Why it is not in the keyring, when it is not.
        QString keyringError;
    };

    /// The keyring's service name for the program's entries.
    static const QString kService;

    /// The keyring key of \a user on \a host.
    static QString key(const QString &user, const QString &host);

    /// The password of \a user on \a host: the one given in this run, else the keyring's. Throws AppError with a text
    /// for the user when none is known (none stored, or no keyring service: then it says so), KeyringLocked while
    /// the keyring is locked.
    static QString lookup(const QString &user, const QString &host);

    /// Keeps \a password for this run at once and stores it in the keyring.
    static Stored store(const QString &user, const QString &host, const QString &password);

    /// Forgets the password of \a user on \a host, in this run and in the keyring. Returns the keyring's error text,
    /// or an empty text.
    static QString forget(const QString &user, const QString &host);

    /// Whether a keyring service answers; \a error receives why not.
    static bool keyringAvailable(QString *error = nullptr);

    /// Whether a password for \a user on \a host is known in this run (given, or read from the keyring before).
    static bool knownInThisRun(const QString &user, const QString &host);

    /// A source of the password for a message (MailMessage::password), read when the session needs it.
    static std::function<QString()> source(const QString &user, const QString &host);
};
