// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryStore.h"

#include "core/AppError.h"
#include "core/WebTarget.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

// SQLite's primary result codes, as Qt's driver hands them on in nativeErrorCode().
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// Keeps the low byte, because extended codes carry the primary code there: 261 & 0xff is 5, busy.
// A code that is not a number gives -1, which matches none of the constants.
int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

// Prefers the database's own words to the text Qt builds around them, and falls back to a fixed
// phrase so that no message ends in empty brackets.
QString errorText(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

/// An SQL statement that failed, with the error the driver gave.
struct SqlFailure
{
    QSqlError error;
};

// Qt keeps connections by name for the whole process, so two stores sharing a name would take over
// each other's connection. The counter is atomic because stores may be made on different threads.
QString newConnectionName()
{
    static std::atomic<int> counter { 0 };
    return QStringLiteral("velmora-history-%1").arg(++counter);
}

// Prepares, binds the values by position and executes, and throws SqlFailure when a step fails.
// The query comes back before its first row. A caller that leaves rows unread should finish it
// before it commits or changes the same tables.
QSqlQuery run(QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        throw SqlFailure { query.lastError() };
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw SqlFailure { query.lastError() };
    return query;
}

// The tables as of layout 2, with detail already in checks. Columns of later layouts belong in the
// upgrade lists below, which new files run through too; a column added here as well would make
// those ALTER statements fail.
const QString kCreateSchema[] = {
    QStringLiteral("CREATE TABLE sites (id INTEGER PRIMARY KEY, name TEXT NOT NULL, address TEXT NOT NULL)"),
    QStringLiteral("CREATE INDEX sites_name ON sites (name, address)"),
    QStringLiteral("CREATE TABLE checks (id INTEGER PRIMARY KEY, site INTEGER NOT NULL, at INTEGER NOT NULL, "
                   "ok INTEGER NOT NULL, rtt INTEGER, reason INTEGER NOT NULL DEFAULT 0, detail TEXT)"),
    QStringLiteral("CREATE INDEX checks_site_at ON checks (site, at)"),
    QStringLiteral("CREATE TABLE hourly (site INTEGER NOT NULL, hour INTEGER NOT NULL, checks INTEGER NOT NULL, "
                   "failures INTEGER NOT NULL, rtt_min INTEGER, rtt_sum INTEGER, rtt_max INTEGER, "
                   "PRIMARY KEY (site, hour)) WITHOUT ROWID"),
};

/// Layout 3: each check's echoes and round-trip figures, and the quality figures of an hour.
const QString kUpgradeTo3[] = {
    QStringLiteral("ALTER TABLE checks ADD COLUMN sent INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE checks ADD COLUMN received INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE checks ADD COLUMN rtt_min_us INTEGER"),
    QStringLiteral("ALTER TABLE checks ADD COLUMN rtt_median_us INTEGER"),
    QStringLiteral("ALTER TABLE checks ADD COLUMN rtt_max_us INTEGER"),
    QStringLiteral("ALTER TABLE checks ADD COLUMN rtt_mdev_us INTEGER"),
    QStringLiteral("ALTER TABLE checks ADD COLUMN slow INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE hourly ADD COLUMN rtt_median_us INTEGER"),
    QStringLiteral("ALTER TABLE hourly ADD COLUMN rtt_p95_us INTEGER"),
    QStringLiteral("ALTER TABLE hourly ADD COLUMN sent INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE hourly ADD COLUMN lost INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE hourly ADD COLUMN slow_ms INTEGER NOT NULL DEFAULT 0"),
};

/// Layout 4: whether a check was made during maintenance, and an hour's checks and time in maintenance.
const QString kUpgradeTo4[] = {
    QStringLiteral("ALTER TABLE checks ADD COLUMN maintenance INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE hourly ADD COLUMN maintenance_checks INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE hourly ADD COLUMN maintenance_failures INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("ALTER TABLE hourly ADD COLUMN maintenance_ms INTEGER NOT NULL DEFAULT 0"),
};

// NULL rather than -1 for a figure not measured: the coalesce() calls in the roll-up and baseline
// statements look for NULL, and would take a stored -1 for a real round trip.
QVariant nullableUs(qint64 us)
{
    return us >= 0 ? QVariant(us) : QVariant(QMetaType(QMetaType::LongLong));
}

// The way back from nullableUs(): NULL reads as -1.
qint64 usOrNone(const QVariant &value)
{
    return value.isNull() ? -1 : value.toLongLong();
}

} // namespace

// A given tick source is used as it is; failing that a given clock drives both wall time and
// ticks, and with neither the ticks come from the steady clock. Wall time and ticks are both noted
// at the start, so ageNow() can measure the run by ticks alone.
HistoryStore::HistoryStore(const QString &path, Clock clock, Ticks ticks)
    : m_path(path)
    , m_clock(clock ? clock : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
    , m_ticks(ticks   ? std::move(ticks)
              : clock ? std::move(clock)
                      : Ticks([] {
                            return std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
                        }))
    , m_startWall(m_clock())
    , m_startTicks(m_ticks())
    , m_connection(newConnectionName())
{ }

qint64 HistoryStore::ageNow() const
{
    // The earlier of the wall clock and the start time plus the ticks since. If the wall clock
    // leaps a year ahead one minute into the run, this still says one minute after the start, so
    // the leap does not age out the history. If the clock is set back, the wall time is the
    // smaller and counts.
    return std::min(now(), m_startWall + (m_ticks() - m_startTicks));
}

HistoryStore::~HistoryStore()
{
    close();
}

// Tries the file once. If it turns out damaged, moves it aside and tries once more with a new one;
// Replaced tells the caller that the old history is no longer in use.
HistoryStore::OpenResult HistoryStore::open()
{
    m_message.clear();
    QString damage;
    OpenResult result = openOnce(&damage);
    // Only a failure that names damage goes on to move the file. A locked file, or one that could
    // not be opened, stays where it is.
    if (result != OpenResult::Failed || damage.isEmpty())
        return result;
    // A damaged file: keep it for whoever wants to look, and start afresh.
    if (!moveAside(damage))
        return OpenResult::Failed;
    QString again;
    // The last try: damage found now is not acted on, so there is no loop of moving files aside.
    result = openOnce(&again);
    if (result != OpenResult::Opened)
        return result;
    m_message
        = QStringLiteral("The history file %1 could not be used (%2). It was kept as %3 and a new history "
                         "was started.")
              .arg(QDir::toNativeSeparators(m_path), damage, QFileInfo(m_path + QStringLiteral(".bad")).fileName());
    return OpenResult::Replaced;
}

HistoryStore::OpenResult HistoryStore::openOnce(QString *damage)
{
    // Drops a connection left from an earlier try, since connect() registers its own under the
    // same name.
    closeConnection();
    const OpenResult result = connect(damage);
    if (result != OpenResult::Opened) {
        closeConnection();
        return result;
    }
    // Set before maintain(), which does nothing while the store counts as closed.
    m_open = true;
    // No multiple of an hour, so it equals no result of rollUpHour(). Should maintain() fail here,
    // the next flush() sees a difference and runs it again.
    m_lastRollUpHour = -1;
    try {
        maintain();
    } catch (const AppError &error) {
        // The checks are stored all the same; the next hour tries again.
        m_message = error.text();
    }
    return OpenResult::Opened;
}

// Sorts its failures into two kinds: damage is filled in when the file's content is at fault, and
// open() then replaces the file; otherwise m_message says why history is off and the file is left
// alone.
HistoryStore::OpenResult HistoryStore::connect(QString *damage)
{
    const QString shown = QDir::toNativeSeparators(m_path);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // The lock is held for the whole run, so waiting for it would only delay the message.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    // SQLite reads little or nothing of the file at this point, so a file that is no database
    // shows up in the statements below, not here.
    if (!db.open()) {
        m_message = QStringLiteral("History is off: unable to open %1 (%2).").arg(shown, errorText(db.lastError()));
        return OpenResult::Failed;
    }
    try {
        // Exclusive first: the lock taken by the first read stays with this connection, and WAL then needs no
        // shared-memory index.
        run(db, QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
        // Everything is read before anything is written, so a file that is moved aside keeps its bytes.
        {
            // A sound file answers with the single row "ok". The block ends the query, which would
            // otherwise still be reading when the journal mode is changed.
            QSqlQuery check = run(db, QStringLiteral("PRAGMA quick_check"));
            if (!check.next() || check.value(0).toString() != QLatin1String("ok")) {
                *damage = QStringLiteral("the integrity check failed");
                return OpenResult::Failed;
            }
        }
        if (!checkSchema(damage))
            return OpenResult::Failed;
        {
            // This statement does not fail when WAL is refused; it answers with the mode in force,
            // so the answer has to be compared.
            QSqlQuery mode = run(db, QStringLiteral("PRAGMA journal_mode = WAL"));
            if (!mode.next() || mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
                m_message = QStringLiteral("History is off: %1 cannot be written ahead (WAL).").arg(shown);
                return OpenResult::Failed;
            }
        }
        // With WAL this skips the sync at each commit. A power cut may cost the last transactions
        // but does not damage the file.
        run(db, QStringLiteral("PRAGMA synchronous = NORMAL"));
        // Room for the pages a pass over a few hundred sites touches, so that each batch does not read them again.
        run(db, QStringLiteral("PRAGMA cache_size = -8192"));
        // The first write to the tables, after the checks above have accepted the file.
        prepareSchema();
    } catch (const SqlFailure &failure) {
        // Busy or locked means another program has the file, so it must not be moved. Codes 11 and
        // 26 speak of the content and count as damage. Other errors, such as a full disk, only
        // turn history off.
        const int code = sqliteCode(failure.error);
        if (code == kSqliteBusy || code == kSqliteLocked) {
            m_message = QStringLiteral("History is off for this run: %1 is in use by another program, most likely "
                                       "another Velmora on the same folder.")
                            .arg(shown);
            return OpenResult::Locked;
        }
        if (code == kSqliteNotADatabase || code == kSqliteCorrupt)
            *damage = errorText(failure.error);
        else
            m_message = QStringLiteral("History is off: unable to open %1 (%2).").arg(shown, errorText(failure.error));
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

// Reads the layout number and the table names and writes nothing. It leaves the number in
// m_fileVersion, from which prepareSchema() chooses its steps, so it has to run first.
bool HistoryStore::checkSchema(QString *damage)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery versionQuery = run(db, QStringLiteral("PRAGMA user_version"));
    m_fileVersion = versionQuery.next() ? versionQuery.value(0).toInt() : -1;
    versionQuery.finish();
    // SQLite's own tables, such as sqlite_stat1, are left out, so a file that holds nothing else
    // still counts as empty.
    QSqlQuery tablesQuery
        = run(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
    QStringList tables;
    while (tablesQuery.next())
        tables.append(tablesQuery.value(0).toString());
    const bool complete = tables.contains(QLatin1String("sites")) && tables.contains(QLatin1String("checks"))
        && tables.contains(QLatin1String("hourly"));
    // SQLite reports 0 for a file whose number was not set. Without tables that is a new file;
    // with tables it is some other database, which falls through to the damage text.
    if (m_fileVersion == 0 && tables.isEmpty())
        return true;
    // A known number is not enough; the three tables have to be there too, since the later
    // statements rely on them.
    if (m_fileVersion >= 1 && m_fileVersion <= kSchemaVersion && complete)
        return true;
    // A newer layout takes the same path as damage: open() moves the file aside and starts a new
    // one.
    if (m_fileVersion > kSchemaVersion)
        *damage = QStringLiteral("it was written by a newer version, layout %1").arg(m_fileVersion);
    else
        *damage = QStringLiteral("it does not hold a history this version can read");
    return false;
}

// Does the whole upgrade in one transaction. A statement that fails throws out of here, openOnce()
// closes the connection, and SQLite drops the unfinished transaction, so the file keeps its old
// layout whole.
void HistoryStore::prepareSchema()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Taking the write lock here also keeps it: a second program finds the file locked from now on.
    run(db, QStringLiteral("BEGIN IMMEDIATE"));
    // The steps add up: layout 1 gets detail and then both lists, layout 2 both lists, layout 3
    // only the second. Layout 4 skips them all.
    if (m_fileVersion == 0) {
        for (const QString &sql : kCreateSchema)
            run(db, sql);
    } else if (m_fileVersion == 1) {
        // The first layout had no detail text for a failure.
        run(db, QStringLiteral("ALTER TABLE checks ADD COLUMN detail TEXT"));
    }
    // A new file takes the same steps as an old one, so the upgrade is the path every file has gone.
    if (m_fileVersion < 3) {
        for (const QString &sql : kUpgradeTo3)
            run(db, sql);
    }
    if (m_fileVersion < 4) {
        for (const QString &sql : kUpgradeTo4)
            run(db, sql);
    }
    if (m_fileVersion != kSchemaVersion)
        run(db, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    // Earlier versions stored web addresses as typed, passwords included.
    QSqlQuery typed = run(db, QStringLiteral("SELECT id, address FROM sites WHERE address LIKE '%@%'"));
    // Collected first and updated after the query is finished, so that the table does not change
    // under the SELECT that reads it.
    QList<QPair<qint64, QString>> masked;
    while (typed.next()) {
        const QString address = typed.value(1).toString();
        const QString shown = WebTarget::withoutPassword(address);
        // An @ alone proves nothing; only addresses that withoutPassword() changes are written
        // back.
        if (shown != address)
            masked.append({ typed.value(0).toLongLong(), shown });
    }
    typed.finish();
    for (const auto &[id, address] : std::as_const(masked))
        run(db, QStringLiteral("UPDATE sites SET address = ? WHERE id = ?"), { address, id });
    run(db, QStringLiteral("COMMIT"));
}

// May be called at any time and more than once: without a registered connection it only clears the
// open flag. Queued checks are left alone; close() deals with those.
void HistoryStore::closeConnection()
{
    m_open = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        // The inner block destroys this handle before removeDatabase(), which complains about a
        // connection still in use while one exists.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Renames the file and its write-ahead log to the .bad names. False means the file is still in
// place, with m_message set, and open() gives up.
bool HistoryStore::moveAside(const QString &why)
{
    // Windows does not rename a file that is open, so the connection has to go first.
    closeConnection();
    const QString bad = m_path + QStringLiteral(".bad");
    // QFile::rename() does not overwrite, so the files of an earlier move are removed. Only the
    // latest damaged history is kept.
    for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
        QFile::remove(bad + suffix);
    if (!QFile::rename(m_path, bad)) {
        m_message = QStringLiteral("History is off: %1 could not be used (%2) and could not be moved aside.")
                        .arg(QDir::toNativeSeparators(m_path), why);
        return false;
    }
    // A log left by the damaged file belongs to it; replayed into the new file it would damage that too.
    if (QFile::exists(m_path + QStringLiteral("-wal"))
        && !QFile::rename(m_path + QStringLiteral("-wal"), bad + QStringLiteral("-wal")))
        QFile::remove(m_path + QStringLiteral("-wal"));
    // Only an index into the log, which SQLite builds anew when needed, so nothing is lost with
    // it.
    QFile::remove(m_path + QStringLiteral("-shm"));
    return true;
}

// Only queues the check in memory; flush() writes it. Checks added while the store is closed are
// dropped.
void HistoryStore::add(const HistoryCheck &check)
{
    if (!m_open)
        return;
    // Makes room for one, oldest first: with exactly kMaxPending queued it erases one. This bounds
    // the memory used while writes keep failing.
    if (int(m_pending.size()) >= kMaxPending)
        m_pending.erase(m_pending.begin(), m_pending.begin() + (m_pending.size() - kMaxPending + 1));
    // A web address's password stays in the list file; the history knows the address without it.
    m_pending.push_back(check);
    m_pending.back().address = WebTarget::withoutPassword(check.address);
}

// Writes the queue in one transaction and returns how many checks that were, then rolls up old
// checks if the hour has moved on. Throws AppError when either part fails.
int HistoryStore::flush()
{
    if (!m_open)
        return 0;
    const int written = int(m_pending.size());
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!m_pending.empty()) {
        // resolveSite() changes both maps inside the transaction. After a rollback the sites it
        // inserted are gone, and maps still naming their ids would attach later checks to sites
        // that do not exist.
        const QHash<SiteListModel::RowId, qint64> sitesBefore = m_siteOfRow;
        const QHash<qint64, QStringList> namesBefore = m_namesOfSite;
        try {
            run(db, QStringLiteral("BEGIN"));
            QSqlQuery insert(db);
            if (!insert.prepare(
                    QStringLiteral("INSERT INTO checks (site, at, ok, rtt, reason, detail, sent, received, rtt_min_us, "
                                   "rtt_median_us, rtt_max_us, rtt_mdev_us, slow, maintenance) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
                throw SqlFailure { insert.lastError() };
            for (const HistoryCheck &check : m_pending) {
                // Runs its own statements inside this transaction, so a new site and its first
                // check are stored together or not at all.
                insert.bindValue(0, resolveSite(check));
                insert.bindValue(1, check.at);
                insert.bindValue(2, check.success ? 1 : 0);
                // NULL for a failed check, which min(), sum() and max() in the roll-up pass over;
                // a stored -1 would pull the hour's figures down.
                insert.bindValue(3, check.success ? QVariant(check.roundTripMs) : QVariant(QMetaType(QMetaType::Int)));
                insert.bindValue(4, check.reason);
                insert.bindValue(
                    5, check.detail.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(check.detail));
                insert.bindValue(6, check.sent);
                insert.bindValue(7, check.received);
                insert.bindValue(8, nullableUs(check.minUs));
                insert.bindValue(9, nullableUs(check.medianUs));
                insert.bindValue(10, nullableUs(check.maxUs));
                insert.bindValue(11, nullableUs(check.mdevUs));
                insert.bindValue(12, check.slow ? 1 : 0);
                insert.bindValue(13, check.maintenance ? 1 : 0);
                if (!insert.exec())
                    throw SqlFailure { insert.lastError() };
            }
            insert.finish();
            run(db, QStringLiteral("COMMIT"));
        } catch (const SqlFailure &failure) {
            // The queue is not cleared on this path, so the same checks are tried again by the
            // next flush.
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            m_siteOfRow = sitesBefore;
            m_namesOfSite = namesBefore;
            throw AppError(QStringLiteral("Unable to write the history to %1: %2")
                               .arg(QDir::toNativeSeparators(m_path), errorText(failure.error)));
        }
        // Reached only after the commit; cleared any earlier, a failed write would lose the
        // checks.
        m_pending.clear();
    }
    // Compares whole hours, so the roll-up runs about once an hour however often flush() is
    // called, and also when nothing was queued.
    if (rollUpHour(ageNow()) != m_lastRollUpHour)
        maintain();
    return written;
}

// Finds the stored site for a check in three steps: the one this list entry already uses, else one
// with the same name and address, else a new row. The result is remembered for the entry. Needs
// the transaction that flush() has opened, since it may write.
qint64 HistoryStore::resolveSite(const HistoryCheck &check)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (check.row != SiteListModel::kNoRow) {
        if (auto found = m_siteOfRow.constFind(check.row); found != m_siteOfRow.constEnd()) {
            // A rename (or a new address) while running: the stored site follows the entry.
            const QStringList names { check.name, check.address };
            // Compared with the remembered names, so the UPDATE runs only when something changed
            // and not for each check.
            if (m_namesOfSite.value(*found) != names) {
                run(db, QStringLiteral("UPDATE sites SET name = ?, address = ? WHERE id = ?"),
                    { check.name, check.address, *found });
                m_namesOfSite.insert(*found, names);
            }
            return *found;
        }
    }
    // Highest id first, so the site added last wins when several match.
    QSqlQuery match = run(db, QStringLiteral("SELECT id FROM sites WHERE name = ? AND address = ? ORDER BY id DESC"),
        { check.name, check.address });
    qint64 site = 0;
    while (match.next()) {
        const qint64 candidate = match.value(0).toLongLong();
        // Two entries with the same name and address each keep a history of their own.
        if (check.row == SiteListModel::kNoRow || !m_siteOfRow.values().contains(candidate)) {
            site = candidate;
            break;
        }
    }
    match.finish();
    // 0 can stand for "none found" because SQLite numbers these rows from 1.
    if (site == 0) {
        QSqlQuery insert
            = run(db, QStringLiteral("INSERT INTO sites (name, address) VALUES (?, ?)"), { check.name, check.address });
        site = insert.lastInsertId().toLongLong();
    }
    // A check without a list entry leaves no trace in the maps; its site is looked up by name each
    // time.
    if (check.row != SiteListModel::kNoRow) {
        m_siteOfRow.insert(check.row, site);
        m_namesOfSite.insert(site, { check.name, check.address });
    }
    return site;
}

// The start of the hour that lies kRawKeepMs back. Checks before it are rolled up, checks from it
// on stay raw.
qint64 HistoryStore::rollUpHour(qint64 now) const
{
    const qint64 edge = now - kRawKeepMs;
    // Rounds down below zero as well, where a plain remainder would round up: 9000000 gives
    // 7200000, and -1 gives -3600000 instead of 0.
    return edge - ((edge % kHourMs) + kHourMs) % kHourMs;
}

// Wraps rollUp(): an SQL error undoes the whole pass and goes on as AppError.
void HistoryStore::maintain()
{
    if (!m_open)
        return;
    const qint64 nowMs = ageNow();
    try {
        rollUp(nowMs);
    } catch (const SqlFailure &failure) {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw AppError(QStringLiteral("Unable to roll up the history in %1: %2")
                           .arg(QDir::toNativeSeparators(m_path), errorText(failure.error)));
    }
    // Noted only after success, so a failed pass is tried again at the next flush instead of an
    // hour later.
    m_lastRollUpHour = rollUpHour(nowMs);
}

// Turns raw checks older than the edge into hourly rows, deletes hourly rows past their own age,
// and drops sites with nothing left. One transaction covers all sites, so a check is not counted
// in an hour and still kept raw.
void HistoryStore::rollUp(qint64 nowMs)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Falls on a full hour, so an hour is rolled up complete and not in pieces.
    const qint64 rawEdge = rollUpHour(nowMs);
    const qint64 hourlyEdge = nowMs - kHourlyKeepMs;
    run(db, QStringLiteral("BEGIN"));
    QList<qint64> sites;
    {
        QSqlQuery all = run(db, QStringLiteral("SELECT id FROM sites"));
        while (all.next())
            sites.append(all.value(0).toLongLong());
    }
    const QList<qint64> inUse = m_siteOfRow.values();
    QSqlQuery hours(db), dropRaw(db), dropHours(db), rawLeft(db), hoursLeft(db), dropSite(db);
    // An hour that already has a row gets the late checks added: 10 checks with 2 failures plus 3
    // with 1 make 13 and 3. SQLite's two-argument min() and max() give NULL if either side is
    // NULL, so each coalesce() lets the one known value stand for both.
    const bool prepared
        = hours.prepare(
              QStringLiteral("INSERT INTO hourly (site, hour, checks, failures, rtt_min, rtt_sum, rtt_max) "
                             "SELECT site, at - at % 3600000 AS h, count(*), sum(ok = 0), min(rtt), sum(rtt), max(rtt) "
                             "FROM checks WHERE site = ? AND at < ? GROUP BY h "
                             "ON CONFLICT (site, hour) DO UPDATE SET checks = checks + excluded.checks, "
                             "failures = failures + excluded.failures, "
                             "rtt_min = min(coalesce(rtt_min, excluded.rtt_min), coalesce(excluded.rtt_min, rtt_min)), "
                             "rtt_sum = coalesce(rtt_sum, 0) + coalesce(excluded.rtt_sum, 0), "
                             "rtt_max = max(coalesce(rtt_max, excluded.rtt_max), coalesce(excluded.rtt_max, rtt_max))"))
        && dropRaw.prepare(QStringLiteral("DELETE FROM checks WHERE site = ? AND at < ?"))
        && dropHours.prepare(QStringLiteral("DELETE FROM hourly WHERE site = ? AND hour < ?"))
        && rawLeft.prepare(QStringLiteral("SELECT 1 FROM checks WHERE site = ? LIMIT 1"))
        && hoursLeft.prepare(QStringLiteral("SELECT 1 FROM hourly WHERE site = ? LIMIT 1"))
        && dropSite.prepare(QStringLiteral("DELETE FROM sites WHERE id = ?"));
    if (!prepared)
        throw SqlFailure { db.lastError() };
    // The statements are prepared once and run for each site with new values, bound by position.
    auto exec = [](QSqlQuery &query, const QVariantList &values) {
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values[i]);
        if (!query.exec())
            throw SqlFailure { query.lastError() };
    };
    for (qint64 site : sites) {
        // The order matters: this creates the hourly rows that rollUpQualityOf() then updates, and
        // both read the raw checks that the next statement deletes.
        exec(hours, { site, rawEdge });
        rollUpQualityOf(site, rawEdge);
        exec(dropRaw, { site, rawEdge });
        exec(dropHours, { site, hourlyEdge });
        // A site some entry uses stays even when empty, because m_siteOfRow still holds its id for
        // the next check.
        if (inUse.contains(site))
            continue;
        // A removed site keeps its history until the last of it ages out.
        exec(rawLeft, { site });
        const bool raw = rawLeft.next();
        // Ends the read, so that no statement is left open on the tables when the transaction
        // commits.
        rawLeft.finish();
        exec(hoursLeft, { site });
        const bool hourly = hoursLeft.next();
        hoursLeft.finish();
        if (!raw && !hourly)
            exec(dropSite, { site });
    }
    run(db, QStringLiteral("COMMIT"));
}

// Adds the figures SQL cannot easily group, such as medians and slow time, to the hourly rows. It
// loads the site's old checks in time order, cuts them into hours and hands each hour to
// rollUpQuality().
void HistoryStore::rollUpQualityOf(qint64 site, qint64 rawEdge)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery raw = run(db,
        QStringLiteral("SELECT at, ok, rtt, sent, received, rtt_median_us, slow, maintenance FROM checks "
                       "WHERE site = ? AND at < ? ORDER BY at"),
        { site, rawEdge });
    std::vector<HistoryCheck> checks;
    while (raw.next()) {
        HistoryCheck c;
        c.at = raw.value(0).toLongLong();
        c.success = raw.value(1).toInt() != 0;
        c.roundTripMs = raw.value(2).isNull() ? -1 : raw.value(2).toInt();
        c.sent = raw.value(3).toInt();
        c.received = raw.value(4).toInt();
        c.medianUs = usOrNone(raw.value(5));
        c.slow = raw.value(6).toInt() != 0;
        c.maintenance = raw.value(7).toInt() != 0;
        checks.push_back(std::move(c));
    }
    raw.finish();
    if (checks.empty())
        return;
    // The first check that stays raw ends the slow time of the last one rolled up. 0 tells
    // rollUpQuality() that there is none.
    QSqlQuery next
        = run(db, QStringLiteral("SELECT min(at) FROM checks WHERE site = ? AND at >= ?"), { site, rawEdge });
    const qint64 nextAt = next.next() && !next.value(0).isNull() ? next.value(0).toLongLong() : 0;
    next.finish();

    size_t first = 0;
    while (first < checks.size()) {
        const qint64 hourStart = checks[first].at - checks[first].at % kHourMs;
        size_t end = first;
        // Works because the checks are sorted by time, which puts those of one hour side by side.
        // Checks at 9:10, 9:50 and 10:05 make a group of two, then one of one.
        while (end < checks.size() && checks[end].at - checks[end].at % kHourMs == hourStart)
            ++end;
        const std::vector<HistoryCheck> ofHour(checks.begin() + qsizetype(first), checks.begin() + qsizetype(end));
        HistoryHour hour;
        // The check after the group is the first of the next group, or nextAt for the last one. In
        // the example the 9:50 check gets 10:05 and stands until 10:00.
        rollUpQuality(ofHour, end < checks.size() ? checks[end].at : nextAt, hour);
        // An hour rolled up before (its checks came late) keeps the median it had; the counts add up.
        run(db,
            QStringLiteral("UPDATE hourly SET rtt_median_us = coalesce(rtt_median_us, ?), "
                           "rtt_p95_us = coalesce(rtt_p95_us, ?), sent = sent + ?, lost = lost + ?, "
                           "slow_ms = min(?, slow_ms + ?), maintenance_checks = maintenance_checks + ?, "
                           "maintenance_failures = maintenance_failures + ?, "
                           "maintenance_ms = min(?, maintenance_ms + ?) WHERE site = ? AND hour = ?"),
            { nullableUs(hour.medianUs), nullableUs(hour.p95Us), hour.sent, hour.lost, kHourMs, hour.slowMs,
                hour.maintenanceChecks, hour.maintenanceFailures, kHourMs, hour.maintenanceMs, site, hourStart });
        first = end;
    }
}

// The median round trip over the last kBaselineSpanMs, from raw checks and hourly rows together.
// An hour enters as one value weighted by its successful checks. Gives -1 for an unknown site or
// too few checks.
qint64 HistoryStore::baselineUs(qint64 site)
{
    if (!m_open || site == 0)
        return -1;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const qint64 from = now() - kBaselineSpanMs;
    // Round trip and how many checks it stands for.
    std::vector<std::pair<qint64, qint64>> weighted;
    qint64 total = 0;
    try {
        // Takes the echoes' median where there is one, else the whole check's milliseconds turned
        // into microseconds.
        QSqlQuery raw = run(db,
            QStringLiteral("SELECT coalesce(rtt_median_us, rtt * 1000) FROM checks WHERE site = ? AND at >= ? "
                           "AND ok = 1 AND rtt IS NOT NULL"),
            { site, from });
        while (raw.next()) {
            weighted.emplace_back(raw.value(0).toLongLong(), 1);
            ++total;
        }
        raw.finish();
        // An hour without a stored median stands in with its mean. The test checks > failures also
        // keeps the division from meeting zero. The span is rounded down to a full hour, so the
        // hour it begins in is counted.
        QSqlQuery hourly = run(db,
            QStringLiteral("SELECT coalesce(rtt_median_us, rtt_sum * 1000 / (checks - failures)), checks - failures "
                           "FROM hourly WHERE site = ? AND hour >= ? AND checks > failures AND rtt_sum IS NOT NULL"),
            { site, from - from % kHourMs });
        while (hourly.next()) {
            const qint64 count = hourly.value(1).toLongLong();
            weighted.emplace_back(hourly.value(0).toLongLong(), count);
            total += count;
        }
    } catch (const SqlFailure &failure) {
        throw AppError(QStringLiteral("Unable to read the history: %1").arg(errorText(failure.error)));
    }
    // Counts checks, not rows: one hourly row with 60 successes adds 60.
    if (total < kBaselineChecks)
        return -1;
    std::sort(weighted.begin(), weighted.end());
    // The lower median: the value at which half of the checks are reached.
    qint64 seen = 0;
    for (const auto &[us, count] : weighted) {
        // With 10000 once, 12000 five times and 30000 four times the total is 10. The sum reaches
        // 1, then 6, and 2 * 6 >= 10 returns 12000.
        seen += count;
        if (2 * seen >= total)
            return us;
    }
    return weighted.back().first;
}

// The reading twin of resolveSite(): it looks a site up but inserts, renames and remembers
// nothing, so asking for a history leaves the file unchanged. 0 means there is none.
qint64 HistoryStore::siteFor(SiteListModel::RowId row, const QString &name, const QString &typedAddress)
{
    if (!m_open)
        return 0;
    const QString address = WebTarget::withoutPassword(typedAddress);
    // An entry with checks this run is found by its row, even if its name has changed since.
    if (auto found = m_siteOfRow.constFind(row); row != SiteListModel::kNoRow && found != m_siteOfRow.constEnd())
        return *found;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    try {
        QSqlQuery match = run(db,
            QStringLiteral("SELECT id FROM sites WHERE name = ? AND address = ? ORDER BY id DESC"), { name, address });
        const QList<qint64> inUse = m_siteOfRow.values();
        while (match.next()) {
            const qint64 candidate = match.value(0).toLongLong();
            // A site another entry is using belongs to that entry, even under the same name and
            // address.
            if (!inUse.contains(candidate))
                return candidate;
        }
    } catch (const SqlFailure &failure) {
        throw AppError(QStringLiteral("Unable to read the history: %1").arg(errorText(failure.error)));
    }
    return 0;
}

// Reads one site's raw checks and hourly rows for the span, both ends included and oldest first.
// For site 0 or a closed store the result holds only the span.
SiteHistory HistoryStore::history(qint64 site, qint64 from, qint64 to)
{
    SiteHistory result;
    result.from = from;
    result.to = to;
    if (!m_open || site == 0)
        return result;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    try {
        QSqlQuery names = run(db, QStringLiteral("SELECT name, address FROM sites WHERE id = ?"), { site });
        if (names.next()) {
            result.name = names.value(0).toString();
            result.address = names.value(1).toString();
        }
        names.finish();
        QSqlQuery raw = run(db,
            QStringLiteral("SELECT at, ok, rtt, reason, detail, sent, received, rtt_min_us, rtt_median_us, "
                           "rtt_max_us, rtt_mdev_us, slow, maintenance FROM checks WHERE site = ? AND at >= ? "
                           "AND at <= ? ORDER BY at"),
            { site, from, to });
        while (raw.next()) {
            HistoryCheck check;
            check.name = result.name;
            check.address = result.address;
            check.at = raw.value(0).toLongLong();
            check.success = raw.value(1).toInt() != 0;
            check.roundTripMs = raw.value(2).isNull() ? -1 : raw.value(2).toInt();
            check.reason = raw.value(3).toInt();
            check.detail = raw.value(4).toString();
            check.sent = raw.value(5).toInt();
            check.received = raw.value(6).toInt();
            check.minUs = usOrNone(raw.value(7));
            check.medianUs = usOrNone(raw.value(8));
            check.maxUs = usOrNone(raw.value(9));
            check.mdevUs = usOrNone(raw.value(10));
            check.slow = raw.value(11).toInt() != 0;
            check.maintenance = raw.value(12).toInt() != 0;
            result.checks.push_back(std::move(check));
        }
        raw.finish();
        // An hour that has begun before the span but reaches into it is included: with from at
        // 10:30 the start must be after 9:30, which lets in the row of 10:00.
        QSqlQuery hourly = run(db,
            QStringLiteral("SELECT hour, checks, failures, rtt_min, rtt_sum, rtt_max, rtt_median_us, rtt_p95_us, "
                           "sent, lost, slow_ms, maintenance_checks, maintenance_failures, maintenance_ms FROM hourly "
                           "WHERE site = ? AND hour > ? AND hour <= ? ORDER BY hour"),
            { site, from - kHourMs, to });
        while (hourly.next()) {
            HistoryHour hour;
            hour.hour = hourly.value(0).toLongLong();
            hour.checks = hourly.value(1).toInt();
            hour.failures = hourly.value(2).toInt();
            const int successes = hour.checks - hour.failures;
            // An hour of failures keeps the -1 defaults, which mark it as having no round trip,
            // and the division below is not reached with zero.
            if (successes > 0 && !hourly.value(3).isNull()) {
                hour.minRoundTripMs = hourly.value(3).toInt();
                // 10 checks with 2 failures and a sum of 160 give a mean of 20.0.
                hour.meanRoundTripMs = hourly.value(4).toDouble() / successes;
                hour.maxRoundTripMs = hourly.value(5).toInt();
                hour.medianUs = usOrNone(hourly.value(6));
                hour.p95Us = usOrNone(hourly.value(7));
            }
            hour.sent = hourly.value(8).toInt();
            hour.lost = hourly.value(9).toInt();
            hour.slowMs = hourly.value(10).toLongLong();
            hour.maintenanceChecks = hourly.value(11).toInt();
            hour.maintenanceFailures = hourly.value(12).toInt();
            hour.maintenanceMs = hourly.value(13).toLongLong();
            result.hours.push_back(hour);
        }
    } catch (const SqlFailure &failure) {
        throw AppError(QStringLiteral("Unable to read the history: %1").arg(errorText(failure.error)));
    }
    return result;
}

// Tries to write the queue, then lets go of the file whatever came of it. It throws no AppError,
// as the destructor calls it.
void HistoryStore::close()
{
    if (m_open) {
        try {
            flush();
        } catch (const AppError &) {
            // Ending anyway; what could not be written is lost with the run.
        }
    }
    // Emptied even after a failed write, so these checks do not turn up in a store opened again
    // later.
    m_pending.clear();
    closeConnection();
}
