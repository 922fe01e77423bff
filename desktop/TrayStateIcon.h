// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QStringList>

/// The tray icon's pictures of the sites' state: the program icon while no site is down, and the program icon with a
/// red mark holding the count of down sites while any is. While the alarms are paused a second mark, a pause sign,
/// stands in the upper left corner.
namespace TrayStateIcon {

/// \a base with a red disc in its lower right corner showing \a downCount ("9+" above nine), none for 0, and with
/// \a paused a dark disc with two white bars in its upper left corner; \a base itself when neither.
QIcon icon(const QIcon &base, int downCount, bool paused = false);

/// "Down: a, b" — at most five names, then "and N more"; empty when \a downNames is.
QString toolTip(const QStringList &downNames);

} // namespace TrayStateIcon
