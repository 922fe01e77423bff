// SPDX-License-Identifier: GPL-3.0-or-later
// The floor the history window's first opening is measured against: the least a Qt Charts program does to draw the
// same points in a fresh process (a line series of round trips and a scatter series of failures over a time axis
// and a value axis, in an antialiased chart view). Reads the points from a file that bench_history writes and prints
// the milliseconds from the start of the read to the chart's first paint.
//
// Usage: bench_chart_reference POINTS_FILE     (lines "r X Y" for round trips, "f X" for failures; a first line
// "span FROM TO" gives the time axis)
#include "bench/PaintWatch.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QElapsedTimer timer;
    timer.start();
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QList<QPointF> points;
    QList<QPointF> failed;
    qint64 from = 0;
    qint64 to = 0;
    double highest = 1;
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
        if (fields.size() == 3 && fields[0] == "span") {
            from = fields[1].toLongLong();
            to = fields[2].toLongLong();
        } else if (fields.size() == 3 && fields[0] == "r") {
            points.append({ fields[1].toDouble(), fields[2].toDouble() });
            highest = qMax(highest, fields[2].toDouble());
        } else if (fields.size() == 2 && fields[0] == "f") {
            failed.append({ fields[1].toDouble(), 0 });
        }
    }

    auto *chart = new QChart;
    auto *roundTrips = new QLineSeries;
    roundTrips->replace(points);
    auto *failures = new QScatterSeries;
    failures->replace(failed);
    chart->addSeries(roundTrips);
    chart->addSeries(failures);
    auto *time = new QDateTimeAxis;
    time->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    auto *ms = new QValueAxis;
    ms->setRange(0, highest * 1.1);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(ms, Qt::AlignLeft);
    for (QAbstractSeries *series :
        { static_cast<QAbstractSeries *>(roundTrips), static_cast<QAbstractSeries *>(failures) }) {
        series->attachAxis(time);
        series->attachAxis(ms);
    }
    QChartView view(chart);
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(760, 560);
    PaintWatch watch;
    view.viewport()->installEventFilter(&watch);
    view.show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf(
        "%.2f %lld\n", double(timer.nsecsElapsed()) / 1e6, static_cast<long long>(points.size() + failed.size()));
    return 0;
}
