// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/CompactRows.h"
#include "core/SiteFile.h"
#include "core/SiteSettingsFile.h"
#include "sitelist/TListViewExUnit.h"

#include <QString>
#include <QStringList>

#include <exception>

class ListRows;

/// The site list as it lies in a folder: the list file and the per-site settings file beside it, loaded and saved
/// together; and the other formats a list comes in, read by their content.
namespace SiteListStore {

struct LoadReport
{
    bool listFound = false;
    ListFile::LoadReport list;
    SiteSettingsFile::LoadReport settings;
};

/// Loads the list file \a listPath into \a rows (when it exists), then the settings file beside it, also when the
/// list's load failed (its rows read so far get their settings; the rest are kept unmatched). Throws what the list
/// file's load throws, once the settings are in.
void load(ListRows *rows, const QString &listPath, LoadReport *report);

/// Saves \a rows to the list file and their settings beside it (a plain save: no kept copies, no unmatched
/// entries). Throws AppError.
void save(const CompactRows &rows, const QString &listPath, const QList<SiteSettingsFile::Entry> &unmatched = {});

/// Reads a file of any format: a list file (with the settings beside it) or one of SiteFile's. A list file gives
/// problems by record number for rows that are not site entries or whose address is not valid. Throws AppError when
/// the file cannot be read at all (missing, a folder, unreadable, too large).
SiteFile::Contents readAny(const QString &path);

/// The rows of \a contents in a store of their own (name, "Not yet checked", address, settings).
CompactRows rowsOf(const SiteFile::Contents &contents);

/// What an import does to a list.
struct ImportPlan
{
    enum class Change { Add, Update, Unchanged, Remove };
    struct Step
    {
        Change change;
        QString name;
        QString address;
        /// For an update: the settings as they will be.
        SiteSettings settings;
        /// For an update: the settings' names that change.
        QStringList changed;
    };
    QList<Step> steps;
    int added = 0;
    int updated = 0;
    int unchanged = 0;
    int removed = 0;

    /// One line per step that changes something ("add\tname\taddress", "update\tname\taddress\tinterval=5 …",
    /// "remove\tname\taddress") and a last line with the counts.
    QString text(bool replace) const;
    /// "2 added, 1 updated, 3 unchanged" (and ", N removed" when it replaces).
    QString summary(bool replace) const;
};

/// Works out the import of \a contents into \a rows: a site whose name and address equal an existing row's (the
/// n-th such site of the file to the n-th such row) updates that row's settings, the others are appended in file
/// order; with \a replace, the file becomes the whole list and rows it does not name are removed. Throws AppError
/// when the list would hold more than SiteFile::kMaxSites sites.
ImportPlan plan(const ListRows &rows, const SiteFile::Contents &contents, bool replace);

/// Carries out the import on \a rows (a plain store or the window's list) as plan() works it out. With \a replace
/// the rows are replaced; those kept keep their status. Returns the plan carried out.
ImportPlan apply(ListRows *rows, const SiteFile::Contents &contents, bool replace);

} // namespace SiteListStore
