// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/MailQueue.h"

#include "core/AppError.h"
#include "mail/MailPassword.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>

// Hands messages from any caller to one worker thread, which the first accepted message starts and
// shutdown() joins. enqueue() appends a job and wakes work(), which takes the front job, sends it
// with m_mutex released and passes the outcome to report() for delivery on the queue's own thread.
// m_mutex guards the waiting jobs and the state flags; m_wake signals both new work and stopping.
MailQueue::MailQueue(SmtpClient::Limits limits, QObject *parent)
    : QObject(parent)
    , m_client(limits)
{ }

MailQueue::~MailQueue()
{
    shutdown();
}

bool MailQueue::enqueue(MailMessage message)
{
    return enqueue(std::move(message), Completion());
}

bool MailQueue::enqueue(MailMessage message, Completion done)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        if (m_waiting.size() >= size_t(kMaxWaiting)) {
            const QString text = QStringLiteral("Too many alarm e-mails are waiting to be sent; further alarm e-mails "
                                                "are dropped until the waiting ones are sent");
            if (done) {
                // Unlocked before the callback, and before failed() below: a receiver that calls
                // back into the queue would otherwise deadlock on m_mutex.
                lock.unlock();
                done(text, {});
                return false;
            }
            const bool report = !m_fullReported;
            m_fullReported = true;
            lock.unlock();
            if (report)
                Q_EMIT failed(text);
            return false;
        }
        m_fullReported = false;
        m_waiting.push_back(Job { std::move(message), std::move(done) });
        // Checked under the lock, so two callers cannot both start a worker.
        if (!m_worker.joinable())
            m_worker = std::thread([this] { work(); });
    }
    m_wake.notify_one();
    return true;
}

void MailQueue::shutdown()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
    }
    // m_stopping is set before the abort, so the worker finds it once send() throws. The wake-up
    // covers the other two places it may be: idle, or waiting for the keyring.
    m_client.abort();
    m_wake.notify_one();
    if (m_worker.joinable())
        m_worker.join();
}

int MailQueue::waiting() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_waiting.size());
}

bool MailQueue::busy() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_sending || !m_waiting.empty();
}

void MailQueue::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_waiting.front());
            m_waiting.pop_front();
            // Set under the same lock as the pop, so busy() never sees a gap between the two. It
            // stays set while a message is held for the keyring.
            m_sending = true;
        }
        QString error;
        QStringList transcript;
        bool heldReported = false;
        for (;;) {
            try {
                m_client.send(job.message, &transcript);
                // Drops the keyring text of an earlier held attempt; otherwise report() would take
                // this success for a failure.
                error.clear();
                break;
            } catch (const KeyringLocked &e) {
                // The message waits for the keyring at the head of the queue; a test e-mail of the Mail Server window
                // reports at once instead.
                error = e.text();
                if (job.done)
                    break;
                if (!heldReported)
                    report(error, {}, {});
                heldReported = true;
                std::unique_lock<std::mutex> lock(m_mutex);
                // A new message also signals m_wake, but the condition looks at m_stopping alone,
                // so only shutdown() cuts the wait short.
                m_wake.wait_for(lock, m_keyringRetry, [this] { return m_stopping; });
                if (m_stopping)
                    return;
            } catch (const AppError &e) {
                error = e.text();
                break;
            } catch (const std::exception &e) {
                error = QString::fromLocal8Bit(e.what());
                break;
            }
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_sending = false;
            // An outcome that arrives during shutdown is not reported.
            if (m_stopping)
                return;
        }
        report(error, transcript, job.done);
    }
}

void MailQueue::report(const QString &error, const QStringList &transcript, const Completion &done)
{
    // Delivered on the queue's own thread; a queue destroyed before then drops the event with it.
    QMetaObject::invokeMethod(
        this,
        [this, error, transcript, done] {
            if (done)
                done(error, transcript);
            else if (error.isEmpty())
                Q_EMIT sent();
            else
                Q_EMIT failed(error);
        },
        Qt::QueuedConnection);
}
