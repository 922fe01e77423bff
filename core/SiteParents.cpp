// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteParents.h"

#include <QHash>
#include <QStringList>

// Follows each site's parent from name to name and returns the first ring it meets as text, which
// cycleProblem() puts into a message.
QString SiteParents::cycle(const std::vector<std::pair<QString, QString>> &sites)
{
    QHash<QString, QString> parentOf;
    parentOf.reserve(qsizetype(sites.size()));
    for (const auto &[name, parent] : sites) {
        if (!parentOf.contains(name))
            parentOf.insert(name, parent);
    }
    // Each name is walked at most once: 0 not seen, 1 on the walk under way, 2 known to end.
    QHash<QString, int> mark;
    for (const auto &[start, unused] : sites) {
        Q_UNUSED(unused)
        QStringList path;
        QString at = start;
        // The walk ends at an empty name, a name that is no site, or one already marked.
        while (!at.isEmpty() && parentOf.contains(at) && mark.value(at) == 0) {
            mark.insert(at, 1);
            path.append(at);
            at = parentOf.value(at);
        }
        if (!at.isEmpty() && mark.value(at) == 1) {
            // The walk may enter the ring from outside: X, A, B and back to A gives "A -> B -> A",
            // without X.
            QStringList ring = path.mid(path.indexOf(at));
            ring.append(at);
            return ring.join(QStringLiteral(" -> "));
        }
        for (const QString &name : path)
            mark.insert(name, 2);
    }
    return QString();
}

QString SiteParents::cycleProblem(const QString &cycle)
{
    return QStringLiteral("The parents form a cycle: ") + cycle;
}
