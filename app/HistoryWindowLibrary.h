// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "historyview/SiteHistoryView.h"

#include <QString>

/// The window module (velmora-history-window.so), loaded the first time the Site History window is opened rather than
/// at start: it brings Qt Charts and its OpenGL libraries, which a run that never opens the window does without.
///
/// The module is looked for next to the executable, then in the installed library folder, then in the build tree.
class HistoryWindowLibrary
{
public:
    /// The module's factory, loading the module once. Null when it cannot be loaded; error() then says why.
    static VelmoraHistoryWindowCreate create();
    static QString error();
};
