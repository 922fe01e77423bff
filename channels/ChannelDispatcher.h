// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channels/Channel.h"
#include "channels/ChannelNotice.h"
#include "channels/ChannelSender.h"
#include "channels/Outbox.h"

#include <QHash>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

/// Delivers notices to the alarm channels through the outbox: each notice a channel wants is written there first,
/// then sent; it leaves the pending state only when the channel accepted it. A failed send is tried again after a
/// wait that starts at the retry base (1 min) and doubles up to the cap (30 min), for the give-up span (24 h) from
/// the notice's making, across restarts. Each channel's notices go one at a time and in order; channels do not
/// wait for each other.
///
/// The sends themselves (the HTTP exchanges, the programs) run on a thread of their own, so that a pass raising many
/// notices keeps the user-interface thread to the outbox's writes.
///
/// A channel whose sends fail kFailingAfter times in a row is reported once through channelFailing(); a later
/// success ends that, and a new run of failures reports again.
class ChannelDispatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFailingAfter = 3;

    struct Schedule
    {
        qint64 retryBaseMs = 60 * 1000;
        qint64 retryCapMs = 30 * 60 * 1000;
        qint64 giveUpMs = 24 * 3600 * 1000;
    };
    using WallClock = std::function<qint64()>;
    /// Carries \a entry's notice for a channel that the program itself sends through (the e-mail), and calls \a done
    /// once, on the dispatcher's thread.
    using ExternalSend = std::function<void(const Outbox::Entry &entry, ChannelSender::Done done)>;
    /// The outbox name of the alarm e-mail.
    static inline const QString kMailChannel = QStringLiteral("E-mail");

    /// \a outboxPath is the outbox's file; \a clock gives wall-clock milliseconds (the system's when empty).
    explicit ChannelDispatcher(const QString &outboxPath, WallClock clock = {}, QObject *parent = nullptr);
    ~ChannelDispatcher() override;

    /// Opens the outbox and starts sending what an earlier run left pending. False with \a error when it cannot.
    bool open(QString *error);

    /// The channels, their secrets filled in. Pending notices of a channel no longer listed wait for it.
    void setChannels(const QList<Channel> &channels);
    const QList<Channel> &channels() const { return m_channels; }
    /// Sends the notices queued for \a channel (with submitTo()) through \a send, with the same order, waits and
    /// records as the others'.
    void setExternal(const QString &channel, ExternalSend send);
    /// Waits of a shorter schedule (tests).
    void setSchedule(const Schedule &schedule) { m_schedule = schedule; }
    /// The sender, on its own thread: only its time limit may be set from here.
    ChannelSender *sender() const { return m_sender; }

    /// Queues \a notice for every channel that wants it (by kind, site and the site's tags). Returns how many.
    int submit(const ChannelNotice &notice);
    /// Queues \a notice for the channel named \a channel only. Returns false when it could not be written.
    bool submitTo(const QString &channel, const ChannelNotice &notice);
    /// While held, notices are queued but none is sent (the secrets are still being read).
    void setHeld(bool held);
    /// Makes every pending notice due now.
    void retryNow();

    int pending() const;
    const Outbox &outbox() const { return *m_outbox; }
    /// Sends that failed, per channel, in this run.
    const QHash<QString, quint64> &failures() const { return m_failures; }

    /// The wait before attempt \a attempts + 1 after \a attempts failed ones.
    static qint64 retryDelay(int attempts, const Schedule &schedule);

Q_SIGNALS:
    /// A notice was accepted by \a channel.
    void delivered(const QString &channel, const QString &noticeId);
    /// A send to \a channel failed; \a givenUp when the notice will not be tried again.
    void sendFailed(const QString &channel, const QString &noticeId, const QString &error, bool givenUp);
    /// \a channel has failed kFailingAfter sends in a row.
    void channelFailing(const QString &channel, const QString &reason);
    void pendingChanged(int pending);

private:
    qint64 now() const;
    void pump();
    /// Opens the transaction that the notices queued in this turn of the event loop share; it is committed, and
    /// they are sent, in the next turn (before anything of them is sent).
    void startBatch();
    void endBatch();
    void sendHead(const QString &channel);
    void finished(const QString &channel, const Outbox::Entry &entry, const ChannelSender::Result &result);
    void sent(quint64 ticket, const ChannelSender::Result &result);
    const Channel *channelNamed(const QString &name) const;

    WallClock m_clock;
    Schedule m_schedule;
    QList<Channel> m_channels;
    QHash<QString, ExternalSend> m_external;
    std::unique_ptr<Outbox> m_outbox;
    QThread m_sendThread;
    ChannelSender *m_sender;
    struct InFlight
    {
        QString channel;
        Outbox::Entry entry;
    };
    QHash<quint64, InFlight> m_inFlight;
    quint64 m_nextTicket = 0;
    QTimer m_wake;
    bool m_held = false;
    bool m_inBatch = false;
    QHash<QString, bool> m_busy;
    QHash<QString, int> m_failedInRow;
    QHash<QString, quint64> m_failures;
};
