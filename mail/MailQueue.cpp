#include "mail/MailQueue.h"

#include "core/AppError.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>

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
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        if (m_waiting.size() >= size_t(kMaxWaiting)) {
            const bool report = !m_fullReported;
            m_fullReported = true;
            lock.unlock();
            if (report)
                Q_EMIT failed(QStringLiteral("Too many alarm e-mails are waiting to be sent; further alarm e-mails "
                                             "are dropped until the waiting ones are sent"));
            return false;
        }
        m_fullReported = false;
        m_waiting.push_back(std::move(message));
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
        MailMessage message;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                return;
            message = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_sending = true;
        }
        bool ok = true;
        QString error;
        try {
            m_client.send(message);
        } catch (const AppError &e) {
            ok = false;
            error = e.text();
        } catch (const std::exception &e) {
            ok = false;
            error = QString::fromLocal8Bit(e.what());
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_sending = false;
            if (m_stopping)
                return;
        }
        report(ok, error);
    }
}

void MailQueue::report(bool ok, const QString &text)
{
    // Delivered on the queue's own thread; a queue destroyed before then drops the event with it.
    QMetaObject::invokeMethod(
        this,
        [this, ok, text] {
            if (ok)
                Q_EMIT sent();
            else
                Q_EMIT failed(text);
        },
        Qt::QueuedConnection);
}
