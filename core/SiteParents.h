// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <utility>
#include <vector>

/// The sites' parents (the site setting `parent`, a site's name) as a chain: a site's parent names the first site
/// of the list with that name; a name that is no site ends the chain, as an empty one does.
namespace SiteParents {

/// The first cycle of parents in \a sites (name and parent of each, in the list's order), as "A -> B -> A", or an
/// empty text when there is none. A site that is its own parent is a cycle "A -> A".
QString cycle(const std::vector<std::pair<QString, QString>> &sites);

/// The message that refuses \a cycle: "The parents form a cycle: A -> B -> A".
QString cycleProblem(const QString &cycle);

} // namespace SiteParents
