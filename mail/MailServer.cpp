// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/MailServer.h"

// Maps security levels to their settings names and back, and to their usual ports; values outside
// the enum are treated like None.
QString MailServer::securityName(MailSecurity security)
{
    switch (security) {
    case MailSecurity::StartTls:
        return QStringLiteral("starttls");
    case MailSecurity::Tls:
        return QStringLiteral("tls");
    case MailSecurity::None:
        break;
    }
    return QStringLiteral("none");
}

MailSecurity MailServer::securityFromName(const QString &name, MailSecurity fallback)
{
    // Compares against securityName() itself, so both directions stay in step: " STARTTLS " gives
    // StartTls, an unknown or empty name the fallback. A new level must be added to this list too.
    for (const MailSecurity security : { MailSecurity::None, MailSecurity::StartTls, MailSecurity::Tls }) {
        if (name.trimmed().compare(securityName(security), Qt::CaseInsensitive) == 0)
            return security;
    }
    return fallback;
}

int MailServer::usualPort(MailSecurity security)
{
    switch (security) {
    case MailSecurity::StartTls:
        return kSubmissionPort;
    case MailSecurity::Tls:
        return kSmtpsPort;
    case MailSecurity::None:
        break;
    }
    return kDefaultPort;
}
