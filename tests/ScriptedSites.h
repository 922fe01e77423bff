// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/ProgramFolder.h"
#include "FakeClock.h"
#include "FakeEcho.h"

#include <QTemporaryDir>

#include <memory>

/// The ground of the tests that drive the real main window through passes: a data folder of their own, a clock of
/// their own and a scripted network on which 127.0.0.1 answers in 7 ms and 192.0.2.1 never does.
struct ScriptedSites
{
    FakeNetwork network;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<QTemporaryDir> dir;

    /// Once per test case: every echo of the program goes over the scripted network.
    void installEcho() { TPing::setEchoFactory(FakeEcho::factory(&network)); }

    /// Before each test: the network as above, a new clock and an empty data folder that the program uses.
    void reset()
    {
        network = {};
        network.answers[QStringLiteral("127.0.0.1")] = { 7, 7 };
        network.answers[QStringLiteral("192.0.2.1")] = { -1, 0 };
        clock = std::make_unique<FakeClock>();
        dir = std::make_unique<QTemporaryDir>();
        ProgramFolder::initFrom(dir->path());
    }
};
