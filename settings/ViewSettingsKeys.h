// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// The settings of what the main window shows beyond its fixed look, in a section of their own in settings.ini.
/// Every one is off (0) until the user turns it on.
namespace ViewSettingsKeys {

inline const QString kSection = QStringLiteral("View");

/// The tray icon shows how many sites are down, and their names in its tooltip.
inline const QString kTrayState = QStringLiteral("Tray State");
/// The list's "Uptime (24 h)" column.
inline const QString kUptimeColumn = QStringLiteral("Uptime Column");
/// The list's "Last 24 h" column.
inline const QString kLastDayColumn = QStringLiteral("Last 24 h Column");

/// The main window's layout: "classic" (the fixed window, the default) or "modern" (resizable, sorted, filtered).
inline const QString kLayout = QStringLiteral("Layout");
inline const QString kClassicLayout = QStringLiteral("classic");
inline const QString kModernLayout = QStringLiteral("modern");
/// The modern window's place and size: "x y width height".
inline const QString kModernGeometry = QStringLiteral("Modern Geometry");
/// The modern window's columns in the order shown, each as key:width ("name:220 status:260").
inline const QString kModernColumns = QStringLiteral("Modern Columns");
/// The modern window's sort: a column key and "ascending" or "descending"; empty for list order.
inline const QString kModernSort = QStringLiteral("Modern Sort");
/// The modern window puts the sites that are down first (1) or not (0).
inline const QString kProblemsFirst = QStringLiteral("Problems First");

} // namespace ViewSettingsKeys
