// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AlarmSinks.h"

#include "app/NoticeActions.h"
#include "core/AppError.h"
#include "desktop/ErrorBox.h"
#include "desktop/TCoolTrayIcon.h"
#include "mail/MailMessage.h"
#include "mail/MailPassword.h"
#include "mail/MailQueue.h"
#include "settings/MailServerWindow.h"

AlarmSinks::AlarmSinks(
    TCoolTrayIcon *tray, std::function<void()> restoreMainWindow, SmtpClient::Limits limits, QObject *parent)
    : QObject(parent)
    , m_tray(tray)
    , m_restoreMainWindow(std::move(restoreMainWindow))
    , m_mail(new MailQueue(limits, this))
{
    setObjectName(QStringLiteral("alarmSinks"));
    m_mail->setObjectName(QStringLiteral("mailQueue"));
    connect(m_mail, &MailQueue::failed, this, &AlarmSinks::reportMailError);
}

AlarmSinks::~AlarmSinks()
{
    shutdown();
}

void AlarmSinks::showBalloon(const QString &title, const QString &text, int seconds)
{
    m_tray->showTrayBalloon(title, text, TCoolTrayIcon::Information, seconds);
}

void AlarmSinks::showSiteBalloon(
    const QString &title, const QString &text, int seconds, quint64 site, const QString &noticeText, bool failure)
{
    m_tray->showTrayBalloon(title, text, TCoolTrayIcon::Information, seconds, site, noticeText,
        m_noticeActions ? NoticeActions::offered(failure) : QStringList());
}

bool AlarmSinks::mainWindowShown() const
{
    return m_tray->mainWindowShown();
}

void AlarmSinks::restoreMainWindow()
{
    if (m_restoreMainWindow)
        m_restoreMainWindow();
}

void AlarmSinks::sendAlarmMail(
    const QString &addresses, const QString &smtpHost, const QString &subject, const QString &body)
{
    // With channels set, the e-mail waits in their outbox until the server took it, and is tried again as theirs.
    if (m_mailOutbox && m_mailOutbox(addresses, smtpHost, subject, body))
        return;
    try {
        // The server settings are taken now, as they stand at the failure; the session follows on the worker, which
        // also reads the password when one is needed.
        const MailServer server = MailServerWindow::currentServer(smtpHost);
        MailMessage message = MailMessage::compose(server, addresses, subject, body);
        if (!server.user.isEmpty())
            message.password = MailPassword::source(server.user, server.host);
        m_mail->enqueue(std::move(message));
    } catch (...) {
        // Reported here, so that the check pass that raised the alarm goes on with the next site.
        reportMailError(exceptionText(std::current_exception()));
    }
}

void AlarmSinks::sendOutboxMail(const QString &addresses, const QString &smtpHost, const QString &subject,
    const QString &body, bool showFailure, std::function<void(const QString &error)> done)
{
    try {
        const MailServer server = MailServerWindow::currentServer(smtpHost);
        MailMessage message = MailMessage::compose(server, addresses, subject, body);
        if (!server.user.isEmpty())
            message.password = MailPassword::source(server.user, server.host);
        QPointer<AlarmSinks> self(this);
        m_mail->enqueue(std::move(message), [self, showFailure, done](const QString &error, const QStringList &) {
            if (self && showFailure && !error.isEmpty())
                self->reportMailError(error);
            done(error);
        });
    } catch (...) {
        const QString error = exceptionText(std::current_exception());
        if (showFailure)
            reportMailError(error);
        done(error);
    }
}

void AlarmSinks::reportMailError(const QString &text)
{
    showApplicationErrorOnce(m_mailErrorBox, text);
}

void AlarmSinks::shutdown()
{
    m_mail->shutdown();
}
