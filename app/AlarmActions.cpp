#include "app/AlarmActions.h"

#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "desktop/ErrorBox.h"
#include "desktop/TCoolTrayIcon.h"
#include "mail/MailPassword.h"
#include "mail/MailQueue.h"
#include "settings/MailServerWindow.h"
#include "settings/Unit3.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTreeView>

const QString AlarmActions::kBalloonTitle = QStringLiteral("Website Down");
const QString AlarmActions::kMailSubject = QStringLiteral("A Site Failed To Respond");

AlarmActions::AlarmActions(
    TCoolTrayIcon *tray, std::function<void()> restoreMainWindow, SmtpClient::Limits limits, QObject *parent)
    : QObject(parent)
    , m_tray(tray)
    , m_restoreMainWindow(std::move(restoreMainWindow))
    , m_mail(new MailQueue(limits, this))
{
    setObjectName(QStringLiteral("alarmActions"));
    m_mail->setObjectName(QStringLiteral("mailQueue"));
    connect(m_mail, &MailQueue::failed, this, &AlarmActions::reportMailError);
}

AlarmActions::~AlarmActions()
{
    shutdown();
}

QString AlarmActions::alarmText(const QString &siteName)
{
    return QStringLiteral("The site ") + siteName + QStringLiteral(" is not responding");
}

void AlarmActions::run(const QString &siteName)
{
    // Form3 is read afresh before each step: the step before may have run events that closed or changed it.
    if (Form3 && Form3->xpCheckBox1->isChecked())
        m_tray->showTrayBalloon(kBalloonTitle, alarmText(siteName), TCoolTrayIcon::Information, kBalloonSeconds);
    if (Form3 && Form3->xpCheckBox2->isChecked())
        m_restoreMainWindow();
    if (Form3 && Form3->xpCheckBox3->isChecked())
        sendMail(siteName);
}

void AlarmActions::sendMail(const QString &siteName)
{
    try {
        // Address, host and server are taken now, as they stand at the failure; the session follows on the worker,
        // which also reads the password when one is needed.
        const MailServer server = MailServerWindow::currentServer(Form3->Edit2->text());
        MailMessage message = MailMessage::compose(server, Form3->Edit1->text(), kMailSubject, alarmText(siteName));
        if (!server.user.isEmpty())
            message.password = MailPassword::source(server.user, server.host);
        m_mail->enqueue(std::move(message));
    } catch (...) {
        // Reported here, so that the check pass that called us goes on with the next site.
        reportMailError(exceptionText(std::current_exception()));
    }
}

void AlarmActions::reportMailError(const QString &text)
{
    showApplicationErrorOnce(m_mailErrorBox, text);
}

void AlarmActions::shutdown()
{
    m_mail->shutdown();
}

// --- TForm1 ------------------------------------------------------------------------------------------------------

void TForm1::ensureAlarms()
{
    if (!m_alarms)
        m_alarms = new AlarmActions(
            CoolTrayIcon1, [this] { RestoreMainWindow(); }, {}, this);
}

MailQueue *TForm1::mailQueue()
{
    ensureAlarms();
    return m_alarms->mailQueue();
}

void TForm1::RunAlarmActions()
{
    // A name lookup cancelled while the program ends reports a failure too; nobody is left to alarm.
    if (m_ending)
        return;
    ensureAlarms();
    // The alarm choices are read from the Options window, which need not have been made yet.
    options();

    // The failing entry is the one at the check cursor, under its current name. A row removed during the pass
    // leaves no name to report: no alarm then.
    if (CheckIndex < 0 || CheckIndex >= m_sites->count())
        return;
    m_alarms->run(m_sites->caption(CheckIndex));
}
