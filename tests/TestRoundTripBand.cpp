// SPDX-License-Identifier: GPL-3.0-or-later
#include "historyview/RoundTripBand.h"
#include "historyview/SiteHistoryWindow.h"

#include <QAbstractSeries>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QtTest>

namespace {

constexpr qint64 kHour = 3600 * 1000;
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kNow = 1780000000000LL - 1780000000000LL % kHour;

HistoryCheck echoes(qint64 at, int sent, int received, qint64 minUs, qint64 medianUs, qint64 maxUs, bool slow = false)
{
    HistoryCheck c;
    c.at = at;
    c.success = received > 0;
    c.roundTripMs = c.success ? int(medianUs / 1000) : -1;
    c.sent = sent;
    c.received = received;
    c.minUs = minUs;
    c.medianUs = medianUs;
    c.maxUs = maxUs;
    c.slow = slow;
    return c;
}

/// Three days: an hour of five echoes per check rolled up, an hour of single echoes, and raw checks of today.
SiteHistory fixture()
{
    SiteHistory h;
    h.name = QStringLiteral("a");
    h.from = kNow - 30 * 24 * kHour;
    h.to = kNow;
    HistoryHour several;
    several.hour = kNow - 72 * kHour;
    several.checks = 60;
    several.minRoundTripMs = 5;
    several.meanRoundTripMs = 13;
    several.maxRoundTripMs = 40;
    several.medianUs = 12500;
    several.sent = 300;
    several.lost = 3;
    several.slowMs = 20 * kMinute;
    h.hours.push_back(several);
    HistoryHour single = several;
    single.hour = kNow - 71 * kHour;
    single.sent = 60;
    single.lost = 0;
    single.slowMs = 0;
    h.hours.push_back(single);
    h.checks.push_back(echoes(kNow - 3 * kHour, 5, 4, 10100, 20125, 30200, true));
    h.checks.push_back(echoes(kNow - 3 * kHour + 10 * kMinute, 5, 0, -1, -1, -1));
    h.checks.push_back(echoes(kNow - 3 * kHour + 20 * kMinute, 1, 1, 9000, 9000, 9000));
    h.checks.push_back(echoes(kNow - 3 * kHour + 30 * kMinute, 5, 5, 8000, 9000, 10000));
    return h;
}

QStringList seriesNames(QChart *chart)
{
    QStringList names;
    for (QAbstractSeries *s : chart->series())
        names << s->name();
    return names;
}

} // namespace

class TestRoundTripBand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pointsOfSeveralEchoesOnly();
    void lossAndSlowTimePerSpan();
    void theWindowDrawsTheBandOnlyWhereThereAreEchoes();
};

void TestRoundTripBand::pointsOfSeveralEchoesOnly()
{
    const RoundTripBand::Points p = RoundTripBand::points(fixture());
    const double hourMiddle = double(kNow - 72 * kHour + kHour / 2);
    const double first = double(kNow - 3 * kHour);
    const double last = double(kNow - 3 * kHour + 30 * kMinute);
    // The hour of single echoes, the failed check and the check of one echo have no spread.
    QCOMPARE(p.low, QList<QPointF>({ { hourMiddle, 5 }, { first, 10.1 }, { last, 8 } }));
    QCOMPARE(p.high, QList<QPointF>({ { hourMiddle, 40 }, { first, 30.2 }, { last, 10 } }));
    QCOMPARE(p.median, QList<QPointF>({ { hourMiddle, 12.5 }, { first, 20.125 }, { last, 9 } }));
    // Loss is marked on the median; the check that lost every echo is a failure, marked as one already.
    QCOMPARE(p.loss, QList<QPointF>({ { hourMiddle, 12.5 }, { first, 20.125 } }));
    QCOMPARE(p.highest, 40.0);
}

void TestRoundTripBand::lossAndSlowTimePerSpan()
{
    const SiteHistory h = fixture();
    // Today: of 5 + 5 + 1 + 5 echoes sent, 1 + 5 were lost.
    QCOMPARE(RoundTripBand::lostAndSent(h, kNow - 24 * kHour, kNow), std::make_pair(qint64(6), qint64(16)));
    // The slow check lasts until the next one, ten minutes later; the slow hour counts in the week.
    QCOMPARE(RoundTripBand::slowMs(h, kNow - 24 * kHour, kNow), 10 * kMinute);
    QCOMPARE(RoundTripBand::slowMs(h, kNow - 7 * 24 * kHour, kNow), 30 * kMinute);
    QCOMPARE(RoundTripBand::summaryText(h, kNow),
        QStringLiteral("Lost echoes: 24 h 37.5 %, 7 d 2.4 %, 30 d 2.4 %   Slow: 24 h 10 min 0 s, 7 d 30 min 0 s, 30 d "
                       "30 min 0 s"));

    // Single echoes and no slow time: nothing to say.
    SiteHistory plain;
    plain.checks.push_back(echoes(kNow - kHour, 1, 1, 9000, 9000, 9000));
    QCOMPARE(RoundTripBand::summaryText(plain, kNow), QString());
}

void TestRoundTripBand::theWindowDrawsTheBandOnlyWhereThereAreEchoes()
{
    SiteHistoryWindow window;
    window.showSite(
        QStringLiteral("a"), QStringLiteral("a.example"), [](qint64, qint64) { return fixture(); }, kNow);
    window.setSpan(SiteHistoryWindow::Span::Week);
    auto *label = window.findChild<QLabel *>(QStringLiteral("qualityLabel"));
    QVERIFY(label);
    QVERIFY(!label->isHidden());
    QVERIFY(label->text().startsWith(QStringLiteral("Lost echoes: 24 h 37.5 %")));
    QCOMPARE(seriesNames(window.chartView->chart()),
        QStringList({ "Round trip (ms)", "Failed", "Range (ms)", "Median (ms)", "Lost echoes" }));
    // Every series on the same axes as the round trip.
    for (QAbstractSeries *s : window.chartView->chart()->series())
        QCOMPARE(s->attachedAxes().size(), 2);

    // A history of single echoes looks as it always did.
    window.showSite(
        QStringLiteral("b"), QStringLiteral("b.example"),
        [](qint64, qint64) {
            SiteHistory h;
            h.checks.push_back(echoes(kNow - kHour, 1, 1, 9000, 9000, 9000));
            return h;
        },
        kNow);
    QVERIFY(label->isHidden());
    QCOMPARE(seriesNames(window.chartView->chart()), QStringList({ "Round trip (ms)", "Failed" }));
}

QTEST_MAIN(TestRoundTripBand)
#include "TestRoundTripBand.moc"
