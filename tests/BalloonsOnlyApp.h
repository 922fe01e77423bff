// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Application.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "desktop/TCoolTrayIcon.h"
#include "FakeClock.h"
#include "monitor/PassSchedule.h"
#include "settings/Unit3.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QSignalSpy>

#include <functional>
#include <memory>

/// The program as a user starts it, over the ground of ScriptedSites: its alarms set to balloons only (no window,
/// no e-mail), a spy on the balloons, and two sites, "Up" (127.0.0.1) and "Down" (192.0.2.1).
struct BalloonsOnlyApp
{
    std::unique_ptr<Application> app;
    std::unique_ptr<QSignalSpy> balloons;

    /// Starts the program; \a prepare runs on its main window before the sites are added.
    TForm1 *start(const std::function<void(TForm1 *)> &prepare = {})
    {
        app = std::make_unique<Application>();
        TForm3 *options = app->form3();
        options->xpCheckBox1->setChecked(true);
        options->xpCheckBox2->setChecked(false);
        options->xpCheckBox3->setChecked(false);
        TForm1 *form = app->form1();
        if (prepare)
            prepare(form);
        balloons = std::make_unique<QSignalSpy>(form->CoolTrayIcon1, &TCoolTrayIcon::balloonShown);
        form->sites()->addSite(QStringLiteral("Up"), QStringLiteral("127.0.0.1"));
        form->sites()->addSite(QStringLiteral("Down"), QStringLiteral("192.0.2.1"));
        return form;
    }

    /// One pass on demand ("Check Sites"), run to its end on \a clock.
    bool runPass(FakeClock &clock)
    {
        TForm1 *form = app->form1();
        QSignalSpy finished(form->checkPass(), &PassSchedule::passFinished);
        form->CheckSites1->trigger();
        return clock.runUntil([&] { return finished.count() == 1; });
    }

    /// After each test: boxes left open taken, the program gone.
    void stop()
    {
        TestSupport::takeBoxes();
        balloons.reset();
        app.reset();
    }
};
