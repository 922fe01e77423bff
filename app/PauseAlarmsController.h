// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Clock.h"
#include "monitor/AlarmPause.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class OutcomeFeed;
class QAction;
class QMenu;
class QSystemTrayIcon;

/// The global pause of the alarms, in the main window's Options menu and in the tray menu, after their other items:
/// "Pause Alarms" (a submenu of spans) and "Resume Alarms" (enabled while paused). The window asks holding() before
/// it carries out any alarm or notice.
///
/// The pause is kept in settings.ini as `[Pause] Until=` (AlarmPause::storedValue()) at every change and read back at
/// start. Its end, by hand or when its time runs out, raises one notice through the alarm channels that lists the
/// sites still down. While it holds, the tray tooltip's first line says so and the tray icon bears a mark (the window
/// draws it, on pausedChanged()).
class PauseAlarmsController : public QObject
{
    Q_OBJECT
public:
    /// Carries out a notice (balloon title, text, e-mail subject) through the alarm channels as the user chose them.
    using Notify = std::function<void(const QString &title, const QString &text, const QString &subject)>;
    /// The names of the sites that are down by the alarm rules now.
    using DownSites = std::function<QStringList()>;

    /// Adds the items to \a optionsMenu and \a trayMenu and reads the stored pause. \a tray may be null.
    PauseAlarmsController(QMenu *optionsMenu, QMenu *trayMenu, QSystemTrayIcon *tray, OutcomeFeed *feed,
        DownSites downSites, Notify notify, QObject *parent = nullptr);

    QMenu *PauseAlarms1 = nullptr; ///< "Pause Alarms", in both menus
    QAction *ResumeAlarms1 = nullptr; ///< "Resume Alarms", in both menus
    QAction *traySeparator = nullptr; ///< sets them apart from "Quit" in the tray menu

    /// Whether alarms and notices are held now. A pause whose end has come ends here first, with its notice.
    bool holding();
    void pauseFor(AlarmPause::Span span);
    void resumeAlarms();
    const AlarmPause &pause() const { return m_pause; }
    /// The wall clock the pause is timed on (tests); the system clock by default.
    void setWallClock(AlarmPause::Clock clock);

    /// Reads `[Pause] Until=` from the settings file. A damaged value holds no pause and is said on stderr.
    void restore();
    /// Puts the pause's line back at the head of the tray tooltip once another part has written the tooltip anew.
    void showToolTip();

Q_SIGNALS:
    /// The pause began or ended (also when read at start).
    void pausedChanged(bool paused);

private:
    void createMenus(QMenu *optionsMenu, QMenu *trayMenu);
    void changed();
    void store();
    void armEnd();
    void endIfRunOut();
    void ended();

    AlarmPause m_pause;
    QSystemTrayIcon *m_tray;
    DownSites m_downSites;
    Notify m_notify;
    ClockTimer m_end;
    QString m_shownLine; ///< the line this object put at the head of the tray tooltip
    bool m_shownPaused = false;
};
