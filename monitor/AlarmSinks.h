// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// Where the alarm actions show a balloon. The desktop layer's tray icon stands behind it in the program.
class BalloonSink
{
public:
    virtual ~BalloonSink() = default;
    /// An information balloon with \a title and \a text, shown for \a seconds.
    virtual void showBalloon(const QString &title, const QString &text, int seconds) = 0;
};

/// Brings the main window back from the tray: normal state, in front.
class WindowSink
{
public:
    virtual ~WindowSink() = default;
    virtual void restoreMainWindow() = 0;
    /// Whether the main window is on screen now (shown and not minimised). A sink that cannot tell says no, and
    /// every alarm then brings the window back.
    virtual bool mainWindowShown() const { return false; }
};

/// Sends alarm e-mails away from the caller's thread and reports their errors itself.
class MailSink
{
public:
    virtual ~MailSink() = default;
    /// Composes the e-mail from \a addresses (recipients; the first is also the sender) and queues it for
    /// \a smtpHost. Never throws: an e-mail that cannot be composed or sent is reported by the sink.
    virtual void sendAlarmMail(
        const QString &addresses, const QString &smtpHost, const QString &subject, const QString &body)
        = 0;
    /// Ends a session under way and drops what is not yet sent; later e-mails are not sent.
    virtual void shutdown() = 0;
};
