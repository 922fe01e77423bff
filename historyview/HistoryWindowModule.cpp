// SPDX-License-Identifier: GPL-3.0-or-later
// The window module: the Site History window with Qt Charts, loaded when the window is first opened, so that an
// ordinary start neither maps the chart libraries nor pays for their relocations.
#include "historyview/SiteHistoryView.h"
#include "historyview/SiteHistoryWindow.h"

extern "C" Q_DECL_EXPORT SiteHistoryView *velmora_history_window_create()
{
    return new SiteHistoryWindow;
}
