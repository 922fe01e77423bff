// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelist/ListFileSaver.h"

#include "core/AppError.h"
#include "core/SiteListModel.h"
#include "sitelist/TListViewExUnit.h"

// Writes the list file and its settings file, on a worker thread or on the caller's own.
// saveLater() puts a snapshot into a single slot that run() empties, while saveNow() clears the
// slot and saves by itself. Both hold m_busy during a save, so two never overlap; m_mutex guards
// the shared fields but is free while files are written. m_wake tells the worker to look again,
// m_idle tells waiting callers that a save has ended.
ListFileSaver::ListFileSaver(QObject *parent)
    : QObject(parent)
{ }

ListFileSaver::~ListFileSaver()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_waiting.reset();
    }
    // The lock must be free before the join, since the worker needs it to finish its save. Without
    // the join, destroying a running std::thread would end the program.
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

void ListFileSaver::saveLater(CompactRows rows, const QString &path)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting = Job { std::move(rows), path };
        // The thread starts with the first snapshot, so a saver that only uses saveNow() never has
        // one.
        if (!m_worker.joinable())
            m_worker = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void ListFileSaver::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_busy && !m_waiting; });
}

void ListFileSaver::saveNow(ListRows *rows, const QString &path)
{
    {
        std::unique_lock lock(m_mutex);
        // Cleared before the wait, or the worker could take the older snapshot as soon as it is
        // free.
        m_waiting.reset();
        m_idle.wait(lock, [this] { return !m_busy; });
        // Held as busy, so that no snapshot handed over meanwhile starts before this save ends.
        m_busy = true;
    }
    // A guard object, so that m_busy is cleared even when save() throws. It wakes the worker too,
    // as a snapshot may have arrived meanwhile.
    struct Release
    {
        ListFileSaver *saver;
        ~Release()
        {
            {
                std::lock_guard lock(saver->m_mutex);
                saver->m_busy = false;
            }
            saver->m_wake.notify_all();
            saver->m_idle.notify_all();
        }
    } release { this };
    save(rows, path);
}

void ListFileSaver::keepOldFileAtNextSave()
{
    std::lock_guard lock(m_mutex);
    m_keepOld = true;
}

bool ListFileSaver::keepsOldFileAtNextSave() const
{
    std::lock_guard lock(m_mutex);
    return m_keepOld;
}

void ListFileSaver::setUnmatchedSettings(QList<SiteSettingsFile::Entry> entries)
{
    std::lock_guard lock(m_mutex);
    m_unmatchedSettings = std::move(entries);
}

void ListFileSaver::keepOldSettingsAtNextSave()
{
    std::lock_guard lock(m_mutex);
    m_keepOldSettings = true;
}

void ListFileSaver::save(ListRows *rows, const QString &path)
{
    // Only one save runs at a time (m_busy), so the flags cannot change between this read and the clears below.
    bool keepOld;
    bool keepOldSettings;
    QList<SiteSettingsFile::Entry> unmatched;
    {
        std::lock_guard lock(m_mutex);
        keepOld = m_keepOld;
        keepOldSettings = m_keepOldSettings;
        unmatched = m_unmatchedSettings;
    }
    saveList(rows, path, keepOld);
    // The settings go with the rows they were taken with: a job's snapshot, or the rows as they are now.
    CompactRows snapshot;
    // The worker passes a CompactRows, saveNow() may pass the model itself, which is snapshotted
    // here. Any other kind of rows has no settings to save.
    const CompactRows *compact = dynamic_cast<const CompactRows *>(rows);
    if (!compact) {
        if (const auto *model = dynamic_cast<const SiteListModel *>(rows)) {
            snapshot = model->snapshot();
            compact = &snapshot;
        }
    }
    if (!compact)
        return;
    SiteSettingsFile::save(*compact, unmatched, SiteSettingsFile::pathFor(path), keepOldSettings);
    // Reached only when the save did not throw; after a failure the flag stands for the next try.
    if (keepOldSettings) {
        std::lock_guard lock(m_mutex);
        m_keepOldSettings = false;
    }
}

void ListFileSaver::saveList(ListRows *rows, const QString &path, bool keepOld)
{
    if (keepOld) {
        ListFile::saveKeepingOld(rows, path, true);
        std::lock_guard lock(m_mutex);
        m_keepOld = false;
    } else {
        SaveListViewToFile(rows, path, true);
    }
}

void ListFileSaver::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Stopping is tested first, so it wins over a waiting job.
        m_wake.wait(lock, [this] { return m_stopping || (m_waiting && !m_busy); });
        if (m_stopping)
            return;
        Job job = std::move(*m_waiting);
        m_waiting.reset();
        m_busy = true;
        lock.unlock();

        QString error;
        // An exception that left the thread's function would end the program, so it becomes text
        // for saveFailed().
        try {
            save(&job.rows, job.path);
        } catch (...) {
            error = exceptionText(std::current_exception());
        }
        // The snapshot's texts are let go here, off the user-interface thread.
        job = Job();
        if (error.isEmpty())
            Q_EMIT saved();
        else
            Q_EMIT saveFailed(error);

        // m_busy falls after the signal is emitted, so waitForIdle() returns only once the result
        // has been sent.
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
}
