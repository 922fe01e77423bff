// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/Outbox.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

// Keeps notices in one SQLite table, where state moves a row from pending (0) to sent (1) or given
// up (2). add() inserts a row, head() reads a channel's oldest pending one, and a mark method
// records the outcome by seq. Reads and writes look up the same named connection, so those between
// begin() and commit() share its transaction. Until open() has succeeded they do nothing or return
// an empty result.
constexpr int kMaxAnswerChars = 4096;

/// A text for a NOT NULL column: Qt binds a null QString as NULL.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// Reads columns by position, so the indexes must follow the order in kColumns; a column put in the
// middle there shifts all those after it.
Outbox::Entry entryOf(const QSqlQuery &q)
{
    Outbox::Entry e;
    e.seq = q.value(0).toLongLong();
    e.channel = q.value(1).toString();
    e.notice = ChannelNotice::fromJson(QJsonDocument::fromJson(q.value(2).toByteArray()).object());
    e.createdMs = q.value(3).toLongLong();
    e.attempts = q.value(4).toInt();
    e.nextMs = q.value(5).toLongLong();
    e.lastError = q.value(6).toString();
    e.answer = q.value(7).toString();
    e.state = Outbox::State(q.value(8).toInt());
    e.doneMs = q.value(9).toLongLong();
    return e;
}

const QString kColumns
    = QStringLiteral("seq, channel, notice, created_ms, attempts, next_ms, last_error, answer, state, done_ms");

} // namespace

// Qt keeps connections in a global table by name. The random suffix keeps two outboxes apart, even
// on the same file.
Outbox::Outbox(const QString &path)
    : m_path(path)
    , m_connection(QStringLiteral("outbox-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{ }

Outbox::~Outbox()
{
    if (QSqlDatabase::contains(m_connection)) {
        // The handle is a temporary that is gone by the end of this statement: removeDatabase()
        // needs a connection that no QSqlDatabase object still uses. The false keeps Qt from
        // opening the file again just to close it.
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool Outbox::exec(const QString &sql, const QVariantList &values) const
{
    if (!m_open && !sql.startsWith(QLatin1String("PRAGMA")) && !sql.startsWith(QLatin1String("CREATE")))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.prepare(sql))
        return false;
    for (const QVariant &v : values)
        q.addBindValue(v);
    return q.exec();
}

bool Outbox::open(QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // A lock held by another connection is waited for up to 2 s before a statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    // WAL: a write is on disk when the call returns, so a notice written before its send survives a kill.
    QSqlQuery(QStringLiteral("PRAGMA journal_mode=WAL"), db);
    QSqlQuery(QStringLiteral("PRAGMA synchronous=NORMAL"), db);
    QSqlQuery create(db);
    // AUTOINCREMENT does not hand out the seq of a deleted row again, so seq order stays the order
    // of adding after prune(). The index starts with the two columns head() compares and ends with
    // seq, so the oldest row is found without sorting.
    if (!create.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "channel TEXT NOT NULL, notice TEXT NOT NULL, created_ms INTEGER NOT NULL, "
                                    "attempts INTEGER NOT NULL DEFAULT 0, next_ms INTEGER NOT NULL, "
                                    "last_error TEXT NOT NULL DEFAULT '', answer TEXT NOT NULL DEFAULT '', "
                                    "state INTEGER NOT NULL DEFAULT 0, done_ms INTEGER NOT NULL DEFAULT 0)"))
        || !create.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS outbox_pending ON outbox (state, channel, seq)"))) {
        *error = create.lastError().text();
        return false;
    }
    // Set only once the table and index exist; after any earlier failure the other methods still
    // see a closed outbox.
    m_open = true;
    return true;
}

qint64 Outbox::add(const QString &channel, const ChannelNotice &notice, qint64 nowMs)
{
    if (!m_open)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT INTO outbox (channel, notice, created_ms, next_ms) VALUES (?, ?, ?, ?)"));
    // Bound without text(): a null channel becomes NULL, breaks the NOT NULL rule and makes add()
    // return 0.
    q.addBindValue(channel);
    q.addBindValue(QString::fromUtf8(QJsonDocument(notice.toJson()).toJson(QJsonDocument::Compact)));
    q.addBindValue(nowMs);
    q.addBindValue(nowMs);
    if (!q.exec())
        return 0;
    return q.lastInsertId().toLongLong();
}

// The due time plays no part here: if seq 5 waits for a retry, it is returned even when seq 6 is
// already due. The caller has to look at nextMs, and this is what keeps a channel in order.
Outbox::Entry Outbox::head(const QString &channel) const
{
    if (!m_open)
        return {};
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(
        QStringLiteral("SELECT %1 FROM outbox WHERE state = 0 AND channel = ? ORDER BY seq LIMIT 1").arg(kColumns));
    q.addBindValue(channel);
    if (!q.exec() || !q.next())
        return {};
    return entryOf(q);
}

QStringList Outbox::pendingChannels() const
{
    QStringList out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(QStringLiteral("SELECT DISTINCT channel FROM outbox WHERE state = 0")))
        while (q.next())
            out.append(q.value(0).toString());
    return out;
}

int Outbox::pendingCount() const
{
    if (!m_open)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE state = 0")) && q.next())
        return q.value(0).toInt();
    return 0;
}

// Counts the successful try itself, so an entry retried with attempts at 2 ends with 3. The other
// two mark methods store the count they are given.
void Outbox::markSent(qint64 seq, const QString &answer, qint64 nowMs)
{
    exec(
        QStringLiteral("UPDATE outbox SET state = 1, answer = ?, last_error = '', done_ms = ?, attempts = attempts + 1 "
                       "WHERE seq = ?"),
        { text(answer.left(kMaxAnswerChars)), nowMs, seq });
}

// Leaves state at 0 and seq unchanged, so the entry stays ahead of its channel's later ones.
void Outbox::markRetry(qint64 seq, int attempts, qint64 nextMs, const QString &error, const QString &answer)
{
    exec(QStringLiteral("UPDATE outbox SET attempts = ?, next_ms = ?, last_error = ?, answer = ? WHERE seq = ?"),
        { attempts, nextMs, text(error), text(answer.left(kMaxAnswerChars)), seq });
}

// State 2 takes the entry out of head(), which lets the channel's next one through, and done_ms
// starts its time as a record.
void Outbox::markGivenUp(qint64 seq, int attempts, const QString &error, const QString &answer, qint64 nowMs)
{
    exec(QStringLiteral(
             "UPDATE outbox SET state = 2, attempts = ?, last_error = ?, answer = ?, done_ms = ? WHERE seq = ?"),
        { attempts, text(error), text(answer.left(kMaxAnswerChars)), nowMs, seq });
}

void Outbox::begin()
{
    if (m_open)
        QSqlDatabase::database(m_connection, false).transaction();
}

void Outbox::commit()
{
    if (m_open)
        QSqlDatabase::database(m_connection, false).commit();
}

void Outbox::makeDue(qint64 nowMs)
{
    exec(QStringLiteral("UPDATE outbox SET next_ms = ? WHERE state = 0"), { nowMs });
}

QList<Outbox::Entry> Outbox::recent(int limit) const
{
    QList<Entry> out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT %1 FROM outbox ORDER BY seq DESC LIMIT ?").arg(kColumns));
    q.addBindValue(limit);
    if (q.exec())
        while (q.next())
            out.append(entryOf(q));
    return out;
}

void Outbox::prune(qint64 nowMs)
{
    // Pending rows stay whatever their age. With 7 days the cutoff lies 604,800,000 ms back, and a
    // row finished exactly then is still kept.
    exec(QStringLiteral("DELETE FROM outbox WHERE state <> 0 AND done_ms < ?"),
        { nowMs - qint64(kKeepDays) * 24 * 3600 * 1000 });
}
