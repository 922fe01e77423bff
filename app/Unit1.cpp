// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Unit1.h"

#include "app/AlarmDispatch.h"
#include "app/ChannelsController.h"
#include "app/NetworkWitness.h"
#include "app/PassDriver.h"
#include "app/PauseAlarmsController.h"
#include "core/AppError.h"
#include "core/SettingsTable.h"
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "core/TIniFile.h"
#include "core/TTimer.h"
#include "desktop/ErrorBox.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "desktop/Utf8LengthValidator.h"
#include "monitor/AlarmActions.h"
#include "monitor/CheckOptions.h"
#include "net/DefaultRoute.h"
#include "net/TPing.h"
#include "settings/AlarmRulesWindow.h"
#include "settings/EverydaySettings.h"
#include "settings/MailServerWindow.h"
#include "settings/MaintenanceWindow.h"
#include "settings/RecommendedSettingsDialog.h"
#include "settings/SettingsKeys.h"
#include "settings/SignalQualityWindow.h"
#include "settings/Unit3.h"
#include "sitelist/ListFileSaver.h"
#include "sitelist/SiteListStore.h"
#include "sitelist/TListViewExUnit.h"
#include "sitelist/Unit2.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>

#include <cstdio>
#include <memory>

TForm1 *Form1 = nullptr;

void TForm1::setProgramWindow(TForm1 *form)
{
    Form1 = form;
}

namespace {

/// The in-place editor of a site's name takes no more than the list file keeps.
class CaptionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            line->setObjectName(QStringLiteral("captionEditor"));
            line->setValidator(new Utf8LengthValidator(SiteListModel::kMaxTextBytes, line));
        }
        return editor;
    }
};

constexpr int kAutosaveDelayMs = 1000;
/// A list file of this size or more (some 6,000 sites) is loaded on a worker thread, behind the window's first
/// appearance.
constexpr qint64 kBackgroundLoadBytes = 64 * 1024;

} // namespace

TForm1::TForm1(QWidget *parent)
    : QMainWindow(parent)
    , m_sites(new SiteListModel(this))
    , m_feed(new OutcomeFeed(this))
    , m_saver(new ListFileSaver(this))
{
    // First: a ping component that cannot open ends the window's creation, before anything else is made.
    createPing();

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Velmora"));
    setWindowIcon(TCoolTrayIcon::programIcon());
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    createMenus();
    createList();

    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &TTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });

    // The hidden status relay: never shown, it holds the last outcome text handed to it, and its change handler
    // writes each new one to the entry at the check cursor (CheckReporter holds the rule).
    m_reporter = new CheckReporter(m_sites, this, m_feed, this);
    // Every finished check, of either pass and of any kind, goes to the alarm rules, which decide what it raises (by
    // default: a failure's alarm actions, at once). The cursor designates the entry while they run.
    connect(m_feed, &OutcomeFeed::checkFinished, this, [this](const CheckOutcome &outcome) {
        // The channels' notices tell of this outcome (its reason, its round trip): they hear of it first.
        if (m_channels)
            m_channels->record(outcome);
        m_alarmDispatch->carryOut(m_rules.checkFinished(outcome));
    });
    Edit1 = new QLineEdit(QStringLiteral("Edit1"), centralWidget());
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(272, 120, 121, 21);
    Edit1->setVisible(false);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { guarded([this] { Edit1Change(); }); });

    createTray();
    // After the Options menu's own items and after the tray menu's; the stored pause holds from the first check on.
    m_pauseAlarms = new PauseAlarmsController(
        Options1, PopupMenu1, CoolTrayIcon1->systemTrayIcon(), m_feed,
        [this] {
            QStringList down;
            for (int row = 0; row < m_sites->count(); ++row) {
                const AlarmRules::Site *site = m_rules.site(m_sites->idAt(row));
                if (site && site->state == AlarmRules::State::Down)
                    down.append(m_sites->caption(row));
            }
            return down;
        },
        [this](const QString &title, const QString &text, const QString &subject) {
            m_alarmDispatch->notify(title, text, subject);
        },
        this);
    Maintenance1 = Options1->addAction(QStringLiteral("Maintenance"));
    Maintenance1->setObjectName(QStringLiteral("Maintenance1"));
    connect(Maintenance1, &QAction::triggered, this, [this] { guarded([this] { Maintenance1Click(); }); });
    SignalQuality1 = Options1->addAction(QStringLiteral("Signal Quality…"));
    SignalQuality1->setObjectName(QStringLiteral("SignalQuality1"));
    connect(SignalQuality1, &QAction::triggered, this, [this] { signalQualityWindow()->showInFront(); });

    // The alarm channels and the heartbeat: with none set in the settings file, nothing is made.
    m_channels = new ChannelsController(
        m_sites,
        [this](const QString &title, const QString &text) {
            CoolTrayIcon1->showTrayBalloon(title, text, TCoolTrayIcon::Information, AlarmActions::kBalloonSeconds);
        },
        this);
    m_channels->load(SettingsKeys::filePath(), ProgramFolder::dataFilePath(QStringLiteral("outbox.db")));
    m_driver
        = std::make_unique<PassDriver>(PassDriver::Parts { m_sites, Ping1, m_reporter, m_feed, &m_rules, &CheckIndex,
                                           &CheckAddress, StatusBar1, Timer1, [this] { return m_ending; },
                                           [this](const QString &title, const QString &text, const QString &subject) {
                                               if (m_ending || m_pauseAlarms->holding())
                                                   return;
                                               m_alarmDispatch->notify(title, text, subject);
                                               m_channels->notify(QStringLiteral("certificate"), title, text);
                                           } },
            this);
    m_pass = m_driver->pass();
    connect(m_pass, &PassSchedule::error, this, [](const QString &text) { showApplicationError(text); });
    // Quit during a pass: the pass stops with the close handler and the program ends right after it.
    connect(this, &TForm1::closed, m_pass, &PassSchedule::stop);
    connect(m_pass, &PassSchedule::passStarted, this, &TForm1::passStarted);
    connect(m_pass, &PassSchedule::passFinished, this, &TForm1::passFinished);
    m_networkWitness = new NetworkWitness([this] { return m_ending; }, this);
    connect(m_networkWitness, &NetworkWitness::verdict, this,
        [this](AlarmRules::Verdict verdict) { m_alarmDispatch->carryOut(m_rules.endPass(verdict)); });

    // Made after the parts it reaches, so that it goes before them at the end.
    m_alarmDispatch = new AlarmDispatch({ m_sites, &m_rules, m_pass, m_channels, CoolTrayIcon1,
                                            [this] { return m_ending; }, [this] { return m_pauseAlarms->holding(); },
                                            [this] {
                                                const TForm3 *window = options();
                                                return window ? window->alarmOptions() : AlarmOptions();
                                            },
                                            [this] { RestoreMainWindow(); } },
        this);
    connect(m_alarmDispatch, &AlarmDispatch::siteAlarmDue, this, &TForm1::alarmActionsDue);
    connect(m_alarmDispatch, &AlarmDispatch::noticeDue, this, &TForm1::alarmNoticeDue);

    // A single fixed border: the client area keeps its size.
    const int menuHeight = MainMenu1->sizeHint().height();
    setFixedSize(402, 163 + menuHeight);

    m_autosave.setSingleShot(true);
    m_autosave.setInterval(kAutosaveDelayMs);
    connect(&m_autosave, &QTimer::timeout, this, &TForm1::autosave);
    connect(m_sites, &SiteListModel::editedByUser, this, &TForm1::scheduleAutosave);
    // The rules keep state per row: a removed row takes its state along, and a list loaded anew starts afresh.
    connect(m_sites, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            m_rules.forget(m_sites->idAt(row));
    });
    connect(m_sites, &QAbstractItemModel::modelReset, this, [this] {
        std::vector<SiteListModel::RowId> ids;
        for (int row = 0; row < m_sites->count(); ++row)
            ids.push_back(m_sites->idAt(row));
        m_rules.retain(ids);
        // A list loaded anew counts its rows' ids afresh: what was removed before cannot come back into it.
        if (!m_removedSites.empty()) {
            m_removedSites.clear();
            Q_EMIT undoRemoveChanged();
        }
    });
    // A site's own settings: its failure count for the rules; a new address starts its checks afresh (its history
    // stays).
    m_rules.setSiteFailures([this](SiteListModel::RowId id) {
        const int row = m_sites->rowOf(id);
        return row < 0 ? 0 : m_sites->settings(row).failures().value_or(0);
    });
    m_rules.quality().setSiteSettings([this](SiteListModel::RowId id) {
        const int row = m_sites->rowOf(id);
        return row < 0 ? SiteSettings() : m_sites->settings(row);
    });
    // A site's own pause and its parent hold its alarms back (AlarmHolds).
    m_rules.holds().setPaused([this](SiteListModel::RowId id) {
        const int row = m_sites->rowOf(id);
        if (row < 0)
            return false;
        const SiteSettings settings = m_sites->settings(row);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        return AlarmHolds::pauseHolds(settings.pausedUntil(), now)
            || (!m_maintenance.windows().isEmpty() && m_maintenance.holds(m_sites->caption(row), settings.tags(), now));
    });
    readMaintenance();
    m_rules.holds().setParentOf([this](SiteListModel::RowId id) { return AlarmHolds::parentRow(m_sites, id); });
    connect(m_sites, &SiteListModel::addressChanged, this, [this](SiteListModel::RowId id) {
        m_rules.forget(id);
        m_pass->restartSite(id);
    });
    // Shown at the next close, which saves again; a box every second would help no one.
    connect(m_saver, &ListFileSaver::saveFailed, this,
        [](const QString &text) { std::fprintf(stderr, "velmora: %s\n", qPrintable(text)); });

    guarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The widgets outlive this body; an in-place edit still open commits while they go, and must not reach the
    // members that are gone by then.
    disconnect(m_sites, nullptr, this, nullptr);
    // The ping component goes with the children, after the driver its handlers forward to.
    disconnect(Ping1, nullptr, this, nullptr);
    // The list goes first, while the whole window still stands: whatever else listens to the rows (the history's
    // tray state) hears that commit while the window it reads is still one.
    delete ListView1;
    ListView1 = nullptr;
    delete m_modernPage;
    m_autosave.stop();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::createMenus()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

    auto item = [this](QMenu *menu, const char *name, const QString &caption, void (TForm1::*handler)()) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        if (handler)
            connect(action, &QAction::triggered, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
        return action;
    };
    auto separator = [](QMenu *menu, const char *name) {
        QAction *action = menu->addSeparator();
        action->setObjectName(QLatin1String(name));
        return action;
    };

    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    AddSitetoWatch1
        = item(File1, "AddSitetoWatch1", QStringLiteral("Add Site to Watch"), &TForm1::AddSitetoWatch1Click);
    RemoveSitetoWatch1
        = item(File1, "RemoveSitetoWatch1", QStringLiteral("Remove Site to Watch"), &TForm1::RemoveSitetoWatch1Click);
    N1 = separator(File1, "N1");
    Quit1 = item(File1, "Quit1", QStringLiteral("Quit"), &TForm1::Quit1Click);

    Options1 = MainMenu1->addMenu(QStringLiteral("Options"));
    Options1->setObjectName(QStringLiteral("Options1"));
    StartTimer1 = item(Options1, "StartTimer1", QStringLiteral("Start Timer"), &TForm1::StartTimer1Click);
    StopTimer1 = item(Options1, "StopTimer1", QStringLiteral("Stop Timer"), &TForm1::StopTimer1Click);
    N2 = separator(Options1, "N2");
    Settings1 = item(Options1, "Settings1", QStringLiteral("Settings"), &TForm1::Settings1Click);
    AlarmRules1 = item(Options1, "AlarmRules1", QStringLiteral("Alarm Rules"), &TForm1::AlarmRules1Click);
    MailServer1 = item(Options1, "MailServer1", QStringLiteral("Mail Server"), &TForm1::MailServer1Click);
    CheckSitesNow1 = item(Options1, "CheckSitesNow1", QStringLiteral("Check Sites Now"), &TForm1::CheckSites1Click);
    CheckSitesNow1->setShortcut(QKeySequence(Qt::Key_F5));
    UseRecommendedSettings1 = item(Options1, "UseRecommendedSettings1", QStringLiteral("Use Recommended Settings…"),
        &TForm1::UseRecommendedSettings1Click);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ShowMainWindow1
        = item(PopupMenu1, "ShowMainWindow1", QStringLiteral("Show Main Window"), &TForm1::ShowMainWindow1Click);
    CheckSites1 = item(PopupMenu1, "CheckSites1", QStringLiteral("Check Sites"), &TForm1::CheckSites1Click);
    N3 = separator(PopupMenu1, "N3");
    Quit2 = item(PopupMenu1, "Quit2", QStringLiteral("Quit"), &TForm1::Quit2Click);
}

void TForm1::createList()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    setCentralWidget(client);

    Bevel1 = new QFrame(client);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(0, 0, 401, 145);

    ListView1 = new QTreeView(client);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(8, 8, 385, 129);
    ListView1->setModel(m_sites);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSortingEnabled(false);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    ListView1->setItemDelegateForColumn(0, new CaptionDelegate(ListView1));
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSectionsMovable(false);
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->resizeSection(0, 160);
    ListView1->header()->resizeSection(1, 220);
    // The selection is hidden while the list does not have the focus.
    QPalette palette = ListView1->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Inactive, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Inactive, QPalette::Text));
    ListView1->setPalette(palette);
    // The status cell's tooltip tells why the last check failed and when the site last answered.
    ListView1->viewport()->installEventFilter(this);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(16);
    setStatusBar(StatusBar1);
    client->setFixedHeight(147);
}

void TForm1::setModernPage(QWidget *page)
{
    if (page) {
        QWidget *previous = takeCentralWidget();
        if (!m_classicClient)
            m_classicClient = previous;
        if (previous && previous != page) {
            // Kept, hidden, for a switch back: the classic list stays the list's selection for every command.
            previous->setParent(this);
            previous->hide();
        }
        m_modernPage = page;
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        StatusBar1->setMinimumHeight(0);
        StatusBar1->setMaximumHeight(QWIDGETSIZE_MAX);
        StatusBar1->setSizeGripEnabled(true);
        setCentralWidget(page);
        page->show();
        return;
    }
    if (!m_classicClient)
        return;
    if (QWidget *modern = takeCentralWidget()) {
        modern->setParent(this);
        modern->hide();
    }
    setCentralWidget(m_classicClient);
    m_classicClient->show();
    m_classicClient = nullptr;
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(16);
    setFixedSize(402, 163 + MainMenu1->sizeHint().height());
}

void TForm1::createTray()
{
    CoolTrayIcon1 = new TCoolTrayIcon(this);
    CoolTrayIcon1->setObjectName(QStringLiteral("CoolTrayIcon1"));
    CoolTrayIcon1->setPopupMenu(PopupMenu1);
}

void TForm1::createPing()
{
    Ping1 = new TPing(this);
    Ping1->setObjectName(QStringLiteral("Ping1"));
    // The driver runs each handler and tells the pass of what it heard.
    connect(Ping1, &TPing::dnsLookupDone, this,
        [this](quint16 error) { m_driver->handleLookupDone([&] { Ping1DnsLookupDone(error); }); });
    connect(Ping1, &TPing::echoRequest, this, [this] { m_driver->handleEchoRequest([&] { Ping1EchoRequest(); }); });
    connect(Ping1, &TPing::echoReply, this,
        [this](int status) { m_driver->handleEchoReply([&] { Ping1EchoReply(status); }); });
}

void TForm1::setDialogs(TForm2 *addSite, TForm3 *options)
{
    m_addSite = addSite;
    m_options = options;
}

TForm3 *TForm1::options()
{
    if (!m_options && m_optionsWindow && !m_optionsAsked) {
        // Once only: after the window has gone (the program ends) nothing makes it again.
        m_optionsAsked = true;
        m_options = m_optionsWindow();
    }
    return m_options;
}

void TForm1::Quit1Click()
{
    m_quitting = true;
    close();
    m_quitting = false;
}

void TForm1::Quit2Click()
{
    Quit1Click();
}

void TForm1::StartTimer1Click()
{
    Timer1->setEnabled(true);
    m_channels->timerChanged(true);
}

void TForm1::StopTimer1Click()
{
    Timer1->setEnabled(false);
    m_channels->timerChanged(false);
}

void TForm1::AddSitetoWatch1Click()
{
    if (m_addSite)
        m_addSite->showInFront();
}

void TForm1::Settings1Click()
{
    if (TForm3 *window = options())
        window->showInFront();
}

void TForm1::AlarmRules1Click()
{
    alarmRulesWindow()->showInFront();
}

AlarmRulesWindow *TForm1::alarmRulesWindow()
{
    if (!m_alarmRulesWindow) {
        m_alarmRulesWindow = new AlarmRulesWindow(this);
        connect(m_alarmRulesWindow, &AlarmRulesWindow::stored, this,
            [this](const AlarmRuleSettings &alarms, const CheckOptions &) { setAlarmRuleSettings(alarms); });
    }
    return m_alarmRulesWindow;
}

void TForm1::setAlarmRuleSettings(const AlarmRuleSettings &settings)
{
    m_rules.setSettings(settings);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Only the status column's tooltip is ours; other columns keep what their model says.
    if (event->type() == QEvent::ToolTip && watched == ListView1->viewport()) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = ListView1->indexAt(help->pos());
        if (index.isValid() && index.column() == 1 && index.row() < m_sites->count()) {
            const QString text = m_rules.toolTip(m_sites->idAt(index.row()));
            if (text.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), text, ListView1->viewport(), ListView1->visualRect(index));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::MailServer1Click()
{
    if (MailServerWindow *window = m_mailServer ? m_mailServer() : nullptr)
        window->showInFront();
}

void TForm1::ShowMainWindow1Click()
{
    RestoreMainWindow();
}

void TForm1::RestoreMainWindow()
{
    CoolTrayIcon1->restoreMainWindow();
}

void TForm1::RemoveSitetoWatch1Click()
{
    const QModelIndexList selected = ListView1->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        showInputError(this, QStringLiteral("Please select an entry to remove"));
        return;
    }
    m_removedSites.push_back(m_sites->takeSite(selected.first().row()));
    // Enough to undo a long run of removals by hand, without growing for ever.
    constexpr size_t kMaxUndo = 100;
    if (m_removedSites.size() > kMaxUndo)
        m_removedSites.erase(m_removedSites.begin());
    Q_EMIT undoRemoveChanged();
}

int TForm1::undoRemove()
{
    if (m_removedSites.empty())
        return -1;
    const SiteListModel::RemovedSite site = std::move(m_removedSites.back());
    m_removedSites.pop_back();
    const int row = m_sites->restoreSite(site);
    Q_EMIT undoRemoveChanged();
    if (row >= 0)
        ListView1->setCurrentIndex(ListView1->model()->index(row, 0));
    return row;
}

void TForm1::Timer1Timer()
{
    if (!isEnding())
        m_pass->request(PassSchedule::Kind::Timer);
}

void TForm1::CheckSites1Click()
{
    if (!isEnding())
        m_pass->request(PassSchedule::Kind::OnDemand);
}

void TForm1::Edit1Change()
{
    m_reporter->relayChanged(Edit1->text());
}

void TForm1::Ping1DnsLookupDone(quint16 Error)
{
    m_driver->lookupDone(Error);
}

void TForm1::Ping1EchoRequest()
{
    m_driver->echoRequested();
}

void TForm1::Ping1EchoReply(int Status)
{
    m_driver->echoReplied(Status);
}

QString TForm1::heldText() const
{
    return Edit1->text();
}

void TForm1::holdText(const QString &text)
{
    Edit1->setText(text);
}

void TForm1::runChangeHandler()
{
    Edit1Change();
}

void TForm1::setNoticeActions(bool on)
{
    m_alarmDispatch->setNoticeActions(on);
}

MailQueue *TForm1::mailQueue()
{
    return m_alarmDispatch->mailQueue();
}

void TForm1::RunAlarmActions()
{
    m_alarmDispatch->runForRow(CheckIndex);
}

void TForm1::passStarted()
{
    // A witness still not heard from when the next pass begins: its pass's failures count as they are.
    m_networkWitness->settleAsReachable();
    readMaintenance();
    m_rules.beginPass();
    m_channels->passStarted();
}

void TForm1::readMaintenance()
{
    m_maintenance.setWindows(MaintenanceWindow::readAll(TIniFile(SettingsKeys::filePath())));
}

void TForm1::readAlarmSetupAgain()
{
    readMaintenance();
    m_channels->load(SettingsKeys::filePath(), ProgramFolder::dataFilePath(QStringLiteral("outbox.db")));
}

void TForm1::passFinished()
{
    m_channels->passFinished();
    if (!m_rules.networkVerdictNeeded()) {
        m_alarmDispatch->carryOut(m_rules.endPass(false));
        return;
    }
    // Every site failed: find out whether the network itself is gone before anyone is alarmed.
    if (m_rules.outcomesShowNetworkGone() || !DefaultRoute::present()) {
        m_alarmDispatch->carryOut(m_rules.endPass(true));
        return;
    }
    const AlarmRuleSettings &settings = m_rules.settings();
    if ((settings.witness.isEmpty() && settings.internetWitness.isEmpty()) || m_ending) {
        m_alarmDispatch->carryOut(m_rules.endPass(false));
        return;
    }
    // The local witness first; the Internet one when that answers, or alone when there is no local one.
    m_networkWitness->ask(settings.witness, settings.internetWitness);
}

QSystemTrayIcon *TForm1::trayIcon() const
{
    return CoolTrayIcon1 ? CoolTrayIcon1->systemTrayIcon() : nullptr;
}

DesktopNotifications *TForm1::desktopNotices() const
{
    return CoolTrayIcon1->notifications();
}

QMetaObject::Connection TForm1::whenClosed(QObject *context, std::function<void()> slot)
{
    return connect(this, &TForm1::closed, context, std::move(slot));
}

QMetaObject::Connection TForm1::whenUndoRemoveChanged(QObject *context, std::function<void()> slot)
{
    return connect(this, &TForm1::undoRemoveChanged, context, std::move(slot));
}

QMetaObject::Connection TForm1::whenRecommendedSettingsUsed(QObject *context, std::function<void()> slot)
{
    return connect(this, &TForm1::recommendedSettingsUsed, context, std::move(slot));
}

QAction *TForm1::commandAction(Command command) const
{
    switch (command) {
    case Command::AddSite:
        return AddSitetoWatch1;
    case Command::RemoveSite:
        return RemoveSitetoWatch1;
    case Command::Quit:
        return Quit1;
    case Command::StartTimer:
        return StartTimer1;
    case Command::StopTimer:
        return StopTimer1;
    case Command::UseRecommendedSettings:
        return UseRecommendedSettings1;
    }
    return nullptr;
}

void TForm1::FormCreate()
{
    // Restoring the interval may fail; the site list is loaded all the same, since the close handler saves the list
    // the window holds over the stored one.
    guarded([this] { restoreInterval(); });
    guarded([this] { loadSiteList(); });
    guarded([this] { restoreAlarmRules(); });
    guarded([this] { restoreTimerState(); });
}

void TForm1::restoreTimerState()
{
    if (EverydaySettings::readFile(SettingsKeys::filePath()).startTimer)
        StartTimer1Click();
}

void TForm1::Maintenance1Click()
{
    if (!m_maintenanceWindow) {
        m_maintenanceWindow = new MaintenanceWindowDialog(this);
        connect(m_maintenanceWindow, &MaintenanceWindowDialog::saved, this, &TForm1::readMaintenance);
    }
    m_maintenanceWindow->showInFront();
}

SignalQualityWindow *TForm1::signalQualityWindow()
{
    if (!m_signalQualityWindow) {
        m_signalQualityWindow = new SignalQualityWindow(this);
        connect(m_signalQualityWindow, &SignalQualityWindow::stored, this,
            [this](const QualityRuleSettings &rules) { m_rules.quality().setSettings(rules); });
    }
    return m_signalQualityWindow;
}

void TForm1::UseRecommendedSettings1Click()
{
    // Opened without a loop of its own: the timer's passes and the tray go on while it asks.
    auto *dialog = new RecommendedSettingsDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this] {
        guarded([this] {
            setAlarmRuleSettings(RecommendedSettingsDialog::apply(SettingsKeys::filePath()));
            // What would start at the next start runs from now on too.
            StartTimer1Click();
            Q_EMIT recommendedSettingsUsed();
        });
    });
    dialog->open();
}

void TForm1::restoreAlarmRules()
{
    m_rules.setSettings(AlarmRulesWindow::storedAlarmSettings(SettingsKeys::filePath()));
    m_rules.quality().setSettings(QualityRuleSettings::read(TIniFile(SettingsKeys::filePath())));
}

void TForm1::FormClose()
{
    restoreCutShortChecks();
    storeInterval();
    saveSiteList();
}

void TForm1::restoreCutShortChecks()
{
    m_reporter->restoreCutShortCheck();
    m_driver->restoreCutShortChecks();
}

void TForm1::restoreInterval()
{
    using namespace SettingsKeys;
    const QString path = filePath();
    if (!TIniFile::exists(path))
        return;
    const TIniFile ini(path);
    if (ini.wasTooLarge())
        throw AppError(QStringLiteral("The settings file \"%1\" is larger than %2 MiB and was not read: the default "
                                      "settings are used.\nThe file will be kept as \"%3\" when the settings are "
                                      "next saved.")
                           .arg(path)
                           .arg(TIniFile::kMaxFileSize / (1024 * 1024))
                           .arg(TIniFile::keptCopyName(path)));
    const int interval = SettingsTable::readInteger(ini, SettingsTable::kMins);
    if (interval < 0)
        throw AppError(QStringLiteral("Range check error"));
    // The timer is stopped here, so this starts nothing; 0 is kept and means it never ticks.
    Timer1->setInterval(interval);
}

void TForm1::loadSiteList()
{
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    const QFileInfo file(path);
    // Whatever did not load would be gone with the next save, so that save keeps the file aside first; so do rows
    // behind a count that announces none, which load empty without a word.
    auto failed = [this, path](const std::exception_ptr &error) {
        m_saver->keepOldFileAtNextSave();
        return exceptionText(error) + QLatin1Char('\n') + ListFile::keptCopyNotice(path);
    };
    // The per-site settings beside the list: those that matched no row go back into the file at every save, and a
    // damaged file is kept aside by the next one.
    auto settingsLoaded = [this](const SiteSettingsFile::LoadReport &settings) {
        m_saver->setUnmatchedSettings(settings.unmatched);
        if (settings.damaged)
            m_saver->keepOldSettingsAtNextSave();
        return settings.damageText;
    };
    auto joined = [](QString first, const QString &second) {
        if (!first.isEmpty() && !second.isEmpty())
            first += QLatin1Char('\n');
        return first + second;
    };
    if (!file.exists() || file.size() < kBackgroundLoadBytes) {
        SiteListStore::LoadReport report;
        QString error;
        try {
            SiteListStore::load(m_sites, path, &report);
        } catch (...) {
            error = failed(std::current_exception());
        }
        error = joined(error, settingsLoaded(report.settings));
        if (report.list.unloadedRows)
            m_saver->keepOldFileAtNextSave();
        if (!error.isEmpty())
            throw AppError(error);
        return;
    }
    // A long list comes in on a worker while the window appears; everything that needs the rows waits for them.
    auto report = std::make_shared<SiteListStore::LoadReport>();
    m_sites->loadInBackground([path, report](ListRows &rows) { SiteListStore::load(&rows, path, report.get()); },
        [this, report, failed, settingsLoaded, joined](const std::exception_ptr &error) {
            const QString text = joined(error ? failed(error) : QString(), settingsLoaded(report->settings));
            if (!error && report->list.unloadedRows)
                m_saver->keepOldFileAtNextSave();
            if (!text.isEmpty())
                showApplicationError(text);
        });
}

void TForm1::storeInterval()
{
    TIniFile ini(SettingsKeys::filePath());
    SettingsTable::write(ini, SettingsTable::kMins, SettingsTable::integerText(Timer1->interval()));
}

void TForm1::saveSiteList()
{
    ProgramFolder::ensureDataDir();
    m_saver->saveNow(m_sites, ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat")));
}

void TForm1::scheduleAutosave()
{
    if (!m_autosave.isActive())
        m_autosave.start();
}

void TForm1::autosave()
{
    if (m_ending)
        return;
    // Only the snapshot is taken here; the worker compresses and writes it.
    try {
        ProgramFolder::ensureDataDir();
        m_saver->saveLater(m_sites->snapshot(), ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat")));
    } catch (...) {
        std::fprintf(stderr, "velmora: %s\n", qPrintable(exceptionText(std::current_exception())));
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_ending) {
        event->accept();
        return;
    }
    // Only while a tray holds the icon: without one the window could not be brought back.
    if (!m_quitting && EverydaySettings::readFile(SettingsKeys::filePath()).closeToTray
        && CoolTrayIcon1->hideToTray()) {
        event->ignore();
        return;
    }
    if (!guarded([this] { FormClose(); })) {
        event->ignore();
        return;
    }
    m_ending = true;
    m_autosave.stop();
    m_alarmDispatch->shutdown(); // an e-mail under way must not hold up the end
    m_channels->shutdown();
    event->accept();
    Q_EMIT closed();
}

QString TForm1::runCloseStepsForSessionEnd()
{
    if (m_ending)
        return QString();
    m_ending = true;
    m_autosave.stop();
    restoreCutShortChecks();
    QString errors;
    for (void (TForm1::*step)() : { &TForm1::storeInterval, &TForm1::saveSiteList }) {
        try {
            (this->*step)();
        } catch (...) {
            errors += exceptionText(std::current_exception()) + QLatin1Char('\n');
        }
    }
    // The same ending as a close: the pass stops and an e-mail under way is aborted.
    m_alarmDispatch->shutdown();
    Q_EMIT closed();
    return errors.trimmed();
}
