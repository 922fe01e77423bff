// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// How a session with the mail server is protected.
enum class MailSecurity {
    /// Plain SMTP: nothing is encrypted.
    None,
    /// Plain SMTP upgraded with STARTTLS before anything else is sent; a server that does not offer it is refused.
    StartTls,
    /// TLS from the first byte (SMTPS).
    Tls,
};

/// Where and how alarm e-mails are sent. The defaults are the plain session on port 25 without a login.
struct MailServer
{
    static constexpr int kDefaultPort = 25;
    static constexpr int kSubmissionPort = 587;
    static constexpr int kSmtpsPort = 465;

    /// The host as the user typed it.
    QString host;
    int port = kDefaultPort;
    MailSecurity security = MailSecurity::None;
    /// The login; empty: no login.
    QString user;
    /// The sender address; empty: the first recipient.
    QString sender;
    /// A file of CA certificates trusted besides the system's store, for a private relay; empty: none.
    QString caFile;

    /// The name a security level has in the settings file: "none", "starttls" or "tls".
    static QString securityName(MailSecurity security);
    /// The level named \a name (any case), or \a fallback when it names none.
    static MailSecurity securityFromName(const QString &name, MailSecurity fallback = MailSecurity::None);
    /// The port a user normally wants with \a security: 25, 587 or 465.
    static int usualPort(MailSecurity security);
    /// Whether \a port is a TCP port number.
    static bool validPort(int port) { return port >= 1 && port <= 65535; }
};
