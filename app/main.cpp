#include "app/Application.h"
#include "core/AppError.h"
#include "desktop/ErrorBox.h"
#include "desktop/ProgramFolder.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    configureApplication();
    ProgramFolder::init();

    std::unique_ptr<Application> windows;
    try {
        windows = std::make_unique<Application>();
    } catch (...) {
        QMessageBox::critical(
            nullptr, QStringLiteral("Velmora"), errorBoxText(exceptionText(std::current_exception())));
        return 1;
    }
    windows->show();
    const int code = QApplication::exec();
    windows.reset();
    return code;
}
