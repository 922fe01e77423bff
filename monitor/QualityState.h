// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/CheckOutcome.h"

#include <QList>
#include <QString>

/// The state a site is reported in, beside the bare up or down of its check: the headless check's "state" and the
/// metric velmora_site_state carry it. One place decides it, so that a new state is one more case here.
enum class QualityState {
    Up,
    Down,
    Slow, ///< up, but above its slow limit
    Unstable, ///< going down and up more often than the flapping rule allows, up or down
};

namespace QualityStates {

/// Every state, in the order the metrics list them.
const QList<QualityState> &all();
/// "up", "down", "slow", "unstable".
QString name(QualityState state);
/// The state of a site whose last check ended as \a outcome, which the slow rule judged \a slow and whose changes
/// make it \a unstable: unstable before down, down before slow.
QualityState of(const CheckOutcome &outcome, bool slow = false, bool unstable = false);

} // namespace QualityStates
