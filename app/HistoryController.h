#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class HistoryService;
class QAction;
class QMenu;
class QMessageBox;
class SiteHistoryWindow;
class TForm1;

/// What the main window gains from the check history: every finished check recorded in history.db, and the "View"
/// menu after "Options" with "Site History", which (like a double click on a row) opens the Site History window of
/// the selected site.
///
/// The file is opened only once the window is up (start()), on the history's own thread, so the start of the
/// program does not wait for it. Problems with the file are shown once each in the standard error box; the site
/// list, the settings and the checks go on as before whatever history does.
class HistoryController : public QObject
{
    Q_OBJECT
public:
    explicit HistoryController(TForm1 *window);
    ~HistoryController() override;

    /// Opens history.db in the data folder and starts recording.
    void start();
    /// Writes what is queued and closes the file (the program is ending).
    void stop();

    HistoryService *service() const { return m_service.get(); }

    /// Opens the Site History window for the row (the selected one from the menu).
    void openHistory(int row);
    /// The Site History window, once it has been opened.
    SiteHistoryWindow *historyWindow() const { return m_historyWindow.get(); }

    QMenu *View1 = nullptr;
    QAction *SiteHistory1 = nullptr;

private:
    void createMenu();
    void SiteHistory1Click();

    TForm1 *m_window;
    std::unique_ptr<SiteHistoryWindow> m_historyWindow;
    std::unique_ptr<HistoryService> m_service;
    QPointer<QMessageBox> m_box;
};
