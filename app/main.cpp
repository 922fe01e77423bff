#include "AppError.h"
#include "Application.h"
#include "ErrorBox.h"
#include "ProgramFolder.h"
#include "TCoolTrayIcon.h"
#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(TCoolTrayIcon::programIcon());
    // Only the main window's close ends the program: closing a dialog or an error box while the main window sits in
    // the tray must not end it behind the close handler's back.
    QApplication::setQuitOnLastWindowClosed(false);
    ProgramFolder::init();

    std::unique_ptr<Application> windows;
    try {
        windows = std::make_unique<Application>();
    } catch (...) {
        QMessageBox::critical(
            nullptr, QStringLiteral("Velmora"), errorBoxText(exceptionText(std::current_exception())));
        return 1;
    }
    // Centred on the desktop when first shown, not wherever the window manager would place it. An explicit position
    // before the first show is passed on as the user's choice, which window managers keep.
    if (const QScreen *screen = Form1->screen())
        Form1->move(screen->availableGeometry().center() - Form1->rect().center());
    windows->show();
    const int code = QApplication::exec();
    windows.reset();
    return code;
}
