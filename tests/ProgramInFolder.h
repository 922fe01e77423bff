// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Application.h"
#include "app/Unit1.h"
#include "desktop/ProgramFolder.h"
#include "TestSupport.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

/// The base of the tests of a window of ours that a menu item opens: the program in a data folder of its own, made
/// before each test and ended after it, and started by the first open().
class ProgramInFolder : public QObject
{
    Q_OBJECT
protected:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Application> app;

    QString settingsPath() const { return dir->filePath(QStringLiteral("settings.ini")); }

    /// Starts the program unless it runs, chooses the main window's \a item and returns the window \a shown gives
    /// once it is active; nullptr when it did not become so.
    template <typename Window> Window *open(QAction *TForm1::*item, Window *(TForm1::*shown)())
    {
        if (!app)
            app = std::make_unique<Application>();
        TForm1 *form = app->form1();
        (form->*item)->trigger();
        Window *window = (form->*shown)();
        return QTest::qWaitForWindowActive(window) ? window : nullptr;
    }

private Q_SLOTS:
    void initTestCase() { configureApplication(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        ProgramFolder::initFrom(dir->path());
    }

    void cleanup()
    {
        TestSupport::takeBoxes();
        app.reset();
        dir.reset();
    }
};
