#include "settings/SettingsKeys.h"

#include "desktop/ProgramFolder.h"

QString SettingsKeys::filePath()
{
    return ProgramFolder::dataFilePath(kFileName);
}
