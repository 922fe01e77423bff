// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ModernWindowController.h"

#include "app/HistoryController.h"
#include "app/MainWindowParts.h"
#include "app/PauseAlarmsController.h"
#include "app/SitesController.h"
#include "core/SettingsTable.h"
#include "core/TIniFile.h"
#include "core/TTimer.h"
#include "desktop/ErrorBox.h"
#include "desktop/ProgramFolder.h"
#include "historyview/DayStripDelegate.h"
#include "historyview/HistoryColumnsModel.h"
#include "monitor/AlarmHolds.h"
#include "monitor/AlarmRules.h"
#include "monitor/CheckOutcome.h"
#include "monitor/Maintenance.h"
#include "monitor/PassSchedule.h"
#include "monitor/QualityRules.h"
#include "settings/SettingsKeys.h"
#include "settings/ViewSettingsKeys.h"
#include "sitelist/SiteCellDelegate.h"
#include "sitelist/SiteTableModel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

/// The caption an item had before the modern layout gave it a mnemonic.
constexpr const char *kPlainText = "velmoraPlainText";
/// The rows the modern window shows at its first size, on a screen tall enough.
constexpr int kFirstRows = 24;
/// Every this many ticks of the summary (seconds), every site is asked again whether a maintenance window holds it;
/// in between only the held ones, whose pause may have run out.
constexpr int kHoldScanTicks = 10;

// A column of the first layout and its width in pixels. restoreState() takes this list when the
// settings hold no usable column, and the order of the entries becomes the order on screen.
struct DefaultColumn
{
    int column;
    int width;
};
const DefaultColumn kDefaultColumns[] = { { SiteTableModel::Name, 220 }, { SiteTableModel::Status, 250 },
    { SiteTableModel::Address, 200 }, { SiteTableModel::LastChecked, 90 }, { SiteTableModel::RoundTrip, 80 } };

/// Gives each item of \a menu (and of its submenus) a mnemonic no other item of it has: the first letter of a word
/// where one is free, else any free letter.
void addMnemonics(const QList<QAction *> &actions)
{
    // The letters given out so far in this menu, in lower case. Each submenu starts its own set
    // through the recursion, so a letter may serve once in a menu and again in its submenu.
    QString used;
    for (QAction *action : actions) {
        if (action->isSeparator())
            continue;
        if (QMenu *sub = action->menu())
            addMnemonics(sub->actions());
        // A caption kept earlier wins over text(): on a second run text() may already bear the
        // added ampersand, and keeping that would make removeMnemonics() put back the wrong
        // caption.
        QString text
            = action->property(kPlainText).isValid() ? action->property(kPlainText).toString() : action->text();
        action->setProperty(kPlainText, text);
        if (text.contains(QLatin1Char('&')))
            continue;
        int at = -1;
        // The first pass takes word starts, the second any free letter or digit. With "File" and
        // "Find" in one menu, the first becomes "&File"; for "Find" the F is taken and no other
        // word starts, so the second pass gives "F&ind".
        for (int pass = 0; pass < 2 && at < 0; ++pass) {
            for (int i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i).toLower();
                const bool wordStart = i == 0 || text.at(i - 1).isSpace();
                if (c.isLetterOrNumber() && (pass == 1 || wordStart) && !used.contains(c)) {
                    at = i;
                    break;
                }
            }
        }
        // With every letter taken, the item keeps its caption and goes without a mnemonic.
        if (at < 0)
            continue;
        used.append(text.at(at).toLower());
        action->setText(text.left(at) + QLatin1Char('&') + text.mid(at));
    }
}

void removeMnemonics(const QList<QAction *> &actions)
{
    for (QAction *action : actions) {
        if (QMenu *sub = action->menu())
            removeMnemonics(sub->actions());
        const QVariant plain = action->property(kPlainText);
        if (plain.isValid()) {
            action->setText(plain.toString());
            // An invalid QVariant deletes the dynamic property, so the next addMnemonics() reads
            // the caption afresh, with whatever text the item has by then. Items without the
            // property were not touched and keep their text.
            action->setProperty(kPlainText, QVariant());
        }
    }
}

/// The hold of the site at \a row by its own pause or a maintenance window, now.
SiteTableModel::Hold siteHold(const MainWindowParts *window, int row)
{
    const SiteListModel *sites = window->sites();
    const Maintenance &maintenance = window->maintenance();
    // No site has settings and no window is there: nothing to read for each of a large list.
    if (sites->rows().rowsWithSettings() == 0 && maintenance.windows().isEmpty())
        return SiteTableModel::Hold::None;
    const SiteSettings settings = sites->settings(row);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Maintenance is asked before the site's own pause, so a site held by both shows as
    // Maintenance. Both tests use the same instant, taken once above.
    if (!maintenance.windows().isEmpty() && maintenance.holds(sites->caption(row), settings.tags(), now))
        return SiteTableModel::Hold::Maintenance;
    return AlarmHolds::pauseHolds(settings.pausedUntil(), now) ? SiteTableModel::Hold::Paused
                                                               : SiteTableModel::Hold::None;
}

QString intervalText(int intervalMs)
{
    // Whole minutes read as minutes and the rest as seconds: 300000 gives "5 min", 90000 gives "90
    // s" and 1500 gives "1.5 s".
    if (intervalMs % 60000 == 0)
        return QStringLiteral("%1 min").arg(intervalMs / 60000);
    return QStringLiteral("%1 s").arg(intervalMs / 1000.0, 0, 'g', 3);
}

} // namespace

// Connects the controller to the window and applies the modern layout at once if the settings name
// it. The history's View menu must exist by now, as createAction() adds to it, and the layout code
// in turn needs the action made there. The page itself is left until the modern layout is first
// applied.
ModernWindowController::ModernWindowController(
    MainWindowParts *window, HistoryController *history, SitesController *sites)
    : QObject(window->mainWindow())
    , m_window(window)
    , m_history(history)
    , m_sites(sites)
{
    createAction();
    m_summaryTimer.setInterval(1000);
    connect(&m_summaryTimer, &QTimer::timeout, this, &ModernWindowController::refreshSummary);
    m_saveTimer.setSingleShot(true);
    // Each change starts the single shot anew, so dragging a window edge or a column leads to one
    // write, half a second after the last movement, instead of one for every step.
    m_saveTimer.setInterval(500);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        try {
            saveState();
        } catch (...) {
            // Tried again at the next change and at the close; a box for each would help no one.
        }
    });
    m_window->whenClosed(this, [this] {
        // The close does not wait for the half second: the pending save is dropped and the state
        // is written here, while the window still has its geometry.
        m_saveTimer.stop();
        if (isModern())
            guarded([this] { saveState(); });
    });
    connect(m_window->checkPass(), &PassSchedule::passStarted, this, [this] { m_passClock.start(); });
    connect(m_window->checkPass(), &PassSchedule::passFinished, this, [this] {
        // The clock is invalid until a start has been seen; a finish without one leaves the last
        // duration as it was instead of measuring from nowhere.
        if (m_passClock.isValid())
            m_lastPassMs = m_passClock.elapsed();
        refreshSummary();
    });
    // The two timer items are set again at each opening of the menu, so they match the timer at
    // that moment even if it was switched by some other way than these commands.
    connect(m_window->optionsMenu(), &QMenu::aboutToShow, this, &ModernWindowController::updateTimerItems);
    for (QAction *item : { m_window->commandAction(MainWindowParts::Command::StartTimer),
             m_window->commandAction(MainWindowParts::Command::StopTimer),
             m_window->commandAction(MainWindowParts::Command::UseRecommendedSettings) })
        connect(item, &QAction::triggered, this, [this] {
            updateTimerItems();
            refreshSummary();
        });
    // Resizes and moves of the window arrive in eventFilter(), which starts the save timer for
    // them.
    m_window->mainWindow()->installEventFilter(this);
    if (PauseAlarmsController *pause = m_window->pauseAlarms()) {
        // The status bar says so at once, not at its next tick.
        for (QAction *item : pause->PauseAlarms1->actions())
            connect(item, &QAction::triggered, this, &ModernWindowController::refreshSummary);
        connect(pause->ResumeAlarms1, &QAction::triggered, this, &ModernWindowController::refreshSummary);
    }
    m_window->whenRecommendedSettingsUsed(this, [this] {
        guarded([this] {
            setModern(true);
            // trigger() flips a checkable item, so it is called just while the item is off;
            // otherwise using the recommended settings twice would switch the tray state off
            // again. Setting the check mark directly would not emit triggered.
            if (!m_history->DownSitesinTrayIcon1->isChecked())
                m_history->DownSitesinTrayIcon1->trigger();
        });
    });

    const QString path = SettingsKeys::filePath();
    // The choice comes from the file here, so applyLayout() is called directly and nothing is
    // written back, as setModern() would do. A missing settings file leaves the classic layout.
    if (TIniFile::exists(path)
        && SettingsTable::readText(TIniFile(path), SettingsTable::kLayout) == ViewSettingsKeys::kModernLayout) {
        ModernWindow1->setChecked(true);
        applyLayout(true);
    }
}

ModernWindowController::~ModernWindowController() = default;

void ModernWindowController::createAction()
{
    ModernWindow1 = m_history->View1->addAction(QStringLiteral("Modern Window"));
    ModernWindow1->setObjectName(QStringLiteral("ModernWindow1"));
    ModernWindow1->setCheckable(true);
    // triggered comes from a click or trigger(), not from setChecked(). That is why setModern()
    // and the constructor can set the check mark without being called again through this
    // connection.
    connect(ModernWindow1, &QAction::triggered, this, [this](bool on) { guarded([this, on] { setModern(on); }); });
}

bool ModernWindowController::isModern() const
{
    return m_modern;
}

// Switches the layout if it differs and stores the choice in either case, so that asking for the
// layout already shown still records it.
void ModernWindowController::setModern(bool on)
{
    ModernWindow1->setChecked(on);
    if (on != isModern()) {
        // Must come before applyLayout(false): saveState() writes the window's geometry just while
        // isModern() holds, and the classic page should not lend its size to the modern one.
        if (!on)
            saveState();
        applyLayout(on);
    }
    ProgramFolder::ensureDataDir();
    TIniFile ini(SettingsKeys::filePath());
    SettingsTable::write(
        ini, SettingsTable::kLayout, on ? ViewSettingsKeys::kModernLayout : ViewSettingsKeys::kClassicLayout);
}

// Carries out the switch both ways without storing it. m_modern is set first because
// refreshSummary() and updateTimerItems(), called further down, read it. The page is built at the
// first switch and kept for later ones, so filter, columns and sort survive a visit to the classic
// layout.
void ModernWindowController::applyLayout(bool modern)
{
    m_modern = modern;
    if (modern) {
        if (!m_page) {
            // The page takes longer to make than the classic client area: at start the list's load goes on beside it.
            if (!m_window->mainWindow()->isVisible())
                m_window->sites()->startLoadingNow();
            buildPage();
        }
        m_window->setModernPage(m_page);
        m_window->statusArea()->addPermanentWidget(m_summary, 1);
        // Taking the label out of the status bar hides it, so after a switch to classic and back
        // it has to be shown again explicitly.
        m_summary->show();
        for (QAction *action : std::as_const(m_modernActions))
            m_window->mainWindow()->addAction(action);
        // Read before restoreGeometry(), which sets m_geometryRestored. True means that a window
        // already on screen is about to get another size and place.
        const bool wasShown = m_window->mainWindow()->isVisible() && !m_geometryRestored;
        restoreGeometry();
        // A Wayland compositor keeps a shown window where it put it and ignores our move: grown there, the window
        // would reach past the screen. Shown anew, it is placed anew.
        if (wasShown && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            m_window->mainWindow()->hide();
            m_window->mainWindow()->show();
        }
        // The chosen site carries over from the classic list. Without a selection model that view
        // has no current row to follow yet.
        if (m_window->siteView()->selectionModel())
            selectSourceRow(m_window->siteView()->currentIndex().row());
        m_summaryTimer.start();
        refreshSummary();
    } else {
        m_summaryTimer.stop();
        if (m_summary)
            m_window->statusArea()->removeWidget(m_summary);
        for (QAction *action : std::as_const(m_modernActions))
            m_window->mainWindow()->removeAction(action);
        m_window->setModernPage(nullptr);
        // The next switch to the modern layout reads the stored geometry again, instead of keeping
        // the size the classic layout had.
        m_geometryRestored = false;
    }
    applyMenus(modern);
}

// Gives the menus their mnemonics and shortcuts in the modern layout and takes both away in the
// classic one. It runs at the end of each switch, after m_modern has changed, since
// updateTimerItems() depends on it.
void ModernWindowController::applyMenus(bool modern)
{
    const QList<QAction *> menus = m_window->menus()->actions();
    if (modern)
        addMnemonics(menus);
    else
        removeMnemonics(menus);
    // An empty key sequence removes the shortcut, so one call serves both directions. A null
    // action is passed over.
    auto shortcut = [modern](QAction *action, const QKeySequence &keys) {
        if (action)
            action->setShortcut(modern ? keys : QKeySequence());
    };
    shortcut(m_window->commandAction(MainWindowParts::Command::AddSite), QKeySequence(Qt::CTRL | Qt::Key_N));
    shortcut(m_window->commandAction(MainWindowParts::Command::RemoveSite), QKeySequence(Qt::Key_Delete));
    shortcut(m_window->commandAction(MainWindowParts::Command::Quit), QKeySequence(Qt::CTRL | Qt::Key_Q));
    shortcut(m_sites->UndoRemove1, QKeySequence(Qt::CTRL | Qt::Key_Z));
    updateTimerItems();
}

void ModernWindowController::updateTimerItems()
{
    if (!isModern()) {
        // The classic menus offer both, whatever the timer does.
        m_window->commandAction(MainWindowParts::Command::StartTimer)->setEnabled(true);
        m_window->commandAction(MainWindowParts::Command::StopTimer)->setEnabled(true);
        return;
    }
    // One of the two is enabled at a time: a running timer can be stopped, a stopped one started.
    const bool running = m_window->checkTimer()->enabled();
    m_window->commandAction(MainWindowParts::Command::StartTimer)->setEnabled(!running);
    m_window->commandAction(MainWindowParts::Command::StopTimer)->setEnabled(running);
}

// Makes the filter bar, the table with its model, the summary label and their connections, without
// yet placing the page in the window. The stored columns and sort are applied last, since they
// need the header, the model and the check box.
void ModernWindowController::buildPage()
{
    m_page = new QWidget(m_window->mainWindow());
    m_page->setObjectName(QStringLiteral("modernPage"));
    // The desktop's own font here; the classic window keeps its fixed one.
    m_page->setFont(QApplication::font());

    m_filter = new QLineEdit(m_page);
    m_filter->setObjectName(QStringLiteral("filterLineEdit"));
    m_filter->setPlaceholderText(QStringLiteral("Filter by name, address or tag (Ctrl+F)"));
    m_filter->installEventFilter(this);
    m_onlyProblems = new QCheckBox(QStringLiteral("Only &Problems"), m_page);
    m_onlyProblems->setObjectName(QStringLiteral("onlyProblemsCheckBox"));
    m_problemsFirst = new QCheckBox(QStringLiteral("Problems Fi&rst"), m_page);
    m_problemsFirst->setObjectName(QStringLiteral("problemsFirstCheckBox"));

    m_model = new SiteTableModel(m_window->sites(), m_page);
    m_model->setObjectName(QStringLiteral("siteTableModel"));
    m_model->setToolTip([window = m_window](SiteListModel::RowId id) { return window->alarmRules().toolTip(id); });
    m_model->setHoldOf([window = m_window](int row) { return siteHold(window, row); });
    // The model is the context object, so the connection ends with it. Slow and unstable are
    // separate bits and a site can carry both; an outcome without a valid finish time is noted
    // with 0 milliseconds.
    connect(m_window->outcomeFeed(), &OutcomeFeed::checkFinished, m_model, [this](const CheckOutcome &outcome) {
        // The rules have taken the check already: what they make of its quality belongs to it.
        const QualityRules &quality = m_window->alarmRules().quality();
        const quint8 flags = (quality.isSlow(outcome.site) ? SiteTableModel::SlowQuality : 0)
            | (quality.isUnstable(outcome.site) ? SiteTableModel::UnstableQuality : 0);
        m_model->noteOutcome(outcome.site, outcome.success,
            outcome.finishedAt.isValid() ? outcome.finishedAt.toMSecsSinceEpoch() : 0,
            QualityRules::roundTripUs(outcome), flags);
    });

    m_table = new QTableView(m_page);
    m_table->setObjectName(QStringLiteral("siteTableView"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setTabKeyNavigation(false);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows with eight pixels beyond the font's height: a height of 17 gives rows of 25.
    // restoreGeometry() multiplies this size to find the window's first height.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->setItemDelegate(new SiteCellDelegate(m_table));
    m_table->setItemDelegateForColumn(SiteTableModel::LastDay, new DayStripDelegate(m_table));
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    // Switching sorting on sorts at once by the header's indicator. Set to no section beforehand,
    // the rows start in the list's own order and not sorted by the first column.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_filter, 1);
    bar->addWidget(m_onlyProblems);
    bar->addWidget(m_problemsFirst);
    auto *layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addLayout(bar);
    layout->addWidget(m_table, 1);

    m_summary = new QLabel(m_window->statusArea());
    m_summary->setObjectName(QStringLiteral("summaryLabel"));
    m_summary->setFont(QApplication::font());

    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) { m_model->setFilterText(text); });
    connect(m_onlyProblems, &QCheckBox::toggled, this, [this](bool on) { m_model->setOnlyProblems(on); });
    // restoreState() ticks this box too while m_restoring is set; the model must follow then as
    // well, but a value just read from the file needs no save.
    connect(m_problemsFirst, &QCheckBox::toggled, this, [this](bool on) {
        m_model->setProblemsFirst(on);
        if (!m_restoring)
            m_saveTimer.start();
    });
    connect(header, &QHeaderView::sectionResized, this, [this] {
        if (!m_restoring)
            m_saveTimer.start();
    });
    connect(header, &QHeaderView::sectionMoved, this, [this] { m_saveTimer.start(); });
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] {
        if (!m_restoring)
            m_saveTimer.start();
    });
    // The classic list keeps the selection the commands read.
    connect(
        m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { followTableSelection(); });
    // A reset (the filter) forgets the current row: the site stays current if it is still shown.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // Laid out now, its scroll bars shown or hidden for the new rows, so that the table is painted once: left to
        // the view, a paint with the old scroll bars comes first and one or two more follow.
        if (m_table->isVisible()) {
            m_table->doItemsLayout();
            m_table->setVerticalScrollBarPolicy(m_table->verticalScrollBarPolicy());
        }
        if (QItemSelectionModel *classic = m_window->siteView()->selectionModel())
            selectSourceRow(classic->currentIndex().row());
    });
    m_window->whenUndoRemoveChanged(this, [this] {
        // After the window has selected the site it brought back.
        QTimer::singleShot(0, this, [this] {
            if (isModern())
                selectSourceRow(m_window->siteView()->currentIndex().row());
        });
    });
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // Sorting and filtering move rows, so the shown row is turned into the site list's row
        // first: the top row of the table may be row 7 of the list. The address column opens the
        // editor, the others the history.
        const int row = m_model->sourceRow(index.row());
        if (index.column() == SiteTableModel::Address)
            guarded([&] { m_sites->editSite(row); });
        else
            guarded([&] { m_history->openHistory(row); });
    });

    auto *find = new QAction(QStringLiteral("Filter"), this);
    find->setObjectName(QStringLiteral("filterAction"));
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(find, &QAction::triggered, this, [this] {
        m_filter->setFocus(Qt::ShortcutFocusReason);
        m_filter->selectAll();
    });
    auto *rename = new QAction(QStringLiteral("Rename"), this);
    rename->setObjectName(QStringLiteral("renameAction"));
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    connect(rename, &QAction::triggered, this, [this] {
        // The name cell is edited whichever column is current. NoEditTriggers bars the view's own
        // ways into an editor, such as a double click, but not this direct call.
        const QModelIndex current = m_table->currentIndex();
        if (current.isValid())
            m_table->edit(m_model->index(current.row(), SiteTableModel::Name));
    });
    // applyLayout() adds these actions to the window with the modern layout and removes them with
    // it, so Ctrl+F and F2 do not act on a hidden page.
    m_modernActions = { find, rename };

    // The two menus are made when first wanted, not before the window's first paint.
    QHeaderView *columns = m_table->horizontalHeader();
    columns->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(columns, &QWidget::customContextMenuRequested, this,
        [this, columns](const QPoint &at) { headerMenu()->popup(columns->mapToGlobal(at)); });
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QModelIndex index = m_table->indexAt(at);
        QPoint where = at;
        if (!index.isValid()) {
            // From the keyboard (the menu key): the current row.
            index = m_table->currentIndex();
            if (!index.isValid())
                return;
            where = m_table->visualRect(index).center();
        }
        // The menu's entries act on the current row, so the clicked row becomes current before the
        // menu opens. This also moves the classic list's selection through followTableSelection(),
        // which the remove command relies on.
        m_table->setCurrentIndex(index);
        rowMenu()->popup(m_table->viewport()->mapToGlobal(where));
    });
    // Nor the filter box's clear button, which shows only once there is text to clear.
    QTimer::singleShot(0, m_filter, [filter = m_filter] { filter->setClearButtonEnabled(true); });
    if (m_window->mainWindow()->isVisible()) {
        restoreState();
    } else {
        // At start the columns and the sort are set on the first turn of the event loop, before the window's first
        // paint: by then the list's load has begun and goes on beside them.
        m_restoring = true;
        // m_restoring stays set until restoreState() has run, so a save in between cannot replace
        // the stored columns with the table's initial ones. With the table as context, the call is
        // dropped if the table goes first.
        QTimer::singleShot(0, m_table, [this] { restoreState(); });
    }
}

QMenu *ModernWindowController::headerMenu()
{
    // Without a table there are no columns to list, so nothing is made before buildPage() has run;
    // a later call tries again.
    if (!m_headerMenu && m_table)
        createHeaderMenu();
    return m_headerMenu;
}

QMenu *ModernWindowController::rowMenu()
{
    if (!m_rowMenu && m_table)
        createRowMenu();
    return m_rowMenu;
}

QMenu *ModernWindowController::pauseSiteMenu()
{
    // The submenu is made by createRowMenu() as part of the row menu, so that menu has to be asked
    // for first.
    rowMenu();
    return m_pauseSiteMenu;
}

void ModernWindowController::createHeaderMenu()
{
    m_headerMenu = new QMenu(m_page);
    m_headerMenu->setObjectName(QStringLiteral("modernHeaderMenu"));
    // One action for each column, in column order and with no separators: the aboutToShow handler
    // below takes an action's place in the menu as its column number.
    for (int column = 0; column < SiteTableModel::ColumnCount; ++column) {
        const QString title = m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        QAction *action = m_headerMenu->addAction(title);
        action->setObjectName(SiteTableModel::columnKey(column) + QStringLiteral("ColumnAction"));
        action->setCheckable(true);
        // The name says which row is which: it stays.
        action->setEnabled(column != SiteTableModel::Name);
        connect(action, &QAction::triggered, this,
            [this, column](bool on) { guarded([this, column, on] { setColumnShown(column, on); }); });
    }
    addMnemonics(m_headerMenu->actions());
    // The check marks are read from the table at each opening, since restoreState() and calls of
    // setColumnShown() change columns without touching this menu.
    connect(m_headerMenu, &QMenu::aboutToShow, this, [this] {
        const QList<QAction *> actions = m_headerMenu->actions();
        for (int column = 0; column < actions.size(); ++column)
            actions.at(column)->setChecked(!m_table->isColumnHidden(column));
    });
}

void ModernWindowController::createRowMenu()
{
    m_rowMenu = new QMenu(m_page);
    m_rowMenu->setObjectName(QStringLiteral("rowMenu"));
    // Adds an entry that runs its function for the current row. The row is read when the entry is
    // chosen, not when the menu is made, so one menu serves all sites; with no current row the
    // entry does nothing.
    auto item = [this](const char *name, const QString &caption, std::function<void(int)> run) {
        QAction *action = m_rowMenu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, run] {
            const int row = currentSourceRow();
            if (row >= 0)
                guarded([&] { run(row); });
        });
    };
    item("checkSiteAction", QStringLiteral("&Check This Site"), [this](int row) { checkSite(row); });
    item("editSiteAction", QStringLiteral("&Edit Site…"), [this](int row) { m_sites->editSite(row); });
    item("siteHistoryAction", QStringLiteral("Site &History…"), [this](int row) { m_history->openHistory(row); });
    m_rowMenu->addSeparator();
    // The row is ignored here: the window's own command works on the classic list's selection,
    // which follows the table.
    item("removeSiteAction", QStringLiteral("&Remove"),
        [this](int) { m_window->commandAction(MainWindowParts::Command::RemoveSite)->trigger(); });
    m_rowMenu->addSeparator();
    m_pauseSiteMenu = m_rowMenu->addMenu(QStringLiteral("&Pause This Site"));
    m_pauseSiteMenu->setObjectName(QStringLiteral("pauseSiteMenu"));
    for (const auto &[caption, span] : AlarmHolds::spans()) {
        QAction *action = m_pauseSiteMenu->addAction(caption);
        action->setObjectName(QStringLiteral("pauseSite%1Action").arg(int(span)));
        // The span is copied under its own name because C++17 does not let a lambda capture a
        // structured binding directly.
        connect(action, &QAction::triggered, this, [this, span = span] {
            const int row = currentSourceRow();
            if (row >= 0)
                guarded([&] { AlarmHolds::pauseSite(m_window->sites(), row, span); });
        });
    }
    addMnemonics(m_pauseSiteMenu->actions());
    item("resumeSiteAction", QStringLiteral("Resume &This Site"),
        [this](int row) { AlarmHolds::pauseSite(m_window->sites(), row, std::nullopt); });
    // item() returns nothing, so the entry is fetched as the menu's last action. An entry added
    // between the two calls would be hidden and shown in its place.
    m_resumeSite = m_rowMenu->actions().last();
    // "Resume This Site" only while the site's own pause holds.
    connect(m_rowMenu, &QMenu::aboutToShow, this, [this] {
        const int row = currentSourceRow();
        m_resumeSite->setVisible(row >= 0
            && AlarmHolds::pauseHolds(m_window->sites()->settings(row).pausedUntil(), QDateTime::currentDateTimeUtc()));
    });
}

void ModernWindowController::checkSite(int sourceRow)
{
    // The site is passed by its id, which does not depend on its row. A refused request is not
    // kept for later; the user sees the message for five seconds and has to ask again.
    if (!m_window->checkPass()->requestSite(m_window->sites()->idAt(sourceRow)))
        m_window->statusArea()->showMessage(
            QStringLiteral("A check pass is under way: try again once it has ended"), 5000);
}

int ModernWindowController::currentSourceRow() const
{
    // The table's row turned back into the site list's row, which the commands and the other
    // controllers expect; -1 before the page is built.
    return m_table ? m_model->sourceRow(m_table->currentIndex().row()) : -1;
}

// Copies the table's current row to the classic list, where the window's commands look for it. It
// runs on each change of the current row, including those made by selectSourceRow().
void ModernWindowController::followTableSelection()
{
    QTreeView *classic = m_window->siteView();
    QItemSelectionModel *selection = classic->selectionModel();
    if (!selection || !m_table)
        return;
    const int row = currentSourceRow();
    if (row < 0) {
        // A reset is under way (the filter): the row stays chosen until it is no longer shown.
        if (m_model->rowCount() > 0 && m_model->rowOfSource(classic->currentIndex().row()) >= 0)
            return;
        // The site is filtered out, or no row is left: the selection is dropped so that a command
        // cannot act on a site the user no longer sees. This clears the current row too, so the
        // site is not chosen again when the filter is lifted.
        selection->clear();
        return;
    }
    const QModelIndex index = classic->model()->index(row, 0);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The way back from followTableSelection(): finds where a row of the site list is shown, makes it
// current and scrolls to it. A site the filter hides leaves the table's current row unchanged.
void ModernWindowController::selectSourceRow(int sourceRow)
{
    if (!m_table)
        return;
    const int shown = m_model->rowOfSource(sourceRow);
    if (shown < 0)
        return;
    const QModelIndex index = m_model->index(shown, SiteTableModel::Name);
    m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->scrollTo(index);
}

void ModernWindowController::setColumnShown(int column, bool shown)
{
    // The name says which row is which: it stays.
    if (!m_table || column < 0 || column >= SiteTableModel::ColumnCount || (column == SiteTableModel::Name && !shown))
        return;
    if ((column == SiteTableModel::Uptime || column == SiteTableModel::LastDay) && shown) {
        // Asking for the history columns creates them if needed and opens the history, so it
        // happens when one of these two columns is to be shown and not for the others. The model
        // gets its source before the column appears.
        if (HistoryColumnsModel *history = m_history->historyColumns())
            m_model->setHistoryColumns(history, HistoryColumnsModel::kUptimeColumn, HistoryColumnsModel::kLastDayColumn,
                HistoryColumnsModel::kStripRole);
    }
    m_table->setColumnHidden(column, !shown);
    // A column too narrow to read gets a starting width: 100 pixels, or five for each hour plus
    // four for the strip, so 24 hours would take 124. restoreState() sets the stored width over it
    // afterwards.
    if (shown && m_table->columnWidth(column) < 40)
        m_table->setColumnWidth(column, column == SiteTableModel::LastDay ? HistoryColumnsModel::kHours * 5 + 4 : 100);
    if (!m_restoring) {
        m_saveTimer.start();
        // The window widens to show every chosen column, within the screen; beyond that the table scrolls.
        QHeaderView *header = m_table->horizontalHeader();
        // Adds up the visible columns, then the scroll bar and the frame, to get the width at
        // which the table shows them all without scrolling sideways.
        int needed = 0;
        for (int i = 0; i < header->count(); ++i)
            if (!header->isSectionHidden(i))
                needed += header->sectionSize(i);
        needed += m_table->verticalScrollBar()->sizeHint().width() + 2 * m_table->frameWidth();
        const int have = m_table->width();
        // The window grows by what the table lacks: a need of 1000 with 900 at hand widens a
        // window of 960 to 1060, or to the screen's available width if that is less. A maximized
        // or full-screen window keeps its size.
        if (needed > have && !m_window->mainWindow()->isMaximized() && !m_window->mainWindow()->isFullScreen()) {
            const QScreen *screen = m_window->mainWindow()->screen();
            const int most
                = screen ? screen->availableGeometry().width() : m_window->mainWindow()->width() + needed - have;
            m_window->mainWindow()->resize(
                std::min(m_window->mainWindow()->width() + needed - have, most), m_window->mainWindow()->height());
        }
    }
}

void ModernWindowController::restoreState()
{
    // While this is set, setColumnShown() neither widens the window nor starts a save, and
    // saveState() returns at once, so half-set columns do not reach the file.
    m_restoring = true;
    const QString path = SettingsKeys::filePath();
    const TIniFile ini(path);
    QHeaderView *header = m_table->horizontalHeader();
    QList<std::pair<int, int>> columns;
    // Each item is a column key, a colon and a width, in the order shown. A width of 5 is raised
    // to 20 and one of 5000 cut to 2000; an item without a colon, with an unknown key or with a
    // negative or unreadable width is skipped.
    for (const QString &item :
        SettingsTable::readText(ini, SettingsTable::kModernColumns).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int colon = item.indexOf(QLatin1Char(':'));
        const int column = SiteTableModel::columnOfKey(item.left(colon));
        bool ok = false;
        const int width = item.mid(colon + 1).toInt(&ok);
        if (colon > 0 && column >= 0 && ok && width >= 0)
            columns.append({ column, std::clamp(width, 20, 2000) });
    }
    if (columns.isEmpty())
        for (const DefaultColumn &column : kDefaultColumns)
            columns.append({ column.column, column.width });
    bool hasName = false;
    for (const auto &column : std::as_const(columns))
        hasName = hasName || column.first == SiteTableModel::Name;
    // setColumnShown() refuses to hide the name, so a stored list that lacks it gets it back in
    // first place.
    if (!hasName)
        columns.prepend({ SiteTableModel::Name, 220 });
    // The table starts with all its columns visible, or with those of an earlier state; hiding
    // them first leaves just the listed ones on screen.
    for (int column = 0; column < SiteTableModel::ColumnCount; ++column)
        m_table->setColumnHidden(column, true);
    // Filled from the left: a column not placed yet comes from this place or further right, so
    // those already set keep their order. The width follows setColumnShown(), which may have put
    // in a starting width.
    for (int place = 0; place < columns.size(); ++place) {
        const auto [column, width] = columns.at(place);
        setColumnShown(column, true);
        m_table->setColumnWidth(column, width);
        header->moveSection(header->visualIndex(column), place);
    }
    // The text is a column key, a colon and the direction. A missing or unknown direction counts
    // as ascending, and an unknown key leaves the sort as it is.
    const QStringList sort = SettingsTable::readText(ini, SettingsTable::kModernSort).split(QLatin1Char(':'));
    const int sortColumn = SiteTableModel::columnOfKey(sort.value(0));
    if (sortColumn >= 0)
        m_table->sortByColumn(
            sortColumn, sort.value(1) == QLatin1String("descending") ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_problemsFirst->setChecked(SettingsTable::readBool(ini, SettingsTable::kProblemsFirst));
    m_restoring = false;
}

void ModernWindowController::restoreGeometry()
{
    // Runs once for each stay in the modern layout, so a later call does not undo a size the user
    // has chosen since.
    if (m_geometryRestored)
        return;
    m_geometryRestored = true;
    const QScreen *screen
        = m_window->mainWindow()->screen() ? m_window->mainWindow()->screen() : QGuiApplication::primaryScreen();
    // The part of the screen that panels leave free, with a plain 1280 by 800 to reckon with when
    // there is no screen at all.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QStringList stored
        = SettingsTable::readText(TIniFile(SettingsKeys::filePath()), SettingsTable::kModernGeometry)
              .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Expects x, y, width and height. Anything else, a value that is not a whole number, or a size
    // below 200 by 150 is passed over in favour of the first size further down.
    if (stored.size() == 4) {
        bool ok[4];
        const QRect rect(
            stored[0].toInt(&ok[0]), stored[1].toInt(&ok[1]), stored[2].toInt(&ok[2]), stored[3].toInt(&ok[3]));
        if (ok[0] && ok[1] && ok[2] && ok[3] && rect.width() >= 200 && rect.height() >= 150) {
            // A place on a screen that is no longer there is not kept.
            bool onScreen = false;
            for (const QScreen *each : QGuiApplication::screens())
                onScreen = onScreen || each->availableGeometry().intersects(rect);
            // Width and height are capped separately: 3000 by 1000 on an area of 1920 by 1040
            // becomes 1920 by 1000. The size is used even when the stored place is not.
            m_window->mainWindow()->resize(rect.size().boundedTo(available.size()));
            if (onScreen)
                m_window->mainWindow()->move(rect.topLeft());
            return;
        }
    }
    // The first size: enough rows to read the list at a glance, within the screen.
    const int rowHeight = m_table->verticalHeader()->defaultSectionSize();
    // The height at which the table shows its first rows in full: rows of 25 pixels take 24 × 25 =
    // 600, to which the header, the frame and a horizontal scroll bar are added.
    const int tableHeight = kFirstRows * rowHeight + m_table->horizontalHeader()->sizeHint().height()
        + 2 * m_table->frameWidth() + m_table->horizontalScrollBar()->sizeHint().height();
    const int chrome = m_window->menus()->sizeHint().height() + m_filter->sizeHint().height()
        + m_window->statusArea()->sizeHint().height() + 16;
    // Room for the window manager's frame.
    const QSize size = QSize(960, tableHeight + chrome).boundedTo(available.size() - QSize(16, 48));
    m_window->mainWindow()->resize(size);
    m_window->mainWindow()->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

// Writes geometry, columns, sort and the "Problems First" choice in the form that restoreState()
// and restoreGeometry() read. Callers are the save timer, the close and the switch to the classic
// layout.
void ModernWindowController::saveState()
{
    // Nothing to keep while the columns are being set.
    if (!m_table || m_restoring)
        return;
    ProgramFolder::ensureDataDir();
    TIniFile ini(SettingsKeys::filePath());
    if (isModern()) {
        // While maximized or full-screen, the size the window would return to is kept; otherwise
        // the next start would open a plain window as large as the screen.
        const QRect rect = m_window->mainWindow()->isMaximized() || m_window->mainWindow()->isFullScreen()
            ? m_window->mainWindow()->normalGeometry()
            : m_window->mainWindow()->geometry();
        SettingsTable::write(ini, SettingsTable::kModernGeometry,
            QStringLiteral("%1 %2 %3 %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()));
    }
    QHeaderView *header = m_table->horizontalHeader();
    QStringList columns;
    // Goes by place on screen and not by column number, so the order of the items records how the
    // user arranged the columns. Hidden columns are left out, which is how they stay hidden.
    for (int place = 0; place < header->count(); ++place) {
        const int column = header->logicalIndex(place);
        if (!header->isSectionHidden(column))
            columns << SiteTableModel::columnKey(column) + QLatin1Char(':')
                    + QString::number(header->sectionSize(column));
    }
    SettingsTable::write(ini, SettingsTable::kModernColumns, columns.join(QLatin1Char(' ')));
    // A negative column means no sort; an empty text is written then, replacing any sort stored
    // before.
    const int sortColumn = m_model->sortColumn();
    SettingsTable::write(ini, SettingsTable::kModernSort,
        sortColumn < 0 ? QString()
                       : SiteTableModel::columnKey(sortColumn)
                + (m_model->sortOrder() == Qt::AscendingOrder ? QStringLiteral(":ascending")
                                                              : QStringLiteral(":descending")));
    SettingsTable::write(ini, SettingsTable::kProblemsFirst, SettingsTable::boolText(m_problemsFirst->isChecked()));
}

// Builds the status line from its arguments alone. For 3 sites, 1 down, an interval of 300000 and
// a last pass of 2345 ms it reads "3 sites · 1 down · checking every 5 min, next at 14:05 · last
// pass took 2.3 s". A pause comes first when there is one, and a negative duration leaves the last
// part out.
QString ModernWindowController::summaryText(
    int sites, int down, bool timerOn, int intervalMs, const QDateTime &nextAt, qint64 lastPassMs, const QString &pause)
{
    QStringList parts;
    if (!pause.isEmpty())
        parts << pause;
    parts << (sites == 1 ? QStringLiteral("1 site") : QStringLiteral("%1 sites").arg(sites));
    parts << QStringLiteral("%1 down").arg(down);
    if (timerOn && intervalMs > 0)
        parts << QStringLiteral("checking every %1, next at %2")
                     .arg(intervalText(intervalMs), nextAt.toString(QStringLiteral("HH:mm")));
    else
        parts << QStringLiteral("Timer off: Options > Start Timer");
    if (lastPassMs >= 0)
        parts << QStringLiteral("last pass took %1 s").arg(double(lastPassMs) / 1000.0, 0, 'f', 1);
    return parts.join(QStringLiteral(" · "));
}

// Runs each second and after passes, timer commands and pauses. Besides the text it brings the
// model's pause and holds and the timer items up to date, which is why those follow the clock
// without events of their own.
void ModernWindowController::refreshSummary()
{
    if (!m_summary || !isModern())
        return;
    const TTimer *timer = m_window->checkTimer();
    const int remaining = timer->remainingTime();
    // A negative remaining time means the timer has none to give; a whole interval from now stands
    // in for it.
    const QDateTime next = QDateTime::currentDateTime().addMSecs(remaining < 0 ? timer->interval() : remaining);
    const QString pause = m_window->pauseAlarms() ? m_window->pauseAlarms()->pause().toolTip() : QString();
    m_model->setGlobalPause(pause);
    // A site's pause runs out, a maintenance window begins: the rows follow within a tick, or within a scan.
    m_model->refreshHolds(!m_window->maintenance().windows().isEmpty() && ++m_holdTicks % kHoldScanTicks == 0);
    // The total comes from the site list and not from the table's model, so filtering does not
    // lower it.
    m_summary->setText(summaryText(m_window->sites()->rowCount(), m_model->downCount(), timer->enabled(),
        timer->interval(), next, m_lastPassMs, pause));
    updateTimerItems();
}

bool ModernWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // The window also sends events while it is being destroyed: only these two are of interest, and neither comes
    // then.
    if (watched == m_window->mainWindow() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        && m_modern && !m_restoring)
        m_saveTimer.start();
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // The first Escape empties the filter and stays in the box; with the box empty, the next
        // one falls through to the test below and moves to the table.
        if (key == Qt::Key_Escape && !m_filter->text().isEmpty()) {
            m_filter->clear();
            return true;
        }
        if (key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            m_table->setFocus(Qt::OtherFocusReason);
            // Without a current row the arrow keys would have no place to start from, so the first
            // shown row is chosen, if there is one.
            if (!m_table->currentIndex().isValid() && m_model->rowCount() > 0)
                m_table->setCurrentIndex(m_model->index(0, SiteTableModel::Name));
            return true;
        }
    }
    // Other keys go on to the filter box, and the window's events are passed on after the save
    // timer has started, so watching them changes nothing for the window.
    return QObject::eventFilter(watched, event);
}
