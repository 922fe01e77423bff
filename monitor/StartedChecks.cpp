// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/StartedChecks.h"

void StartedChecks::started(SiteListModel::RowId site, const QString &text)
{
    const int row = m_sites->rowOf(site);
    if (row < 0)
        return;
    const auto it = m_rows.find(site);
    if (it == m_rows.end()) {
        m_rows.emplace(site, Row { m_sites->status(row), text });
    } else if (m_sites->status(row) == it->second.shown) {
        // Started again before the last check ended (a pass stopped midway, then a new one): the status to come
        // back to is still the one from before the first.
        it->second.shown = text;
    } else {
        it->second = Row { m_sites->status(row), text };
    }
    m_sites->setStatus(row, text);
}

void StartedChecks::restore()
{
    for (const auto &[site, saved] : m_rows) {
        const int row = m_sites->rowOf(site);
        if (row >= 0 && m_sites->status(row) == saved.shown)
            m_sites->setStatus(row, saved.before);
    }
    m_rows.clear();
}
