// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FailureReason.h"
#include "core/RoundTripStats.h"
#include "core/SiteListModel.h"

#include <QDateTime>
#include <QObject>
#include <QString>

/// What a site's check looked at: the host (an ICMP echo), a web page, or a port.
enum class CheckKind { Ping, Http, Tcp };

/// The outcome of one site's check, as the monitor hands it on to whoever records or reports it.
struct CheckOutcome
{
    CheckKind kind = CheckKind::Ping;
    SiteListModel::RowId site = SiteListModel::kNoRow; ///< the entry's identity in the list model
    QString name;
    QString address; ///< the address as the entry holds it
    QString resolved; ///< the address actually checked, when the lookup gave one
    bool success = false;
    int roundTripMs = -1; ///< whole milliseconds (for a web page or a port, the whole check); -1 when it failed
    int httpCode = 0; ///< a web page's final HTTP status; 0 when no response came, and for other checks
    FailureReason reason = FailureReason::Unknown;
    QString detail; ///< a short text for the reason, such as an ICMP error's name or a TLS error's text
    QDateTime finishedAt; ///< UTC
    QDateTime certificateExpiry; ///< UTC, for an HTTPS check that read the server's certificate; else invalid
    /// A ping check's echoes: how many went out and came back, and their round trips in microseconds. Web pages
    /// and ports leave it unmeasured (sent 0) and keep their time in roundTripMs.
    RoundTripStats roundTrips;
};
Q_DECLARE_METATYPE(CheckOutcome)

/// Where finished checks are announced, one signal per outcome, in the order the outcomes arrive. The main window
/// owns one; the history store, the metrics and the alarm rules listen to it.
class OutcomeFeed : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void publish(const CheckOutcome &outcome) { Q_EMIT checkFinished(outcome); }

Q_SIGNALS:
    void checkFinished(const CheckOutcome &outcome);
};
