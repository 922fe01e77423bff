// SPDX-License-Identifier: GPL-3.0-or-later
// The modern main window against the classic one, in one run, on the real program's windows:
//
// - one keystroke in the filter box to the table's repaint, with 100,000 sites (the first letter, which reads every
//   site, and a second one, which narrows); the classic window's figure is one key press in its list to its repaint;
// - a sort by status (a click on the header) to the repaint, with 100,000 sites; the classic figure is its list's
//   reset to the repaint;
// - start-up with 10,000 sites: the windows made, shown and the list painted with its rows, modern against classic
//   after the same warm-up, in three runs of medians;
// - the memory the modern table keeps per site beyond the texts, against what the classic list's view keeps;
// - the modern window's status bar tick and a look at every site's hold, with 100,000 sites (no target: figures).
//
// Prints medians, ratios and the targets (30 ms, 150 ms, 1.15 times, 100 bytes). Runs offscreen unless
// QT_QPA_PLATFORM says otherwise.
#include "app/Application.h"
#include "app/ModernWindowController.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"
#include "sitelist/ListFileSaver.h"
#include "sitelist/SiteTableModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr int kManySites = 100000;
constexpr int kStartSites = 10000;
constexpr int kRepetitions = 11;
constexpr int kStarts = 9;
constexpr int kStartRuns = 3;

/// Marks the first paint of the widget it watches after it was reset.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

qint64 heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

/// Fills \a sites with \a count sites in mixed states, in one load.
void fill(SiteListModel *sites, int count)
{
    sites->beginLoad();
    for (int i = 0; i < count; ++i) {
        const int kind = i % 10;
        const QString status = kind == 0 ? QStringLiteral("Failed")
            : kind == 1                  ? QStringLiteral("Not yet checked")
                                         : QStringLiteral("Received ping in %1 msecs").arg(i % 97);
        sites->appendRow(QStringLiteral("site-%1.example.net").arg(i, 6, 10, QLatin1Char('0')),
            QStringList { status, QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255) });
    }
    sites->endLoad();
}

/// Milliseconds from \a act to the first paint of \a viewport.
double untilPainted(QWidget *viewport, const std::function<void()> &act)
{
    PaintWatch watch;
    viewport->installEventFilter(&watch);
    QElapsedTimer timer;
    timer.start();
    act();
    while (!watch.painted && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    viewport->removeEventFilter(&watch);
    return ms;
}

void writeSettings(const QString &dir, bool modern)
{
    QFile ini(dir + QStringLiteral("/settings.ini"));
    if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ini.write(modern ? "[View]\nLayout=modern\n" : "[View]\nLayout=classic\n");
}

void keystrokeAndSort(const QString &dir)
{
    writeSettings(dir, true);
    auto app = std::make_unique<Application>();
    TForm1 *form = app->form1();
    fill(form->sites(), kManySites);
    app->show();
    if (!QTest::qWaitForWindowExposed(form))
        std::fprintf(stderr, "the window did not show\n");
    ModernWindowController *modern = app->modernWindow();
    QTableView *table = modern->table();
    QLineEdit *filter = modern->filterBox();
    QCoreApplication::processEvents();

    std::vector<double> first, second, sort, classicKey, classicReset;
    for (int i = 0; i < kRepetitions; ++i) {
        filter->clear();
        QCoreApplication::processEvents();
        first.push_back(untilPainted(table->viewport(), [&] { QTest::keyClick(filter, Qt::Key_7); }));
        second.push_back(untilPainted(table->viewport(), [&] { QTest::keyClick(filter, Qt::Key_3); }));
    }
    filter->clear();
    QCoreApplication::processEvents();
    for (int i = 0; i < kRepetitions; ++i) {
        table->sortByColumn(SiteTableModel::Name, Qt::AscendingOrder);
        QCoreApplication::processEvents();
        sort.push_back(untilPainted(table->viewport(),
            [&] { table->sortByColumn(SiteTableModel::Status, i % 2 ? Qt::DescendingOrder : Qt::AscendingOrder); }));
    }
    const int shownSorted = table->model()->rowCount();
    // The status bar's tick, once a second: the summary, the global pause, and the held rows asked again; and the
    // scan of every site that a maintenance window brings every ten ticks.
    std::vector<double> tick, scan;
    for (int i = 0; i < kRepetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        modern->refreshSummary();
        tick.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        modern->model()->refreshHolds(true);
        scan.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // The same window in its classic layout, over the same 100,000 sites.
    modern->setModern(false);
    QCoreApplication::processEvents();
    QTreeView *list = form->ListView1;
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QCoreApplication::processEvents();
    for (int i = 0; i < kRepetitions; ++i) {
        classicKey.push_back(untilPainted(list->viewport(), [&] { QTest::keyClick(list, Qt::Key_Down); }));
        classicReset.push_back(untilPainted(list->viewport(), [&] { list->reset(); }));
    }
    app.reset();

    const double key = median(first);
    const double narrow = median(second);
    const double sorted = median(sort);
    std::printf("filter keystroke, %d sites: first letter %.1f ms, second letter %.1f ms (target <= 30 ms); classic "
                "list key press %.1f ms: ratio %.2f\n",
        kManySites, key, narrow, median(classicKey), key / std::max(0.01, median(classicKey)));
    std::printf("sort by status, %d sites (%d shown): %.1f ms (target <= 150 ms); classic list reset %.1f ms: ratio "
                "%.2f\n",
        kManySites, shownSorted, sorted, median(classicReset), sorted / std::max(0.01, median(classicReset)));
    std::printf("status bar tick, %d sites: %.2f ms; every site's hold asked again: %.2f ms\n", kManySites,
        median(tick), median(scan));
}

/// One start: milliseconds to the window made, to it shown, and to its list painted with its rows.
struct Start
{
    double made = 0;
    double shown = 0;
    double painted = 0;
};

Start startOnce(bool modern)
{
    Start start;
    QElapsedTimer timer;
    timer.start();
    auto app = std::make_unique<Application>();
    start.made = double(timer.nsecsElapsed()) / 1e6;
    app->show();
    start.shown = double(timer.nsecsElapsed()) / 1e6;
    TForm1 *form = app->form1();
    QAbstractItemView *view = modern ? static_cast<QAbstractItemView *>(app->modernWindow()->table())
                                     : static_cast<QAbstractItemView *>(form->ListView1);
    PaintWatch watch;
    view->viewport()->installEventFilter(&watch);
    while ((!watch.painted || view->model()->rowCount() < kStartSites) && timer.elapsed() < 20000) {
        if (view->model()->rowCount() < kStartSites)
            watch.painted = false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    start.painted = double(timer.nsecsElapsed()) / 1e6;
    view->viewport()->removeEventFilter(&watch);
    app.reset();
    QCoreApplication::processEvents();
    return start;
}

/// The medians of \a starts, phase by phase.
Start medianStart(const std::vector<Start> &starts)
{
    std::vector<double> made, shown, painted;
    for (const Start &each : starts) {
        made.push_back(each.made);
        shown.push_back(each.shown);
        painted.push_back(each.painted);
    }
    return { median(made), median(shown), median(painted) };
}

void startUp(const QString &dir)
{
    {
        SiteListModel sites;
        fill(&sites, kStartSites);
        ListFileSaver saver;
        saver.saveNow(&sites, dir + QStringLiteral("/sitelist.dat"));
    }
    // The same warm-up for both (fonts, styles, icons and the file in the page cache), then the two layouts in
    // turns, so that a change in the machine's load falls on both alike.
    for (const bool modern : { false, true }) {
        writeSettings(dir, modern);
        startOnce(modern);
    }
    for (int run = 1; run <= kStartRuns; ++run) {
        std::vector<Start> classic, modern;
        for (int i = 0; i < kStarts; ++i) {
            writeSettings(dir, false);
            classic.push_back(startOnce(false));
            writeSettings(dir, true);
            modern.push_back(startOnce(true));
        }
        const Start c = medianStart(classic);
        const Start m = medianStart(modern);
        std::printf("start-up, %d sites, run %d of %d (medians of %d): classic %.1f ms (made %.1f, shown %.1f), "
                    "modern %.1f ms (made %.1f, shown %.1f): ratio %.3f (target <= 1.15)\n",
            kStartSites, run, kStartRuns, kStarts, c.painted, c.made, c.shown, m.painted, m.made, m.shown,
            m.painted / c.painted);
        std::fflush(stdout);
    }
    QFile::remove(dir + QStringLiteral("/sitelist.dat"));
}

void memoryPerSite()
{
    SiteListModel sites;
    fill(&sites, kManySites);
    const qint64 before = heapBytes();
    auto classic = std::make_unique<QTreeView>();
    classic->setModel(&sites);
    const qint64 classicBytes = heapBytes() - before;
    classic.reset();
    const qint64 start = heapBytes();
    auto model = std::make_unique<SiteTableModel>(&sites);
    model->sort(SiteTableModel::Status, Qt::AscendingOrder);
    model->setFilterText(QStringLiteral("7"));
    model->setFilterText(QString());
    const qint64 modernBytes = heapBytes() - start;
    std::printf("memory per site, %d sites: modern table %.1f bytes (%.1f kept by its rows; target <= 100), classic "
                "list view %.1f bytes\n",
        kManySites, double(modernBytes) / kManySites, double(model->bytesUsed()) / kManySites,
        double(classicBytes) / kManySites);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    // The program's folders under the temporary one: nothing of the user's is read or written.
    qputenv("HOME", dir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/.config")).toLocal8Bit());
    QApplication app(argc, argv);
    configureApplication();
    ProgramFolder::initFrom(dir.path());
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == QLatin1String("memory"))
        memoryPerSite();
    if (only.isEmpty() || only == QLatin1String("keys"))
        keystrokeAndSort(dir.path());
    if (only.isEmpty() || only == QLatin1String("start"))
        startUp(dir.path());
    return 0;
}
