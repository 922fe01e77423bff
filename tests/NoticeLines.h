// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/AlarmRules.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <vector>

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

/// The row id of the site named by letter \a c in a script: A is 1, B is 2...
inline SiteListModel::RowId idOf(QChar c)
{
    return SiteListModel::RowId(c.unicode() - 'A' + 1);
}

/// The outcome of a script's check token: "A+" site A answered, "A-" it did not, "A!" the send was refused as network
/// unreachable. The site's name is its letter.
inline CheckOutcome outcomeOf(const QString &token)
{
    CheckOutcome o;
    o.site = idOf(token.at(0));
    o.name = token.left(1);
    o.success = token.at(1) == QLatin1Char('+');
    o.reason = o.success                  ? FailureReason::None
        : token.at(1) == QLatin1Char('!') ? FailureReason::NetworkUnreachable
                                          : FailureReason::NoReply;
    return o;
}

/// What a script's token does to the rules: the notices it raised.
using TokenStep = std::function<std::vector<AlarmNotice>(const QString &token)>;

/// Replays \a script against \a rules and returns every notice carried out, each as \a line writes it.
///
/// Passes are separated by "|", tokens by spaces. "+90m" / "+5h" moves \a clock before the pass's next token; every
/// other token goes to \a step. A pass ends with \a endPass (by default the rules' endPass(false): the network is
/// not gone) and takes one minute.
inline QStringList replay(AlarmRules &rules, QDateTime &clock, const QString &script, const TokenStep &step,
    const std::function<std::vector<AlarmNotice>()> &endPass = {}, QString (*line)(const AlarmNotice &) = describe)
{
    QStringList seen;
    auto take = [&](const std::vector<AlarmNotice> &notices) {
        for (const AlarmNotice &n : notices)
            seen << line(n);
    };
    for (const QString &pass : script.split(QLatin1Char('|'))) {
        rules.beginPass();
        for (const QString &token : pass.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (token.startsWith(QLatin1Char('+'))) {
                const int amount = token.mid(1, token.size() - 2).toInt();
                clock = clock.addSecs(token.endsWith(QLatin1Char('h')) ? amount * 3600 : amount * 60);
            } else {
                take(step(token));
            }
        }
        take(endPass ? endPass() : rules.endPass(false));
        clock = clock.addSecs(60);
    }
    return seen;
}

} // namespace NoticeLines
