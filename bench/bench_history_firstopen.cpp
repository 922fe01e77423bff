// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of bench_history: in a fresh process, as the program does it, loads the window module, opens the Site
// History window over the given history file and prints the milliseconds from the start of the load to the chart's
// first paint. This process does not link Qt Charts, so the module brings it in, as in the program.
//
// Usage: bench_history_firstopen HISTORY_FILE NOW_MS
#include "app/HistoryWindowLibrary.h"
#include "bench/PaintWatch.h"
#include "history/HistoryStore.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const qint64 now = QByteArray(argv[2]).toLongLong();
    HistoryStore store(QString::fromLocal8Bit(argv[1]), [now] { return now; });
    if (store.open() != HistoryStore::OpenResult::Opened)
        return 1;
    const qint64 site = store.siteFor(1, QStringLiteral("site 0"), QStringLiteral("host0.example"));

    QElapsedTimer timer;
    timer.start();
    const VelmoraHistoryWindowCreate create = HistoryWindowLibrary::create();
    if (!create) {
        std::fprintf(stderr, "%s\n", qPrintable(HistoryWindowLibrary::error()));
        return 1;
    }
    SiteHistoryView *view = create();
    const double loadedMs = double(timer.nsecsElapsed()) / 1e6;
    PaintWatch watch;
    QWidget *chart = view->widget()->findChild<QWidget *>(QStringLiteral("chartView"));
    if (auto *area = qobject_cast<QAbstractScrollArea *>(chart))
        area->viewport()->installEventFilter(&watch);
    view->showSite(
        QStringLiteral("site 0"), QStringLiteral("host0.example"),
        [&store, site](qint64 from, qint64 to) { return store.history(site, from, to); }, now);
    view->widget()->show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("%.2f %.2f\n", double(timer.nsecsElapsed()) / 1e6, loadedMs);
    delete view;
    return 0;
}
