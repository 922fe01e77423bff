// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/AlarmActions.h"

// Turns a failing site or other notice into up to three steps: balloon, window, mail. The run()
// that takes a site name supplies the fixed texts to notify(), which builds an AlarmNotice for the
// other run(), where the sinks are called. setPassRunning() and shutdown() change what later calls
// of that run() do.
const QString AlarmActions::kBalloonTitle = QStringLiteral("Website Down");
const QString AlarmActions::kMailSubject = QStringLiteral("A Site Failed To Respond");

AlarmActions::AlarmActions(
    OptionsSource options, BalloonSink *balloon, WindowSink *window, MailSink *mail, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_balloon(balloon)
    , m_window(window)
    , m_mail(mail)
{
    setObjectName(QStringLiteral("alarmActions"));
}

QString AlarmActions::alarmText(const QString &siteName)
{
    return QStringLiteral("The site ") + siteName + QStringLiteral(" is not responding");
}

void AlarmActions::run(const QString &siteName)
{
    notify(kBalloonTitle, alarmText(siteName), kMailSubject);
}

void AlarmActions::notify(const QString &title, const QString &text, const QString &subject)
{
    AlarmNotice notice;
    notice.balloonTitle = title;
    notice.balloonText = text;
    notice.window = true;
    notice.mailSubject = subject;
    notice.mailBody = text;
    run(notice);
}

void AlarmActions::run(const AlarmNotice &notice)
{
    // An empty std::function throws when called, and run() promises not to throw.
    if (!m_options)
        return;
    if (m_balloon && !notice.balloonTitle.isEmpty() && m_options().balloon) {
        if (notice.site != SiteListModel::kNoRow)
            m_balloon->showSiteBalloon(notice.balloonTitle, notice.balloonText, kBalloonSeconds, quint64(notice.site),
                notice.noticeText, notice.kind == AlarmNotice::Kind::SiteDown);
        else
            m_balloon->showBalloon(notice.balloonTitle, notice.balloonText, kBalloonSeconds);
    }
    // When three sites fail in one pass, the first brings the window back and the other two leave
    // it alone while it is still shown. Outside a pass the flag stays false, so the window is
    // restored for each alarm that asks for it.
    if (m_window && notice.window && m_options().window
        && !(m_passRunning && m_windowBackInPass && m_window->mainWindowShown())) {
        m_window->restoreMainWindow();
        m_windowBackInPass = m_passRunning;
    }
    if (m_mail && !m_shutDown && !notice.mailSubject.isEmpty()) {
        // Address and host are taken now, as they stand at the failure; the session follows on the mail worker.
        const AlarmOptions options = m_options();
        if (options.email)
            m_mail->sendAlarmMail(options.addresses, options.smtpHost, notice.mailSubject, notice.mailBody);
    }
}

void AlarmActions::setPassRunning(bool running)
{
    m_passRunning = running;
    // Cleared at the start and at the end alike, so the first alarm of the next pass can bring the
    // window back.
    m_windowBackInPass = false;
}

void AlarmActions::shutdown()
{
    m_shutDown = true;
    if (m_mail)
        m_mail->shutdown();
}
