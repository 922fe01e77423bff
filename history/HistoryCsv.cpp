// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryCsv.h"

#include <QDateTime>
#include <QStringList>

namespace HistoryCsv {

// Looks for the four special characters first and hands back the text itself when none is there.
// An empty text stays empty instead of becoming a pair of quotes.
QString field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\r'))
        && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    // Doubled before the outer quotes go on, or those would be doubled too: 19" rack becomes "19""
    // rack".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString isoTime(qint64 msecsSinceEpoch)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime);
    // The offset in force at that moment, not today's, so times on either side of a clock change
    // carry different offsets.
    const int offset = local.offsetFromUtc();
    // The sign is set apart first, so that quotient and remainder work on a positive number:
    // -12600 s gives 210 minutes, printed as -03:30.
    const int minutes = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral("%1%2:%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString milliseconds(qint64 us)
{
    if (us < 0)
        return QString();
    // The zero padding keeps the value right: 20005 splits into 20 and 5 and has to read 20.005,
    // not 20.5.
    return QStringLiteral("%1.%2").arg(us / 1000).arg(us % 1000, 3, 10, QLatin1Char('0'));
}

namespace {

QString lossPercent(int sent, int lost)
{
    // One lost of three sent gives 33.3. With nothing sent there is no share to give, and no
    // division by zero.
    return sent > 0 ? QString::number(100.0 * double(lost) / double(sent), 'f', 1) : QString();
}

QString count(int sent, int value)
{
    // Decided by sent, not by the value: no loss among sent echoes prints 0, an unmeasured check
    // prints nothing.
    return sent > 0 ? QString::number(value) : QString();
}

} // namespace

QByteArray toCsv(const SiteHistory &history)
{
    QString out = QStringLiteral("time,site,address,kind,checks,failures,status,round_trip_ms,min_round_trip_ms,"
                                 "max_round_trip_ms,reason,echoes_sent,echoes_lost,loss_percent,median_round_trip_ms,"
                                 "p95_round_trip_ms,round_trip_deviation_ms,slow,slow_minutes\r\n");
    // Each list passed in needs one entry per header column, in the header's order; a figure that
    // does not apply is passed as an empty string to hold its place.
    auto line = [&out](const QStringList &fields) {
        QStringList quoted;
        quoted.reserve(fields.size());
        for (const QString &f : fields)
            quoted.append(field(f));
        out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    const QString name = history.name;
    const QString address = history.address;
    for (const HistoryHour &hour : history.hours) {
        // An hour counts by its start: with from at 10:30 the row of 10:00 is left out and the row
        // of 11:00 kept.
        if (hour.hour < history.from || hour.hour > history.to)
            continue;
        const bool any = hour.maxRoundTripMs >= 0;
        const QString status = hour.failures == 0 ? QStringLiteral("up")
            : hour.failures == hour.checks        ? QStringLiteral("down")
                                                  : QStringLiteral("partial");
        line({ isoTime(hour.hour), name, address, QStringLiteral("hour"), QString::number(hour.checks),
            QString::number(hour.failures), status, any ? QString::number(hour.meanRoundTripMs, 'f', 1) : QString(),
            any ? QString::number(hour.minRoundTripMs) : QString(),
            any ? QString::number(hour.maxRoundTripMs) : QString(), QString(), count(hour.sent, hour.sent),
            count(hour.sent, hour.lost), lossPercent(hour.sent, hour.lost), milliseconds(hour.medianUs),
            milliseconds(hour.p95Us), QString(), QString(), QString::number(double(hour.slowMs) / 60000.0, 'f', 1) });
    }
    for (const HistoryCheck &check : history.checks) {
        if (check.at < history.from || check.at > history.to)
            continue;
        QString reason = check.success ? QString() : HistoryReason::text(check.reason);
        if (!check.success && !check.detail.isEmpty())
            reason += QStringLiteral(" (%1)").arg(check.detail);
        // Counts as one check with 0 or 1 failures, so the two columns can be summed over both
        // kinds of row.
        line({ isoTime(check.at), name, address, QStringLiteral("check"), QStringLiteral("1"),
            check.success ? QStringLiteral("0") : QStringLiteral("1"),
            check.success ? QStringLiteral("up") : QStringLiteral("down"),
            check.success ? QString::number(check.roundTripMs) : QString(), QString(), QString(), reason,
            count(check.sent, check.sent), count(check.sent, check.sent - check.received),
            lossPercent(check.sent, check.sent - check.received), milliseconds(check.medianUs), QString(),
            milliseconds(check.mdevUs), check.slow ? QStringLiteral("yes") : QStringLiteral("no"), QString() });
    }
    return out.toUtf8();
}

} // namespace HistoryCsv
