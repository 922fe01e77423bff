// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RoundTripStats.h"

#include <algorithm>
#include <cmath>

int RoundTripStats::lossPercent() const
{
    if (sent <= 0)
        return 0;
    // Rounds halves up in whole numbers by adding half the divisor first: 1 lost of 8 gives (200 +
    // 8) / 16 = 13. The 64-bit products keep large counts from overflowing.
    return int((qint64(sent - received) * 200 + sent) / (2 * qint64(sent)));
}

RoundTripStats RoundTripStats::fromSamples(int sent, QList<qint64> roundTripsUs)
{
    RoundTripStats stats;
    // More replies than sends raise sent, so the loss never turns negative.
    stats.sent = std::max(sent, int(roundTripsUs.size()));
    stats.received = int(roundTripsUs.size());
    if (roundTripsUs.isEmpty())
        return stats;

    std::sort(roundTripsUs.begin(), roundTripsUs.end());
    const qsizetype n = roundTripsUs.size();
    stats.minUs = roundTripsUs.front();
    stats.maxUs = roundTripsUs.back();
    stats.medianUs = n % 2 ? roundTripsUs[n / 2] : (roundTripsUs[n / 2 - 1] + roundTripsUs[n / 2]) / 2;

    double sum = 0;
    double squares = 0;
    for (const qint64 us : roundTripsUs) {
        sum += double(us);
        squares += double(us) * double(us);
    }
    const double mean = sum / double(n);
    stats.meanUs = qint64(std::llround(mean));
    // Rounding can leave the variance of equal samples slightly below zero, and its square root
    // would be NaN.
    stats.mdevUs = qint64(std::llround(std::sqrt(std::max(0.0, squares / double(n) - mean * mean))));
    return stats;
}
