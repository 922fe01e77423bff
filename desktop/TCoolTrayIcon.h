// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <vector>

class QTimer;

class DesktopNotifications;
class QMenu;
class QSystemTrayIcon;
class QWidget;

/// The notification-area icon of the main window.
///
/// The icon is shown from start to end and has no tooltip. A left or a right press opens the popup menu at the
/// cursor; minimising the main window hides it, with its taskbar entry, to the tray. When no tray exists at the
/// moment the window is minimised, the window stays minimised on the taskbar instead, where it can still be found.
/// Under Wayland the bar that hosts the icon draws the menu itself, on the right press.
class TCoolTrayIcon : public QObject
{
    Q_OBJECT
public:
    /// Balloon icon kinds, as numbered by the alarm code.
    enum BalloonIcon { NoIcon = 0, Information = 1, Warning = 2, Error = 3 };
    static constexpr int kBalloonSpacingMs = 100;

    explicit TCoolTrayIcon(QWidget *mainWindow);
    ~TCoolTrayIcon() override;

    void setPopupMenu(QMenu *menu);
    QMenu *popupMenu() const { return m_menu; }

    /// Shows a balloon from the icon: the first 63 characters of \a title, the first 255 of \a text, icon kind
    /// 0 to 3, for \a seconds. A new balloon replaces the one on screen. When a notification server runs on the
    /// session bus the balloon goes there as a notice; otherwise the tray draws it. Returns whether either took it.
    /// A balloon costs the tray a window drawn anew (a millisecond or more) and the server a call and a redraw:
    /// balloons that come within kBalloonSpacingMs of the one shown last wait, and only the latest of them is shown
    /// when that time is up (the ones between would have been replaced before anyone could read them).
    ///
    /// A balloon about one site gives that site's \a key (not 0): as a notice it replaces only that site's earlier
    /// notice, so every failing site keeps one on screen, and it reads \a noticeText when that is not empty. While
    /// balloons wait, one per key is kept for the server (the latest of that key); the tray still shows only the
    /// latest of all, as it shows one balloon at a time. \a actions: what the notice offers where the server shows
    /// actions (DesktopNotifications::notify()); the tray's balloon has none.
    bool showTrayBalloon(const QString &title, const QString &text, int iconKind, int seconds, quint64 key = 0,
        const QString &noticeText = QString(), const QStringList &actions = QStringList());

    /// Brings the main window back from the tray or the taskbar: normal state, visible, in front.
    void restoreMainWindow();
    /// Whether the main window is on screen: shown, and neither minimised nor hidden to the tray.
    bool mainWindowShown() const;

    /// Hides the main window, with its taskbar entry, to the tray, when a tray shows the icon; returns whether it did.
    bool hideToTray();

    /// Opens the popup menu at the cursor, as a press on the icon does.
    void popUpMenuAtCursor();

    QSystemTrayIcon *systemTrayIcon() const { return m_icon; }
    DesktopNotifications *notifications() const { return m_notifications; }

    /// Whether the program runs as a Wayland client.
    static bool onWayland();

    /// The icon of the program, compiled into the executable.
    static QIcon programIcon();

Q_SIGNALS:
    /// A balloon was handed to the tray (tests and the log use it).
    void balloonShown(const QString &title, const QString &text, int iconKind, int milliseconds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void minimizeToTray();
    struct Balloon
    {
        QString title;
        QString text;
        int iconKind;
        int milliseconds;
        quint64 key;
        QString noticeText;
        QStringList actions;
    };
    bool trayDraws() const;
    /// Hands \a balloon to the server or the tray; returns whether the tray drew it.
    bool drawBalloon(const Balloon &balloon);
    void drawHeldBalloons();

    QWidget *m_window;
    QSystemTrayIcon *m_icon;
    QPointer<QMenu> m_menu;
    DesktopNotifications *m_notifications;
    QTimer *m_balloonSpacing;
    /// Balloons waiting for the spacing time: one per key, in the order they came.
    std::vector<Balloon> m_heldBalloons;
};
