// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class DesktopNotifications;
class QAction;
class QMenu;

/// The actions of a site's desktop notice, where the notification server shows actions and the user has turned them
/// on ("Actions on Notices", a checkable item of the View menu, kept as `[Notices] Actions=1`, off by default: the
/// notices then carry no action, as before).
///
/// Every notice about one site offers "Open" (the main window, at that site) and "History" (its Site History window);
/// a notice that the site is down adds "Snooze 1 h" (the site's own pause for an hour, as "Pause This Site" sets it)
/// and "Acknowledge" (no reminder of this outage; its recovery notice still comes). A notice whose site has been
/// removed since does nothing.
///
/// | Field | Caption | Role | Settings key |
/// |---|---|---|---|
/// | ActionsonNotices1 | "Actions on Notices" | checkable: notices offer their actions | [Notices] Actions |
class NoticeActions : public QObject
{
    Q_OBJECT
public:
    static const QString kSection;
    static const QString kActions;
    static const QString kOpen;
    static const QString kHistory;
    static const QString kSnooze;
    static const QString kAcknowledge;

    /// What the main window does for each action, given the site's row.
    struct Handlers
    {
        std::function<void(int row)> open;
        std::function<void(int row)> history;
        std::function<void(int row)> snooze;
        std::function<void(SiteListModel::RowId id)> acknowledge;
    };

    /// The actions of a notice about one site, as pairs of name and caption (the notification protocol's list).
    static QStringList offered(bool failure);

    /// Adds the item to \a menu, reads the stored choice and takes the actions \a notices reports.
    NoticeActions(
        QMenu *menu, DesktopNotifications *notices, SiteListModel *sites, Handlers handlers, QObject *parent = nullptr);

    QAction *ActionsonNotices1 = nullptr;

    bool isOn() const;
    /// Carries out \a action of the notice about the site with id \a key.
    void invoke(quint64 key, const QString &action);

Q_SIGNALS:
    /// The choice changed (or was read at start).
    void switched(bool on);

private:
    void store(bool on);

    SiteListModel *m_sites;
    Handlers m_handlers;
};
