// SPDX-License-Identifier: GPL-3.0-or-later
#include "historyview/HistoryColumnsModel.h"

#include "history/HistorySummary.h"

namespace {
// Extends the flat site list with two computed columns fed by a cache of recent checks per site.
// Cells of the list's own columns go through the identity proxy; the extra ones have no source
// cell, so index(), sibling(), mapToSource() and flags() deal with them here. data() and
// addCheck() reach the cache through checksOf(), which fills it from the loader on first use;
// addCheck() and refresh() trim it and announce the change. Trimming works from the front, so a
// site's checks must stay in time order.
constexpr qint64 kHourMs = 3600 * 1000;
constexpr qint64 kDayMs = 24 * kHourMs;
} // namespace

HistoryColumnsModel::HistoryColumnsModel(SiteListModel *sites, Clock clock, Loader loader, QObject *parent)
    : QIdentityProxyModel(parent)
    , m_sites(sites)
    , m_clock(std::move(clock))
    , m_loader(std::move(loader))
{
    setSourceModel(sites);
}

int HistoryColumnsModel::columnCount(const QModelIndex &parent) const
{
    // The extra columns start at the site list's column count, so kUptimeColumn (2) and
    // kLastDayColumn (3) fit only while that list has two columns of its own.
    return parent.isValid() ? 0 : m_sites->columnCount() + 2;
}

QModelIndex HistoryColumnsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return QModelIndex();
    if (isExtra(column))
        return createIndex(row, column);
    return QIdentityProxyModel::index(row, column, parent);
}

QModelIndex HistoryColumnsModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

QModelIndex HistoryColumnsModel::sibling(int row, int column, const QModelIndex &) const
{
    // The base class would go through the source index, which a cell in an extra column does not
    // have.
    return index(row, column);
}

QModelIndex HistoryColumnsModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || isExtra(proxyIndex.column()))
        return QModelIndex();
    return QIdentityProxyModel::mapToSource(proxyIndex);
}

Qt::ItemFlags HistoryColumnsModel::flags(const QModelIndex &index) const
{
    if (index.isValid() && isExtra(index.column()))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return QIdentityProxyModel::flags(index);
}

QVariant HistoryColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section == kUptimeColumn)
            return QStringLiteral("Uptime (24 h)");
        if (section == kLastDayColumn)
            return QStringLiteral("Last 24 h");
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

std::deque<HistoryColumnsModel::Check> &HistoryColumnsModel::checksOf(int row) const
{
    // The cache is keyed by row id, not row number, so an entry stays with its site when rows
    // move.
    const SiteListModel::RowId id = m_sites->idAt(row);
    auto found = m_checks.find(id);
    if (found == m_checks.end()) {
        const qint64 now = m_clock();
        std::deque<Check> loaded;
        if (m_loader) {
            const std::vector<Check> read
                = m_loader(id, m_sites->caption(row), m_sites->address(row), now - kDayMs, now);
            loaded.assign(read.begin(), read.end());
        }
        // An empty result is stored too, so a site without history does not call the loader again
        // at each repaint.
        found = m_checks.insert(id, std::move(loaded));
    }
    return *found;
}

void HistoryColumnsModel::dropOld(std::deque<Check> &checks, qint64 now) const
{
    while (!checks.empty() && checks.front().at < now - kDayMs)
        checks.pop_front();
}

void HistoryColumnsModel::addCheck(SiteListModel::RowId id, qint64 at, bool success, bool maintenance)
{
    const int row = m_sites->rowOf(id);
    if (row < 0)
        return;
    std::deque<Check> &checks = checksOf(row);
    // The loader may already have read this very check from history.
    if (!checks.empty() && checks.back().at >= at)
        return;
    checks.push_back({ at, success, maintenance });
    dropOld(checks, m_clock());
    Q_EMIT dataChanged(index(row, kUptimeColumn), index(row, kLastDayColumn));
}

void HistoryColumnsModel::refresh()
{
    const qint64 now = m_clock();
    for (auto &checks : m_checks)
        dropOld(checks, now);
    // Without rows the last index would ask for row -1.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, kUptimeColumn), index(rowCount() - 1, kLastDayColumn));
}

QVariant HistoryColumnsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isExtra(index.column()))
        return QIdentityProxyModel::data(index, role);
    const std::deque<Check> &checks = checksOf(index.row());
    const qint64 now = m_clock();
    if (index.column() == kUptimeColumn && role == Qt::DisplayRole) {
        HistorySummary::Uptime uptime;
        for (const Check &check : checks) {
            // Checks age between two calls of refresh(), so the cache can hold some that are past
            // the span; the time is tested again here.
            if (check.at >= now - kDayMs && check.at <= now && !check.maintenance) {
                ++uptime.checks;
                uptime.failures += check.success ? 0 : 1;
            }
        }
        return HistorySummary::uptimeText(uptime);
    }
    if (index.column() == kUptimeColumn && role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (index.column() == kLastDayColumn && role == kStripRole) {
        // Hour marks end with the current hour.
        const qint64 lastHour = now - now % kHourMs;
        // At 14:20 lastHour is 14:00 and first is 15:00 the day before, so a check at 14:10 falls
        // in bucket 23, the last one. first is always less than 24 hours back, so dropOld()
        // removes nothing the strip needs.
        const qint64 first = lastHour - (kHours - 1) * kHourMs;
        int ups[kHours] = {};
        int downs[kHours] = {};
        int held[kHours] = {};
        for (const Check &check : checks) {
            if (check.at < first || check.at > now)
                continue;
            const int bucket = int((check.at - first) / kHourMs);
            (check.maintenance ? held : check.success ? ups : downs)[bucket]++;
        }
        QVariantList marks;
        // Maintenance decides the mark only when the hour has no other check: two held and one up
        // give Up.
        for (int i = 0; i < kHours; ++i)
            marks.append(ups[i] + downs[i] == 0 ? (held[i] > 0 ? InMaintenance : NoChecks)
                    : downs[i] == 0             ? Up
                    : ups[i] == 0               ? Down
                                                : Partly);
        return marks;
    }
    if (index.column() == kLastDayColumn && role == Qt::ToolTipRole)
        return QStringLiteral("One mark per hour, the current hour on the right: green up, red down, orange both");
    return QVariant();
}
