// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/DesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

// Sends notices to the desktop's notification server over D-Bus without blocking on its answers.
// notify() queues a notice, and at most one call is in flight at a time, marked by m_pending; the
// answer to each call sends the next held notice. A server with a new bus name is asked for its
// capabilities before it gets a notice, since these decide whether the body is escaped and actions
// are offered. The ids it answers with are kept per key, both to replace earlier notices and to
// trace a pressed action back to its key.
const QString DesktopNotifications::kService = QStringLiteral("org.freedesktop.Notifications");

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DesktopNotifications::DesktopNotifications(QObject *parent)
    : QObject(parent)
{ }

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{ }

QDBusConnection &DesktopNotifications::bus()
{
    // Connecting is put off until the bus is first needed; a bus given to the constructor is used
    // as it is.
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

QString DesktopNotifications::serverOwner()
{
    if (m_owner)
        return *m_owner;
    // These early returns leave m_owner unset, so the next call tries again instead of remembering
    // that no server runs.
    if (!bus().isConnected())
        return QString();
    const QDBusConnectionInterface *busInterface = bus().interface();
    if (!busInterface)
        return QString();
    // The watch first, so that a change between the question and its answer is not missed.
    watchOwner();
    const QDBusReply<QString> owner = busInterface->serviceOwner(kService);
    // An error reply, as when nobody owns the name, is stored as an empty owner. That counts as an
    // answer: the bus is not asked again, and a server started later becomes known through the
    // watcher.
    m_owner = owner.isValid() ? owner.value() : QString();
    return *m_owner;
}

void DesktopNotifications::watchOwner()
{
    auto *watcher = new QDBusServiceWatcher(kService, bus(), QDBusServiceWatcher::WatchForOwnerChange, this);
    // When the service leaves the bus the new owner is empty, which makes notify() return false
    // from then on.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &newOwner) { m_owner = newOwner; });
}

bool DesktopNotifications::serverAvailable()
{
    return !serverOwner().isEmpty();
}

QString DesktopNotifications::iconName(int iconKind)
{
    switch (iconKind) {
    case 1:
        return QStringLiteral("dialog-information");
    case 2:
        return QStringLiteral("dialog-warning");
    case 3:
        return QStringLiteral("dialog-error");
    default:
        return QString();
    }
}

bool DesktopNotifications::notify(
    const QString &title, const QString &text, int iconKind, int milliseconds, quint64 key, const QStringList &actions)
{
    const QString owner = serverOwner();
    if (owner.isEmpty())
        return false;
    // The newer notice goes to the back of the queue rather than taking the old one's place: with
    // keys 1 and 2 held, another notice for 1 leaves the order 2, 1.
    std::erase_if(m_held, [key](const Notice &held) { return held.key == key; });
    m_held.push_back(Notice { title, text, iconKind, milliseconds, key, actions });
    // The handler of the outstanding answer calls sendHeld(), so the notice needs no further push
    // from here.
    if (m_pending)
        return true;
    if (owner != m_knownServer) {
        // A server not met before (or started anew): learn first whether it reads markup.
        m_knownServer = owner;
        m_ids.clear(); // ids of another server's notices
        askCapabilities();
    } else {
        sendHeld();
    }
    return true;
}

void DesktopNotifications::askCapabilities()
{
    m_pending = true;
    const QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        // A failed call leaves both capabilities off, and the held notices still go out, as plain
        // text without actions.
        m_bodyMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        m_actions = !reply.isError() && reply.value().contains(QStringLiteral("actions"));
        m_pending = false;
        sendHeld();
    });
}

void DesktopNotifications::sendHeld()
{
    if (m_held.empty())
        return;
    const Notice next = m_held.front();
    // The notice is copied out before it is erased, because send() needs it after its place in the
    // queue is gone.
    m_held.erase(m_held.begin());
    send(next);
}

void DesktopNotifications::send(const Notice &notice)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velmora"));
    // The order and types of these arguments are fixed by the Notify method. A key without an id
    // yields 0, which asks for a new notice instead of replacing one.
    call << QStringLiteral("Velmora") << m_ids.value(notice.key) << iconName(notice.iconKind) << notice.title
         << (m_bodyMarkup ? notice.text.toHtmlEscaped() : notice.text) << (m_actions ? notice.actions : QStringList())
         << hints << notice.milliseconds;
    // Subscribing comes before the call, so that a quick press on an action is not missed.
    if (m_actions && !notice.actions.isEmpty())
        listenForActions();
    m_pending = true;
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    // The answer arrives after send() has returned, when the notice it was given may no longer
    // exist, so the handler keeps its own copy of the key.
    const quint64 key = notice.key;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        m_pending = false;
        // On an error the notice is dropped, not retried, and the key keeps its earlier id; the
        // queue moves on either way.
        if (!reply.isError()) {
            m_lastId = reply.value();
            m_ids.insert(key, m_lastId);
            Q_EMIT delivered(m_lastId);
        }
        sendHeld();
    });
}

void DesktopNotifications::listenForActions()
{
    if (m_listening)
        return;
    // Any sender here; serverActionInvoked() keeps to the server that showed our notices.
    m_listening = bus().connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(serverActionInvoked(uint, QString, QDBusMessage)));
}

void DesktopNotifications::serverActionInvoked(uint id, const QString &action, const QDBusMessage &message)
{
    // Another program on the bus could send the signal too; only the server that holds our notices counts.
    if (id == 0 || message.service().isEmpty() || message.service() != m_knownServer)
        return;
    // The table maps keys to ids, so an id is looked up by walking it. An id no longer stored for
    // a key matches nothing and is ignored. The loop ends right after the signal, so a slot that
    // changes the table cannot upset the iteration.
    for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it) {
        if (it.value() == id) {
            Q_EMIT actionInvoked(it.key(), action);
            return;
        }
    }
}
