// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/QualityState.h"

// Folds a check's outcome and the slow and unstable verdicts into one state, and turns a state
// into its word; a new state must be added to this list by hand too.
const QList<QualityState> &QualityStates::all()
{
    static const QList<QualityState> states
        = { QualityState::Up, QualityState::Down, QualityState::Slow, QualityState::Unstable };
    return states;
}

QString QualityStates::name(QualityState state)
{
    switch (state) {
    case QualityState::Up:
        return QStringLiteral("up");
    case QualityState::Slow:
        return QStringLiteral("slow");
    case QualityState::Unstable:
        return QStringLiteral("unstable");
    case QualityState::Down:
        // Down leaves the switch for the shared return, which also catches a value outside the
        // enum.
        break;
    }
    return QStringLiteral("down");
}

QualityState QualityStates::of(const CheckOutcome &outcome, bool slow, bool unstable)
{
    if (unstable)
        return QualityState::Unstable;
    if (!outcome.success)
        return QualityState::Down;
    return slow ? QualityState::Slow : QualityState::Up;
}
