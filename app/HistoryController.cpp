#include "app/HistoryController.h"

#include "app/Unit1.h"
#include "desktop/ErrorBox.h"
#include "desktop/ProgramFolder.h"
#include "history/HistoryService.h"

HistoryController::HistoryController(TForm1 *window)
    : QObject(window)
    , m_window(window)
{
    connect(m_window, &TForm1::closed, this, &HistoryController::stop);
}

HistoryController::~HistoryController()
{
    stop();
}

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
    connect(m_service.get(), &HistoryService::problem, this,
        [this](const QString &text) { showApplicationErrorOnce(m_box, text); });
    connect(m_window->outcomeFeed(), &OutcomeFeed::checkFinished, m_service.get(),
        [this](const CheckOutcome &outcome) { m_service->record(outcome); });
    m_service->start();
}

void HistoryController::stop()
{
    if (m_service)
        m_service->stop();
}
