// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/TCoolTrayIcon.h"

#include "desktop/DesktopNotifications.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

/// An image embedded as its width, its height and its ARGB32 premultiplied pixels (all little-endian 32-bit
/// numbers), as the build writes it from the PNG; a null image when the data is short.
QImage embeddedImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray data = file.readAll();
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    auto get = [bytes](qsizetype at) {
        return quint32(bytes[at]) | quint32(bytes[at + 1]) << 8 | quint32(bytes[at + 2]) << 16
            | quint32(bytes[at + 3]) << 24;
    };
    if (data.size() < 8)
        return QImage();
    const quint32 width = get(0);
    const quint32 height = get(4);
    if (width == 0 || height == 0 || width > 1024 || height > 1024 || qsizetype(8 + 4 * width * height) != data.size())
        return QImage();
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < int(height); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < int(width); ++x)
            line[x] = get(8 + 4 * (qsizetype(y) * width + quint32(x)));
    }
    return image;
}

} // namespace

TCoolTrayIcon::TCoolTrayIcon(QWidget *mainWindow)
    : QObject(mainWindow)
    , m_window(mainWindow)
    , m_icon(new QSystemTrayIcon(programIcon(), this))
    , m_notifications(new DesktopNotifications(this))
    , m_balloonSpacing(new QTimer(this))
{
    m_balloonSpacing->setSingleShot(true);
    m_balloonSpacing->setInterval(kBalloonSpacingMs);
    connect(m_balloonSpacing, &QTimer::timeout, this, &TCoolTrayIcon::drawHeldBalloons);
    m_icon->setToolTip(QString());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A right press already opens the context menu (Qt does that on an XEmbed tray, and a StatusNotifierItem
        // host draws the exported menu itself); only the left press needs our help. A double click adds nothing.
        // On Wayland a program can neither learn where the pointer is nor open a popup for a press it did not
        // receive (the press went to the bar): our menu would come up as a loose window in the middle of the
        // screen. There the bar's own menu, on the right press, is the tray menu.
        if (reason == QSystemTrayIcon::Trigger && !onWayland())
            popUpMenuAtCursor();
    });
    m_window->installEventFilter(this);
    // A Wayland session without a StatusNotifierItem host has nowhere to put the icon (Qt's fallback tray is an X11
    // one and only complains there).
    if (!onWayland() || QSystemTrayIcon::isSystemTrayAvailable())
        m_icon->show();
}

TCoolTrayIcon::~TCoolTrayIcon()
{
    m_icon->hide();
}

bool TCoolTrayIcon::onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QIcon TCoolTrayIcon::programIcon()
{
    // One icon shared by the application, the main window and the tray, so that each size is decoded once (three
    // separate icons decoded the PNGs 22 times at every start). Never freed: a static QIcon would release its pixmaps
    // after the application object is gone.
    static QIcon *icon = nullptr;
    if (!icon) {
        icon = new QIcon;
        for (int size : { 16, 22, 32, 48, 64, 128 })
            icon->addPixmap(QPixmap::fromImage(embeddedImage(QStringLiteral(":/icons/velmora-%1.argb").arg(size))));
    }
    return *icon;
}

void TCoolTrayIcon::setPopupMenu(QMenu *menu)
{
    m_menu = menu;
    m_icon->setContextMenu(menu);
}

void TCoolTrayIcon::popUpMenuAtCursor()
{
    if (!m_menu)
        return;
    m_menu->popup(QCursor::pos());
    m_menu->activateWindow();
}

bool TCoolTrayIcon::showTrayBalloon(const QString &title, const QString &text, int iconKind, int seconds, quint64 key,
    const QString &noticeText, const QStringList &actions)
{
    const QString shownTitle = title.left(63);
    const QString shownText = text.left(255);
    const int milliseconds = seconds * 1000;
    Q_EMIT balloonShown(shownTitle, shownText, iconKind, milliseconds);
    if (!m_notifications->serverAvailable() && !trayDraws())
        return false;
    const Balloon balloon { shownTitle, shownText, iconKind, milliseconds, key, noticeText, actions };
    if (!m_balloonSpacing->isActive()) {
        drawBalloon(balloon);
        return true;
    }
    // A waiting balloon of the same key would be replaced on screen at once; so would every other one in the tray.
    const bool server = m_notifications->serverAvailable();
    std::erase_if(m_heldBalloons, [&](const Balloon &held) { return !server || held.key == key; });
    m_heldBalloons.push_back(balloon);
    return true;
}

bool TCoolTrayIcon::trayDraws() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && m_icon->isVisible();
}

bool TCoolTrayIcon::drawBalloon(const Balloon &balloon)
{
    static const QSystemTrayIcon::MessageIcon kIcons[] = { QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information,
        QSystemTrayIcon::Warning, QSystemTrayIcon::Critical };
    const auto icon
        = balloon.iconKind >= 0 && balloon.iconKind <= 3 ? kIcons[balloon.iconKind] : QSystemTrayIcon::NoIcon;
    const QString noticeText = balloon.noticeText.isEmpty() ? balloon.text : balloon.noticeText.left(255);
    bool drawn = false;
    if (!m_notifications->notify(
            balloon.title, noticeText, balloon.iconKind, balloon.milliseconds, balloon.key, balloon.actions)) {
        if (!trayDraws())
            return false;
        m_icon->showMessage(balloon.title, balloon.text, icon, balloon.milliseconds);
        drawn = true;
    }
    m_balloonSpacing->start();
    return drawn;
}

void TCoolTrayIcon::drawHeldBalloons()
{
    std::vector<Balloon> held;
    held.swap(m_heldBalloons);
    // The server keeps one notice per key; the tray shows one balloon at a time, so after it draws one the rest wait
    // for the next spacing time (only the latest of them then).
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (drawBalloon(held[i])) {
            if (i + 1 < held.size())
                m_heldBalloons.push_back(held.back());
            break;
        }
    }
}

void TCoolTrayIcon::restoreMainWindow()
{
    Qt::WindowStates state = m_window->windowState();
    if (state & Qt::WindowMinimized)
        state &= ~Qt::WindowMinimized;
    m_window->setWindowState(state);
    if (onWayland() && m_window->isVisible() && !m_window->isActiveWindow()) {
        // Wayland lets a program bring its window to the front only with a token from an input event that the
        // program itself received, and the press that asks for this one went to the bar (or there was none: an
        // alarm). A window mapped anew comes up in front, on the workspace in use.
        m_window->hide();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    if (QWindow *handle = m_window->windowHandle())
        handle->requestActivate();
}

bool TCoolTrayIcon::mainWindowShown() const
{
    return m_window->isVisible() && !m_window->isMinimized();
}

bool TCoolTrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WindowStateChange && m_window->isMinimized()) {
        // Decided now, not at start: a tray may have appeared (or gone) since.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QTimer::singleShot(0, this, &TCoolTrayIcon::minimizeToTray);
    }
    return QObject::eventFilter(watched, event);
}

bool TCoolTrayIcon::hideToTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !m_icon->isVisible())
        return false;
    m_window->hide();
    return true;
}

void TCoolTrayIcon::minimizeToTray()
{
    if (m_window->isMinimized())
        m_window->hide();
}
