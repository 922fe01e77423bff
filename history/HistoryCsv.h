// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryRows.h"

#include <QByteArray>

/// The checks of a span as comma-separated values (RFC 4180: CRLF line ends, fields quoted where needed), UTF-8,
/// times in ISO 8601 with the local offset.
///
/// Columns: time, site, address, kind ("check" or "hour"), checks, failures, status ("up", "down", or "partial" for
/// an hour with some failures), round_trip_ms (the mean for an hour), min_round_trip_ms, max_round_trip_ms, reason;
/// then the echoes and the round trip's spread: echoes_sent, echoes_lost, loss_percent, median_round_trip_ms,
/// p95_round_trip_ms (hours), round_trip_deviation_ms (checks), slow ("yes" or "no" for a check) and slow_minutes
/// (hours). The new round-trip figures are decimal milliseconds with microseconds; a figure not measured is empty.
namespace HistoryCsv {

QByteArray toCsv(const SiteHistory &history);

/// An RFC 4180 field: quoted when it holds a comma, a quote, CR or LF (quotes doubled).
QString field(const QString &text);

/// Microseconds as decimal milliseconds, "20.125"; empty below 0.
QString milliseconds(qint64 us);

/// ISO 8601 with milliseconds and the local offset, such as "2026-03-29T02:30:00.000+02:00".
QString isoTime(qint64 msecsSinceEpoch);

} // namespace HistoryCsv
