// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/CheckOutcome.h"

#include <QList>
#include <QString>

/// The state a site is reported in, beside the bare up or down of its check: the headless check's "state" and the
/// metric velmora_site_state carry it. One place decides it, so that a new state is one more case here.
enum class QualityState { Up, Down };

namespace QualityStates {

/// Every state, in the order the metrics list them.
const QList<QualityState> &all();
/// "up", "down".
QString name(QualityState state);
/// The state of a site whose last check ended as \a outcome.
QualityState of(const CheckOutcome &outcome);

} // namespace QualityStates
