// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/CompactRows.h"
#include "core/SiteSettingsFile.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class ListRows;

/// Saves the list file off the user-interface thread. The caller takes a snapshot of the rows (cheap, see
/// CompactRows) and hands it over; a worker thread compresses and writes it with SaveListViewToFile(). One save
/// runs at a time, and a snapshot still waiting when a newer one arrives is replaced by it: the latest wins.
///
/// Each save writes the per-site settings file beside the list file too (SiteSettingsFile), with the entries that
/// matched no row at the last load.
///
/// The saves that must finish before the program ends (the close, the end of the session) go through saveNow() on
/// the caller's thread, after the save under way, and throw as SaveListViewToFile() does.
class ListFileSaver : public QObject
{
    Q_OBJECT
public:
    explicit ListFileSaver(QObject *parent = nullptr);
    /// Waits for the save under way; a snapshot that has not started is dropped.
    ~ListFileSaver() override;

    /// Saves \a rows to \a path on the worker, after the save under way.
    void saveLater(CompactRows rows, const QString &path);

    /// Saves \a rows to \a path now, on this thread, once the save under way is done; a waiting snapshot is dropped,
    /// since this save is newer. Throws AppError.
    void saveNow(ListRows *rows, const QString &path);

    /// Waits until no save is under way or waiting.
    void waitForIdle();

    /// The next save that succeeds first keeps the file it replaces as its kept copy (ListFile::saveKeepingOld()):
    /// the file held rows that were not loaded.
    void keepOldFileAtNextSave();
    bool keepsOldFileAtNextSave() const;

    /// The settings entries that matched no row at the load: kept in the settings file by every save.
    void setUnmatchedSettings(QList<SiteSettingsFile::Entry> entries);
    /// The next save keeps the settings file it replaces as its `.bad` copy: the file was damaged at the load.
    void keepOldSettingsAtNextSave();

Q_SIGNALS:
    /// A save on the worker failed; \a text is the error's text. Delivered on the saver's thread.
    void saveFailed(const QString &text);
    /// A save on the worker went through.
    void saved();

private:
    struct Job
    {
        CompactRows rows;
        QString path;
    };

    void run();
    /// One save with the kept-copy rule, the settings file after the list file; throws as SaveListViewToFile().
    void save(ListRows *rows, const QString &path);
    void saveList(ListRows *rows, const QString &path, bool keepOld);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Job> m_waiting;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_keepOld = false;
    bool m_keepOldSettings = false;
    QList<SiteSettingsFile::Entry> m_unmatchedSettings;
    std::thread m_worker;
};
