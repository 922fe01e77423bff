// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HistoryController.h"

#include "app/HistoryWindowLibrary.h"
#include "app/MainWindowParts.h"
#include "app/PauseAlarmsController.h"
#include "app/SitesController.h"
#include "core/SettingsTable.h"
#include "core/TIniFile.h"
#include "desktop/ErrorBox.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "desktop/TrayStateIcon.h"
#include "history/HistoryService.h"
#include "historyview/DayStripDelegate.h"
#include "historyview/HistoryColumnsModel.h"
#include "historyview/SiteHistoryView.h"
#include "monitor/AlarmRules.h"
#include "monitor/CheckOutcome.h"
#include "monitor/Maintenance.h"
#include "settings/SettingsKeys.h"
#include "settings/ViewSettingsKeys.h"

#include <QAction>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>

// The order matters: the menus come first because readViewSettings() ticks their actions, and the
// tray is drawn only after the settings have said whether it shows down sites. The history file is
// not opened here unless a saved column needs it; otherwise start() runs when a check, a baseline
// or the history window first asks for it.
HistoryController::HistoryController(MainWindowParts *window)
    : QObject(window->mainWindow())
    , m_window(window)
{
    m_window->whenClosed(this, [this] { stop(); });
    createMenu();
    createHeaderMenu();
    readViewSettings();
    connect(m_window->outcomeFeed(), &OutcomeFeed::checkFinished, this, &HistoryController::noteOutcome);
    SiteListModel *sites = m_window->sites();
    // The usual round trip that "Slow factor" multiplies, asked for only while a factor is set.
    m_window->alarmRules().quality().setBaseline([this, sites](SiteListModel::RowId id) -> qint64 {
        // Looked up afresh on each call, since rows shift as sites come and go while the id stays.
        // A site no longer in the list has no baseline, told by -1.
        const int row = sites->rowOf(id);
        if (row < 0)
            return -1;
        // m_service is null until the first start(), so this has to come before its use.
        start();
        return m_service->baselineUs(id, sites->caption(row), sites->address(row));
    });
    // Removed and renamed sites leave the tooltip at once.
    connect(sites, &SiteListModel::rowsRemoved, this, &HistoryController::updateTray);
    connect(sites, &SiteListModel::modelReset, this, &HistoryController::updateTray);
    // dataChanged can come often; updateTray() returns early when nothing it shows has changed.
    connect(sites, &SiteListModel::dataChanged, this, &HistoryController::updateTray);
    if (PauseAlarmsController *pause = m_window->pauseAlarms()) {
        connect(pause, &PauseAlarmsController::pausedChanged, this, &HistoryController::updateTray);
        // Draws the state that holds already, such as a pause in force, without waiting for a
        // signal.
        updateTray();
    }
    // The view's row is used as the row of the site list, both before and after installColumns()
    // puts its own model in between. The two must therefore keep the same rows in the same order.
    connect(m_window->siteView(), &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // A double click on the address opens the Edit Site window instead (SitesController).
        if (!SitesController::isAddressColumn(index.model(), index.column()))
            guarded([&] { openHistory(index.row()); });
    });
}

void HistoryController::createMenu()
{
    View1 = m_window->menus()->addMenu(QStringLiteral("View"));
    View1->setObjectName(QStringLiteral("View1"));
    SiteHistory1 = View1->addAction(QStringLiteral("Site History"));
    SiteHistory1->setObjectName(QStringLiteral("SiteHistory1"));
    connect(SiteHistory1, &QAction::triggered, this, [this] { guarded([this] { SiteHistory1Click(); }); });
    DownSitesinTrayIcon1 = View1->addAction(QStringLiteral("Down Sites in Tray Icon"));
    DownSitesinTrayIcon1->setObjectName(QStringLiteral("DownSitesinTrayIcon1"));
    DownSitesinTrayIcon1->setCheckable(true);
    // triggered comes from the user's click and not from setChecked(), so ticking the action while
    // the settings are read does not write them back.
    connect(DownSitesinTrayIcon1, &QAction::triggered, this,
        [this](bool on) { guarded([this, on] { DownSitesinTrayIcon1Click(on); }); });
}

void HistoryController::readViewSettings()
{
    const QString path = SettingsKeys::filePath();
    // Without a settings file the actions stay unticked and no columns are installed.
    if (!TIniFile::exists(path))
        return;
    const TIniFile ini(path);
    m_trayState = SettingsTable::readBool(ini, SettingsTable::kTrayState);
    DownSitesinTrayIcon1->setChecked(m_trayState);
    const bool uptime = SettingsTable::readBool(ini, SettingsTable::kUptimeColumn);
    const bool lastDay = SettingsTable::readBool(ini, SettingsTable::kLastDayColumn);
    // Installing the columns opens the history, so it is done only when at least one of them is
    // wanted. installColumns() leaves both hidden; the lines after it uncover the wanted ones.
    // With only the uptime set, that column shows and the other stays hidden.
    if (uptime || lastDay) {
        installColumns();
        m_window->siteView()->header()->setSectionHidden(HistoryColumnsModel::kUptimeColumn, !uptime);
        m_window->siteView()->header()->setSectionHidden(HistoryColumnsModel::kLastDayColumn, !lastDay);
    }
    m_uptimeAction->setChecked(uptime);
    m_lastDayAction->setChecked(lastDay);
}

void HistoryController::createHeaderMenu()
{
    QHeaderView *header = m_window->siteView()->header();
    m_headerMenu = new QMenu(m_window->mainWindow());
    m_headerMenu->setObjectName(QStringLiteral("headerMenu"));
    m_uptimeAction = m_headerMenu->addAction(QStringLiteral("Uptime (24 h)"));
    m_uptimeAction->setObjectName(QStringLiteral("uptimeColumnAction"));
    m_lastDayAction = m_headerMenu->addAction(QStringLiteral("Last 24 h"));
    m_lastDayAction->setObjectName(QStringLiteral("lastDayColumnAction"));
    for (QAction *action : { m_uptimeAction, m_lastDayAction }) {
        const int column
            = action == m_uptimeAction ? HistoryColumnsModel::kUptimeColumn : HistoryColumnsModel::kLastDayColumn;
        action->setCheckable(true);
        connect(action, &QAction::triggered, this,
            [this, column](bool on) { guarded([this, column, on] { setColumnShown(column, on); }); });
    }
    // Without this policy the header would not send customContextMenuRequested, and the menu would
    // not open.
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this,
        [this, header](const QPoint &at) { m_headerMenu->popup(header->mapToGlobal(at)); });
}

// Puts a model with the two history columns between the site list and the view. It runs once, on
// first need, and is not undone: switching a column off later only hides its section.
void HistoryController::installColumns()
{
    if (m_columns)
        return;
    start();
    // The loader keeps this plain pointer for as long as the model lives. That holds because
    // start() makes the service once and stop() does not release it.
    HistoryService *service = m_service.get();
    auto loader
        = [service](SiteListModel::RowId row, const QString &name, const QString &address, qint64 from, qint64 to) {
              // Declared outside the try so that a failed read still has an empty list to return.
              std::vector<HistoryColumnsModel::Check> checks;
              try {
                  const SiteHistory history = service->siteHistory(row, name, address, from, to);
                  for (const HistoryCheck &check : history.checks)
                      checks.push_back({ check.at, check.success, check.maintenance });
              } catch (const AppError &) {
                  // Shown empty; the columns fill from the next checks on.
              }
              return checks;
          };
    m_columns = new HistoryColumnsModel(
        m_window->sites(), [] { return QDateTime::currentMSecsSinceEpoch(); }, loader, this);
    QTreeView *list = m_window->siteView();
    // The view gets a new selection model along with the new model, so a pointer to the old one
    // must not be kept; SiteHistory1Click() asks the view each time.
    list->setModel(m_columns);
    // The view does not own its column delegates; the parent given here sees to the deletion.
    list->setItemDelegateForColumn(HistoryColumnsModel::kLastDayColumn, new DayStripDelegate(list));
    // Sizing and hiding have to follow setModel(), as the header has no such sections before it.
    list->header()->resizeSection(HistoryColumnsModel::kUptimeColumn, 84);
    list->header()->resizeSection(HistoryColumnsModel::kLastDayColumn, HistoryColumnsModel::kHours * 5 + 4);
    // Each column shows once it is switched on.
    list->header()->setSectionHidden(HistoryColumnsModel::kUptimeColumn, true);
    list->header()->setSectionHidden(HistoryColumnsModel::kLastDayColumn, true);
    // The model is the connection's context, so the feed stops calling in once the model is gone.
    // An outcome without a valid finishing time counts as finished now.
    connect(m_window->outcomeFeed(), &OutcomeFeed::checkFinished, m_columns, [this](const CheckOutcome &outcome) {
        m_columns->addCheck(outcome.site,
            outcome.finishedAt.isValid() ? outcome.finishedAt.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch(),
            outcome.success, inMaintenance(outcome));
    });
    // Refreshes the columns each minute even when no check finishes; as a child of the model the
    // timer ends with it.
    auto *minute = new QTimer(m_columns);
    minute->setInterval(60 * 1000);
    connect(minute, &QTimer::timeout, m_columns, &HistoryColumnsModel::refresh);
    minute->start();
}

bool HistoryController::isColumnShown(int column) const
{
    // Before installColumns() the header lacks these sections, so the model is tested first.
    return m_columns && !m_window->siteView()->header()->isSectionHidden(column);
}

void HistoryController::setColumnShown(int column, bool shown)
{
    if (shown)
        installColumns();
    // Switching off a column that was never installed has nothing to hide, but the tick and the
    // setting are still brought up to date.
    if (m_columns)
        m_window->siteView()->header()->setSectionHidden(column, !shown);
    (column == HistoryColumnsModel::kUptimeColumn ? m_uptimeAction : m_lastDayAction)->setChecked(shown);
    writeViewSetting(
        column == HistoryColumnsModel::kUptimeColumn ? SettingsTable::kUptimeColumn : SettingsTable::kLastDayColumn,
        shown);
}

void HistoryController::writeViewSetting(const SettingKey &key, bool on)
{
    // The folder may not exist yet on a first run, and the settings file goes into it.
    ProgramFolder::ensureDataDir();
    TIniFile ini(SettingsKeys::filePath());
    SettingsTable::write(ini, key, SettingsTable::boolText(on));
}

void HistoryController::DownSitesinTrayIcon1Click(bool on)
{
    m_trayState = on;
    // The icon changes before the setting is saved, so a failed write does not keep the click from
    // taking effect for this run.
    updateTray();
    writeViewSetting(SettingsTable::kTrayState, on);
}

void HistoryController::noteOutcome(const CheckOutcome &outcome)
{
    // The file is opened by the first check that needs it, not at every start.
    start();
    // The rules have taken the check already: whether the site is slow now belongs to it.
    HistoryCheck check = historyCheckFrom(outcome);
    check.slow = m_window->alarmRules().quality().isSlow(outcome.site);
    check.maintenance = inMaintenance(outcome);
    // Recorded only after slow and maintenance are filled in, since the history window below is
    // handed the same check.
    m_service->record(check);
    // Keeps just the latest result of each site. It has to be stored before updateTray(), which
    // counts the down sites from it.
    m_lastFailed.insert(outcome.site, !outcome.success);
    // The open window shows a check of its site as it finishes.
    if (m_historyWindow && outcome.site == m_shownSite && m_historyWindow->widget()->isVisible())
        m_historyWindow->addCheck(check);
    updateTray();
}

bool HistoryController::inMaintenance(const CheckOutcome &outcome) const
{
    const Maintenance &maintenance = m_window->maintenance();
    const SiteListModel *sites = m_window->sites();
    // The site may have been removed while its check was still out; its row is then negative and
    // it has no name or tags to match.
    const int row = sites->rowOf(outcome.site);
    if (maintenance.windows().isEmpty() || row < 0)
        return false;
    // Judged by when the check finished, not by when this runs; the current time only stands in
    // for a missing one.
    const QDateTime at = outcome.finishedAt.isValid() ? outcome.finishedAt : QDateTime::currentDateTimeUtc();
    return maintenance.holds(sites->caption(row), sites->settings(row).tags(), at);
}

bool HistoryController::isSiteDown(SiteListModel::RowId site) const
{
    // A site that has not been checked in this run counts as not down.
    return m_lastFailed.value(site, false);
}

QStringList HistoryController::downSites() const
{
    QStringList names;
    const SiteListModel *sites = m_window->sites();
    // Goes through the list and not through m_lastFailed, where entries of removed sites remain.
    // That way such sites drop out, names are the current ones and the order is that of the list.
    for (int row = 0; row < sites->count(); ++row)
        if (isSiteDown(sites->idAt(row)))
            names.append(sites->caption(row));
    return names;
}

void HistoryController::updateTray()
{
    QSystemTrayIcon *tray = m_window->trayIcon();
    const QStringList down = m_trayState ? downSites() : QStringList();
    // -1 stands for "down sites not shown", apart from 0 for "shown, none down", so turning the
    // option on or off counts as a change even when every site is up.
    const qint64 key = m_trayState ? down.size() : -1;
    const bool paused = m_window->pauseAlarms() && m_window->pauseAlarms()->pause().isPaused();
    // The count alone is not enough: when one site recovers and another fails it stays at 1, yet
    // the tooltip has to name the other. In that case only the text is set, and the icon is left
    // as it is.
    if (key == m_shownDown && paused == m_shownPaused && tray->toolTip() == TrayStateIcon::toolTip(down))
        return;
    if (key != m_shownDown || paused != m_shownPaused)
        tray->setIcon(TrayStateIcon::icon(TCoolTrayIcon::programIcon(), int(down.size()), paused));
    m_shownDown = key;
    m_shownPaused = paused;
    tray->setToolTip(TrayStateIcon::toolTip(down));
    // The pause's own line goes back on top of it.
    if (PauseAlarmsController *pause = m_window->pauseAlarms())
        pause->showToolTip();
}

void HistoryController::SiteHistory1Click()
{
    const QModelIndexList selected = m_window->siteView()->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        showInputError(m_window->mainWindow(), QStringLiteral("Please select a site to show its history"));
        return;
    }
    // With several sites selected, the first in the selection is opened.
    openHistory(selected.first().row());
}

// Shows the site at this row, creating the history window on first use. Throws AppError when that
// window cannot be created, so callers here wrap it in guarded.
void HistoryController::openHistory(int row)
{
    SiteListModel *sites = m_window->sites();
    // Also catches the -1 that rowOf() gives for a site removed before it was chosen in the
    // window's picker.
    if (row < 0 || row >= sites->count())
        return;
    start();
    const SiteListModel::RowId id = sites->idAt(row);
    const QString name = sites->caption(row);
    const QString address = sites->address(row);
    if (!m_historyWindow) {
        const VelmoraHistoryWindowCreate create = HistoryWindowLibrary::create();
        // Thrown before anything is stored, so m_historyWindow stays null and the next attempt
        // tries again.
        if (!create)
            throw AppError(HistoryWindowLibrary::error());
        m_historyWindow.reset(create());
        m_historyWindow->setSiteChooser([this](SiteListModel::RowId site) {
            guarded([this, site] { openHistory(m_window->sites()->rowOf(site)); });
        });
        // Added and removed sites reach the window's picker at once; a rename, when the window next opens a site.
        SiteListModel *list = m_window->sites();
        // These connections sit inside the creation branch so that they are made once; outside it,
        // each opening would add another set. modelReset has a different signature and cannot
        // share the loop.
        for (auto signal : { &SiteListModel::rowsInserted, &SiteListModel::rowsRemoved })
            connect(list, signal, this, &HistoryController::offerSites);
        connect(list, &SiteListModel::modelReset, this, &HistoryController::offerSites);
    }
    // Must be set before offerSites(), which passes it on as the current choice.
    m_shownSite = id;
    offerSites();
    HistoryService *service = m_service.get();
    const bool on = service->isOn();
    // The loader copies the id, name and address, because the row may belong to another site by
    // the time the window asks for a different span.
    m_historyWindow->showSite(
        name, address,
        [service, id, name, address](
            qint64 from, qint64 to) { return service->siteHistory(id, name, address, from, to); },
        service->now(), on ? QString() : QStringLiteral("(history is off for this run)"));
    QWidget *window = m_historyWindow->widget();
    window->show();
    window->raise();
    window->activateWindow();
}

void HistoryController::offerSites()
{
    if (!m_historyWindow)
        return;
    const SiteListModel *sites = m_window->sites();
    std::vector<SiteHistoryView::SiteChoice> choices;
    choices.reserve(std::size_t(sites->count()));
    for (int row = 0; row < sites->count(); ++row)
        choices.push_back({ sites->idAt(row), sites->caption(row), sites->address(row) });
    // Also reached by list changes while the window is open, so the picker is refilled without
    // changing which site is shown.
    m_historyWindow->setSites(choices, m_shownSite);
}

QWidget *HistoryController::historyWindow() const
{
    return m_historyWindow ? m_historyWindow->widget() : nullptr;
}

HistoryController::~HistoryController()
{
    // Closing the window stops the service too, so HistoryService::stop() has to bear being called
    // twice.
    stop();
}

// Can be called before any use of m_service; only the first call does something. After stop() the
// service still exists, so a later call does not start it again.
void HistoryController::start()
{
    if (m_service)
        return;
    try {
        ProgramFolder::ensureDataDir();
    } catch (...) {
        // The service says why it cannot open the file.
    }
    m_service = std::make_unique<HistoryService>(ProgramFolder::dataFilePath(QStringLiteral("history.db")));
    // Connected before start(), so that a problem met while opening the file is already reported.
    connect(m_service.get(), &HistoryService::problem, this,
        [this](const QString &text) { showApplicationErrorOnce(m_box, text); });
    m_service->start();
}

void HistoryController::stop()
{
    if (m_service)
        m_service->stop();
}
