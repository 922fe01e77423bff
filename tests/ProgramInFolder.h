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

/// The program in a data folder of its own, for the tests of a window of ours that a menu item opens: init() and
/// cleanup() around each test, the program started by the first open().
struct ProgramInFolder
{
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Application> app;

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
};
