// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mail/MailMessage.h"
#include "mail/SmtpClient.h"
#include "monitor/AlarmSinks.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

class MailQueue;
class TCoolTrayIcon;

/// The alarm actions' sinks in the program: the tray icon's balloon, the main window, and a MailQueue whose errors
/// are shown in the standard error box, one box at a time (a box still open shows the latest error). The e-mail's
/// server settings besides its host are the Mail Server window's (MailServerWindow::currentServer()).
class AlarmSinks : public QObject, public BalloonSink, public WindowSink, public MailSink
{
    Q_OBJECT
public:
    /// \a restoreMainWindow brings the main window back from the tray.
    AlarmSinks(TCoolTrayIcon *tray, std::function<void()> restoreMainWindow, SmtpClient::Limits limits = {},
        QObject *parent = nullptr);
    ~AlarmSinks() override;

    void showBalloon(const QString &title, const QString &text, int seconds) override;
    void showSiteBalloon(const QString &title, const QString &text, int seconds, quint64 site,
        const QString &noticeText, bool failure) override;
    bool mainWindowShown() const override;
    void restoreMainWindow() override;
    void sendAlarmMail(
        const QString &addresses, const QString &smtpHost, const QString &subject, const QString &body) override;
    void shutdown() override;

    MailQueue *mailQueue() const { return m_mail; }

    /// Whether a site's notice offers its actions where the server shows them (NoticeActions); off by default.
    void setNoticeActions(bool on) { m_noticeActions = on; }
    /// Takes an alarm e-mail (addresses, host, subject, body) into the channels' outbox; false when it did not, and
    /// the e-mail goes straight to the queue as it does without channels.
    using MailOutbox = std::function<bool(const QString &, const QString &, const QString &, const QString &)>;
    void setMailOutbox(MailOutbox outbox) { m_mailOutbox = std::move(outbox); }
    /// Sends an alarm e-mail from the outbox; \a done gets the server's refusal (empty: it took the message). A
    /// failure is shown in the error box, as without channels, only when \a showFailure.
    void sendOutboxMail(const QString &addresses, const QString &smtpHost, const QString &subject, const QString &body,
        bool showFailure, std::function<void(const QString &error)> done);

private:
    void reportMailError(const QString &text);

    TCoolTrayIcon *m_tray;
    std::function<void()> m_restoreMainWindow;
    MailQueue *m_mail;
    QPointer<QMessageBox> m_mailErrorBox;
    bool m_noticeActions = false;
    MailOutbox m_mailOutbox;
};
