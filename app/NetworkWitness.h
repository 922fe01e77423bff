// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/AlarmRules.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class TPing;

/// After a pass in which every site failed, asks the witnesses the user named whether they answer: the local one
/// first (is the local network there?), then the Internet one (is the way beyond it?), or the Internet one alone.
/// Each is looked up and pinged once, within a lookup's and an echo's limits; its answer becomes the pass's verdict.
class NetworkWitness : public QObject
{
    Q_OBJECT
public:
    /// \a ending tells whether the program is ending: then no second witness is asked.
    NetworkWitness(std::function<bool()> ending, QObject *parent);

    /// Asks \a local, then \a internet when \a local answers; either may be empty, not both.
    void ask(const QString &local, const QString &internet);
    /// Whether a question is still waiting for its answer.
    bool pending() const { return m_pending; }
    /// Settles a question still waiting as answered (the next pass begins: its failures count as they are).
    void settleAsReachable();

Q_SIGNALS:
    /// The witnesses' answer to the question of ask().
    void verdict(AlarmRules::Verdict verdict);

private:
    void askOne(const QString &witness);
    void answered(bool answered);

    std::function<bool()> m_ending;
    TPing *m_ping = nullptr;
    QTimer m_limit;
    QString m_internet;
    bool m_pending = false;
    /// The witness asked is the Internet one: its silence means "Internet Down".
    bool m_askingInternet = false;
};
