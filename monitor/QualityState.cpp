// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/QualityState.h"

const QList<QualityState> &QualityStates::all()
{
    static const QList<QualityState> states = { QualityState::Up, QualityState::Down };
    return states;
}

QString QualityStates::name(QualityState state)
{
    switch (state) {
    case QualityState::Up:
        return QStringLiteral("up");
    case QualityState::Down:
        break;
    }
    return QStringLiteral("down");
}

QualityState QualityStates::of(const CheckOutcome &outcome)
{
    return outcome.success ? QualityState::Up : QualityState::Down;
}
