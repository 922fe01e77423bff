// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channels/Channel.h"
#include "core/SiteFile.h"
#include "monitor/Maintenance.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

/// The maintenance windows and alarm channels a JSON site file carries beside its sites, as two top-level arrays:
///
///     "maintenance": [{"name": "Nightly backup", "days": ["Mon", "Tue"], "start": "23:30", "length": 90,
///                      "sites": ["db"]},
///                     {"name": "Rack move", "start": "2026-04-01T22:00", "end": "2026-04-02T02:00", "tag": "rack2"}],
///     "channels": [{"name": "Phone", "kind": "ntfy", "server": "https://ntfy.sh", "topic": "velmora-4f9c2a",
///                   "secrets": ["Token"]}]
///
/// A channel's secrets never travel: "secrets" names the fields (ChannelSecrets::key()'s "URL", "Token", "URLs",
/// "Header <n>") that must be entered again in the Alarm Channels window on the machine that imports it. Each array
/// is written only when there is at least one entry, so that a setup without them exports as before.
namespace CarriedSetup {

struct ImportedChannel
{
    Channel channel;
    /// The secret fields the file names; none of them has a value.
    QStringList secrets;
};

struct Setup
{
    QList<MaintenanceWindow> windows;
    QList<ImportedChannel> channels;
    bool isEmpty() const { return windows.isEmpty() && channels.isEmpty(); }
};

/// The JSON members for the windows and channels of the settings file \a settingsPath, each starting with
/// ",\n  " (SiteFile::write()'s tail); empty when it has neither.
QByteArray jsonTail(const QString &settingsPath);
/// The same for \a windows and \a channels; the channels' secrets, set or not, are left out.
QByteArray jsonTail(const QList<MaintenanceWindow> &windows, const QList<Channel> &channels);

/// The windows and channels of \a contents; each bad entry is added to its problems with its line.
Setup read(SiteFile::Contents &contents);

/// One line for each window and channel: `add maintenance "Backup"`, `update channel "Phone"`, with the secrets a
/// channel needs entered again; "update" where \a settingsPath already holds one of that name.
QStringList planLines(const Setup &setup, const QString &settingsPath);

/// Writes the windows and channels into \a settingsPath: one of the same name is replaced, the others added.
/// Throws AppError when the file cannot be written.
void apply(const Setup &setup, const QString &settingsPath);

} // namespace CarriedSetup
