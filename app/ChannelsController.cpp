// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ChannelsController.h"

#include "app/AlarmSinks.h"

#include "channels/ChannelDispatcher.h"
#include "channels/ChannelSecrets.h"
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "core/TIniFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

/// How long the end of the program waits for the stop URL's answer.
constexpr int kStopWaitMs = 3000;

// A reason of None gives an empty string rather than a text, so a notice without a known reason
// carries none.
QString reasonName(FailureReason reason, const QString &detail)
{
    return reason == FailureReason::None ? QString() : AlarmRules::reasonText(reason, detail);
}

} // namespace

ChannelsController::ChannelsController(
    SiteListModel *sites, std::function<void(QString, QString)> showNotice, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_showNotice(std::move(showNotice))
{
    // Single shot: queue() starts it again for the next notices, so an idle program gets no
    // timeouts.
    m_gather.setSingleShot(true);
    connect(&m_gather, &QTimer::timeout, this, &ChannelsController::handOver);
}

ChannelsController::~ChannelsController()
{
    // A QThread must not be destroyed while it runs, so the keyring read is waited for first,
    // however long it takes.
    if (m_secretsReader) {
        m_secretsReader->wait();
        delete m_secretsReader;
    }
}

// Can be called again after the channels were edited. The first call that finds channels or an
// outbox file opens the dispatcher and connects it; later calls only exchange the channels and
// read their secrets. With neither, m_dispatcher stays null, which carry() and notify() take as
// nothing to do.
void ChannelsController::load(const QString &settingsPath, const QString &outboxPath)
{
    const Heartbeat::Urls urls = Heartbeat::read(settingsPath);
    if (!urls.isEmpty() && !m_heartbeat)
        m_heartbeat = new Heartbeat(urls, this);

    const QList<Channel> channels = ChannelSettings::read(settingsPath);
    if (m_secretsReader) {
        // Read again (the Alarm Channels window wrote them): the last read's secrets are already in memory.
        m_secretsReader->wait();
        delete m_secretsReader;
        m_secretsReader = nullptr;
    }
    // The outbox is already open and its signals connected; connecting them again would deliver
    // each one twice.
    if (m_dispatcher) {
        readSecrets(channels);
        Q_EMIT statusChanged();
        return;
    }
    // An outbox file left on disk is opened even when no channel is configured any more.
    if (channels.isEmpty() && !QFileInfo::exists(outboxPath))
        return;
    m_dispatcher = std::make_unique<ChannelDispatcher>(outboxPath);
    QString error;
    if (!m_dispatcher->open(&error)) {
        if (m_showNotice)
            m_showNotice(QStringLiteral("Alarm Channels"),
                QStringLiteral("Alarms to the channels are off: the outbox cannot be opened (%1)").arg(error));
        // A null dispatcher is how the other methods know that the channels are off; it also lets
        // a later load() try to open the outbox again.
        m_dispatcher.reset();
        return;
    }
    connect(m_dispatcher.get(), &ChannelDispatcher::channelFailing, this, &ChannelsController::channelFailing);
    connect(m_dispatcher.get(), &ChannelDispatcher::pendingChanged, this, &ChannelsController::statusChanged);
    readSecrets(channels);
    wireMail();
    Q_EMIT statusChanged();
    Q_EMIT dispatcherChanged();
}

// May come before or after load(): wireMail() does nothing until both the dispatcher and the sinks
// are there, and each side calls it when it arrives.
void ChannelsController::attachMail(AlarmSinks *sinks)
{
    m_mailSinks = sinks;
    wireMail();
}

void ChannelsController::wireMail()
{
    if (!m_dispatcher || !m_mailSinks)
        return;
    // The outbox entry has no fields of its own for mail, so the recipients travel in address and
    // the host in detail; the sender set below reads them back from the same two.
    m_mailSinks->setMailOutbox(
        [this](const QString &addresses, const QString &host, const QString &subject, const QString &body) {
            if (!m_dispatcher)
                return false;
            ChannelNotice n;
            n.id = ChannelNotice::newId();
            n.kind = QStringLiteral("mail");
            n.title = subject;
            n.text = body;
            n.address = addresses;
            n.detail = host;
            n.time = QDateTime::currentDateTimeUtc();
            // Goes past queue(), even during a pass, because the caller needs to know at once
            // whether the outbox took the mail.
            return m_dispatcher->submitTo(ChannelDispatcher::kMailChannel, n);
        });
    m_dispatcher->setExternal(
        ChannelDispatcher::kMailChannel, [this](const Outbox::Entry &entry, ChannelSender::Done done) {
            if (!m_mailSinks) {
                ChannelSender::Result r;
                r.error = QStringLiteral("the e-mail is not ready");
                return done(r);
            }
            // Its first failure is shown as without channels; the retries after it are the alarm log's.
            m_mailSinks->sendOutboxMail(entry.notice.address, entry.notice.detail, entry.notice.title,
                entry.notice.text, entry.attempts == 0, [done](const QString &error) {
                    ChannelSender::Result r;
                    r.accepted = error.isEmpty();
                    r.error = error;
                    // 250 is SMTP's code for a completed action; a failed mail has no status, only
                    // its error text.
                    r.status = r.accepted ? 250 : 0;
                    done(r);
                });
        });
}

// Needs an open dispatcher and no earlier reader: load() waits for and deletes the old thread
// before it calls this.
void ChannelsController::readSecrets(const QList<Channel> &channels)
{
    // The channels pick their notices from the start; their sends wait until the keyring gave their secrets, which
    // it may take a while to do: it is asked on a thread of its own.
    m_dispatcher->setHeld(true);
    m_dispatcher->setChannels(channels);
    // The thread fills this copy while the dispatcher works with the channels without secrets.
    // Both lambdas share it, so it outlives whichever ends first, and it is read here only after
    // the thread has finished.
    auto filled = std::make_shared<QList<Channel>>(channels);
    m_secretsReader = QThread::create([filled] {
        for (Channel &c : *filled)
            ChannelSecrets::fill(c);
    });
    // Waiting for a thread does not deliver its queued finished signal. If run 1 ends just as
    // load() starts run 2, its signal still arrives, finds m_secretsRun at 2 and is dropped; the
    // sends stay held until run 2 is done.
    const int run = ++m_secretsRun;
    connect(m_secretsReader, &QThread::finished, this, [this, filled, run] {
        // A later read (the channels edited again) supersedes this one.
        if (!m_dispatcher || run != m_secretsRun)
            return;
        // The secrets go in before the hold is lifted, or the first sends would leave without
        // them.
        m_dispatcher->setChannels(*filled);
        m_dispatcher->setHeld(false);
    });
    m_secretsReader->start();
}

// Keeps the last outcome and the outage of each site for siteNotice(), so an outcome has to be
// recorded before its notice is carried. Failures at 10:00 and 10:01 and a success at 10:05 give
// an outage of 300 seconds, counted from the first failure.
void ChannelsController::record(const CheckOutcome &outcome)
{
    Seen &seen = m_seen[outcome.site];
    if (outcome.success) {
        if (seen.downSince.isValid())
            seen.lastOutageSeconds = seen.downSince.secsTo(outcome.finishedAt);
        // An invalid time means the site is not down; the next failure then starts a new outage.
        seen.downSince = QDateTime();
    } else {
        if (!seen.downSince.isValid())
            seen.downSince = outcome.finishedAt;
        if (m_passRunning)
            m_passFoundDown = true;
    }
    seen.last = outcome;
}

// Builds the notice from the site list, and from the last recorded outcome for a site that is no
// longer in it; such a notice has no tags.
ChannelNotice ChannelsController::siteNotice(const AlarmNotice &notice) const
{
    ChannelNotice n;
    n.time = QDateTime::currentDateTimeUtc();
    const int row = m_sites->rowOf(notice.site);
    const auto seen = m_seen.constFind(notice.site);
    const CheckOutcome *last = seen == m_seen.constEnd() ? nullptr : &seen->last;
    n.site = row >= 0 ? m_sites->caption(row) : (last ? last->name : QString());
    n.address = row >= 0 ? m_sites->address(row) : (last ? last->address : QString());
    if (row >= 0)
        n.tags = m_sites->settings(row).tags();
    if (last) {
        n.roundTripMs = last->roundTripMs;
        if (last->finishedAt.isValid())
            n.time = last->finishedAt.toUTC();
    }
    if (notice.kind == AlarmNotice::Kind::SiteDown) {
        n.kind = n.state = QStringLiteral("down");
        n.title = AlarmRules::kDownTitle;
        if (last) {
            // The detail is left out of the reason because the notice carries it in a field of its
            // own.
            n.reason = reasonName(last->reason, QString());
            n.detail = last->detail;
            n.text = AlarmRules::downNoticeText(n.site, last->kind, last->reason, last->detail);
        } else {
            n.text = AlarmRules::downText(n.site);
        }
        if (seen != m_seen.constEnd() && seen->downSince.isValid() && last)
            n.outageSeconds = seen->downSince.secsTo(last->finishedAt);
    } else {
        n.kind = n.state = QStringLiteral("up");
        n.title = AlarmRules::kUpTitle;
        // -1 stands for a site without any recorded outcome. The text below takes it as 0, while
        // the field keeps the -1.
        n.outageSeconds = seen == m_seen.constEnd() ? -1 : seen->lastOutageSeconds;
        n.text = notice.balloonText.isEmpty() ? AlarmRules::upText(n.site, std::max<qint64>(0, n.outageSeconds))
                                              : notice.balloonText;
    }
    return n;
}

// The kind is the same at both ends, so a channel that chose it also hears that it is over; the
// state tells them apart. A site that is no longer slow has kind "slow" and state "up".
void ChannelsController::submitAbout(const AlarmNotice &notice, const QString &kind, bool begins)
{
    ChannelNotice n = siteNotice(notice);
    n.kind = kind;
    n.state = begins ? kind : QStringLiteral("up");
    n.title = notice.balloonTitle;
    n.text = notice.balloonText;
    submit(n);
}

void ChannelsController::carry(const AlarmNotice &notice)
{
    if (!m_dispatcher)
        return;
    switch (notice.kind) {
    case AlarmNotice::Kind::SiteDown:
    case AlarmNotice::Kind::SiteUp: {
        const ChannelNotice n = siteNotice(notice);
        // With one message per pass, the site notices wait in m_batch by kind until the pass's
        // mail notice makes flush() send them.
        if (m_onePerPass)
            m_batch[n.kind].append(n);
        else
            submit(n);
        return;
    }
    case AlarmNotice::Kind::PassMail: {
        // The notice tells its direction only by its subject: either of the two down subjects
        // means "down", anything else "up". When m_onePerPass is off the batch is empty and
        // flush() sends nothing.
        const bool down
            = notice.mailSubject == AlarmRules::kDownSubject || notice.mailSubject == AlarmRules::kDownSubjectMany;
        flush(down ? QStringLiteral("down") : QStringLiteral("up"), notice.mailSubject);
        return;
    }
    case AlarmNotice::Kind::MoreSites:
        return;
    // About one site, in the words of its own notice; the channels choose them by these kinds.
    case AlarmNotice::Kind::SiteSlow:
        return submitAbout(notice, QStringLiteral("slow"), true);
    case AlarmNotice::Kind::SiteNormal:
        return submitAbout(notice, QStringLiteral("slow"), false);
    case AlarmNotice::Kind::PacketLoss:
        return submitAbout(notice, QStringLiteral("loss"), true);
    case AlarmNotice::Kind::PacketLossEnded:
        return submitAbout(notice, QStringLiteral("loss"), false);
    case AlarmNotice::Kind::SiteUnstable:
        return submitAbout(notice, QStringLiteral("unstable"), true);
    case AlarmNotice::Kind::SiteStable:
        return submitAbout(notice, QStringLiteral("unstable"), false);
    case AlarmNotice::Kind::SitesBehind:
        return submitAbout(notice, QStringLiteral("down"), true);
    case AlarmNotice::Kind::NetworkDown:
    case AlarmNotice::Kind::NetworkBack: {
        // Concerns no single site, so site, address and tags stay empty.
        ChannelNotice n;
        n.kind = QStringLiteral("network");
        n.state = notice.kind == AlarmNotice::Kind::NetworkDown ? QStringLiteral("down") : QStringLiteral("up");
        n.title = notice.balloonTitle;
        n.text = notice.balloonText;
        n.time = QDateTime::currentDateTimeUtc();
        submit(n);
        return;
    }
    }
}

void ChannelsController::notify(const QString &kind, const QString &title, const QString &text, const QString &site)
{
    if (!m_dispatcher)
        return;
    ChannelNotice n;
    n.kind = kind;
    n.title = title;
    n.text = text;
    n.site = site;
    n.time = QDateTime::currentDateTimeUtc();
    // The site is given by its caption; the first row that has it supplies the address and tags.
    // An empty or unknown site leaves both empty.
    for (int row = 0; !site.isEmpty() && row < m_sites->count(); ++row) {
        if (m_sites->caption(row) == site) {
            n.address = m_sites->address(row);
            n.tags = m_sites->settings(row).tags();
            break;
        }
    }
    submit(n);
}

void ChannelsController::submit(const ChannelNotice &notice)
{
    ChannelNotice n = notice;
    n.id = ChannelNotice::newId();
    queue(QString(), n);
}

// An empty channel name leaves the choice of channels to the dispatcher; a name sends to that
// channel alone. The dispatcher must exist, which the callers check.
void ChannelsController::queue(const QString &channel, const ChannelNotice &notice)
{
    if (!m_passRunning) {
        if (channel.isEmpty())
            m_dispatcher->submit(notice);
        else
            m_dispatcher->submitTo(channel, notice);
        return;
    }
    // While a pass runs its notices wait here, and go to the outbox together when it ends or at the latest after
    // kGatherMs: the checks' own turns of the event loop stay as short as without channels.
    m_gathered.append({ channel, notice });
    // A running timer is not restarted, or a steady flow of notices would keep putting the
    // hand-over off.
    if (!m_gather.isActive())
        m_gather.start(kGatherMs);
}

void ChannelsController::handOver()
{
    m_gather.stop();
    if (!m_dispatcher) {
        // Emptying the list also ends the loop in shutdown(), which runs until nothing is
        // gathered.
        m_gathered.clear();
        return;
    }
    // In slices, one transaction each: a pass of hundreds of notices does not hold up the event loop in one turn.
    const qsizetype slice = std::min<qsizetype>(m_gathered.size(), kHandOverSlice);
    for (qsizetype i = 0; i < slice; ++i) {
        const auto &[channel, notice] = m_gathered.at(i);
        if (channel.isEmpty())
            m_dispatcher->submit(notice);
        else
            m_dispatcher->submitTo(channel, notice);
    }
    // Each call takes one slice off the front, so the order is kept and the list always shrinks;
    // the rest follows in the next turn of the event loop.
    m_gathered.remove(0, slice);
    if (!m_gathered.isEmpty())
        QTimer::singleShot(0, this, &ChannelsController::handOver);
}

void ChannelsController::flush(const QString &kind, const QString &title)
{
    // Taken out of m_batch, so that a second mail notice for the same kind does not send these
    // sites again.
    const QList<ChannelNotice> batch = m_batch.take(kind);
    if (batch.isEmpty())
        return;
    // One message per channel, listing the sites that channel wants, in the order they were raised.
    for (const Channel &c : m_dispatcher->channels()) {
        QList<ChannelNotice> wanted;
        for (const ChannelNotice &n : batch)
            if (c.wants(n.kind, n.site, n.tags))
                wanted.append(n);
        if (wanted.isEmpty())
            continue;
        // A single wanted notice goes out in its own words. If sites A, B and C went down and the
        // channel wants A and C, it gets one message for "A, C" with two lines of text and the
        // pass's title; the remaining fields are those of A.
        ChannelNotice joined = wanted.first();
        if (wanted.size() > 1) {
            QStringList sites, addresses, lines;
            for (const ChannelNotice &n : wanted) {
                sites << n.site;
                addresses << n.address;
                lines << n.text;
            }
            joined.site = sites.join(QStringLiteral(", "));
            joined.address = addresses.join(QStringLiteral(", "));
            joined.text = lines.join(QLatin1Char('\n'));
            joined.title = title;
        }
        // The same batch can go to several channels, and each message needs an id of its own.
        joined.id = ChannelNotice::newId();
        queue(c.name, joined);
    }
}

void ChannelsController::passStarted()
{
    m_passRunning = true;
    m_passFoundDown = false;
    Q_EMIT statusChanged();
}

void ChannelsController::passFinished()
{
    // Cleared first, so that notices raised from here on go straight to the dispatcher instead of
    // being gathered.
    m_passRunning = false;
    if (!m_gathered.isEmpty())
        QTimer::singleShot(0, this, &ChannelsController::handOver);
    m_lastPassEndMs = QDateTime::currentMSecsSinceEpoch();
    if (m_heartbeat) {
        // A check whose answer comes after its pass's end (an on-demand pass waits less than an echo may take) still
        // counts: a site whose last check failed is down.
        bool anyDown = m_passFoundDown;
        // Sites since removed from the list are passed over, or their last failure would count as
        // down for good.
        for (auto it = m_seen.cbegin(); !anyDown && it != m_seen.cend(); ++it)
            anyDown = !it->last.success && m_sites->rowOf(it.key()) >= 0;
        m_heartbeat->passFinished(anyDown);
    }
    Q_EMIT statusChanged();
}

void ChannelsController::timerChanged(bool running)
{
    const bool was = m_timerRunning;
    m_timerRunning = running;
    // Only the change from running to stopped is reported; a repeated stop says nothing.
    if (was && !running && m_heartbeat)
        m_heartbeat->stopped();
    Q_EMIT statusChanged();
}

void ChannelsController::shutdown()
{
    // What a pass cut short by the end gathered is in the outbox before the program goes.
    while (!m_gathered.isEmpty())
        handOver();
    if (m_heartbeat && (m_timerRunning || m_passRunning)) {
        // Cleared so that a timerChanged(false) during the rest of the shutdown does not report
        // the stop a second time.
        m_timerRunning = false;
        m_heartbeat->stopped();
        m_heartbeat->drain(kStopWaitMs);
    }
}

void ChannelsController::channelFailing(const QString &channel, const QString &reason)
{
    if (m_showNotice)
        m_showNotice(QStringLiteral("Alarm Channel Failing"),
            QStringLiteral("Alarms to %1 are failing: %2").arg(channel, reason));
}

ChannelsController::Status ChannelsController::status() const
{
    Status s;
    s.checking = m_timerRunning || m_passRunning;
    s.lastPassEndMs = m_lastPassEndMs;
    if (m_dispatcher) {
        s.channels = true;
        s.noticesPending = m_dispatcher->pending();
        s.noticesFailed = m_dispatcher->failures();
        // Gives each configured channel an entry, with a default value where no failure is known;
        // existing values are put back unchanged.
        for (const Channel &c : m_dispatcher->channels())
            s.noticesFailed.insert(c.name, s.noticesFailed.value(c.name));
    }
    return s;
}
