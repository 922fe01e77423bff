// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/NoticeActions.h"

#include "core/SettingsTable.h"
#include "core/TIniFile.h"
#include "desktop/DesktopNotifications.h"
#include "desktop/ErrorBox.h"
#include "settings/SettingsKeys.h"

#include <QAction>
#include <QMenu>

// Keeps the checkable menu item for buttons on desktop notices and routes a pressed button to the
// handler for its site. The keys listed by offered() are the ones invoke() compares against, so
// both use these constants. The item's check mark is the state itself: isOn() reads it, and a
// toggle stores it and then emits switched().
const QString NoticeActions::kSection = SettingsTable::kNoticeActions.sectionName();
const QString NoticeActions::kActions = QString::fromLatin1(SettingsTable::kNoticeActions.name);
const QString NoticeActions::kOpen = QStringLiteral("open");
const QString NoticeActions::kHistory = QStringLiteral("history");
const QString NoticeActions::kSnooze = QStringLiteral("snooze");
const QString NoticeActions::kAcknowledge = QStringLiteral("acknowledge");

QStringList NoticeActions::offered(bool failure)
{
    // Keys and labels alternate, so each addition must be a pair: four entries without a failure,
    // eight with one.
    QStringList actions { kOpen, QStringLiteral("Open"), kHistory, QStringLiteral("History") };
    if (failure)
        actions << kSnooze << QStringLiteral("Snooze 1 h") << kAcknowledge << QStringLiteral("Acknowledge");
    return actions;
}

NoticeActions::NoticeActions(
    QMenu *menu, DesktopNotifications *notices, SiteListModel *sites, Handlers handlers, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_handlers(std::move(handlers))
{
    ActionsonNotices1 = new QAction(QStringLiteral("Actions on Notices"), this);
    ActionsonNotices1->setObjectName(QStringLiteral("ActionsonNotices1"));
    ActionsonNotices1->setCheckable(true);
    const QString path = SettingsKeys::filePath();
    // Set before toggled is connected, so restoring the stored choice neither writes the file
    // again nor emits switched().
    ActionsonNotices1->setChecked(
        TIniFile::exists(path) && SettingsTable::readBool(TIniFile(path), SettingsTable::kNoticeActions));
    if (menu)
        menu->addAction(ActionsonNotices1);
    connect(ActionsonNotices1, &QAction::toggled, this, [this](bool on) {
        guarded([&] { store(on); });
        Q_EMIT switched(on);
    });
    if (notices)
        connect(notices, &DesktopNotifications::actionInvoked, this,
            [this](quint64 key, const QString &action) { guarded([&] { invoke(key, action); }); });
}

bool NoticeActions::isOn() const
{
    return ActionsonNotices1->isChecked();
}

void NoticeActions::store(bool on)
{
    TIniFile ini(SettingsKeys::filePath());
    SettingsTable::write(ini, SettingsTable::kNoticeActions, SettingsTable::boolText(on));
}

// Does not consult isOn(), and an unknown action does nothing.
void NoticeActions::invoke(quint64 key, const QString &action)
{
    const auto id = SiteListModel::RowId(key);
    // The row is looked up when the button is pressed; key 0 or an id no longer listed gives a
    // negative row and is ignored.
    const int row = key == 0 ? -1 : m_sites->rowOf(id);
    if (row < 0)
        return;
    const auto run = [row](const std::function<void(int)> &handler) {
        if (handler)
            handler(row);
    };
    if (action == kOpen)
        run(m_handlers.open);
    else if (action == kHistory)
        run(m_handlers.history);
    else if (action == kSnooze)
        run(m_handlers.snooze);
    else if (action == kAcknowledge && m_handlers.acknowledge)
        m_handlers.acknowledge(id);
}
