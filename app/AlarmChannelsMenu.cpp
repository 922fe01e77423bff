// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AlarmChannelsMenu.h"

#include "app/ChannelsController.h"
#include "desktop/ErrorBox.h"
#include "settings/AlarmChannelsWindow.h"
#include "settings/AlarmLogWindow.h"

#include <QAction>
#include <QMenu>

// Puts one item in each of two menus and opens a window behind each. A window is made at its first
// click and kept, as a child of the given parent, for later ones. A save in the channels window
// makes the controller load its files again, and a changed dispatcher is passed on to the log
// window once that exists.
AlarmChannelsMenu::AlarmChannelsMenu(QMenu *options, QMenu *view, ChannelsController *channels, QString settingsPath,
    QString outboxPath, QWidget *parent)
    : QObject(parent)
    , m_channels(channels)
    , m_settingsPath(std::move(settingsPath))
    , m_outboxPath(std::move(outboxPath))
    , m_parent(parent)
{
    AlarmChannels1 = options->addAction(QStringLiteral("Alarm Channels"));
    AlarmChannels1->setObjectName(QStringLiteral("AlarmChannels1"));
    connect(AlarmChannels1, &QAction::triggered, this, [this] { guarded([this] { AlarmChannels1Click(); }); });
    AlarmLog1 = view->addAction(QStringLiteral("Alarm Log"));
    AlarmLog1->setObjectName(QStringLiteral("AlarmLog1"));
    connect(AlarmLog1, &QAction::triggered, this, [this] { guarded([this] { AlarmLog1Click(); }); });
    connect(m_channels, &ChannelsController::dispatcherChanged, this, [this] {
        if (m_logWindow)
            m_logWindow->setDispatcher(m_channels->dispatcher());
    });
}

AlarmChannelsMenu::~AlarmChannelsMenu() = default;

void AlarmChannelsMenu::AlarmChannels1Click()
{
    if (!m_channelsWindow) {
        m_channelsWindow = new AlarmChannelsWindow(m_parent);
        // Connected only where the window is made: a connection per click would load the files
        // several times for one save.
        connect(m_channelsWindow, &AlarmChannelsWindow::saved, this,
            [this] { m_channels->load(m_settingsPath, m_outboxPath); });
    }
    m_channelsWindow->showInFront();
}

void AlarmChannelsMenu::AlarmLog1Click()
{
    if (!m_logWindow)
        m_logWindow = new AlarmLogWindow(m_parent);
    // Set at each opening, since changes signalled before the window existed were not passed on.
    m_logWindow->setDispatcher(m_channels->dispatcher());
    m_logWindow->showInFront();
}
