// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/AlarmRules.h"

#include <QObject>

#include <functional>
#include <vector>

class AlarmActions;
class AlarmSinks;
class ChannelsController;
class MailQueue;
class PassSchedule;
class PauseAlarmsController;
class SiteListModel;
class TCoolTrayIcon;
struct AlarmOptions;

/// Carries out what the alarm rules raise: the alarm actions chosen in the Options window (a balloon, the main
/// window, an e-mail) and the alarm channels. Nothing is carried out while the alarms are paused or once the program
/// ends.
///
/// The actions and their sinks are made at the first alarm or test message, so that the e-mail queue and libcurl
/// stay unloaded until one is needed.
class AlarmDispatch : public QObject
{
    Q_OBJECT
public:
    /// What the dispatch reaches of the main window; every part must outlive the dispatch.
    struct Parts
    {
        SiteListModel *sites = nullptr;
        AlarmRules *rules = nullptr;
        PassSchedule *pass = nullptr;
        ChannelsController *channels = nullptr;
        TCoolTrayIcon *tray = nullptr;
        /// Whether the program is ending.
        std::function<bool()> ending;
        /// Whether the alarms are paused ("Pause Alarms"); nullptr: never.
        std::function<bool()> holding;
        /// The alarm choices of the Options window.
        std::function<AlarmOptions()> options;
        /// Brings the main window back from the tray.
        std::function<void()> restoreMainWindow;
    };

    explicit AlarmDispatch(Parts parts, QObject *parent = nullptr);

    /// Carries out \a notices, in their order, unless the alarms are paused.
    void carryOut(const std::vector<AlarmNotice> &notices);
    /// The alarm actions for the failing site entry at \a row: none for a row that is gone.
    void runForRow(int row);
    /// A notice of another kind through the alarm actions (see AlarmActions::notify), unless the program ends.
    void notify(const QString &title, const QString &text, const QString &subject);
    /// Whether a site's desktop notice offers its actions (NoticeActions).
    void setNoticeActions(bool on);
    /// The queue the alarm e-mails go through.
    MailQueue *mailQueue();
    /// The program ends: an e-mail under way must not hold up the end.
    void shutdown();

Q_SIGNALS:
    /// A site's alarm is about to be carried out (before noticeDue() for it).
    void siteAlarmDue();
    /// \a notice is about to be carried out.
    void noticeDue(const AlarmNotice &notice);

private:
    void ensureAlarms();
    bool holding() const { return m_parts.holding && m_parts.holding(); }

    Parts m_parts;
    AlarmSinks *m_sinks = nullptr;
    AlarmActions *m_alarms = nullptr;
    bool m_noticeActions = false;
};
