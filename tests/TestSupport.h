#pragma once

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>

namespace TestSupport {

/// The open message boxes, newest last.
inline QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

/// Closes every open message box and returns their "caption|text" lines.
inline QStringList takeBoxes()
{
    QStringList seen;
    for (QMessageBox *box : openBoxes()) {
        seen.append(box->windowTitle() + QLatin1Char('|') + box->text());
        box->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return seen;
}

} // namespace TestSupport
