// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

/// The median wall time of \a repetitions runs of \a body, in milliseconds: the figure the benchmarks compare, as it
/// shrugs off the odd run that the rest of the machine slowed down.
template <typename Body> double medianMs(int repetitions, Body &&body)
{
    using SteadyClock = std::chrono::steady_clock;
    std::vector<double> times;
    times.reserve(std::size_t(repetitions));
    for (int i = 0; i < repetitions; ++i) {
        const auto start = SteadyClock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
