// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <memory>

class AlarmChannelsWindow;
class AlarmLogWindow;
class ChannelsController;
class QAction;
class QMenu;
class QWidget;

/// The alarm channels' two windows in the main window's menus: "Alarm Channels" after the Options menu's items and
/// "Alarm Log" after the View menu's. Both windows are made when first opened; what "Alarm Channels" saves is read by
/// the channels at once.
class AlarmChannelsMenu : public QObject
{
    Q_OBJECT
public:
    /// \a outboxPath is where the channels keep their outbox; \a parent the windows' parent.
    AlarmChannelsMenu(QMenu *options, QMenu *view, ChannelsController *channels, QString settingsPath,
        QString outboxPath, QWidget *parent);
    ~AlarmChannelsMenu() override;

    QAction *AlarmChannels1 = nullptr;
    QAction *AlarmLog1 = nullptr;

    /// The windows, once opened.
    AlarmChannelsWindow *channelsWindow() const { return m_channelsWindow; }
    AlarmLogWindow *logWindow() const { return m_logWindow; }

    void AlarmChannels1Click();
    void AlarmLog1Click();

private:
    ChannelsController *m_channels;
    QString m_settingsPath;
    QString m_outboxPath;
    QWidget *m_parent;
    AlarmChannelsWindow *m_channelsWindow = nullptr;
    AlarmLogWindow *m_logWindow = nullptr;
};
