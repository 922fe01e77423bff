// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mail/SmtpClient.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

/// Sends e-mails away from the user-interface thread: one session at a time, in the order they were queued.
///
/// At most kMaxWaiting messages wait besides the one being sent; a message that finds the queue full is dropped,
/// and the first of a run of such messages is reported through failed(). The outcome of every session is reported
/// through sent() or failed(), on the thread the queue lives on. A message whose password waits for a locked keyring
/// is kept at the head of the queue and tried again every keyringRetry() until the keyring answers; failed() says so
/// once when it is first held. shutdown() (also run by the destructor) ends a session under way at once and drops the
/// messages still waiting.
class MailQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxWaiting = 50;
    static constexpr std::chrono::milliseconds kKeyringRetry { 5000 };

    /// How a session went: \a error is empty when the server accepted the message; \a transcript holds the commands
    /// and replies, the login masked.
    using Completion = std::function<void(const QString &error, const QStringList &transcript)>;

    explicit MailQueue(SmtpClient::Limits limits = {}, QObject *parent = nullptr);
    ~MailQueue() override;

    /// Queues \a message. Returns false when it was dropped: the queue is full or shut down.
    bool enqueue(MailMessage message);
    /// Queues \a message whose outcome goes to \a done (on the queue's thread) instead of sent() and failed(). A
    /// message dropped because the queue is full is reported to \a done as well.
    bool enqueue(MailMessage message, Completion done);

    /// Aborts the session under way, drops the waiting messages and waits for the worker to end. Later messages
    /// are dropped without a report.
    void shutdown();

    /// How long a message held by a locked keyring waits before it is tried again.
    void setKeyringRetry(std::chrono::milliseconds retry) { m_keyringRetry = retry; }
    std::chrono::milliseconds keyringRetry() const { return m_keyringRetry; }

    /// Messages queued and not yet started.
    int waiting() const;
    /// Whether a message is queued or being sent.
    bool busy() const;

Q_SIGNALS:
    /// A message was accepted by the server.
    void sent();
    /// A message could not be sent (or was dropped because the queue was full); \a text says why.
    void failed(const QString &text);

private:
    struct Job
    {
        MailMessage message;
        Completion done;
    };

    void work();
    void report(const QString &error, const QStringList &transcript, const Completion &done);

    SmtpClient m_client;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_waiting;
    bool m_sending = false;
    bool m_stopping = false;
    bool m_fullReported = false;
    std::chrono::milliseconds m_keyringRetry = kKeyringRetry;
    std::thread m_worker;
};
