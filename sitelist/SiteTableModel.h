// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"

#include <QAbstractTableModel>
#include <QDateTime>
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
/// site had. The outcome also says whether the quality rules find the site slow or unstable. The state shows as an
/// icon of its own shape beside the name and as a tint of the row, never by colour alone; the name's tooltip says it
/// in words, and the status column adds "slow" or "unstable" to the check's text.
///
/// A site whose alarms are held shows why beside its status, as an icon of its own and a text ("alarms paused until
/// 14:30", "in maintenance"): its own pause or a maintenance window that covers it now (holdOf), or the global
/// pause. Problems are the sites down, unstable or slow whose alarms are not held by their own pause or a window: the
/// user has said of those that they know. "Only Problems" shows these, "Problems First" puts them first, and they
/// take the tint of their state; the other held rows take the tint of their hold. The global pause holds every site
/// alike and so changes neither the problems nor the order.
class SiteTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Name, Status, Address, LastChecked, StateSince, RoundTrip, Uptime, LastDay, Tags, ColumnCount };
    /// Ordered by how much they need a look: problems rank below the rest.
    enum class State : quint8 { Down = 0, Unstable = 1, Slow = 2, Unknown = 3, Up = 4 };
    /// Why a site's alarms are held now, beside its state.
    enum class Hold : quint8 { None = 0, Paused = 1, Maintenance = 2 };
    /// What the quality rules said of a site at its last check, as bits for noteOutcome().
    enum Quality : quint8 { Normal = 0, SlowQuality = 1, UnstableQuality = 2 };
    /// The row's State as an int.
    static constexpr int kStateRole = Qt::UserRole + 40;
    /// The row's index in the site list.
    static constexpr int kSourceRowRole = Qt::UserRole + 41;
    /// The row's Hold as an int (the global pause included).
    static constexpr int kHoldRole = Qt::UserRole + 42;

    using Clock = std::function<qint64()>; ///< milliseconds since the epoch
    /// The hold of the site list's row by its own pause or a maintenance window now.
    using HoldOf = std::function<Hold(int sourceRow)>;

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

    /// A finished check: \a atMs when it ended (0: now), \a roundTripUs in microseconds or -1, and the Quality bits
    /// the quality rules gave it.
    void noteOutcome(SiteListModel::RowId site, bool success, qint64 atMs, qint64 roundTripUs, quint8 quality = Normal);

    /// How a site's own hold is found; asked for every row now, and for a row again when its settings change.
    void setHoldOf(HoldOf holdOf);
    /// Asks holdOf again for the rows held now (a pause may have run out), or for every row when \a everyRow (a
    /// maintenance window may have begun).
    void refreshHolds(bool everyRow);
    /// The global pause as its text says it ("Alarms paused until 14:30"); empty when none holds.
    void setGlobalPause(const QString &text);
    QString globalPause() const { return m_globalPause; }
    /// The hold a row shows: its own, else the global pause's.
    Hold hold(int sourceRow) const;
    /// Whether the row counts as a problem: down, unstable or slow, and not held by its own pause or a window.
    bool isProblem(int sourceRow) const { return problem(m_states.at(size_t(sourceRow))); }

    /// The round trip as the Round Trip column shows it: "240 ms", "4.5 ms", "0.32 ms" (decimals below 10 ms, as the
    /// history chart's axis has them); empty for -1.
    static QString roundTripText(qint64 us);
    /// "Up", "Down", "Slow", "Unstable", "Not yet known".
    static QString stateText(State state);
    /// The text of a site's own pause, its setting `paused_until` \a value, at \a now: "Alarms paused until 14:30"
    /// (with " tomorrow" or the date when the end is not today), "Alarms paused until resumed"; empty when it holds
    /// no more.
    static QString pauseText(const QString &value, const QDateTime &now);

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
    /// The state a row shows: its check's up or down, slow or unstable as the quality rules said.
    State state(int sourceRow) const { return shownState(m_states.at(size_t(sourceRow))); }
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
    /// Bits of RowState::flags.
    enum Flag : quint8 { kSlowFlag = 1, kUnstableFlag = 2, kPausedFlag = 4, kMaintenanceFlag = 8 };
    static constexpr quint8 kHoldFlags = kPausedFlag | kMaintenanceFlag;
    /// Kept small: with 100,000 sites every byte here is 100 kB.
    struct RowState
    {
        qint64 checkedMs = 0; ///< 0: not checked in this run
        qint64 sinceMs = 0; ///< when the state began; 0: not seen begin
        qint32 roundTripUs = -1;
        quint8 state = quint8(State::Unknown); ///< the check's Up, Down or Unknown
        quint8 flags = 0; ///< Flag bits
    };
    static State shownState(const RowState &row);
    static Hold ownHold(const RowState &row);
    static bool problem(const RowState &row) { return shownState(row) <= State::Slow && ownHold(row) == Hold::None; }
    /// Where the row goes when sorted by status: the problems by state, then the held rows, then the rest.
    static int statusRank(const RowState &row);
    /// Sets the row's hold flags from holdOf; returns whether they changed.
    bool takeHold(int sourceRow);
    QString holdText(int sourceRow) const;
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
    HoldOf m_holdOf;
    QString m_globalPause;
};
