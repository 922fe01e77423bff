// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/AlarmOptions.h"
#include "monitor/AlarmRules.h"
#include "monitor/AlarmSinks.h"

#include <QObject>

#include <functional>

/// The alarm actions of a failed check, in this order: a tray balloon, the main window brought back, an e-mail.
///
/// Which of them run, and the e-mail's addresses and host, are read through the options callable afresh just before
/// each step: the step before may have run events that changed the user's choice. Nothing is remembered between
/// alarms.
class AlarmActions : public QObject
{
    Q_OBJECT
public:
    static const QString kBalloonTitle;
    static const QString kMailSubject;
    static constexpr int kBalloonSeconds = 10;

    using OptionsSource = std::function<AlarmOptions()>;

    /// The sinks are not owned and must outlive this object; any of them may be null (its step does nothing).
    AlarmActions(
        OptionsSource options, BalloonSink *balloon, WindowSink *window, MailSink *mail, QObject *parent = nullptr);

    /// "The site <name> is not responding", the name unchanged.
    static QString alarmText(const QString &siteName);

    /// Runs the chosen alarms for the failing site named \a siteName. Never throws.
    void run(const QString &siteName);

    /// A notice of another kind through the same channels, chosen by the same boxes and in the same order: a
    /// balloon with \a title and \a text, the main window brought back, an e-mail with \a subject and \a text as its
    /// one-line body. Never throws.
    void notify(const QString &title, const QString &text, const QString &subject);

    /// Carries out what the alarm rules raised: its balloon, the window and its e-mail, each as chosen, in that
    /// order; a notice without a balloon title, without the window or without a subject skips that step. Never
    /// throws.
    void run(const AlarmNotice &notice);

    /// A check pass starts or ends. While one runs, the main window is brought back by the first of its alarms that
    /// asks for it, and by a later one only when the window has left the screen since (to the tray, or minimised):
    /// bringing a window in front again and again costs a round trip to the display for every failing site.
    void setPassRunning(bool running);

    /// The program ends: an e-mail under way is aborted and later alarms send none.
    void shutdown();

private:
    OptionsSource m_options;
    BalloonSink *m_balloon;
    WindowSink *m_window;
    MailSink *m_mail;
    bool m_shutDown = false;
    bool m_passRunning = false;
    bool m_windowBackInPass = false; ///< the running pass has brought the main window back
};
