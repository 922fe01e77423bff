// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>

struct CheckOutcome;
struct SettingKey;
class HistoryColumnsModel;
class HistoryService;
class QAction;
class QMenu;
class QMessageBox;
class SiteHistoryView;
class QWidget;
class MainWindowParts;

/// What the main window gains from the check history: every finished check recorded in history.db, and the "View"
/// menu after "Options" with "Site History", which (like a double click on a row) opens the Site History window of
/// the selected site.
///
/// The View menu also switches the tray icon's state ("Down Sites in Tray Icon", off by default): the program icon
/// while no site is down, a red mark with the count of down sites while any is, and their names in the tooltip.
/// The list header's context menu switches on the columns "Uptime (24 h)" and "Last 24 h" (both off by default; until
/// one is first switched on the list keeps its own model and looks exactly as before). The choices are kept in
/// settings.ini's [View] section.
///
/// The file is opened when it is first needed (the first finished check, the Site History window, a history column),
/// on the history's own thread, so the start of the program neither waits for it nor carries SQLite. Problems with the
/// file are shown once each in the standard error box; the site list, the settings and the checks go on as before
/// whatever history does.
class HistoryController : public QObject
{
    Q_OBJECT
public:
    explicit HistoryController(MainWindowParts *window);
    ~HistoryController() override;

    /// Opens history.db in the data folder, once.
    void start();
    /// Writes what is queued and closes the file (the program is ending).
    void stop();

    HistoryService *service() const { return m_service.get(); }

    /// Opens the Site History window for the row (the selected one from the menu).
    void openHistory(int row);
    /// The Site History window, once it has been opened.
    QWidget *historyWindow() const;
    /// The site that window shows, kNoRow before it first opens.
    SiteListModel::RowId shownSite() const { return m_shownSite; }

    QMenu *View1 = nullptr;
    QAction *SiteHistory1 = nullptr;
    QAction *DownSitesinTrayIcon1 = nullptr;

    /// The list's extra columns, once one has been switched on.
    HistoryColumnsModel *columns() const { return m_columns; }
    /// The list's extra columns, made (and the history opened) if they are not there yet; the classic list keeps
    /// them hidden until they are switched on there.
    HistoryColumnsModel *historyColumns()
    {
        installColumns();
        return m_columns;
    }
    /// Shows or hides the list's "Uptime (24 h)" (HistoryColumnsModel::kUptimeColumn) or "Last 24 h" column and keeps
    /// the choice.
    void setColumnShown(int column, bool shown);
    bool isColumnShown(int column) const;
    /// The header's context menu, as a right click on the list's header opens it.
    QMenu *headerMenu() const { return m_headerMenu; }

    /// Whether a site counts as down for the tray icon: its last check failed.
    bool isSiteDown(SiteListModel::RowId site) const;
    /// The names of the down sites, in list order.
    QStringList downSites() const;

private:
    void createMenu();
    void SiteHistory1Click();
    void DownSitesinTrayIcon1Click(bool on);
    void noteOutcome(const CheckOutcome &outcome);
    /// Whether a maintenance window covered the site when the check finished.
    bool inMaintenance(const CheckOutcome &outcome) const;
    void updateTray();
    void readViewSettings();
    void createHeaderMenu();
    void installColumns();
    void writeViewSetting(const SettingKey &key, bool on);
    /// The sites of the list, for the Site History window's picker.
    void offerSites();

    QHash<SiteListModel::RowId, bool> m_lastFailed;
    bool m_trayState = false;
    HistoryColumnsModel *m_columns = nullptr;
    QMenu *m_headerMenu = nullptr;
    QAction *m_uptimeAction = nullptr;
    QAction *m_lastDayAction = nullptr;
    qint64 m_shownDown = -1; ///< the count the tray icon shows; -1 for the plain program icon
    bool m_shownPaused = false; ///< the tray icon bears the pause's mark

    MainWindowParts *m_window;
    SiteListModel::RowId m_shownSite = SiteListModel::kNoRow; ///< the site the Site History window shows
    std::unique_ptr<SiteHistoryView> m_historyWindow;
    std::unique_ptr<HistoryService> m_service;
    QPointer<QMessageBox> m_box;
};
