// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"

#include <QHash>
#include <QIdentityProxyModel>

#include <deque>
#include <functional>
#include <vector>

/// The site list with two more columns for the list view: "Uptime (24 h)" and "Last 24 h", a strip of one mark per
/// hour drawn by DayStripDelegate. Checks made during maintenance are left out of both; an hour of nothing else has
/// a mark of its own. The site list's own columns pass through unchanged.
///
/// Each site's checks of the last 24 hours are held here: read from history once per site, then added from every
/// outcome as it arrives.
class HistoryColumnsModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    static constexpr int kUptimeColumn = 2;
    static constexpr int kLastDayColumn = 3;
    /// The strip's marks, oldest first: a QVariantList of kHours ints, see Mark.
    static constexpr int kStripRole = Qt::UserRole + 1;
    static constexpr int kHours = 24;
    /// InMaintenance: every check of the hour was made during maintenance.
    enum Mark { NoChecks = 0, Up = 1, Partly = 2, Down = 3, InMaintenance = 4 };

    struct Check
    {
        qint64 at;
        bool success;
        bool maintenance = false; ///< left out of the uptime
    };
    using Clock = std::function<qint64()>;
    /// Reads a site's checks from history between two times.
    using Loader = std::function<std::vector<Check>(
        SiteListModel::RowId row, const QString &name, const QString &address, qint64 from, qint64 to)>;

    HistoryColumnsModel(SiteListModel *sites, Clock clock, Loader loader, QObject *parent = nullptr);

    /// A finished check of the entry \a row.
    void addCheck(SiteListModel::RowId row, qint64 at, bool success, bool maintenance = false);
    /// Drops what is older than 24 hours and repaints the columns (called every minute).
    void refresh();

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &index) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::deque<Check> &checksOf(int row) const;
    void dropOld(std::deque<Check> &checks, qint64 now) const;
    bool isExtra(int column) const { return column >= m_sites->columnCount(); }

    SiteListModel *m_sites;
    Clock m_clock;
    Loader m_loader;
    mutable QHash<SiteListModel::RowId, std::deque<Check>> m_checks;
};
