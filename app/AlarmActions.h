#pragma once

#include "mail/SmtpClient.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

struct AlarmNotice;
class MailQueue;
class TCoolTrayIcon;

/// The alarm actions of a failed check: a tray balloon, the main window brought back, an e-mail. Which of them run
/// is read from the Options window's check boxes at the moment of the failure, each just before its step, and so
/// are the e-mail's address and host. Nothing is remembered between alarms.
///
/// The e-mail is composed at once and sent by a MailQueue away from the user-interface thread; its errors are shown
/// in the standard error box, one box at a time (a box still open shows the latest error).
class AlarmActions : public QObject
{
    Q_OBJECT
public:
    static const QString kBalloonTitle;
    static const QString kMailSubject;
    static constexpr int kBalloonSeconds = 10;

    /// \a restoreMainWindow brings the main window back from the tray.
    AlarmActions(TCoolTrayIcon *tray, std::function<void()> restoreMainWindow, SmtpClient::Limits limits = {},
        QObject *parent = nullptr);
    ~AlarmActions() override;

    /// "The site <name> is not responding", the name unchanged.
    static QString alarmText(const QString &siteName);

    /// Runs the alarms chosen in the Options window (the global Form3) for the failing site named \a siteName.
    /// Never throws: an e-mail that cannot be sent is reported in the error box.
    void run(const QString &siteName);
    /// Carries out what the alarm rules raised: its balloon, the window and its e-mail, each as chosen in the Options
    /// window, in that order. Never throws.
    void run(const AlarmNotice &notice);

    /// Ends an e-mail session under way and drops the e-mails not yet sent; later alarms send no e-mail.
    void shutdown();

    MailQueue *mailQueue() const { return m_mail; }

private:
    void sendMail(const QString &subject, const QString &body);
    void reportMailError(const QString &text);

    TCoolTrayIcon *m_tray;
    std::function<void()> m_restoreMainWindow;
    MailQueue *m_mail;
    QPointer<QMessageBox> m_mailErrorBox;
};
