// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryStore.h"

#include <QObject>
#include <QThread>

class HistoryWorker;

/// The history store on a thread of its own, so that writing, rolling up and checking the file never hold up the
/// check pass or the windows.
///
/// Checks handed to record() are written at most once a second, all that arrived since in one transaction. Each
/// kind of problem (the file could not be opened, was damaged, is locked, a write failed) is announced once through
/// problem(); checking goes on whatever history does.
class HistoryService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFlushDelayMs = 1000;

    explicit HistoryService(const QString &path, HistoryStore::Clock clock = {}, QObject *parent = nullptr);
    ~HistoryService() override;

    /// Starts the thread and opens the file there.
    void start();
    /// Whether the store is open; waits for start() to have opened it.
    bool isOn();

    void record(const CheckOutcome &outcome);
    void record(const HistoryCheck &check);

    /// The history of a list entry from \a from to \a to, after writing what is queued. Waits for the thread.
    SiteHistory siteHistory(
        SiteListModel::RowId row, const QString &name, const QString &address, qint64 from, qint64 to);
    /// The usual round trip of a list entry in microseconds (HistoryStore::baselineUs()); -1 when history has too
    /// few checks of it, is off, or cannot be read. Waits for the thread.
    qint64 baselineUs(SiteListModel::RowId row, const QString &name, const QString &address);
    /// Writes what is queued now. Waits for the thread.
    void flushNow();
    /// Writes what is queued, closes the file and ends the thread. Also done by the destructor.
    void stop();

    qint64 now() const { return m_clock(); }

Q_SIGNALS:
    /// A problem for the user's eyes, each kind once a run.
    void problem(const QString &text);
    /// A transaction stored \a checks checks.
    void written(int checks);

private:
    template <typename Body> void onWorker(Body &&body);

    HistoryStore::Clock m_clock;
    QThread m_thread;
    HistoryWorker *m_worker = nullptr;
    bool m_started = false;
};
