// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channels/Outbox.h"

#include <QDialog>
#include <QPointer>

class ChannelDispatcher;
class QLabel;
class QPushButton;
class QTreeWidget;

/// The "Alarm Log" window: every notice the alarm channels were given (the newest first, from the outbox), and under
/// each the channels it went to with their outcomes: "Sent", "Waiting", "Retrying" with the last error and the next
/// try, "Given up" with the last error. "Retry Now" makes every pending notice due at once; the list follows the
/// sends while the window is open.
///
/// | control | caption |
/// |---|---|
/// | logTree | "Time", "Notice", "Channel", "Outcome" |
/// | statusLabel | how many notices wait, or that no channel is set |
/// | retryNowButton, closeButton | "Retry Now", "Close" |
class AlarmLogWindow : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kShown = 1000;

    explicit AlarmLogWindow(QWidget *parent = nullptr);

    /// The dispatcher whose outbox the window shows (none: no channel is set).
    void setDispatcher(ChannelDispatcher *dispatcher);
    /// Reads the outbox and shows the window.
    void showInFront();
    /// Reads the outbox again.
    void refresh();

    /// The outcome of \a entry as the log shows it.
    static QString outcomeText(const Outbox::Entry &entry);

    QTreeWidget *logTree;
    QLabel *statusLabel;
    QPushButton *retryNowButton;
    QPushButton *closeButton;

    void retryNowClick();

private:
    QPointer<ChannelDispatcher> m_dispatcher;
};
