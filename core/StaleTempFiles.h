// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/// Temporary files that saves interrupted by a crash or a kill leave in the data folder.
///
/// Every save goes through AtomicFile, which writes `<target>.tmp-<suffix>` beside its target and renames it over the
/// target once it is complete; a crash or a kill in between leaves it behind. Only those names (as
/// AtomicFile::isTemporaryName() tells them), of the targets given, that are plain files (not folders, not symbolic
/// links) are ever removed.
namespace StaleTempFiles {

/// The names our saves use beside the data folder's files: the list file, the settings file and their kept copies.
QStringList dataFolderTargets();

/// Whether \a fileName is a temporary name a save of \a target gives its new file.
bool isTemporaryNameOf(const QString &fileName, const QString &target);

/// Removes from \a dir every plain file named as a temporary file of one of \a targets; returns the names removed.
/// Only safe while no save can run there: the caller holds the folder's lock.
QStringList removeIn(const QString &dir, const QStringList &targets = dataFolderTargets());

} // namespace StaleTempFiles
