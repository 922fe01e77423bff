// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/ChannelDispatcher.h"

#include "channels/ChannelRequest.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>

// Moves notices from submission to delivery through the outbox. Submitting adds rows inside a
// shared transaction; endBatch() commits it and calls pump(), which hands the oldest due notice of
// each idle channel to sendHead(). The result comes back through sent() under its ticket, and
// finished() records it in a new batch, whose end pumps again. The busy flags and the in-flight
// table are used on the dispatcher's thread only, so they need no lock.
ChannelDispatcher::ChannelDispatcher(const QString &outboxPath, WallClock clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_outbox(std::make_unique<Outbox>(outboxPath))
    , m_sender(new ChannelSender)
{
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &ChannelDispatcher::pump);
    m_sendThread.setObjectName(QStringLiteral("channel sends"));
    // The sender has no parent because an object with one cannot be moved to another thread; the
    // destructor deletes it instead. Its sent signal reaches this object queued, on this object's
    // own thread.
    m_sender->moveToThread(&m_sendThread);
    connect(m_sender, &ChannelSender::sent, this, &ChannelDispatcher::sent);
    m_sendThread.start();
}

ChannelDispatcher::~ChannelDispatcher()
{
    // What this turn queued or learned is kept, not rolled back with the connection.
    if (m_inBatch) {
        // Commits directly rather than through endBatch(), which would also emit a signal and
        // start new sends.
        m_inBatch = false;
        m_outbox->commit();
    }
    // The sender goes on its own thread: its programs and replies belong there.
    QMetaObject::invokeMethod(
        m_sender, [sender = m_sender] { delete sender; }, Qt::BlockingQueuedConnection);
    // Only after the blocking call above, which needs that thread's event loop still running to
    // carry out the delete.
    m_sendThread.quit();
    m_sendThread.wait();
}

qint64 ChannelDispatcher::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

bool ChannelDispatcher::open(QString *error)
{
    if (!m_outbox->open(error))
        return false;
    m_outbox->prune(now());
    QTimer::singleShot(0, this, &ChannelDispatcher::pump);
    return true;
}

void ChannelDispatcher::setExternal(const QString &channel, ExternalSend send)
{
    m_external.insert(channel, std::move(send));
    QTimer::singleShot(0, this, &ChannelDispatcher::pump);
}

void ChannelDispatcher::setChannels(const QList<Channel> &channels)
{
    m_channels = channels;
    QTimer::singleShot(0, this, &ChannelDispatcher::pump);
}

// With the default schedule, 1 failure gives 60000 ms and 2 give 120000; 6 give 1920000, cut to
// the cap of 1800000. The loop stops once the cap is reached, so a large count cannot overflow.
qint64 ChannelDispatcher::retryDelay(int attempts, const Schedule &schedule)
{
    qint64 delay = schedule.retryBaseMs;
    for (int i = 1; i < attempts && delay < schedule.retryCapMs; ++i)
        delay *= 2;
    return std::min(delay, schedule.retryCapMs);
}

const Channel *ChannelDispatcher::channelNamed(const QString &name) const
{
    for (const Channel &c : m_channels)
        if (c.name == name)
            return &c;
    return nullptr;
}

int ChannelDispatcher::submit(const ChannelNotice &notice)
{
    int queued = 0;
    const qint64 at = now();
    for (const Channel &c : std::as_const(m_channels)) {
        if (!c.wants(notice.kind, notice.site, notice.tags))
            continue;
        ChannelNotice copy = notice;
        // Without an id from the caller, each channel's copy gets its own; with one, all copies
        // share it.
        if (copy.id.isEmpty())
            copy.id = ChannelNotice::newId();
        startBatch();
        if (m_outbox->add(c.name, copy, at))
            ++queued;
    }
    return queued;
}

// The name is not checked against the channels: a notice for an unknown one stays pending until
// setChannels() or setExternal() brings that name.
bool ChannelDispatcher::submitTo(const QString &channel, const ChannelNotice &notice)
{
    ChannelNotice copy = notice;
    if (copy.id.isEmpty())
        copy.id = ChannelNotice::newId();
    startBatch();
    return m_outbox->add(channel, copy, now()) != 0;
}

void ChannelDispatcher::setHeld(bool held)
{
    m_held = held;
    if (!held)
        QTimer::singleShot(0, this, &ChannelDispatcher::pump);
}

void ChannelDispatcher::retryNow()
{
    m_outbox->makeDue(now());
    pump();
}

int ChannelDispatcher::pending() const
{
    return m_outbox->pendingCount();
}

void ChannelDispatcher::startBatch()
{
    // Later calls in the same batch join the open transaction, so many notices cost one commit.
    if (m_inBatch || !m_outbox->isOpen())
        return;
    m_inBatch = true;
    m_outbox->begin();
    QTimer::singleShot(0, this, &ChannelDispatcher::endBatch);
}

void ChannelDispatcher::endBatch()
{
    if (!m_inBatch)
        return;
    // Cleared before pump() runs, since pump() calls endBatch() again and must find nothing to do.
    // The timer's call does nothing either when pump() has already ended the batch.
    m_inBatch = false;
    m_outbox->commit();
    Q_EMIT pendingChanged(pending());
    pump();
}

void ChannelDispatcher::pump()
{
    // Nothing is sent before it is on disk.
    endBatch();
    if (!m_outbox->isOpen() || m_held)
        return;
    const qint64 at = now();
    qint64 nextDue = -1;
    QStringList names;
    for (const Channel &c : std::as_const(m_channels))
        names.append(c.name);
    // A name that is both a listed channel and an external one is taken once; sendHead() then
    // prefers the listed channel.
    for (auto it = m_external.cbegin(); it != m_external.cend(); ++it)
        if (!names.contains(it.key()))
            names.append(it.key());
    for (const QString &name : std::as_const(names)) {
        if (m_busy.value(name))
            continue;
        // Only the head is looked at, so a notice waiting for its retry holds back those behind it
        // and the order is kept.
        const Outbox::Entry head = m_outbox->head(name);
        if (head.seq == 0)
            continue;
        if (head.nextMs <= at) {
            sendHead(name);
        } else if (nextDue < 0 || head.nextMs < nextDue) {
            nextDue = head.nextMs;
        }
    }
    if (nextDue >= 0) {
        // The limit of one day, 86400000 ms, keeps the cast to int in range; a wake-up that comes
        // too early just computes the wait anew. A timer already due sooner is left alone.
        const qint64 wait = std::clamp<qint64>(nextDue - at, 0, 24 * 3600 * 1000);
        if (!m_wake.isActive() || m_wake.remainingTime() > wait)
            m_wake.start(int(wait));
    }
}

void ChannelDispatcher::sendHead(const QString &name)
{
    const Outbox::Entry head = m_outbox->head(name);
    if (head.seq == 0)
        return;
    const Channel *channel = channelNamed(name);
    const auto external = m_external.constFind(name);
    if (!channel && external == m_external.constEnd())
        return;
    m_busy[name] = true;
    const quint64 ticket = ++m_nextTicket;
    // Entered before the send starts, because an external send may call its callback at once and
    // sent() must find the ticket.
    m_inFlight.insert(ticket, { name, head });
    if (!channel) {
        // The callback may come after the dispatcher is gone; the guarded pointer then turns it
        // into nothing.
        QPointer<ChannelDispatcher> self(this);
        (*external)(head, [self, ticket](const ChannelSender::Result &result) {
            if (self)
                self->sent(ticket, result);
        });
        return;
    }
    // Built here and copied into the call, so the send thread never reads m_channels.
    const ChannelRequest request = ChannelRequest::build(*channel, head.notice);
    QMetaObject::invokeMethod(
        m_sender, [sender = m_sender, ticket, request] { sender->sendTicket(ticket, request); }, Qt::QueuedConnection);
}

void ChannelDispatcher::sent(quint64 ticket, const ChannelSender::Result &result)
{
    const auto it = m_inFlight.constFind(ticket);
    if (it == m_inFlight.constEnd())
        return;
    // A copy, as the entry is erased before it is used. With the ticket gone, a second answer to
    // it is ignored.
    const InFlight flight = *it;
    m_inFlight.erase(it);
    finished(flight.channel, flight.entry, result);
}

void ChannelDispatcher::finished(const QString &channel, const Outbox::Entry &entry, const ChannelSender::Result &r)
{
    m_busy[channel] = false;
    const qint64 at = now();
    // The outcomes of one turn of the event loop share one write, as the notices do; the next sends follow it.
    startBatch();
    const QString answer = QString::fromUtf8(r.answer);
    if (r.accepted) {
        m_outbox->markSent(entry.seq, answer, at);
        m_failedInRow[channel] = 0;
        Q_EMIT delivered(channel, entry.notice.id);
    } else {
        ++m_failures[channel];
        const int attempts = entry.attempts + 1;
        const qint64 next = at + retryDelay(attempts, m_schedule);
        // Judged by the next attempt's time, not the present: at 23 h 45 min with a 30 min wait,
        // the next try falls at 24 h 15 min, so the notice is given up now.
        const bool givenUp = next - entry.createdMs > m_schedule.giveUpMs;
        if (givenUp)
            m_outbox->markGivenUp(entry.seq, attempts, r.error, answer, at);
        else
            m_outbox->markRetry(entry.seq, attempts, next, r.error, answer);
        // Equality, not "at least", so the third failure reports and the fourth stays silent until
        // a success resets the count.
        if (++m_failedInRow[channel] == kFailingAfter)
            Q_EMIT channelFailing(channel, r.error);
        Q_EMIT sendFailed(channel, entry.notice.id, r.error, givenUp);
    }
    if (!m_inBatch)
        pump();
}
