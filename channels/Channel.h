// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SettingsTable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

/// One header of a webhook; a secret one keeps its value in the keyring.
struct ChannelHeader
{
    QString name;
    QString value;
    bool secret = false;
    bool operator==(const ChannelHeader &) const = default;
};

/// An alarm channel: where notices go besides the balloon, the window and the e-mail, and which of them.
///
/// Stored in settings.ini, one section per channel ("Channel 1", "Channel 2", ...), with its secrets (tokens,
/// webhook and Apprise URLs, headers marked secret) in the keyring (ChannelSecrets), never in the file.
struct Channel
{
    enum class Kind { Webhook, Ntfy, Gotify, Command, Apprise };

    QString name;
    Kind kind = Kind::Webhook;
    bool enabled = true;
    /// The kinds of notice it gets ("down", "up", "certificate", "network", ...).
    QStringList notices { QStringLiteral("down"), QStringLiteral("up") };
    /// When either is set, only notices about these sites (by name) or sites with one of these tags; notices about
    /// no site (the network) always pass.
    QStringList sites;
    QStringList tags;

    // Webhook
    QString url; ///< secret: a chat service's hook carries its key in the URL
    QString method = QStringLiteral("POST");
    QList<ChannelHeader> headers;
    QString preset; ///< "slack", "discord", "mattermost", "teams", "matrix" or empty: the body below
    QString body; ///< template; empty: the preset's, or the default JSON body
    QString contentType = QStringLiteral("application/json");

    // ntfy and Gotify
    QString server;
    QString topic; ///< ntfy
    QString token; ///< secret; ntfy's access token (optional) or Gotify's application token
    QString ntfyTags; ///< ntfy's tags, comma-separated
    QString priorityDown; ///< empty: the kind's default (ntfy "high", Gotify 8)
    QString priorityUp; ///< empty: the kind's default (ntfy "default", Gotify 4)

    // Command
    QString program;
    QStringList arguments;

    // Apprise
    QStringList appriseUrls; ///< secret

    /// "webhook", "ntfy", "gotify", "command", "apprise".
    static QString kindName(Kind kind);
    static std::optional<Kind> kindFromName(const QString &name);

    /// Whether a notice of \a noticeKind about \a site (empty: about no site) with \a siteTags goes to this channel.
    bool wants(const QString &noticeKind, const QString &site, const QStringList &siteTags) const;

    bool operator==(const Channel &) const = default;
};

/// The channels of a settings file, and the "one message per pass" choice that governs them as it does the e-mail.
class ChannelSettings
{
public:
    static inline const QString kSectionPrefix = SettingsTable::kChannelName.sectionName();

    /// The channels of the file at \a path, in section order, secrets empty. A section without a name or with an
    /// unknown kind is skipped.
    static QList<Channel> read(const QString &path);
    /// Replaces the channel sections of \a path with \a channels, secrets left out.
    static void write(const QString &path, const QList<Channel> &channels);
};
