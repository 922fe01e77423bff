#include "SettingsKeys.h"

#include "ProgramFolder.h"

QString SettingsKeys::filePath()
{
    return ProgramFolder::dataFilePath(kFileName);
}
