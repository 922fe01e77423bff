// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channels/Channel.h"

#include <QString>

/// The secrets of the alarm channels: in the desktop's keyring, as the mail password, under the program's service
/// with the key "channel:<name>:<field>"; never in a file. When no keyring answers, a secret given in this run is
/// kept in memory until the program ends.
///
/// The keyring calls block until it answers: call them away from the user-interface thread.
class ChannelSecrets
{
public:
    /// The secret fields of \a channel, each kept under its own key: "URL" and "Token" for a webhook, "Token" for
    /// ntfy and Gotify, "URLs" for Apprise, "Header <n>" for a secret header; none for a command.
    static QStringList fields(const Channel &channel);
    /// The keyring's key of \a channel's secret \a field.
    static QString key(const QString &channel, const QString &field);

    /// Stores every secret of \a channel (an empty one is forgotten). Returns the keyring's error, or empty.
    static QString store(const Channel &channel);
    /// Fills in the secrets of \a channel from this run's memory or the keyring. Returns what could not be read, or
    /// an empty text.
    static QString fill(Channel &channel);
    /// "abc…": the first three characters and an ellipsis, or nothing for an empty secret.
    static QString masked(const QString &secret);
};
