// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/AlarmRules.h"

#include <QStringList>

#include <functional>

/// The alarm rules' notices as one line each, so that the rule tests compare what a user would read.
namespace NoticeLines {

/// One notice as a line: "<balloon title>: <balloon text> [window] {<subject>: <body>}", each part only when set,
/// the body's lines joined by " / ".
inline QString describe(const AlarmNotice &n)
{
    QStringList parts;
    if (!n.balloonTitle.isEmpty())
        parts << n.balloonTitle + QStringLiteral(": ") + n.balloonText;
    if (n.window)
        parts << QStringLiteral("[window]");
    if (!n.mailSubject.isEmpty())
        parts << QStringLiteral("{") + n.mailSubject + QStringLiteral(": ")
                + n.mailBody.split(QLatin1Char('\n')).join(QStringLiteral(" / ")) + QStringLiteral("}");
    return parts.join(QLatin1Char(' '));
}

/// A site's alarm with the three actions on.
inline QString down(const QString &site)
{
    return QStringLiteral("Website Down: The site %1 is not responding [window] {A Site Failed To Respond: The site "
                          "%1 is not responding}")
        .arg(site);
}

/// A site's recovery notice with the three actions on.
inline QString up(const QString &site, const QString &after)
{
    return QStringLiteral("Website Up: The site %1 is responding again after %2 [window] {A Site Is Responding "
                          "Again: The site %1 is responding again after %2}")
        .arg(site, after);
}

/// The default rules with \a change made to them.
inline AlarmRuleSettings withRules(const std::function<void(AlarmRuleSettings &)> &change)
{
    AlarmRuleSettings s;
    change(s);
    return s;
}

} // namespace NoticeLines
