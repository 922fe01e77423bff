// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryRows.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

/// The check history in history.db, an SQLite database in WAL mode.
///
/// Checks are queued by add() and written by flush(), all queued ones in one transaction. Raw checks (with a ping's
/// echoes sent and received and their round-trip figures) are kept for kRawKeepMs; whole hours older than that are
/// rolled up into one row per site and hour (checks, failures, minimum, mean, median, 95th percentile and maximum
/// round trip, echoes sent and lost, the time the site was slow, its checks and time in maintenance), kept for
/// kHourlyKeepMs. Both happen at open and
/// whenever the clock enters a new hour, at the next flush.
///
/// The connection holds the database locked for as long as it is open (exclusive locking mode), so a second
/// program on the same folder finds it locked and leaves it alone instead of writing into it.
///
/// Sites are identified by the list entry's row id while the program runs; an entry not seen before in this run is
/// matched to the newest stored site with its name and address, or gets a new one. A rename keeps the stored site.
///
/// One object, one thread: every call must come from the thread that made the object.
class HistoryStore
{
public:
    using Clock = std::function<qint64()>; ///< milliseconds since 1970 UTC
    using Ticks = std::function<qint64()>; ///< milliseconds on a monotonic clock

    /// 3 added the echoes and round-trip figures of each check and the hour's quality figures, 4 whether a check was
    /// made during maintenance and the hour's checks and time in maintenance; files of 1 to 3 are upgraded in place
    /// when opened.
    static constexpr int kSchemaVersion = 4;
    static constexpr qint64 kHourMs = 3600 * 1000;
    static constexpr qint64 kRawKeepMs = 48 * kHourMs;
    static constexpr qint64 kHourlyKeepMs = 400 * 24 * kHourMs;
    /// The span the usual round trip of a site is taken over, and the checks it needs.
    static constexpr qint64 kBaselineSpanMs = 7 * 24 * kHourMs;
    static constexpr int kBaselineChecks = 100;
    /// At most this many checks wait while writes fail; the oldest go first.
    static constexpr int kMaxPending = 100000;

    enum class OpenResult {
        Opened,
        Replaced, ///< the file was damaged, moved aside as <name>.bad, and a new store started
        Locked, ///< another program holds the file; history is off
        Failed, ///< the file cannot be opened or made (a read-only folder, for one); history is off
    };

    /// \a clock defaults to the system clock. What is old enough to roll up and prune is judged by the wall clock
    /// and by \a ticks (a monotonic clock: by default the system's, or \a clock when only that is given), whichever
    /// has moved less since the store was made: a wall clock set forward never rolls up checks of a moment ago,
    /// and one set back only delays the roll-up.
    explicit HistoryStore(const QString &path, Clock clock = {}, Ticks ticks = {});
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    /// Opens (or makes, or upgrades) the database. message() then says what went wrong, if anything.
    OpenResult open();
    bool isOpen() const { return m_open; }
    /// A text for the user about the last open() that did not simply open, else empty.
    const QString &message() const { return m_message; }
    const QString &path() const { return m_path; }

    /// Queues one check for the next flush.
    void add(const HistoryCheck &check);
    int pendingCount() const { return int(m_pending.size()); }
    /// Writes every queued check in one transaction, then rolls up and prunes when a new hour has begun. Returns how
    /// many checks were written. Throws AppError when the write fails; the checks stay queued for the next flush.
    int flush();
    /// Rolls up and prunes now, whatever the hour.
    void maintain();

    /// The stored site for a list entry: the one its checks go to in this run, else the newest with its name and
    /// address. 0 when history has none.
    qint64 siteFor(SiteListModel::RowId row, const QString &name, const QString &address);
    /// The stored history of a site between \a from and \a to (milliseconds since 1970 UTC).
    SiteHistory history(qint64 site, qint64 from, qint64 to);

    /// The site's usual round trip in microseconds: the median of its successful checks over the last
    /// kBaselineSpanMs (an hour rolled up counts its median once for each of its successful checks); -1 when fewer
    /// than kBaselineChecks are there. Throws AppError when the file cannot be read.
    qint64 baselineUs(qint64 site);

    /// Writes what is queued (errors are swallowed: the program is ending) and closes the file.
    void close();

    qint64 now() const { return m_clock(); }

private:
    OpenResult openOnce(QString *damage);
    OpenResult connect(QString *damage);
    bool checkSchema(QString *damage);
    void prepareSchema();
    void closeConnection();
    bool moveAside(const QString &why);
    qint64 resolveSite(const HistoryCheck &check);
    void rollUp(qint64 now);
    void rollUpQualityOf(qint64 site, qint64 rawEdge);
    qint64 rollUpHour(qint64 now) const;
    /// The time that ages are measured from: now(), or less when the wall clock ran ahead of the monotonic one.
    qint64 ageNow() const;

    QString m_path;
    Clock m_clock;
    Ticks m_ticks;
    /// The wall clock and the monotonic one when the store was made.
    qint64 m_startWall = 0;
    qint64 m_startTicks = 0;
    QString m_connection;
    bool m_open = false;
    QString m_message;
    std::vector<HistoryCheck> m_pending;
    QHash<SiteListModel::RowId, qint64> m_siteOfRow;
    QHash<qint64, QStringList> m_namesOfSite; ///< name and address as stored, for the sites in m_siteOfRow
    qint64 m_lastRollUpHour = -1;
    int m_fileVersion = 0;
};
