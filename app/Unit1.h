// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/MainWindowParts.h"
#include "monitor/AlarmRules.h"
#include "monitor/CheckOutcome.h"
#include "monitor/CheckReporter.h"
#include "monitor/Maintenance.h"
#include "monitor/PassSchedule.h"
#include "monitor/StartedChecks.h"
#include "net/TPing.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class AlarmDispatch;
class AlarmRulesWindow;
class NetworkWitness;
class PauseAlarmsController;
class ChannelsController;
class DesktopNotifications;
class ListFileSaver;
class MailQueue;
class MailServerWindow;
class PassDriver;
class MaintenanceWindowDialog;
class SignalQualityWindow;
class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QMenuBar;
class QStatusBar;
class QSystemTrayIcon;
class QTreeView;
class SiteListModel;
class TCoolTrayIcon;
class TForm2;
class TForm3;
class TTimer;

/// The main window: the site list, the menus, the tray icon and the check timer.
///
/// Handlers keep the names of the events they serve and stay thin; each runs behind guarded(), so an error ends only
/// that handler and is shown in the standard error box. The passes are a PassDriver's, which the ping handlers
/// forward to, and the alarms go out through an AlarmDispatch.
///
/// | field              | caption               | role                                              | settings key |
/// |--------------------|-----------------------|---------------------------------------------------|--------------|
/// | MainMenu1          |                       | the menu bar                                      |              |
/// | File1              | "File"                | menu                                              |              |
/// | AddSitetoWatch1    | "Add Site to Watch"   | shows the Add New Site dialog                     |              |
/// | RemoveSitetoWatch1 | "Remove Site to Watch"| removes the selected entry                        |              |
/// | N1                 |                       | separator                                         |              |
/// | Quit1              | "Quit"                | closes the window, which ends the program         |              |
/// | Options1           | "Options"             | menu                                              |              |
/// | StartTimer1        | "Start Timer"         | enables Timer1                                    |              |
/// | StopTimer1         | "Stop Timer"          | disables Timer1                                   |              |
/// | N2                 |                       | separator                                         |              |
/// | Settings1          | "Settings"            | shows the Options window                          |              |
/// | MailServer1        | "Mail Server"         | shows the Mail Server window                      |              |
/// | CheckSitesNow1     | "Check Sites Now"     | F5: the pass of CheckSites1                       |              |
/// | UseRecommendedSettings1 | "Use Recommended Settings…" | turns on the recommended setup, once asked |      |
/// | ListView1          | "Site" / "Status"     | the site entries (SiteListModel)                  | sitelist.dat |
/// | Bevel1             |                       | frame around the list                             |              |
/// | StatusBar1         |                       | status bar                                        |              |
/// | Timer1             |                       | the check timer: a timer pass on each tick        | [Settings] mins |
/// | Edit1              |                       | the hidden status relay (see the constructor)     |              |
/// | CoolTrayIcon1      |                       | the tray icon; minimising hides to it             |              |
/// | PopupMenu1         |                       | the tray icon's menu                              |              |
/// | ShowMainWindow1    | "Show Main Window"    | brings the window back from the tray              |              |
/// | CheckSites1        | "Check Sites"         | an on-demand pass                                 |              |
/// | N3                 |                       | separator                                         |              |
/// | Quit2              | "Quit"                | as Quit1                                          |              |
/// | Ping1              |                       | the ping component (TPing)                        |              |
/// | CheckIndex, CheckAddress |                 | the check cursor                                  |              |
class TForm1 : public QMainWindow, public MainWindowParts, private CheckReporter::Relay
{
    Q_OBJECT
public:
    /// Throws AppError when the ping component cannot open ("Unable to get ping handle").
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    /// Makes \a form the program's main window, the one Form1 designates (nullptr: none).
    static void setProgramWindow(TForm1 *form);

    /// The two dialogs the main window shows (made after the main window, as at start).
    void setDialogs(TForm2 *addSite, TForm3 *options);
    /// Gives the "Mail Server" window that MailServer1 shows; called when it is first shown.
    void setMailServerWindow(std::function<MailServerWindow *()> window) { m_mailServer = std::move(window); }
    /// Gives the Options window when setDialogs() gave none: called when it is first needed (shown, or its alarm
    /// choices read).
    void setOptionsWindow(std::function<TForm3 *()> window) { m_optionsWindow = std::move(window); }
    /// The Options window, made by the function setOptionsWindow() gave if it is not there yet; null without one.
    TForm3 *options();

    QMenuBar *MainMenu1;
    QMenu *File1;
    QAction *AddSitetoWatch1;
    QAction *RemoveSitetoWatch1;
    QAction *N1;
    QAction *Quit1;
    QTreeView *ListView1;
    QFrame *Bevel1;
    QStatusBar *StatusBar1;
    TTimer *Timer1;
    QMenu *Options1;
    QAction *StartTimer1;
    QAction *StopTimer1;
    QAction *N2;
    QAction *Settings1;
    QAction *AlarmRules1; ///< "Alarm Rules", after "Settings": opens alarmRulesWindow()
    QAction *MailServer1;
    QAction *CheckSitesNow1; ///< "Check Sites Now" (F5), after the spec's items: as CheckSites1
    QAction *UseRecommendedSettings1; ///< "Use Recommended Settings…", last: asks, then turns the setup on
    QAction *Maintenance1 = nullptr; ///< "Maintenance", after the pause items: shows the Maintenance window
    QAction *SignalQuality1 = nullptr; ///< "Signal Quality…", after "Maintenance"
    QLineEdit *Edit1;
    TCoolTrayIcon *CoolTrayIcon1;
    QMenu *PopupMenu1;
    QAction *Quit2;
    QAction *N3;
    QAction *CheckSites1;
    QAction *ShowMainWindow1;
    TPing *Ping1;

    /// The check cursor: the index and the address of the site entry whose check is under way, or of the last one
    /// checked. The index follows its entry when rows before it are removed, and is -1 once the entry itself is.
    qint32 CheckIndex = 0;
    QString CheckAddress;

    // MainWindowParts: what the controllers of this window reach of it.
    QMainWindow *mainWindow() override { return this; }
    /// The rows of ListView1.
    SiteListModel *sites() const override { return m_sites; }
    QTreeView *siteView() const override { return ListView1; }
    QMenuBar *menus() const override { return MainMenu1; }
    QMenu *optionsMenu() const override { return Options1; }
    QStatusBar *statusArea() const override { return StatusBar1; }
    TTimer *checkTimer() const override { return Timer1; }
    QSystemTrayIcon *trayIcon() const override;
    DesktopNotifications *desktopNotices() const override;
    QAction *commandAction(Command command) const override;
    QMetaObject::Connection whenClosed(QObject *context, std::function<void()> slot) override;
    QMetaObject::Connection whenUndoRemoveChanged(QObject *context, std::function<void()> slot) override;
    QMetaObject::Connection whenRecommendedSettingsUsed(QObject *context, std::function<void()> slot) override;

    void Quit1Click();
    void StartTimer1Click();
    void StopTimer1Click();
    void AddSitetoWatch1Click();
    void Timer1Timer();
    void Edit1Change();
    void RemoveSitetoWatch1Click();
    void Quit2Click();
    void CheckSites1Click();
    void Settings1Click();
    void AlarmRules1Click();
    void MailServer1Click();
    void ShowMainWindow1Click();
    void UseRecommendedSettings1Click();
    void Maintenance1Click();
    /// The Signal Quality window, made on first use; what it stores reaches the quality rules at once.
    SignalQualityWindow *signalQualityWindow();
    void Ping1DnsLookupDone(quint16 Error);
    void Ping1EchoRequest();
    void Ping1EchoReply(int Status);

    /// Every finished check, announced after its status was written.
    OutcomeFeed *outcomeFeed() const override { return m_feed; }

    /// The alarm rules and the per-site state behind the alarms.
    AlarmRules &alarmRules() override { return m_rules; }
    /// The maintenance windows in force.
    const Maintenance &maintenance() const override { return m_maintenance; }
    /// "Pause Alarms" and "Resume Alarms", after the other items of Options1 and PopupMenu1.
    PauseAlarmsController *pauseAlarms() const override { return m_pauseAlarms; }
    /// Whether a site's desktop notice offers its actions (NoticeActions).
    void setNoticeActions(bool on);
    /// The "Alarm Rules" window, made when first asked for.
    AlarmRulesWindow *alarmRulesWindow();
    /// Takes new alarm rules (from the window or the settings file).
    void setAlarmRuleSettings(const AlarmRuleSettings &settings);

    /// The pass that Timer1Timer and CheckSites1Click start.
    PassSchedule *checkPass() const override { return m_pass; }
    /// The alarm channels and the heartbeat.
    ChannelsController *channels() const override { return m_channels; }
    /// Reads the maintenance windows and the alarm channels of settings.ini again, after an import wrote them.
    void readAlarmSetupAgain() override;
    /// Where the ping handlers send what they hear.
    CheckReporter *checkReporter() const { return m_reporter; }

    /// The creation handler: restore the interval, then load the site list. Runs once, from the constructor.
    void FormCreate();
    /// The close handler: store the interval, then save the site list. Throws on the first step that fails.
    void FormClose();

    /// Brings the main window back from the tray, normal state, in front.
    void RestoreMainWindow();

    /// The alarm actions for the failing site entry at CheckIndex, as chosen in the Options window.
    void RunAlarmActions();

    /// The queue the alarm e-mails go through (made on first use).
    MailQueue *mailQueue();

    /// The close handler's steps for a session that ends (log-off, SIGTERM): no box is shown and nothing can cancel
    /// the end. Returns the error text, or an empty text when both steps succeeded.
    QString runCloseStepsForSessionEnd();

    /// Whether the close handler has completed and the program is ending.
    bool isEnding() const { return m_ending; }

    /// Whether a site removed with "Remove Site to Watch" can be brought back.
    bool canUndoRemove() const override { return !m_removedSites.empty(); }
    /// Puts the site removed last back where it was, with its status, address and settings, and selects it. Returns
    /// its row, or -1 when there is none to bring back.
    int undoRemove() override;

    /// Puts \a page in place of the classic client area and lets the window be resized; nullptr puts the classic
    /// client area back, at its fixed size. The page stays the window's until the window goes.
    void setModernPage(QWidget *page) override;
    /// Whether a page of setModernPage() is shown.
    bool isModern() const { return m_classicClient != nullptr; }

    /// Saves the list a second after each add, remove or rename, off this thread.
    ListFileSaver *listSaver() const { return m_saver; }

Q_SIGNALS:
    /// A site was removed, or brought back: canUndoRemove() may have changed.
    void undoRemoveChanged();
    /// The close steps completed (a close, or the session ending); the program should end now.
    void closed();
    /// A check failed and RunAlarmActions() is about to run for the entry at CheckIndex.
    void alarmActionsDue();
    /// The alarm rules raised \a notice, which is about to be carried out (after alarmActionsDue() for a site's
    /// alarm).
    void alarmNoticeDue(const AlarmNotice &notice);
    /// "Use Recommended Settings" stored its setup: what the window shows from it follows.
    void recommendedSettingsUsed();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createMenus();
    void createList();
    void createTray();
    void createPing();

    // CheckReporter::Relay: Edit1.
    QString heldText() const override;
    void holdText(const QString &text) override;
    void runChangeHandler() override;
    void passStarted();
    /// Reads the maintenance windows of settings.ini again.
    void readMaintenance();
    void passFinished();

    // The steps of the creation and close handlers, in the order they run.
    void restoreInterval();
    /// Rows whose check the end of the program cuts short get back the status they had before it.
    void restoreCutShortChecks();
    void loadSiteList();
    void restoreAlarmRules();
    /// "Start timer" in the settings file: the timer starts as "Start Timer" starts it.
    void restoreTimerState();
    void storeInterval();
    void saveSiteList();

    void scheduleAutosave();
    void autosave();

    SiteListModel *m_sites;
    OutcomeFeed *m_feed;
    /// The classic client area while the modern page stands in its place.
    QWidget *m_classicClient = nullptr;
    QPointer<QWidget> m_modernPage;
    /// The sites removed by the user, the last one last; cleared when the list is loaded anew.
    std::vector<SiteListModel::RemovedSite> m_removedSites;
    PassSchedule *m_pass = nullptr;
    ChannelsController *m_channels = nullptr;
    CheckReporter *m_reporter = nullptr;
    TForm2 *m_addSite = nullptr;
    // Guarded: the alarm actions ask for the choices while the windows live, and the windows go first at the end.
    QPointer<TForm3> m_options;
    std::function<TForm3 *()> m_optionsWindow; ///< makes the Options window on first need
    bool m_optionsAsked = false; ///< m_optionsWindow has been called: a window gone since is not made again
    AlarmRulesWindow *m_alarmRulesWindow = nullptr;
    AlarmRules m_rules;
    /// The maintenance windows of settings.ini, read again at the start of every pass (they may be edited by hand).
    Maintenance m_maintenance;
    MaintenanceWindowDialog *m_maintenanceWindow = nullptr;
    SignalQualityWindow *m_signalQualityWindow = nullptr;
    /// Asked whether the network is there after a pass in which every site failed; the pass's held alarms wait for
    /// its answer.
    NetworkWitness *m_networkWitness = nullptr;
    std::function<MailServerWindow *()> m_mailServer;
    QTimer m_autosave;
    ListFileSaver *m_saver;
    bool m_ending = false;
    /// A "Quit" is closing the window: it ends the program even where a close would hide the window to the tray.
    bool m_quitting = false;
    /// What the alarm rules raise goes out through it.
    AlarmDispatch *m_alarmDispatch = nullptr;
    PauseAlarmsController *m_pauseAlarms = nullptr;
    /// The passes and their checks. Held here rather than as a child object: it goes with the members, before the
    /// window's children (the rows, the ping component, the relay) that its checks use to their end.
    std::unique_ptr<PassDriver> m_driver;
};

extern TForm1 *Form1;
