// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channels/Channel.h"
#include "channels/ChannelNotice.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

/// What one delivery of a notice to a channel is: an HTTP request, or a program to run. Built by a pure function of
/// the channel and the notice, so that a table can test every kind's shape without a server.
struct ChannelRequest
{
    enum class Type { Http, Program };

    Type type = Type::Http;
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString program;
    QStringList arguments;
    QStringList environment; ///< NAME=value, added to the program's own
    QString error; ///< not empty: the channel cannot send (what is missing)

    /// The header's value, or an empty array.
    QByteArray header(const QByteArray &name) const;

    /// The request as a person reads it (Send Test, the log), the channel's secrets masked.
    QString shown(const Channel &channel) const;

    /// Builds the delivery of \a notice to \a channel, whose secrets are filled in.
    static ChannelRequest build(const Channel &channel, const ChannelNotice &notice);

    enum class Escape { None, Json, Form, Url };
    /// Replaces {site}, {address}, {state}, {reason}, {detail}, {rtt} (milliseconds), {time} (ISO 8601, UTC),
    /// {outage} ("12 min"), {outage_seconds}, {title}, {text}, {kind} and {id} in \a text, each value escaped as
    /// \a escape says. Other braces stay as they are.
    static QString render(const QString &text, const ChannelNotice &notice, Escape escape);
    /// The escaping that suits a body of \a contentType.
    static Escape escapeFor(const QString &contentType);

    /// The body template of a webhook preset ("slack", "discord", "mattermost", "teams", "matrix"), or the default
    /// JSON body for an unknown or empty one.
    static QString presetBody(const QString &preset);
    static QStringList presets();

    /// ntfy's priority (1 to 5) for a notice of \a kind: \a setting when given (a number or ntfy's name of one),
    /// else 4 ("high") for a site or the network going down and 3 ("default") for the rest.
    static int ntfyPriority(const QString &kind, const QString &setting);
    /// Gotify's priority (0 to 10): \a setting when given, else 8 for down and 4 for the rest.
    static int gotifyPriority(const QString &kind, const QString &setting);
    /// Whether a notice of \a kind is bad news (a site or the network going down, a certificate about to expire).
    static bool isBadNews(const QString &kind);
};
