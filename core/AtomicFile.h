// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

/// Replaces a file as a whole or not at all: the new contents go to a temporary file beside it, which is flushed to
/// the disk and then renamed over the file. On any failure the file is left as it was and the temporary file is
/// removed. A symbolic link stays a link: the file it points to is the one replaced, when the link (every link of a
/// chain) and that file belong to the running user; otherwise open() fails with EACCES and nothing is written. An
/// existing file keeps its mode; a new one gets 0666 less the umask.
///
/// The temporary file is "<name>.tmp-<suffix>" in the file's folder, where <name> is the replaced file's name and
/// <suffix> 1 to 13 characters of [0-9a-z] (a random 64-bit number in base 36); isTemporaryName() tells such names
/// apart. The kept copy of keepOldAs() is first linked under "<copy name>.tmp-<suffix>" by the same rule.
///
/// The list file, the settings file and the autostart entry are all saved through it; each maps a failure to its
/// own text.
class AtomicFile
{
public:
    /// The step that failed.
    enum class Step {
        None,
        /// The file exists but may not be written (its mode, a read-only mount, a folder, a link of another
        /// user's), or the temporary file could not be made.
        Create,
        /// Writing, flushing or closing the temporary file.
        Write,
        /// Keeping the old file under the name given to keepOldAs().
        Keep,
        /// Renaming the temporary file over the file.
        Rename,
    };

    explicit AtomicFile(const QString &path);
    ~AtomicFile();

    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    /// Checks that an existing file may be written and makes the temporary file. Returns false on failure.
    bool open();

    /// The temporary file, unbuffered, open for writing between open() and commit().
    QFile *device() { return &m_device; }

    /// Writes all of \a bytes; returns false on failure.
    bool write(const QByteArray &bytes);

    /// At commit, the file being replaced (when there is one) is first kept as \a copyPath, replacing an older copy.
    /// A hard link keeps the file itself where it is throughout; on a file system without hard links it is renamed.
    void keepOldAs(const QString &copyPath);

    /// Flushes and closes the temporary file and renames it over the file. Returns false on failure.
    bool commit();

    Step failedStep() const { return m_failedStep; }
    /// The errno of the failure.
    int error() const { return m_error; }
    /// The system's text for error().
    QString errorString() const;
    /// The full path of the file the failure is about: the replaced file, or the kept copy when Step::Keep failed.
    QString failedPath() const;

    /// The full, native path of \a path, as error texts show it.
    static QString fullPath(const QString &path);

    /// Whether \a fileName is one of the temporary names this class makes for a file named \a targetName (both
    /// without folder).
    static bool isTemporaryName(const QString &fileName, const QString &targetName);

    /// The marker between the file's name and the random suffix.
    static constexpr char kTemporaryMarker[] = ".tmp-";

private:
    bool failWith(Step step, int error);

    QString m_fullPath;
    QByteArray m_target;
    QByteArray m_tempName;
    QString m_copyPath;
    QFile m_device;
    int m_fd = -1;
    int m_mode = -1;
    bool m_foreignLink = false;
    Step m_failedStep = Step::None;
    int m_error = 0;
};
