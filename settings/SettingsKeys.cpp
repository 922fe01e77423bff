// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsKeys.h"

#include "desktop/ProgramFolder.h"

// Joins the fixed file name to the program's data folder.
QString SettingsKeys::filePath()
{
    return ProgramFolder::dataFilePath(kFileName);
}
