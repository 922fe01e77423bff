// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SettingsTable.h"

#include <QString>

/// The settings of what the main window shows beyond its fixed look, in a section of their own in settings.ini.
/// Every one is off (0) until the user turns it on.
namespace ViewSettingsKeys {

inline const QString kSection = SettingsTable::kTrayState.sectionName();

/// The tray icon shows how many sites are down, and their names in its tooltip.
inline const QString kTrayState = SettingsTable::kTrayState.keyName();
/// The list's "Uptime (24 h)" column.
inline const QString kUptimeColumn = SettingsTable::kUptimeColumn.keyName();
/// The list's "Last 24 h" column.
inline const QString kLastDayColumn = SettingsTable::kLastDayColumn.keyName();

/// The main window's layout: "classic" (the fixed window, the default) or "modern" (resizable, sorted, filtered).
inline const QString kLayout = SettingsTable::kLayout.keyName();
inline const QString kClassicLayout = SettingsTable::kLayout.defaultValue();
inline const QString kModernLayout = QStringLiteral("modern");
/// The modern window's place and size: "x y width height".
inline const QString kModernGeometry = SettingsTable::kModernGeometry.keyName();
/// The modern window's columns in the order shown, each as key:width ("name:220 status:260").
inline const QString kModernColumns = SettingsTable::kModernColumns.keyName();
/// The modern window's sort: a column key and "ascending" or "descending"; empty for list order.
inline const QString kModernSort = SettingsTable::kModernSort.keyName();
/// The modern window puts the sites that are down first (1) or not (0).
inline const QString kProblemsFirst = SettingsTable::kProblemsFirst.keyName();

} // namespace ViewSettingsKeys
