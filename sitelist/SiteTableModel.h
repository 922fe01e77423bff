// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <functional>
#include <vector>

/// The rows of the modern main window: the site list, sorted and filtered, with more columns than the classic list.
///
/// It keeps no object per row: two indexes (the visible order and each site's place in it) and a small state record
/// per site, 32 bytes a site in all. The texts are read from the site list when they are shown, sorted or matched;
/// matching reads their UTF-8 without decoding it while both sides are ASCII.
///
/// Each site's state (up, down, not yet known) comes from its last outcome, or from its status text until one has
/// come: "Received …" and "Connected …" are up, "Failed" is down. A check under way ("Sending …") keeps the state the
/// site had. The state shows as an icon of its own shape beside the name and as a tint of the row, never by colour
/// alone.
class SiteTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Name, Status, Address, LastChecked, StateSince, RoundTrip, Uptime, LastDay, Tags, ColumnCount };
    /// Ordered by how much they need a look: problems rank below the rest.
    enum class State : quint8 { Down = 0, Unknown = 1, Up = 2 };
    /// The row's State as an int.
    static constexpr int kStateRole = Qt::UserRole + 40;
    /// The row's index in the site list.
    static constexpr int kSourceRowRole = Qt::UserRole + 41;

    using Clock = std::function<qint64()>; ///< milliseconds since the epoch

    explicit SiteTableModel(SiteListModel *sites, QObject *parent = nullptr);

    /// The clock of "In This State Since" and of outcomes noted without a time.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    /// The model of the "Uptime (24 h)" and "Last 24 h" columns: rows as the site list's, the two given columns.
    void setHistoryColumns(QAbstractItemModel *history, int uptimeColumn, int lastDayColumn, int stripRole);
    /// The status cell's tooltip for a site.
    void setToolTip(std::function<QString(SiteListModel::RowId)> toolTip) { m_toolTip = std::move(toolTip); }

    /// The key names of the columns, as settings.ini keeps them ("name", "status", …).
    static QString columnKey(int column);
    /// The column of a key name, or -1.
    static int columnOfKey(const QString &key);

    /// A finished check: \a atMs when it ended (0: now), \a roundTripMs or -1.
    void noteOutcome(SiteListModel::RowId site, bool success, qint64 atMs, int roundTripMs);

    /// Shows only the sites whose name, address or tags contain \a text (case-insensitive); empty shows all.
    void setFilterText(const QString &text);
    QString filterText() const { return m_filter; }
    /// Shows only the sites that are down.
    void setOnlyProblems(bool on);
    bool onlyProblems() const { return m_onlyProblems; }
    /// Puts the sites that are down before the rest, whatever the sort.
    void setProblemsFirst(bool on);
    bool problemsFirst() const { return m_problemsFirst; }
    /// The sort column (-1: list order) and its order.
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    /// The site list's row shown at \a row, or -1.
    int sourceRow(int row) const;
    /// Where the site list's row \a sourceRow is shown, or -1 when it is filtered out.
    int rowOfSource(int sourceRow) const;
    State state(int sourceRow) const { return State(m_states.at(size_t(sourceRow)).state); }
    /// How many sites are down.
    int downCount() const { return m_down; }
    /// The memory the model keeps for its rows, in bytes.
    qsizetype bytesUsed() const;

    // QAbstractItemModel
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    struct RowState
    {
        qint64 checkedMs = 0; ///< 0: not checked in this run
        qint64 sinceMs = 0; ///< when the state began; 0: not seen begin
        qint32 roundTripMs = -1;
        quint8 state = quint8(State::Unknown);
    };
    /// What a row is sorted by in the sort column.
    struct Key
    {
        int rank = 0;
        qint64 number = 0;
        QString text;
    };

    void sourceReset();
    void sourceInserted(int first, int last);
    void sourceAboutToBeRemoved(int first, int last);
    void sourceRemoved(int first, int last);
    void sourceChanged(int first, int last);

    static State stateOfText(QByteArrayView status, State previous);
    void setState(int sourceRow, State state, qint64 atMs);
    bool accepts(int sourceRow) const;
    bool matches(int sourceRow) const;
    Key keyOf(int sourceRow) const;
    /// Whether \a a goes before \a b.
    bool before(const Key &a, int rowA, const Key &b, int rowB) const;
    /// Where a row with \a key goes among the visible rows.
    int placeFor(const Key &key, int sourceRow) const;
    /// Filters and sorts every row anew inside a reset (\a keepOrder: sort only, as a layout change).
    void rebuild(bool layoutOnly);
    void sortOrder(std::vector<int> &rows) const;
    /// Brings m_place up to date for the shown rows \a from to \a to (-1: the last).
    void renumber(int from = 0, int to = -1);
    /// Puts the site list's row \a sourceRow where the filter and the sort want it, with the model's signals.
    void settleRow(int sourceRow);
    QString uptimeText(int sourceRow) const;
    qint64 now() const;

    SiteListModel *m_sites;
    std::vector<int> m_order; ///< the site list's rows, in the order shown
    std::vector<int> m_place; ///< for each site list row, its index in m_order or -1
    std::vector<RowState> m_states; ///< for each site list row
    int m_down = 0;
    QString m_filter;
    QByteArray m_filterUtf8; ///< folded to lower case
    bool m_filterAscii = true;
    bool m_onlyProblems = false;
    bool m_editing = false; ///< a name is being committed from the table's editor
    bool m_problemsFirst = false;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    Clock m_clock;
    QPointer<QAbstractItemModel> m_history;
    int m_uptimeColumn = -1;
    int m_lastDayColumn = -1;
    int m_stripRole = -1;
    std::function<QString(SiteListModel::RowId)> m_toolTip;
};
