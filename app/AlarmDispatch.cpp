// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AlarmDispatch.h"

#include "app/AlarmSinks.h"
#include "app/ChannelsController.h"
#include "core/SiteListModel.h"
#include "monitor/AlarmActions.h"
#include "monitor/PassSchedule.h"

AlarmDispatch::AlarmDispatch(Parts parts, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{ }

void AlarmDispatch::ensureAlarms()
{
    if (m_alarms)
        return;
    m_sinks = new AlarmSinks(m_parts.tray, m_parts.restoreMainWindow, {}, this);
    // The alarm choices are the Options window's, which a failure before its first appearance makes.
    m_alarms = new AlarmActions(m_parts.options, m_sinks, m_sinks, m_sinks, this);
    m_sinks->setNoticeActions(m_noticeActions);
    // With channels set, the alarm e-mail goes through their outbox.
    if (m_parts.channels)
        m_parts.channels->attachMail(m_sinks);
    // After the window's own pass handlers: the alarms that a pass's end raises still belong to it.
    connect(m_parts.pass, &PassSchedule::passStarted, m_alarms, [this] { m_alarms->setPassRunning(true); });
    connect(m_parts.pass, &PassSchedule::passFinished, m_alarms, [this] { m_alarms->setPassRunning(false); });
    m_alarms->setPassRunning(m_parts.pass->isRunning());
}

void AlarmDispatch::carryOut(const std::vector<AlarmNotice> &notices)
{
    // While the alarms are paused the rules keep their state, and nothing they raise is carried out.
    if (notices.empty() || holding())
        return;
    for (const AlarmNotice &notice : notices) {
        // A name lookup cancelled while the program ends reports a failure too; nobody is left to alarm.
        if (m_parts.ending())
            return;
        if (notice.kind == AlarmNotice::Kind::SiteDown)
            Q_EMIT siteAlarmDue();
        Q_EMIT noticeDue(notice);
        ensureAlarms();
        m_alarms->run(notice);
        m_parts.channels->setOneMessagePerPass(m_parts.rules->settings().oneMailPerPass);
        m_parts.channels->carry(notice);
    }
}

void AlarmDispatch::runForRow(int row)
{
    // A name lookup cancelled while the program ends reports a failure too; nobody is left to alarm.
    if (m_parts.ending() || holding())
        return;
    ensureAlarms();
    // The failing entry is the one at the check cursor, under its current name. A row removed during the pass
    // leaves no name to report: no alarm then.
    if (row < 0 || row >= m_parts.sites->count())
        return;
    m_alarms->run(m_parts.sites->caption(row));
}

void AlarmDispatch::notify(const QString &title, const QString &text, const QString &subject)
{
    if (m_parts.ending())
        return;
    ensureAlarms();
    m_alarms->notify(title, text, subject);
}

void AlarmDispatch::setNoticeActions(bool on)
{
    m_noticeActions = on;
    if (m_sinks)
        m_sinks->setNoticeActions(on);
}

MailQueue *AlarmDispatch::mailQueue()
{
    ensureAlarms();
    return m_sinks->mailQueue();
}

void AlarmDispatch::shutdown()
{
    if (m_alarms)
        m_alarms->shutdown();
}
