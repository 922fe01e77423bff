// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channels/Channel.h"
#include "channels/ChannelNotice.h"
#include "channels/Heartbeat.h"
#include "monitor/AlarmRules.h"
#include "monitor/CheckOutcome.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

class AlarmSinks;
class ChannelDispatcher;
class SiteListModel;

/// The alarm channels and the heartbeat of the main window: turns what the alarm rules raise into channel notices,
/// hands them to the dispatcher (and so to the outbox), and tells the heartbeat and the metrics how checking goes.
///
/// With no channel in settings.ini and no heartbeat URL it makes nothing: no outbox file, no network, no thread.
class ChannelsController : public QObject
{
    Q_OBJECT
public:
    /// What the metrics say of checking and of the notices.
    struct Status
    {
        bool checking = false;
        qint64 lastPassEndMs = 0; ///< wall clock; 0 before the first pass
        bool channels = false;
        int noticesPending = 0;
        QHash<QString, quint64> noticesFailed;
    };

    /// \a showNotice shows a desktop notice (title, text) that a channel keeps failing.
    ChannelsController(
        SiteListModel *sites, std::function<void(QString, QString)> showNotice, QObject *parent = nullptr);
    ~ChannelsController() override;

    /// Reads the channels and the heartbeat from the settings file at \a settingsPath and opens the outbox at
    /// \a outboxPath when any channel is set (or an earlier run left notices in it). Called again (the channels were
    /// edited), it reads the channels anew; notices already queued stay in the outbox.
    void load(const QString &settingsPath, const QString &outboxPath);

    /// Whether one message per pass (the alarm rules' choice) gathers a pass's notices per channel.
    void setOneMessagePerPass(bool on) { m_onePerPass = on; }

    /// A check finished; told before the alarm rules hear of it, so that what they raise can say why.
    void record(const CheckOutcome &outcome);
    /// What the alarm rules raised, as it is carried out.
    void carry(const AlarmNotice &notice);
    /// A notice of another kind ("certificate", ...) about the site named \a site (or none).
    void notify(const QString &kind, const QString &title, const QString &text, const QString &site = QString());

    /// The alarm e-mail of \a sinks goes through the outbox while any channel is set (as of now, or when one is).
    void attachMail(AlarmSinks *sinks);

    void passStarted();
    void passFinished();
    /// The check timer was started or stopped.
    void timerChanged(bool running);
    /// The program ends: the stop URL is requested, and given a moment.
    void shutdown();

    ChannelDispatcher *dispatcher() const { return m_dispatcher.get(); }
    Heartbeat *heartbeat() const { return m_heartbeat; }
    Status status() const;

Q_SIGNALS:
    void statusChanged();
    /// The dispatcher was made (the first channel was set).
    void dispatcherChanged();

private:
    struct Seen
    {
        CheckOutcome last;
        QDateTime downSince; ///< the first failure of the current run of failures
        qint64 lastOutageSeconds = -1;
    };

    ChannelNotice siteNotice(const AlarmNotice &notice) const;
    void submit(const ChannelNotice &notice);
    /// Hands \a notice to the dispatcher for every channel that wants it (\a channel empty) or for \a channel, at
    /// once between passes and gathered while a pass runs.
    void queue(const QString &channel, const ChannelNotice &notice);
    /// Hands the gathered notices to the dispatcher.
    void handOver();
    /// Hands \a channels to the dispatcher, held until their secrets were read on a thread of their own.
    void readSecrets(const QList<Channel> &channels);
    /// A notice of the quality rules or of a parent, about one site, as \a kind; its state is \a kind while the
    /// condition \a begins, "up" when it ends.
    void submitAbout(const AlarmNotice &notice, const QString &kind, bool begins);
    void flush(const QString &kind, const QString &title);
    void channelFailing(const QString &channel, const QString &reason);
    void wireMail();

    SiteListModel *m_sites;
    std::function<void(QString, QString)> m_showNotice;
    bool m_onePerPass = false;
    bool m_timerRunning = false;
    bool m_passRunning = false;
    bool m_passFoundDown = false;
    qint64 m_lastPassEndMs = 0;
    QHash<SiteListModel::RowId, Seen> m_seen;
    QHash<QString, QList<ChannelNotice>> m_batch; ///< by kind, while one message per pass gathers them
    static constexpr int kGatherMs = 1000;
    static constexpr int kHandOverSlice = 100;
    QList<std::pair<QString, ChannelNotice>> m_gathered; ///< (channel or empty, notice) while a pass runs
    QTimer m_gather;
    Heartbeat *m_heartbeat = nullptr;
    QPointer<AlarmSinks> m_mailSinks;
    QThread *m_secretsReader = nullptr;
    int m_secretsRun = 0;
    // Declared last: it goes first, before what it reports to.
    std::unique_ptr<ChannelDispatcher> m_dispatcher;
};
