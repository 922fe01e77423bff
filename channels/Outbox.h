// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channels/ChannelNotice.h"

#include <QList>
#include <QString>

/// The durable outbox of the alarm channels: an SQLite file of its own (outbox.db in the data folder). Every notice
/// for every channel is written here before it is sent, and stays pending until the channel accepted it; it then
/// stays as a record (sent or given up) for the alarm log, for kKeepDays.
///
/// Rows keep the order they were added in (seq); each channel's pending rows are sent in that order. Times are
/// wall-clock milliseconds since the epoch, so that waits and the give-up time hold across restarts.
class Outbox
{
public:
    enum class State { Pending = 0, Sent = 1, GivenUp = 2 };
    static constexpr int kKeepDays = 7;

    struct Entry
    {
        qint64 seq = 0;
        QString channel;
        ChannelNotice notice;
        qint64 createdMs = 0;
        int attempts = 0;
        qint64 nextMs = 0; ///< when a pending entry is due
        QString lastError;
        QString answer; ///< the far end's answer (cut), or a program's output
        State state = State::Pending;
        qint64 doneMs = 0;
    };

    /// Opens (and makes) the outbox at \a path. Nothing works until open() succeeded.
    explicit Outbox(const QString &path);
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    /// Returns false with \a error set when the file cannot be opened or made.
    bool open(QString *error);
    bool isOpen() const { return m_open; }

    /// Adds \a notice for \a channel, due at once. Returns its seq, or 0 when it could not be written.
    qint64 add(const QString &channel, const ChannelNotice &notice, qint64 nowMs);
    /// The oldest pending entry of \a channel, or an entry with seq 0.
    Entry head(const QString &channel) const;
    /// The channels with pending entries.
    QStringList pendingChannels() const;
    int pendingCount() const;

    void markSent(qint64 seq, const QString &answer, qint64 nowMs);
    void markRetry(qint64 seq, int attempts, qint64 nextMs, const QString &error, const QString &answer);
    void markGivenUp(qint64 seq, int attempts, const QString &error, const QString &answer, qint64 nowMs);
    /// Makes every pending entry due at \a nowMs (Retry Now).
    void makeDue(qint64 nowMs);

    /// Groups the writes until commit() into one transaction: many notices of one pass cost one write to disk.
    void begin();
    void commit();

    /// The newest \a limit entries, newest first (the alarm log).
    QList<Entry> recent(int limit) const;
    /// Removes the records of entries finished more than kKeepDays before \a nowMs.
    void prune(qint64 nowMs);

private:
    bool exec(const QString &sql, const QVariantList &values = {}) const;

    QString m_path;
    QString m_connection;
    bool m_open = false;
};
