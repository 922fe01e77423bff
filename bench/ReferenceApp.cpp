// SPDX-License-Identifier: GPL-3.0-or-later
// The floor the start-up benchmark measures the program against: the least a Qt Widgets program of this kind does
// at start (a main window with a tree view, and an icon in the notification area).
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTreeView>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Reference"));
    QStandardItemModel model(0, 2);
    model.setHorizontalHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Status") });
    auto *view = new QTreeView(&window);
    view->setModel(&model);
    view->setRootIsDecorated(false);
    window.setCentralWidget(view);
    window.resize(402, 181);

    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(0x2f, 0x6f, 0x8f));
    QSystemTrayIcon tray { QIcon(pixmap) };
    tray.show();

    window.show();
    return QApplication::exec();
}
