#include "app/Unit1.h"

#include "app/AlarmActions.h"
#include "core/AppError.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "core/TTimer.h"
#include "desktop/ErrorBox.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "desktop/Utf8LengthValidator.h"
#include "net/TPing.h"
#include "settings/MailServerWindow.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"
#include "sitelist/ListFileSaver.h"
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
#include <QTreeView>

#include <cstdio>
#include <memory>

TForm1 *Form1 = nullptr;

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

    // The status relay: never shown, it holds the last outcome text handed to it.
    Edit1 = new QLineEdit(QStringLiteral("Edit1"), centralWidget());
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(272, 120, 121, 21);
    Edit1->setVisible(false);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { guarded([this] { Edit1Change(); }); });

    createTray();

    m_pass = new CheckPass(m_sites, this, this);
    m_pass->setObjectName(QStringLiteral("CheckPass1"));
    connect(m_pass, &CheckPass::error, this, [](const QString &text) { showApplicationError(text); });
    // Quit during a pass: the pass stops with the close handler and the program ends right after it.
    connect(this, &TForm1::closed, m_pass, &CheckPass::stop);

    // A single fixed border: the client area keeps its size.
    const int menuHeight = MainMenu1->sizeHint().height();
    setFixedSize(402, 163 + menuHeight);

    m_autosave.setSingleShot(true);
    m_autosave.setInterval(kAutosaveDelayMs);
    connect(&m_autosave, &QTimer::timeout, this, &TForm1::autosave);
    connect(m_sites, &SiteListModel::editedByUser, this, &TForm1::scheduleAutosave);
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
    MailServer1 = item(Options1, "MailServer1", QStringLiteral("Mail Server"), &TForm1::MailServer1Click);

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

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(16);
    setStatusBar(StatusBar1);
    client->setFixedHeight(147);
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
    // Each handler runs behind guarded(); an error in one ends the pass, and the pass hears of each outcome once the
    // handler that wrote it has returned.
    auto handle = [this](auto &&body) {
        if (!guarded(body))
            m_pass->abort();
    };
    connect(Ping1, &TPing::dnsLookupDone, this, [this, handle](quint16 error) {
        handle([&] { Ping1DnsLookupDone(error); });
        m_pass->lookupFinished();
    });
    connect(Ping1, &TPing::echoRequest, this, [handle, this] { handle([&] { Ping1EchoRequest(); }); });
    connect(Ping1, &TPing::echoReply, this, [this, handle](int status) {
        handle([&] { Ping1EchoReply(status); });
        m_pass->echoFinished();
    });
}

void TForm1::setDialogs(TForm2 *addSite, TForm3 *options)
{
    m_addSite = addSite;
    m_options = options;
}

TForm3 *TForm1::options()
{
    if (!m_options && m_optionsWindow)
        m_options = m_optionsWindow();
    return m_options;
}

void TForm1::Quit1Click()
{
    close();
}

void TForm1::Quit2Click()
{
    close();
}

void TForm1::StartTimer1Click()
{
    Timer1->setEnabled(true);
}

void TForm1::StopTimer1Click()
{
    Timer1->setEnabled(false);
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
    m_sites->removeSite(selected.first().row());
}

void TForm1::Timer1Timer()
{
    if (!isEnding())
        m_pass->request(CheckPass::Kind::Timer);
}

void TForm1::CheckSites1Click()
{
    if (!isEnding())
        m_pass->request(CheckPass::Kind::OnDemand);
}

void TForm1::Edit1Change()
{
    if (CheckIndex >= 0 && CheckIndex < m_sites->count())
        m_sites->setStatus(CheckIndex, Edit1->text());
}

void TForm1::Ping1DnsLookupDone(quint16 Error)
{
    if (Error != 0) {
        failCheck(FailureReason::NameNotFound);
        return;
    }
    Ping1->setAddress(Ping1->dnsResult());
    Ping1->Ping();
}

void TForm1::Ping1EchoRequest()
{
    if (CheckIndex < 0 || CheckIndex >= m_sites->count())
        return;
    m_sites->setStatus(CheckIndex,
        QStringLiteral("Sending %1 bytes to %2 (%3)").arg(Ping1->Size()).arg(Ping1->hostName(), Ping1->hostIp()));
}

void TForm1::Ping1EchoReply(int Status)
{
    if (Status != 0) {
        giveRelay(QStringLiteral("Received ping in %1 msecs").arg(Ping1->replyRoundTripTime()));
        publishOutcome(true, Ping1->replyRoundTripTime(), FailureReason::None);
    } else {
        failCheck(FailureReason::NoReply);
    }
}

void TForm1::publishOutcome(bool success, int roundTripMs, FailureReason reason)
{
    if (CheckIndex < 0 || CheckIndex >= m_sites->count())
        return;
    CheckOutcome outcome;
    outcome.site = m_sites->idAt(CheckIndex);
    outcome.name = m_sites->caption(CheckIndex);
    outcome.address = m_sites->address(CheckIndex);
    outcome.success = success;
    outcome.roundTripMs = success ? roundTripMs : -1;
    outcome.reason = reason;
    outcome.finishedAt = QDateTime::currentDateTimeUtc();
    m_feed->publish(outcome);
}

void TForm1::giveRelay(const QString &text)
{
    // Every outcome reaches its entry, also one equal to the text the relay already holds: a new text reaches it
    // through the relay's change handler, an equal one is handed on directly.
    if (Edit1->text() != text)
        Edit1->setText(text);
    else
        Edit1Change();
}

void TForm1::failCheck(FailureReason reason)
{
    giveRelay(QStringLiteral("Failed"));
    // An entry removed while it was checked gets no outcome and raises no alarm.
    if (CheckIndex < 0 || CheckIndex >= m_sites->count())
        return;
    publishOutcome(false, -1, reason);
    Q_EMIT alarmActionsDue();
    RunAlarmActions();
}

void TForm1::setCheckCursor(int index, const QString &address)
{
    CheckAddress = address;
    CheckIndex = index;
}

void TForm1::startLookup(const QString &address)
{
    Ping1->DnsLookup(address);
}

bool TForm1::echoPending() const
{
    return Ping1->echoPending();
}

void TForm1::abandonChecks()
{
    Ping1->abandon();
}

void TForm1::failWithoutLookup(FailureReason reason)
{
    failCheck(reason);
}

void TForm1::FormCreate()
{
    // Restoring the interval may fail; the site list is loaded all the same, since the close handler saves the list
    // the window holds over the stored one.
    guarded([this] { restoreInterval(); });
    guarded([this] { loadSiteList(); });
}

void TForm1::FormClose()
{
    storeInterval();
    saveSiteList();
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
    const int interval = ini.readInteger(kSection, kMins, kDefaultIntervalMs);
    if (interval < 0)
        throw AppError(QStringLiteral("Range check error"));
    // The timer is stopped here, so this starts nothing; 0 is kept and means it never ticks.
    Timer1->setInterval(interval);
}

void TForm1::loadSiteList()
{
    const QString path = ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
    const QFileInfo file(path);
    if (!file.exists())
        return;
    // Whatever did not load would be gone with the next save, so that save keeps the file aside first; so do rows
    // behind a count that announces none, which load empty without a word.
    auto failed = [this, path](const std::exception_ptr &error) {
        m_saver->keepOldFileAtNextSave();
        return AppError(exceptionText(error) + QLatin1Char('\n') + ListFile::keptCopyNotice(path));
    };
    if (file.size() < kBackgroundLoadBytes) {
        ListFile::LoadReport report;
        try {
            ListFile::loadFromFile(m_sites, path, &report);
        } catch (...) {
            throw failed(std::current_exception());
        }
        if (report.unloadedRows)
            m_saver->keepOldFileAtNextSave();
        return;
    }
    // A long list comes in on a worker while the window appears; everything that needs the rows waits for them.
    auto report = std::make_shared<ListFile::LoadReport>();
    m_sites->loadInBackground([path, report](ListRows &rows) { ListFile::loadFromFile(&rows, path, report.get()); },
        [this, report, failed](const std::exception_ptr &error) {
            if (error)
                showApplicationError(failed(error).text());
            else if (report->unloadedRows)
                m_saver->keepOldFileAtNextSave();
        });
}

void TForm1::storeInterval()
{
    TIniFile ini(SettingsKeys::filePath());
    ini.writeInteger(SettingsKeys::kSection, SettingsKeys::kMins, Timer1->interval());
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
    if (!guarded([this] { FormClose(); })) {
        event->ignore();
        return;
    }
    m_ending = true;
    m_autosave.stop();
    if (m_alarms)
        m_alarms->shutdown(); // an e-mail under way must not hold up the end
    event->accept();
    Q_EMIT closed();
}

QString TForm1::runCloseStepsForSessionEnd()
{
    if (m_ending)
        return QString();
    m_ending = true;
    m_autosave.stop();
    QString errors;
    for (void (TForm1::*step)() : { &TForm1::storeInterval, &TForm1::saveSiteList }) {
        try {
            (this->*step)();
        } catch (...) {
            errors += exceptionText(std::current_exception()) + QLatin1Char('\n');
        }
    }
    // The same ending as a close: the pass stops and an e-mail under way is aborted.
    if (m_alarms)
        m_alarms->shutdown();
    Q_EMIT closed();
    return errors.trimmed();
}
