// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QtGlobal>

/// What several echoes of one check measured: how many went out, how many came back, and their round trips in
/// microseconds. A check that sent a single echo fills it too (sent 1), so every reader has one place to look.
///
/// The deviation is the population standard deviation of the round trips, as ping and fping print it ("mdev").
struct RoundTripStats
{
    int sent = 0; ///< 0: nothing measured (a web page, a port, or a check that never sent)
    int received = 0;
    qint64 minUs = -1; ///< -1 while no echo came back
    qint64 medianUs = -1; ///< for an even count the mean of the middle two, rounded down
    qint64 meanUs = -1;
    qint64 maxUs = -1;
    qint64 mdevUs = -1;

    bool measured() const { return sent > 0; }
    bool anyReply() const { return received > 0; }
    /// The share of echoes lost, 0 to 1; 0 when nothing was sent.
    double loss() const { return sent > 0 ? double(sent - received) / double(sent) : 0.0; }
    /// The loss as a whole percentage, rounded to the nearest.
    int lossPercent() const;

    /// The figures of \a sent echoes of which the ones in \a roundTripsUs came back (in any order).
    static RoundTripStats fromSamples(int sent, QList<qint64> roundTripsUs);
};
