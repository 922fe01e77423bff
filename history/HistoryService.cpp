// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryService.h"

#include "core/AppError.h"
#include "core/WebTarget.h"

#include <QDateTime>
#include <QTimer>

#include <memory>

/// Lives on the service's thread and owns the store there.
class HistoryWorker : public QObject
{
    Q_OBJECT
public:
    // Runs on the thread that creates the service, so it only keeps the arguments; the timer and
    // the store are made in open(), on the history thread.
    HistoryWorker(const QString &path, HistoryStore::Clock clock)
        : m_path(path)
        , m_clock(std::move(clock))
    { }

    void open()
    {
        // A timer works on the thread it was made on, and an SQL connection may only be used on
        // its own thread, so both start here.
        m_flushTimer = new QTimer(this);
        m_flushTimer->setSingleShot(true);
        m_flushTimer->setInterval(HistoryService::kFlushDelayMs);
        connect(m_flushTimer, &QTimer::timeout, this, &HistoryWorker::flush);
        m_store = std::make_unique<HistoryStore>(m_path, m_clock);
        m_store->open();
        if (!m_store->message().isEmpty())
            Q_EMIT problem(m_store->message());
    }

    void add(const HistoryCheck &check)
    {
        // While the store is not open the check is dropped, not queued.
        if (!m_store || !m_store->isOpen())
            return;
        m_store->add(check);
        // A running timer is not started again: the delay counts from the first check queued, so a
        // steady flow of checks cannot put off the write.
        if (!m_flushTimer->isActive())
            m_flushTimer->start();
    }

    void flush()
    {
        if (!m_store)
            return;
        try {
            if (const int checks = m_store->flush())
                Q_EMIT written(checks);
        } catch (const AppError &error) {
            // Only the first of a row of failed flushes is announced. A flush that goes through
            // clears the flag, so later trouble is announced again.
            if (!m_writeReported) {
                m_writeReported = true;
                Q_EMIT problem(error.text());
            }
            return;
        }
        m_writeReported = false;
    }

    bool isOpen() const { return m_store && m_store->isOpen(); }

    /// The open store with what is queued written first, so that a reader sees every check added before it asked;
    /// nullptr while there is none. The flush reports its own errors.
    HistoryStore *flushedStore()
    {
        if (!isOpen())
            return nullptr;
        flush();
        return m_store.get();
    }

    void close()
    {
        // Stopped before the store goes. The store's destructor then writes what is queued, on
        // this thread, where its connection belongs.
        if (m_flushTimer)
            m_flushTimer->stop();
        m_store.reset();
    }

Q_SIGNALS:
    void problem(const QString &text);
    void written(int checks);

private:
    QString m_path;
    HistoryStore::Clock m_clock;
    std::unique_ptr<HistoryStore> m_store;
    QTimer *m_flushTimer = nullptr;
    bool m_writeReported = false;
};

HistoryService::HistoryService(const QString &path, HistoryStore::Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? clock : HistoryStore::Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
    // The store gets the clock as given: with none, it also has the monotonic clock to judge ages by.
    , m_worker(new HistoryWorker(path, clock))
{
    m_thread.setObjectName(QStringLiteral("history"));
    // Possible only because the worker has no parent; an object with one cannot change threads.
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &HistoryWorker::problem, this, &HistoryService::problem, Qt::QueuedConnection);
    connect(m_worker, &HistoryWorker::written, this, &HistoryService::written, Qt::QueuedConnection);
}

HistoryService::~HistoryService()
{
    stop();
    // After start() the thread's finished signal takes care of the worker. Without a start that
    // signal does not come, so it is deleted here.
    if (!m_started)
        delete m_worker;
}

// Runs the body on the history thread and waits for it, which is why callers may capture locals by
// reference. Called from the history thread itself it would deadlock. While the thread is not
// running the body is skipped and the caller's preset result stands.
template <typename Body> void HistoryService::onWorker(Body &&body)
{
    if (!m_started || !m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(m_worker, std::forward<Body>(body), Qt::BlockingQueuedConnection);
}

void HistoryService::start()
{
    if (m_started)
        return;
    // Stays set after stop(), so a service runs once; a later start() returns at once.
    m_started = true;
    m_thread.start(QThread::LowPriority);
    // Queued ahead of whatever the caller sends next, so the store is opened before the first
    // check or query reaches the worker.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->open(); }, Qt::QueuedConnection);
}

bool HistoryService::isOn()
{
    bool on = false;
    onWorker([&] { on = m_worker->isOpen(); });
    return on;
}

void HistoryService::record(const CheckOutcome &outcome)
{
    record(historyCheckFrom(outcome));
}

void HistoryService::record(const HistoryCheck &check)
{
    if (!m_started || !m_thread.isRunning())
        return;
    // The check is captured by value, since the call runs after record() has returned.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, check] { worker->add(check); }, Qt::QueuedConnection);
}

SiteHistory HistoryService::siteHistory(
    SiteListModel::RowId row, const QString &name, const QString &typedAddress, qint64 from, qint64 to)
{
    // What the history window shows and exports: the address without a web address's password.
    const QString address = WebTarget::withoutPassword(typedAddress);
    SiteHistory result;
    result.from = from;
    result.to = to;
    result.name = name;
    result.address = address;
    QString failure;
    onWorker([&] {
        HistoryStore *store = m_worker->flushedStore();
        if (!store)
            return;
        try {
            const qint64 site = store->siteFor(row, name, address);
            if (site != 0)
                result = store->history(site, from, to);
        } catch (const AppError &error) {
            // An exception must not leave a call run by the event loop, so only its text crosses
            // over and is thrown again on the caller's thread.
            failure = error.text();
        }
    });
    if (!failure.isEmpty())
        throw AppError(failure);
    // The store fills in the name and address it has on file; the caller gets back the ones it
    // asked with.
    result.name = name;
    result.address = address;
    return result;
}

qint64 HistoryService::baselineUs(SiteListModel::RowId row, const QString &name, const QString &typedAddress)
{
    const QString address = WebTarget::withoutPassword(typedAddress);
    qint64 result = -1;
    onWorker([&] {
        HistoryStore *store = m_worker->flushedStore();
        if (!store)
            return;
        try {
            // A site the store does not know is 0, for which the store answers -1.
            result = store->baselineUs(store->siteFor(row, name, address));
        } catch (const AppError &) {
            // Without a baseline the factor gives no limit; the checks go on as before.
        }
    });
    return result;
}

void HistoryService::flushNow()
{
    onWorker([&] { m_worker->flush(); });
}

void HistoryService::stop()
{
    if (!m_started || !m_thread.isRunning())
        return;
    // The close has to run while the thread still handles events, so quit() comes after it. A
    // second stop() finds the thread ended and does nothing.
    onWorker([&] { m_worker->close(); });
    m_thread.quit();
    m_thread.wait();
}

#include "HistoryService.moc"
