// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/CheckOutcome.h"

#include <QByteArray>
#include <QString>

/// The texts a finished check is reported with outside the window: the headless check's lines and the metrics.
namespace OutcomeReport {

/// A stable, lower-case name for scripts: "no_reply", "name_not_found", ...; "none" for a success.
QString reasonName(FailureReason reason);
/// A short text for people: "no reply", "name not found", ...
QString reasonText(FailureReason reason);

/// One tab-separated line, without its line end: name, address, "up" or "down", then "<ms> ms" or the failure's
/// reason (with its detail after a colon). A web page's success reads "HTTP <code> in <ms> ms", a port's
/// "connected in <ms> ms"; either adds ", certificate expires <UTC, ISO 8601>" when the check read a certificate. Tabs,
/// line breaks, other control characters and backslashes inside the texts are written as C escapes (\t, \n, \\, \x1b),
/// so that one check is always one line of four fields.
///
/// An echo check that sent several echoes and lost some adds ", loss N%" to the fourth field.
QByteArray plainLine(const CheckOutcome &outcome);

/// One JSON object, without its line end: name, address, resolved (or null), up, rtt_ms (or null), reason (null
/// for a success), detail, finished (UTC, ISO 8601 with milliseconds). A web page's or a port's object adds check
/// ("http" or "tcp"), http_code (or null) and cert_expiry (UTC, ISO 8601, or null); a ping's has exactly the keys
/// above.
///
/// With \a measured (a run that samples its echoes) every object also has loss (the share of echoes lost, 0 to 1),
/// rtt_min_ms, rtt_median_ms, rtt_max_ms, rtt_mdev_ms (decimal milliseconds to the microsecond) and state
/// ("up", "down", or "slow" for a check that \a slow says was above its slow limit); each is null where nothing was
/// measured (a web page, a port, a check without replies).
QByteArray jsonLine(const CheckOutcome &outcome, bool measured = false, bool slow = false);

/// \a us microseconds as milliseconds with three decimals ("12.345"), for the texts that show round trips.
QByteArray millisecondsText(qint64 us);

} // namespace OutcomeReport
