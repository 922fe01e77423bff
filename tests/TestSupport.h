// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>

namespace TestSupport {

/// The bytes of a file, or a marker that no file matches when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// Replaces a file's bytes; fails the running test when that does not work.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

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

/// The rows of a test that leaves a window by "Cancel" and by Escape.
inline void cancelOrEscapeRows()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel") << false;
    QTest::newRow("Escape") << true;
}

/// Leaves a window from the keyboard as the row says: Escape in \a field, or Return on a focused \a cancel.
inline void cancelOrEscape(bool escape, QWidget *field, QWidget *cancel)
{
    if (escape) {
        QTest::keyClick(field, Qt::Key_Escape);
    } else {
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
    }
}

} // namespace TestSupport
