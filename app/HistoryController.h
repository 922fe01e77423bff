#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class HistoryService;
class QMessageBox;
class TForm1;

/// What the main window gains from the check history: every finished check recorded in history.db.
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

private:
    TForm1 *m_window;
    std::unique_ptr<HistoryService> m_service;
    QPointer<QMessageBox> m_box;
};
