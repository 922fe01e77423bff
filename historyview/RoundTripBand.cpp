// SPDX-License-Identifier: GPL-3.0-or-later
#include "historyview/RoundTripBand.h"

#include "history/HistorySummary.h"

#include <QAreaSeries>
#include <QChart>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>

#include <algorithm>

namespace RoundTripBand {

namespace {

// Draws the spread of checks with several echoes and sums up lost echoes and slow time. points()
// turns hourly rows and raw checks into four point lists; addTo() makes chart series of them and
// raises the caller's axis maximum. Separately, summaryText() builds a line from lostAndSent() and
// slowMs() over three spans that end now, and showSummary() puts it on the label. In these sums an
// hourly row counts by the start of its hour and a raw check by its own time.
constexpr qint64 kHourMs = 3600 * 1000;

double ms(qint64 us)
{
    return double(us) / 1000.0;
}

} // namespace

Points points(const SiteHistory &shown)
{
    Points p;
    // low and high grow together, so they pair up point by point and one test for emptiness covers
    // both. A negative median means unknown and adds no point to the median line.
    auto add = [&p](double at, double low, double high, double median) {
        p.low.append({ at, low });
        p.high.append({ at, high });
        if (median >= 0)
            p.median.append({ at, median });
        p.highest = std::max(p.highest, high);
    };
    for (const HistoryHour &hour : shown.hours) {
        // An hour whose checks sent one echo each has no spread to show.
        if (hour.sent <= hour.checks || hour.minRoundTripMs < 0)
            continue;
        // An hourly row stands for the whole hour and is drawn at its middle: the hour from 13:00
        // at 13:30.
        const double middle = double(hour.hour + kHourMs / 2);
        add(middle, hour.minRoundTripMs, hour.maxRoundTripMs, hour.medianUs >= 0 ? ms(hour.medianUs) : -1);
        // The loss mark sits at the height of the median, or at the bottom of the chart when there
        // is none.
        if (hour.lost > 0)
            p.loss.append({ middle, hour.medianUs >= 0 ? ms(hour.medianUs) : 0 });
    }
    for (const HistoryCheck &check : shown.checks) {
        if (check.sent < 2)
            continue;
        const double at = double(check.at);
        // An unknown median of -1 becomes -0.001 in milliseconds, which is still negative, so
        // add() leaves it out.
        if (check.received > 0 && check.minUs >= 0 && check.maxUs >= 0)
            add(at, ms(check.minUs), ms(check.maxUs), ms(check.medianUs));
        // A check that lost every echo failed, and the failures' marks show it already.
        if (check.received > 0 && check.received < check.sent)
            p.loss.append({ at, check.medianUs >= 0 ? ms(check.medianUs) : 0 });
    }
    return p;
}

QList<QAbstractSeries *> addTo(QChart *chart, const SiteHistory &shown, double &highest)
{
    const Points p = points(shown);
    if (p.isEmpty())
        return {};
    QList<QAbstractSeries *> added;
    if (!p.low.isEmpty()) {
        auto *low = new QLineSeries;
        low->replace(p.low);
        auto *high = new QLineSeries;
        high->replace(p.high);
        auto *band = new QAreaSeries(high, low);
        band->setName(QStringLiteral("Range (ms)"));
        band->setColor(QColor(0x40, 0x80, 0xd0, 0x50));
        band->setBorderColor(QColor(0x40, 0x80, 0xd0, 0x80));
        chart->addSeries(band);
        added.append(band);
        auto *median = new QLineSeries;
        median->setName(QStringLiteral("Median (ms)"));
        median->replace(p.median);
        median->setColor(QColor(0x10, 0x40, 0x90));
        chart->addSeries(median);
        added.append(median);
    }
    // This series is added even when no echo was lost, so its legend entry comes along whenever
    // the band does.
    auto *loss = new QScatterSeries;
    loss->setName(QStringLiteral("Lost echoes"));
    loss->setColor(QColor(0xe0, 0x90, 0x10));
    loss->setBorderColor(QColor(0xe0, 0x90, 0x10));
    loss->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    loss->setMarkerSize(6);
    loss->replace(p.loss);
    chart->addSeries(loss);
    added.append(loss);
    // The caller's maximum is raised, never lowered, so the axis range has to be set after this
    // call for the band to fit.
    highest = std::max(highest, p.highest);
    return added;
}

std::pair<qint64, qint64> lostAndSent(const SiteHistory &history, qint64 from, qint64 to)
{
    qint64 lost = 0;
    qint64 sent = 0;
    for (const HistoryHour &hour : history.hours) {
        if (hour.hour >= from && hour.hour <= to) {
            lost += hour.lost;
            sent += hour.sent;
        }
    }
    for (const HistoryCheck &check : history.checks) {
        if (check.at >= from && check.at <= to && check.sent > 0) {
            // 5 sent and 3 received add 2; more received than sent adds 0 instead of lowering the
            // total.
            lost += std::max(0, check.sent - check.received);
            sent += check.sent;
        }
    }
    return { lost, sent };
}

qint64 slowMs(const SiteHistory &history, qint64 from, qint64 to)
{
    qint64 total = 0;
    for (const HistoryHour &hour : history.hours)
        if (hour.hour >= from && hour.hour <= to)
            total += hour.slowMs;
    const std::vector<HistoryCheck> &checks = history.checks;
    for (size_t i = 0; i < checks.size(); ++i) {
        const HistoryCheck &c = checks[i];
        if (!c.slow || c.at < from || c.at > to)
            continue;
        // The next check ends the stretch whether it is slow or not, so the checks must be in time
        // order. With to at 13:00, a slow check at 10:00 followed by one at 10:05 adds 5 minutes;
        // a slow last check at 10:05 adds the limit of one hour, not 2 h 55 min.
        const qint64 next = i + 1 < checks.size() ? std::min(checks[i + 1].at, to) : to;
        total += std::clamp<qint64>(next - c.at, 0, kHourMs);
    }
    return total;
}

QString summaryText(const SiteHistory &history, qint64 now)
{
    static const std::pair<const char *, qint64> kSpans[]
        = { { "24 h", 24 * kHourMs }, { "7 d", 7 * 24 * kHourMs }, { "30 d", 30 * 24 * kHourMs } };
    // The longest span contains the shorter ones, so no slow time here means none in them either.
    const qint64 slowMonth = slowMs(history, now - kSpans[2].second, now);
    // Only checks of several echoes say anything about loss.
    bool several = false;
    for (const HistoryCheck &check : history.checks)
        several = several || check.sent >= 2;
    for (const HistoryHour &hour : history.hours)
        several = several || hour.sent > hour.checks;
    if (!several && slowMonth == 0)
        return QString();
    QStringList loss;
    QStringList slow;
    for (const auto &[name, length] : kSpans) {
        const auto [lost, sent] = lostAndSent(history, now - length, now);
        // 3 lost of 250 sent give 1.2 %. Name and figure go into one arg() call, so the % sign in
        // the figure is not taken for a place marker.
        loss << QStringLiteral("%1 %2").arg(QLatin1String(name),
            sent > 0 ? QStringLiteral("%1 %").arg(100.0 * double(lost) / double(sent), 0, 'f', 1)
                     : QStringLiteral("\u2013"));
        slow << QStringLiteral("%1 %2").arg(
            QLatin1String(name), HistorySummary::durationText(slowMs(history, now - length, now)));
    }
    return QStringLiteral("Lost echoes: ") + loss.join(QStringLiteral(", ")) + QStringLiteral("   Slow: ")
        + slow.join(QStringLiteral(", "));
}

QLabel *createSummaryLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("qualityLabel"));
    label->setVisible(false);
    return label;
}

void showSummary(QLabel *label, const SiteHistory &history, qint64 now)
{
    const QString text = summaryText(history, now);
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace RoundTripBand
