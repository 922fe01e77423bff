// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QStringList>

/// The tray icon's pictures of the sites' state: the program icon while no site is down, and the program icon with a
/// red mark holding the count of down sites while any is.
namespace TrayStateIcon {

/// \a base with a red disc in its lower right corner showing \a downCount ("9+" above nine); \a base itself for 0.
QIcon icon(const QIcon &base, int downCount);

/// "Down: a, b" — at most five names, then "and N more"; empty when \a downNames is.
QString toolTip(const QStringList &downNames);

} // namespace TrayStateIcon
