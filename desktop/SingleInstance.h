// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

/// One running copy of the window per data folder.
///
/// The copy that owns a data folder holds an exclusive flock() on `velmora.lock` inside it for its whole run. The
/// kernel drops the lock when the process ends in any way (kill -9 included), so a lock is never stale; the file
/// itself stays, since removing a lock file others may have opened would let two copies in at once.
///
/// The lock file is opened without following links and must be a regular file with no other name. Run as root, no
/// data folder (or the folder above it that would hold it) of another user's is taken: its files would be root's.
///
/// The owner also listens on a local socket, in a folder of the user's own (owned by the user, mode 0700): the
/// runtime folder when it is such a folder, else `velmora-<uid>` in the system's temporary folder, else, when
/// someone else made that one, a new folder there with a random name. It writes the socket's path into the lock
/// file, after its process id, a line each, so that a later start finds it whatever its own session's runtime folder.
/// A later start that finds the folder locked connects there and asks the owner to bring its window to the front.
/// The request is one line, "raise\n", answered "ok\n" once the window was asked to show; each side talks only to
/// a process of the same user (SO_PEERCRED), a connection is dropped after kRequestTimeoutMs, and at most
/// kMaxClients are open at once.
///
/// Any other request line (at most kMaxRequestBytes with its line end) goes to the command handler, when one is
/// set, and its answer goes back as one line; without a handler such a line is dropped like a bad one.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        Owner, ///< this copy holds the lock
        Taken, ///< another process holds it
        Unavailable, ///< no lock could be made (see error())
    };

    static constexpr int kRequestTimeoutMs = 2000;
    static constexpr int kMaxClients = 8;
    static constexpr int kMaxRequestBytes = 4096;
    static constexpr int kMaxAnswerBytes = 4096;

    /// For the data folder \a dataDir (with or without its final separator).
    explicit SingleInstance(const QString &dataDir, QObject *parent = nullptr);
    /// Stops listening and releases the lock.
    ~SingleInstance() override;

    /// Makes the data folder if needed and tries to take its lock, without waiting.
    Claim claim();
    /// Why the last claim() or listen() failed.
    QString error() const { return m_error; }

    /// Once the lock is held: serves raise requests. Returns false (see error()) when the socket cannot be made.
    bool listen();

    /// Asks the copy that holds \a dataDir's lock to bring its window to the front, at the socket its lock file
    /// names; waits up to \a timeoutMs for its answer, also for it to start listening. Blocks the calling thread.
    /// Returns whether it answered; an answer from another user's process, or from a folder that is not this user's
    /// own, does not count.
    static bool askToRaise(const QString &dataDir, int timeoutMs);

    /// Answers a request line other than "raise" (given without its line end; the answer is sent with one). Runs on
    /// the listening thread, inside its event loop.
    using CommandHandler = std::function<QByteArray(const QByteArray &request)>;
    void setCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }

    /// Sends \a request (one line, without its line end) to the copy that holds \a dataDir's lock, waiting up to
    /// \a connectTimeoutMs for it to listen, and then up to \a answerTimeoutMs for its one-line answer, given in
    /// \a answer without its line end (a negative \a answerTimeoutMs: within the first wait). Returns whether it
    /// answered.
    static bool ask(const QString &dataDir, const QByteArray &request, int connectTimeoutMs, int answerTimeoutMs,
        QByteArray *answer);

    static QString lockFilePath(const QString &dataDir);
    /// The usual socket for \a dataDir: `velmora-<hash of the folder's canonical path>.socket` in $XDG_RUNTIME_DIR
    /// when only this user can enter it, else in a folder `velmora-<uid>` of the system's temporary folder that only
    /// this user can enter. Empty when neither is such a folder.
    static QString socketPath(const QString &dataDir);

Q_SIGNALS:
    /// Another start asked for the window.
    void raiseRequested();

private:
    void acceptClients();
    void readClient(int fd);
    void dropClient(int fd);
    /// Replaces the lock file's text.
    void writeLockText(const QByteArray &text);

    struct Client;

    QString m_dataDir;
    QString m_error;
    int m_lockFd = -1;
    int m_listenFd = -1;
    QString m_socketPath;
    /// The folder of random name made for the socket, removed at the end.
    QString m_ownSocketDir;
    CommandHandler m_commandHandler;
    QSocketNotifier *m_acceptNotifier = nullptr;
    std::map<int, std::unique_ptr<Client>> m_clients;
    /// Dropped clients, destroyed once the signal that dropped them has returned.
    std::vector<std::unique_ptr<Client>> m_dropped;
};
