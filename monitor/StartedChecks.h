// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"

#include <QString>

#include <unordered_map>

/// The rows of a pass of all sites at once whose check has gone out ("Sending 56 bytes to …", "Sending request to
/// …", "Connecting to …"), each with the status it had before. When the program ends in the middle of such a pass,
/// restore() gives those rows their earlier status back, as CheckReporter does for the one entry of the
/// one-after-the-other pass, so that the saved list shows no check that never finished.
class StartedChecks
{
public:
    explicit StartedChecks(SiteListModel *sites)
        : m_sites(sites)
    { }

    /// \a site's check goes out: its row shows \a text from now on.
    void started(SiteListModel::RowId site, const QString &text);
    /// \a site's check has ended; its outcome is written by the caller.
    void finished(SiteListModel::RowId site) { m_rows.erase(site); }
    /// Every row that still shows its check's text gets its earlier status back; a row written since keeps what
    /// it shows.
    void restore();

private:
    struct Row
    {
        QString before;
        QString shown;
    };

    SiteListModel *m_sites;
    std::unordered_map<SiteListModel::RowId, Row> m_rows;
};
