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

void AlarmSinks::reportMailError(const QString &text)
{
    showApplicationErrorOnce(m_mailErrorBox, text);
}

void AlarmSinks::shutdown()
{
    m_mail->shutdown();
}
