// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <memory>

class AlarmChannelsMenu;
class HistoryController;
class ModernWindowController;
class NoticeActions;
class SitesController;
class MailServerWindow;
class TForm1;
class TForm2;
class TForm3;
class TerminationWatcher;

/// Application-wide settings made before any window: names, icon, and that only the main window's close ends the
/// program (closing a dialog or an error box while the main window sits in the tray must not end it).
void configureApplication();

/// The program's three windows, made in their fixed order (main window, Add New Site, Options) and destroyed in the
/// reverse order. The Options window is made once the main window is on screen, not ahead of its first appearance. Also
/// ends the program when the main window has closed or the session ends.
class Application : public QObject
{
    Q_OBJECT
public:
    /// Makes the windows. Throws AppError when the main window cannot be made (the ping component fails to open).
    Application();
    ~Application() override;

    TForm1 *form1() const { return m_form1.get(); }
    TForm2 *form2() const { return m_form2.get(); }
    /// The Options window: made just after the main window first shows, or by this call if that is earlier.
    TForm3 *form3();
    /// The check history and its window.
    HistoryController *history() const { return m_history; }
    /// The Sites menu and its windows.
    SitesController *sitesMenu() const { return m_sitesMenu; }
    /// The modern layout of the main window.
    ModernWindowController *modernWindow() const { return m_modernWindow; }
    /// The actions of the sites' desktop notices.
    NoticeActions *noticeActions() const { return m_noticeActions; }
    /// The alarm channels' windows in the menus.
    AlarmChannelsMenu *alarmChannels() const { return m_alarmChannels; }
    /// The "Mail Server" window, made on the first call.
    MailServerWindow *mailServerWindow();

    /// Shows the main window.
    void show();

    /// The session ends (log-off, SIGTERM): run the close steps without any box, then end with exit code 0.
    void endSession();

private:
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm2> m_form2;
    std::unique_ptr<TForm3> m_form3;
    std::unique_ptr<MailServerWindow> m_mailServer;
    TerminationWatcher *m_termination = nullptr;
    HistoryController *m_history = nullptr;
    SitesController *m_sitesMenu = nullptr;
    ModernWindowController *m_modernWindow = nullptr;
    NoticeActions *m_noticeActions = nullptr;

    void createNoticeActions();
    AlarmChannelsMenu *m_alarmChannels = nullptr;
};
