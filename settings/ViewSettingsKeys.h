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

} // namespace ViewSettingsKeys
