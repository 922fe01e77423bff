// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class HistoryController;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;
class SiteTableModel;
class SitesController;
class MainWindowParts;

/// The modern layout of the main window, "Modern Window" in the View menu (after its other items), kept as
/// [View] Layout=modern. Off by default: the classic window and its menus stay exactly as they are.
///
/// The modern layout puts a page in place of the classic client area: a filter box (Ctrl+F) with "Only Problems" and
/// "Problems First" beside it, and a table of the sites (SiteTableModel) sorted by a click on any column's header
/// (again reverses), whose columns are chosen from the header's menu. The window can be resized; its place, size,
/// columns, sort and "Problems First" are kept in [View]. The status bar sums the list up (summaryText()), the global
/// pause of the alarms first while one holds.
///
/// In the modern layout every menu and item has a mnemonic, the commands have their usual shortcuts (Ctrl+N, Delete,
/// F2, F5, Ctrl+F, Ctrl+Z, Ctrl+Q), Start Timer and Stop Timer are enabled only when they would change something,
/// and a row has a context menu (Check This Site, Edit Site…, Site History…, Remove, then Pause This Site with the
/// spans of "Pause Alarms", and Resume This Site while the site's own pause holds). The classic list, hidden, keeps
/// the selection that the commands read, so every command works the same in both layouts.
///
/// | widget                 | caption / role                                   | settings key          |
/// |------------------------|--------------------------------------------------|-----------------------|
/// | ModernWindow1          | "Modern Window", checkable, in the View menu     | [View] Layout         |
/// | siteTableView          | the sites                                        | [View] Modern Columns, Modern Sort |
/// | filterLineEdit         | filters by name, address and tags as you type    |                       |
/// | onlyProblemsCheckBox   | "Only Problems": only the sites that are down    |                       |
/// | problemsFirstCheckBox  | "Problems First": the sites that are down first  | [View] Problems First |
/// | summaryLabel           | the status bar's summary                         |                       |
/// | the window             | its place and size                               | [View] Modern Geometry |
class ModernWindowController : public QObject
{
    Q_OBJECT
public:
    ModernWindowController(MainWindowParts *window, HistoryController *history, SitesController *sites);
    ~ModernWindowController() override;

    QAction *ModernWindow1 = nullptr;

    /// Whether the modern layout is shown.
    bool isModern() const;
    /// Switches the layout and keeps the choice.
    void setModern(bool on);

    /// While modern: the page's parts (null before the modern layout is first shown).
    SiteTableModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }
    QLineEdit *filterBox() const { return m_filter; }
    QCheckBox *onlyProblemsBox() const { return m_onlyProblems; }
    QCheckBox *problemsFirstBox() const { return m_problemsFirst; }
    QLabel *summaryLabel() const { return m_summary; }
    /// The header's menu of columns and the row menu, made when first asked for.
    QMenu *headerMenu();
    QMenu *rowMenu();
    /// The row menu's "Pause This Site" (its items the spans of AlarmHolds::spans()).
    QMenu *pauseSiteMenu();

    /// Shows or hides a column of SiteTableModel; the window widens (within the screen) when the columns no longer
    /// fit.
    void setColumnShown(int column, bool shown);
    /// Writes the modern window's place, size, columns and sort to settings.ini.
    void saveState();
    /// Brings the status bar's summary up to date.
    void refreshSummary();

    /// The status bar's summary: "N sites · N down · checking every M min, next at 14:32 · last pass took 4.1 s",
    /// or "… · Timer off: Options > Start Timer" while the timer is off. \a lastPassMs is -1 before the first pass.
    /// The global pause's text, when one holds, comes first: "Alarms paused until 14:30 · N sites · …".
    static QString summaryText(int sites, int down, bool timerOn, int intervalMs, const QDateTime &nextAt,
        qint64 lastPassMs, const QString &pause = QString());

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createAction();
    void buildPage();
    void createHeaderMenu();
    void createRowMenu();
    void applyLayout(bool modern);
    void applyMenus(bool modern);
    void updateTimerItems();
    void restoreState();
    void restoreGeometry();
    void selectSourceRow(int sourceRow);
    void followTableSelection();
    int currentSourceRow() const;
    void checkSite(int sourceRow);

    MainWindowParts *m_window;
    HistoryController *m_history;
    SitesController *m_sites;
    QPointer<QWidget> m_page;
    SiteTableModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QLineEdit *m_filter = nullptr;
    QCheckBox *m_onlyProblems = nullptr;
    QCheckBox *m_problemsFirst = nullptr;
    QLabel *m_summary = nullptr;
    QMenu *m_headerMenu = nullptr;
    QMenu *m_rowMenu = nullptr;
    QMenu *m_pauseSiteMenu = nullptr;
    QAction *m_resumeSite = nullptr;
    int m_holdTicks = 0;
    QList<QAction *> m_modernActions; ///< Ctrl+F and F2, on the window while modern
    QTimer m_summaryTimer;
    QTimer m_saveTimer;
    QElapsedTimer m_passClock;
    qint64 m_lastPassMs = -1;
    bool m_modern = false;
    bool m_geometryRestored = false;
    bool m_restoring = false;
};
