// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class ListFileSaver;
class SiteListModel;

/// The command-line forms that move a site list in and out: --export, --import and --validate. Each returns the
/// exit code, as the headless check does: 0 done, 2 a usage or file error (the message on standard error);
/// --validate gives 1 when the file has problems.
namespace SiteCommands {

/// Writes the data folder's list (or \a listFile's, in any format) with every site's settings to standard output
/// in \a format ("json", "csv", "text").
int exportList(const QString &listFile, const QString &format);

/// Imports \a file into the data folder's list: through the running copy that holds its lock when there is one,
/// otherwise under the lock itself. A file with any bad line is refused whole, each line reported, and nothing is
/// written. With \a dryRun, prints the changes and writes nothing.
int importFile(const QString &file, bool replace, bool dryRun);

/// Prints each problem of \a file as FILE:LINE: message.
int validate(const QString &file);

/// The running window's side of a handed-over import: \a request is the line importFile() sends, \a sites the
/// window's list, saved through \a saver to \a listPath. The maintenance windows and channels the file carries go into
/// settings.ini, and then \a setupChanged (when given) lets the window read them again. Returns the answer line.
QByteArray serveImport(SiteListModel *sites, ListFileSaver *saver, const QString &listPath, const QByteArray &request,
    const std::function<void()> &setupChanged = {});

/// The request line importFile() hands over for \a path (absolute).
QByteArray importRequest(const QString &path, bool replace);

} // namespace SiteCommands
