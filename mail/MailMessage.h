// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "mail/MailServer.h"

#include <functional>

/// One e-mail, checked and ready to send: the envelope and the complete message bytes.
struct MailMessage
{
    /// The SMTP host as the URL takes it: a host name in ASCII, an IPv4 address or a bracketed IPv6 address.
    QString host;
    QString sender;
    QStringList recipients;
    /// Header lines, an empty line and the body, every line ending in CRLF.
    QByteArray content;
    /// The port, the security, the login and the CA file of the session (server.host is the host as typed).
    MailServer server;
    /// Gives the password of server.user when the session needs it, on the thread that sends; throws AppError when
    /// it is not known. Never called without a user.
    std::function<QString()> password;

    /// Builds a plain-text message from texts typed by the user. The host must be a host name or an IP address;
    /// \a addresses is split at commas, each piece trimmed and empty pieces dropped; the first address is also the
    /// sender. The body becomes one line: line breaks (and other control characters) turn into spaces.
    /// Throws AppError, before any connection is made, when the host or an address cannot be used.
    static MailMessage compose(const QString &host, const QString &addresses, const QString &subject,
        const QString &body, const QDateTime &date = QDateTime::currentDateTime());
    /// The same for the session \a server describes: its sender, when set, replaces the first address as the sender
    /// and the From line.
    static MailMessage compose(const MailServer &server, const QString &addresses, const QString &subject,
        const QString &body, const QDateTime &date = QDateTime::currentDateTime());

    /// The pieces of an address text: split at commas, trimmed, empty pieces dropped.
    static QStringList splitAddresses(const QString &addresses);
    /// Throws AppError when \a address holds a line break, an angle bracket, white space or another control
    /// character, any of which would let the text step out of its SMTP command.
    static void checkAddress(const QString &address);
    /// The host as the URL takes it, or throws AppError when \a host is neither a host name nor an IP address
    /// (a port, a path or user credentials would change where and how the session goes).
    static QString checkedHost(const QString &host);
    /// The body as one line.
    static QString oneLine(const QString &text);
    /// A date as a message header gives it: "Tue, 22 Dec 2026 02:34:07 +0000".
    static QByteArray headerDate(const QDateTime &date);
    /// A new Message-ID for mail from \a sender: "<32 hex digits@the sender's domain>".
    static QByteArray newMessageId(const QString &sender);
    /// Whether \a name (ASCII) is a host name: dot-separated labels of letters, digits, "-" and "_", one final dot
    /// allowed.
    static bool isHostName(const QString &name);
    /// \a text with control characters shown as spaces, for quoting outside text in an error text.
    static QString printable(const QString &text);
};
