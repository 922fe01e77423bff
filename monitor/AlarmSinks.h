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
    /// A balloon about one site, \a site a key of it other than 0. Where the desktop's notification server shows it,
    /// the notice replaces only that site's earlier one and reads \a noticeText when that is not empty. \a failure:
    /// it tells that the site is down (not that it answers again, nor of its quality). By default a plain balloon.
    virtual void showSiteBalloon(
        const QString &title, const QString &text, int seconds, quint64 site, const QString &noticeText, bool failure)
    {
        Q_UNUSED(site);
        Q_UNUSED(noticeText);
        Q_UNUSED(failure);
        showBalloon(title, text, seconds);
    }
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
