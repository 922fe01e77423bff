// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaObject>

#include <functional>

class AlarmRules;
class ChannelsController;
class DesktopNotifications;
class Maintenance;
class OutcomeFeed;
class PassSchedule;
class PauseAlarmsController;
class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QObject;
class QStatusBar;
class QSystemTrayIcon;
class QTreeView;
class QWidget;
class SiteListModel;
class TTimer;

/// What the controllers of the main window reach of it (the history, the sites menu, the modern layout, the
/// metrics), under names that say what each is. The window implements it; a controller that needs no more takes
/// this rather than the window class.
class MainWindowParts
{
public:
    /// The window's own menu commands that another layout of it offers too.
    enum class Command { AddSite, RemoveSite, Quit, StartTimer, StopTimer, UseRecommendedSettings };

    /// The window itself: the parent of what a controller shows, and what the modern layout places and sizes.
    virtual QMainWindow *mainWindow() = 0;

    /// The site entries.
    virtual SiteListModel *sites() const = 0;
    /// The classic site list view.
    virtual QTreeView *siteView() const = 0;
    /// The menu bar, where a controller adds its menu after the others.
    virtual QMenuBar *menus() const = 0;
    /// The Options menu.
    virtual QMenu *optionsMenu() const = 0;
    /// The status bar.
    virtual QStatusBar *statusArea() const = 0;
    /// The timer that starts a pass every interval.
    virtual TTimer *checkTimer() const = 0;
    /// The notification-area icon (its system side), or nullptr.
    virtual QSystemTrayIcon *trayIcon() const = 0;
    /// The desktop notices the tray icon shows.
    virtual DesktopNotifications *desktopNotices() const = 0;
    /// The menu item that carries out \a command.
    virtual QAction *commandAction(Command command) const = 0;

    /// Every finished check, announced after its status was written.
    virtual OutcomeFeed *outcomeFeed() const = 0;
    /// The pass that the timer and "Check Sites" start.
    virtual PassSchedule *checkPass() const = 0;
    /// The alarm rules and the per-site state behind the alarms.
    virtual AlarmRules &alarmRules() = 0;
    /// The maintenance windows in force.
    virtual const Maintenance &maintenance() const = 0;
    /// "Pause Alarms" and "Resume Alarms".
    virtual PauseAlarmsController *pauseAlarms() const = 0;
    /// The alarm channels and the heartbeat.
    virtual ChannelsController *channels() const = 0;
    /// Reads the maintenance windows and the alarm channels of settings.ini again, after an import wrote them.
    virtual void readAlarmSetupAgain() = 0;

    /// Whether a site removed with "Remove Site to Watch" can be brought back.
    virtual bool canUndoRemove() const = 0;
    /// Puts the site removed last back where it was; its row, or -1 when there is none.
    virtual int undoRemove() = 0;
    /// Puts \a page in place of the classic client area; nullptr puts the classic one back.
    virtual void setModernPage(QWidget *page) = 0;

    // The window's signals, each calling \a slot in \a context.
    /// The close steps completed; the program ends now.
    virtual QMetaObject::Connection whenClosed(QObject *context, std::function<void()> slot) = 0;
    /// A site was removed, or brought back: canUndoRemove() may have changed.
    virtual QMetaObject::Connection whenUndoRemoveChanged(QObject *context, std::function<void()> slot) = 0;
    /// "Use Recommended Settings" stored its setup.
    virtual QMetaObject::Connection whenRecommendedSettingsUsed(QObject *context, std::function<void()> slot) = 0;

protected:
    ~MainWindowParts() = default;
};
