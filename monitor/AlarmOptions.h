// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// What a failed check does, as the user has chosen it at this moment. The Options window fills one from its
/// controls; the alarm actions ask for a fresh one before each of their steps.
struct AlarmOptions
{
    bool balloon = false; ///< show a tray balloon
    bool window = false; ///< bring the main window back from the tray
    bool email = false; ///< send an alarm e-mail
    QString addresses; ///< the e-mail's recipients, as typed (the first one is also the sender)
    QString smtpHost; ///< the SMTP host, port 25
};
