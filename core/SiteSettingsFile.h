// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

class CompactRows;
class ListRows;

/// The per-site settings of a list file, in a file of their own beside it: `sitesettings.json` beside
/// `sitelist.dat` (the list file keeps its format byte for byte). JSON, so that it can be read and mended by hand
/// and takes any setting name a later version adds without a change of format:
///
///     {
///       "version": 1,
///       "sites": [
///         {"name": "Router", "address": "192.168.1.1", "settings": {"interval": "5", "tags": "core lab"}},
///         {"name": "Router", "address": "192.168.1.1", "occurrence": 2, "settings": {"notes": "the spare one"}}
///       ]
///     }
///
/// An entry belongs to the row with its name and address; "occurrence" (1 when missing) tells rows with the same
/// name and address apart by their order in the list. The match is made at each load, so it survives a list file
/// replaced by hand or by an older program: an entry that matches no row is not applied but kept, and written back
/// at every save (after the entries of the rows), so nothing is lost until a row matches it again at a later load.
///
/// The file is bounded (kMaxFileBytes, kMaxEntries, SiteSettings::kMaxSettings and kMaxValueBytes each); a file
/// beyond a bound or not readable as above is damaged: none of it is applied, and the next save keeps it as
/// `.bad` beside the new one.
namespace SiteSettingsFile {

constexpr qsizetype kMaxFileBytes = 64 * 1024 * 1024;
constexpr int kMaxEntries = 200000;

struct Entry
{
    QString name;
    QString address;
    int occurrence = 1;
    SiteSettings settings;
    bool operator==(const Entry &) const = default;
};

/// What a load found besides the settings it gave the rows.
struct LoadReport
{
    /// The entries that matched no row; hand them to the next save.
    QList<Entry> unmatched;
    /// The file is damaged (see damageText); the next save must keep it as a copy.
    bool damaged = false;
    /// Why, for the user.
    QString damageText;
    int applied = 0;
};

/// `sitesettings.json` beside a `sitelist.dat`, `<name>.settings.json` beside a list file of another name.
QString pathFor(const QString &listFile);
/// Where a damaged file is kept: \a path + ".bad".
QString keptCopyName(const QString &path);

/// The entries of \a bytes; throws AppError ("line L, column C: …") when the file is damaged.
QList<Entry> parse(QByteArrayView bytes);
/// Gives each row that an entry matches the entry's settings; returns the entries that match no row.
QList<Entry> apply(ListRows *rows, const QList<Entry> &entries);
/// Reads the file at \a path (nothing when there is none) and applies it to \a rows.
LoadReport load(ListRows *rows, const QString &path);

/// The file's bytes for \a rows and the entries that matched nothing at the last load.
QByteArray compose(const CompactRows &rows, const QList<Entry> &unmatched);
/// Saves the file through an atomic replace. Writes nothing when there is nothing to keep and no file yet. With
/// \a keepOld the file being replaced is first kept under keptCopyName(). Throws AppError.
void save(const CompactRows &rows, const QList<Entry> &unmatched, const QString &path, bool keepOld);

} // namespace SiteSettingsFile
