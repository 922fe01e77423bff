// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

/// Notices through the desktop's notification server (`org.freedesktop.Notifications` on the session bus), the way
/// balloons reach the user where no tray draws them: Wayland sessions, StatusNotifierItem trays, desktops without a
/// tray at all.
///
/// Each notice has a key: a site's own, or 0 for the notices about no one site. A notice replaces only the one sent
/// before it with the same key, through the id the server gave that one, so that every failing site keeps its notice
/// on screen. Calls never wait for the server; a notice handed over while the server has not yet answered the one
/// before is held back and sent once that answer is in (only the latest held notice of each key is kept).
/// The texts are plain: for a server that reads bodies as markup, "<" and "&" in them are escaped.
///
/// A notice may offer actions (buttons, or the server's menu of them). They go out only to a server that says it
/// has "actions" among its capabilities; a press on one comes back as actionInvoked() with the notice's key.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    static const QString kService;

    /// Notices over the session bus, connected when the first notice is sent (not at start).
    explicit DesktopNotifications(QObject *parent = nullptr);
    /// Notices over \a bus.
    explicit DesktopNotifications(const QDBusConnection &bus, QObject *parent = nullptr);

    /// Whether a notification server runs on the bus right now. The bus is asked once; after that its word on the
    /// service's owner keeps the answer current (a server may start or stop at any moment), so that a notice costs
    /// no round trip to the bus. A server that the bus could only start on demand does not count.
    bool serverAvailable();

    /// Hands a notice to the server: \a title, \a text, icon kind 0 to 3 (none, information, warning, error) and
    /// the display time in milliseconds. Returns false, sending nothing, when no server runs.
    /// \a key: whose notice this one replaces (see above). \a actions: pairs of an action's name and its caption,
    /// offered only where the server shows actions.
    bool notify(const QString &title, const QString &text, int iconKind, int milliseconds, quint64 key = 0,
        const QStringList &actions = QStringList());

    /// The standard icon name of an icon kind ("dialog-information", ...); empty for none or an unknown kind.
    static QString iconName(int iconKind);

    /// The id the server gave the latest notice, 0 before the first answer.
    uint lastId() const { return m_lastId; }
    /// The id the server gave the latest notice of \a key, 0 when none was answered yet.
    uint idOf(quint64 key) const { return m_ids.value(key); }

Q_SIGNALS:
    /// The server answered a notice with its id (tests wait for it).
    void delivered(uint id);
    /// The user chose the action \a action (its name, as given to notify()) on the latest notice of \a key.
    void actionInvoked(quint64 key, const QString &action);

private Q_SLOTS:
    void serverActionInvoked(uint id, const QString &action, const QDBusMessage &message);

private:
    struct Notice
    {
        QString title;
        QString text;
        int iconKind;
        int milliseconds;
        quint64 key;
        QStringList actions;
    };

    /// The unique bus name of the running server, empty when none runs.
    QString serverOwner();
    void watchOwner();
    void send(const Notice &notice);
    void askCapabilities();
    void sendHeld();

    QDBusConnection &bus();
    void listenForActions();

    std::optional<QDBusConnection> m_bus;
    /// The server's bus name as the bus last told it, once asked.
    std::optional<QString> m_owner;
    uint m_lastId = 0;
    bool m_pending = false;
    /// Notices waiting for the server's answer, one per key, in the order they came.
    std::vector<Notice> m_held;
    QHash<quint64, uint> m_ids;
    /// The server whose capabilities are known, and whether it reads notice bodies as markup.
    QString m_knownServer;
    bool m_bodyMarkup = false;
    bool m_actions = false; ///< whether that server shows actions
    bool m_listening = false;
};
