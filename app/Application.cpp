// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"

#include "app/AlarmChannelsMenu.h"
#include "app/ChannelsController.h"
#include "app/HistoryController.h"
#include "app/ModernWindowController.h"
#include "app/NoticeActions.h"
#include "app/SitesController.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "desktop/DeferredIconStyle.h"
#include "desktop/DesktopNotifications.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "desktop/TerminationWatcher.h"
#include "monitor/AlarmHolds.h"
#include "monitor/AlarmRules.h"
#include "settings/MailServerWindow.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"
#include "sitelist/SiteTableModel.h"
#include "sitelist/Unit2.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSessionManager>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

void configureApplication()
{
    QGuiApplication::setApplicationName(QStringLiteral("velmora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    QGuiApplication::setWindowIcon(TCoolTrayIcon::programIcon());
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Before the first widget: the menu bar's extension arrows are read from their files only if ever shown.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setStyle(new DeferredIconStyle);
}

Application::Application()
{
    m_form1 = std::make_unique<TForm1>();
    TForm1::setProgramWindow(m_form1.get());
    m_form2 = std::make_unique<TForm2>(m_form1->sites());
    TForm2::setProgramWindow(m_form2.get());
    m_form1->setDialogs(m_form2.get(), nullptr);
    m_form1->setOptionsWindow([this] { return form3(); });
    // Made when first shown, not at every start.
    m_form1->setMailServerWindow([this] { return mailServerWindow(); });

    m_history = new HistoryController(m_form1.get());
    // After the View menu.
    m_sitesMenu = new SitesController(m_form1.get());
    // Its item comes last in the View menu; it needs the other menus' items for their shortcuts.
    // In the View menu, before the modern window's item, which comes last there.
    createNoticeActions();
    // After the Options menu's items and the View menu's history items; "Modern Window" stays the View menu's last.
    m_alarmChannels = new AlarmChannelsMenu(m_form1->optionsMenu(), m_history->View1, m_form1->channels(),
        SettingsKeys::filePath(), ProgramFolder::dataFilePath(QStringLiteral("outbox.db")), m_form1.get());
    m_modernWindow = new ModernWindowController(m_form1.get(), m_history, m_sitesMenu);
    connect(m_form1.get(), &TForm1::closed, this, [] { QCoreApplication::exit(0); });

    m_termination = new TerminationWatcher(this);
    connect(m_termination, &TerminationWatcher::terminationRequested, this, &Application::endSession);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { endSession(); });
    }
}

void Application::createNoticeActions()
{
    TForm1 *form = m_form1.get();
    NoticeActions::Handlers handlers;
    handlers.open = [this, form](int row) {
        form->RestoreMainWindow();
        const QModelIndex classic = form->siteView()->model()->index(row, 0);
        form->siteView()->setCurrentIndex(classic);
        if (m_modernWindow && m_modernWindow->isModern() && m_modernWindow->model()) {
            const int shown = m_modernWindow->model()->rowOfSource(row);
            if (shown >= 0) {
                const QModelIndex index = m_modernWindow->model()->index(shown, 0);
                m_modernWindow->table()->setCurrentIndex(index);
                m_modernWindow->table()->scrollTo(index);
            }
        } else {
            form->siteView()->scrollTo(classic);
        }
    };
    handlers.history = [this](int row) { m_history->openHistory(row); };
    handlers.snooze = [form](int row) { AlarmHolds::pauseSite(form->sites(), row, AlarmPause::Span::Hour1); };
    handlers.acknowledge = [form](SiteListModel::RowId id) { form->alarmRules().acknowledge(id); };
    m_noticeActions
        = new NoticeActions(m_history->View1, form->desktopNotices(), form->sites(), std::move(handlers), this);
    form->setNoticeActions(m_noticeActions->isOn());
    connect(m_noticeActions, &NoticeActions::switched, form, &TForm1::setNoticeActions);
}

Application::~Application()
{
    // The Options window first, the main window last; none is made any more while they go.
    m_form1->setOptionsWindow({});
    MailServerForm = nullptr;
    m_mailServer.reset();
    m_form3.reset();
    TForm3::setProgramWindow(nullptr);
    m_form2.reset();
    TForm2::setProgramWindow(nullptr);
    m_form1.reset();
    TForm1::setProgramWindow(nullptr);
}

TForm3 *Application::form3()
{
    if (!m_form3) {
        m_form3 = std::make_unique<TForm3>(m_form1->checkTimer());
        TForm3::setProgramWindow(m_form3.get());
    }
    return m_form3.get();
}

MailServerWindow *Application::mailServerWindow()
{
    if (!m_mailServer) {
        // It edits two of the Options window's fields.
        m_mailServer = std::make_unique<MailServerWindow>(form3());
        MailServerForm = m_mailServer.get();
        m_mailServer->setQueueSource([form1 = m_form1.get()] { return form1->mailQueue(); });
    }
    return m_mailServer.get();
}

void Application::show()
{
    // Centred on the desktop when first shown, not wherever the window manager would place it. An explicit position
    // before the first show is passed on as the user's choice, which window managers keep.
    // The modern window has its own place (ModernWindowController).
    const QScreen *screen = m_form1->screen();
    if (screen && !m_form1->isModern())
        m_form1->move(screen->availableGeometry().center() - m_form1->rect().center());
    m_form1->show();
    // The Options window (its controls and its read of the settings) comes right after the first appearance.
    QTimer::singleShot(0, this, [this] { form3(); });
}

void Application::endSession()
{
    const QString error = m_form1->runCloseStepsForSessionEnd();
    if (!error.isEmpty())
        std::fprintf(stderr, "velmora: %s\n", qPrintable(error));
    QCoreApplication::exit(0);
}
