// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryRows.h"

#include <functional>

class QWidget;

/// The Site History window as the program sees it through the window module (historyview/HistoryWindowModule.cpp),
/// which brings Qt Charts along and is loaded the first time the window is opened.
class SiteHistoryView
{
public:
    /// Reads a site's history from one time to another (milliseconds since 1970 UTC).
    using Source = std::function<SiteHistory(qint64 from, qint64 to)>;

    virtual ~SiteHistoryView() = default;

    /// The window itself.
    virtual QWidget *widget() = 0;
    /// Reads the last 30 days of the site up to \a now and shows them; \a note is shown when history is off.
    virtual void showSite(
        const QString &name, const QString &address, const Source &source, qint64 now, const QString &note = QString())
        = 0;

    /// A site the window's picker offers.
    struct SiteChoice
    {
        SiteListModel::RowId id = SiteListModel::kNoRow;
        QString name;
        QString address;
    };
    /// The sites to pick from, in list order, and the one shown.
    virtual void setSites(const std::vector<SiteChoice> &sites, SiteListModel::RowId shown) = 0;
    /// Called with the site the user picks in the window; the caller then shows it with showSite().
    virtual void setSiteChooser(std::function<void(SiteListModel::RowId)> choose) = 0;
    /// A check of the shown site that has just finished, added to what the window shows.
    virtual void addCheck(const HistoryCheck &check) = 0;
};

/// The module's one entry point: a new window, owned by the caller.
extern "C" {
typedef SiteHistoryView *(*VelmoraHistoryWindowCreate)();
}
