// SPDX-License-Identifier: GPL-3.0-or-later
// The site list file and the list store, against zlib alone and against fixed targets, in one run:
//
// - save and load of 10,000 site entries through the list routines, against zlib's own compress2 (level 9) and
//   uncompress of the same uncompressed body; the load goes through the main window's list model with a view
//   attached, as at start;
// - the memory a load of 100,000 site entries adds to the process, per site, beyond the UTF-8 size of its texts;
// - the longest stall of the event loop while the real main window saves after a rename, with 100,000 sites.
//
// Prints medians and ratios. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include "app/Unit1.h"
#include "bench/MedianTime.h"
#include "core/ListRows.h"
#include "core/PlainRows.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"
#include "sitelist/ListFileSaver.h"
#include "sitelist/TListViewExUnit.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <vector>

namespace {

constexpr int kSites = 10000;
constexpr int kManySites = 100000;
constexpr int kRepetitions = 21;

/// Rows that keep nothing: the loader's own share of a load, without the cost of storing the rows.
class DiscardedRows : public ListRows
{
public:
    using ListRows::appendRow;
    void deleteAll() override { m_count = 0; }
    int appendRow() override { return m_count++; }
    int count() const override { return m_count; }
    QString caption(int) const override { return QString(); }
    void setCaption(int, const QString &) override { }
    int subItemCount(int) const override { return 0; }
    QString subItem(int, int) const override { return QString(); }
    void appendSubItem(int, const QString &) override { }
    void appendPackedRow(QByteArrayView, int) override { ++m_count; }

private:
    int m_count = 0;
};

PlainRows sites(int count)
{
    PlainRows rows;
    for (int i = 0; i < count; ++i) {
        const QString status = i % 7 == 0 ? QStringLiteral("Failed")
            : i % 3 == 0                  ? QStringLiteral("Not yet checked")
                                          : QStringLiteral("Received ping in %1 msecs").arg(i % 97);
        rows.add(QStringLiteral("Site %1").arg(i), { status, QStringLiteral("host-%1.example.net").arg(i) });
    }
    return rows;
}

qint64 utf8Bytes(const PlainRows &rows)
{
    qint64 total = 0;
    for (const PlainRows::Row &row : rows.rows()) {
        total += row.caption.toUtf8().size();
        for (const QString &text : row.subItems)
            total += text.toUtf8().size();
    }
    return total;
}

QByteArray saved(PlainRows &rows, bool compress)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    SaveListViewToStream(&rows, &out, compress);
    return bytes;
}

/// The heap in use, from the allocator's own books.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

/// The resident set, from /proc.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

void loadAndSave()
{
    PlainRows rows = sites(kSites);
    const QByteArray body = saved(rows, false).mid(5);
    const QByteArray file = saved(rows, true);

    std::vector<unsigned char> packed(compressBound(uLong(body.size())));
    uLongf packedSize = 0;
    const double zlibSave = medianMs(kRepetitions, [&] {
        packedSize = uLongf(packed.size());
        if (compress2(
                packed.data(), &packedSize, reinterpret_cast<const Bytef *>(body.constData()), uLong(body.size()), 9)
            != Z_OK)
            std::abort();
    });
    const bool same = file.mid(5) == QByteArray(reinterpret_cast<const char *>(packed.data()), qsizetype(packedSize));

    QByteArray out;
    out.reserve(file.size());
    const double ourSave = medianMs(kRepetitions, [&] {
        out.clear();
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        SaveListViewToStream(&rows, &buffer, true);
    });

    std::vector<unsigned char> unpacked(size_t(body.size()));
    const double zlibLoad = medianMs(kRepetitions, [&] {
        uLongf unpackedSize = uLongf(unpacked.size());
        if (uncompress(unpacked.data(), &unpackedSize, packed.data(), packedSize) != Z_OK)
            std::abort();
    });

    // The main window's own model, with a view on it, as at start. Each load replaces the rows of the one before.
    SiteListModel model;
    QTreeView view;
    view.setModel(&model);
    view.setUniformRowHeights(true);
    view.resize(385, 129);
    QByteArray in = file;
    const double ourLoad = medianMs(kRepetitions, [&] {
        QBuffer buffer(&in);
        buffer.open(QIODevice::ReadOnly);
        LoadListViewFromStream(&model, &buffer);
    });
    const int loaded = model.count();
    const bool sameRows = loaded == kSites && model.caption(kSites - 1) == rows.caption(kSites - 1)
        && model.address(kSites - 1) == rows.subItem(kSites - 1, 1);
    const double ourLoadDiscarded = medianMs(kRepetitions, [&] {
        QBuffer buffer(&in);
        buffer.open(QIODevice::ReadOnly);
        DiscardedRows nowhere;
        LoadListViewFromStream(&nowhere, &buffer);
    });

    std::printf("list of %d sites: body %lld bytes, file %lld bytes (same bytes as compress2: %s), %d loaded back "
                "(same texts: %s)\n",
        kSites, static_cast<long long>(body.size()), static_cast<long long>(file.size()), same ? "yes" : "no", loaded,
        sameRows ? "yes" : "no");
    std::printf("medians of %d runs:\n", kRepetitions);
    std::printf("  save  %8.2f ms   compress2(9) %8.2f ms   ratio %.2fx\n", ourSave, zlibSave, ourSave / zlibSave);
    std::printf("  load into the list model with a view  %8.2f ms   uncompress %8.2f ms   ratio %.2fx (target <= "
                "1.25x)\n",
        ourLoad, zlibLoad, ourLoad / zlibLoad);
    std::printf("  load into rows that keep nothing      %8.2f ms   ratio %.2fx (the loader's own share)\n",
        ourLoadDiscarded, ourLoadDiscarded / zlibLoad);
}

void memoryPerSite()
{
    QByteArray file;
    qint64 texts = 0;
    {
        PlainRows rows = sites(kManySites);
        texts = utf8Bytes(rows);
        file = saved(rows, true);
    }
    malloc_trim(0);
    auto *model = new SiteListModel;
    auto *view = new QTreeView;
    view->setModel(model);
    view->setUniformRowHeights(true);
    const qint64 heapBefore = heapInUse();
    const qint64 rssBefore = residentBytes();
    {
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        LoadListViewFromStream(model, &buffer);
    }
    malloc_trim(0);
    const qint64 heapAdded = heapInUse() - heapBefore;
    const qint64 rssAdded = residentBytes() - rssBefore;
    std::printf("list of %d sites: texts %lld bytes of UTF-8 (%.1f per site); the load added %.1f MiB of heap, "
                "%.1f MiB resident\n",
        model->count(), static_cast<long long>(texts), double(texts) / kManySites, heapAdded / 1048576.0,
        rssAdded / 1048576.0);
    std::printf("  beyond the texts: %.1f bytes per site of heap, %.1f resident (target <= 100)\n",
        double(heapAdded - texts) / kManySites, double(rssAdded - texts) / kManySites);
    delete view;
    delete model;
}

/// The real main window with 100,000 sites: one rename, then the event loop runs until the autosave is written. A
/// timer asks for a tick every millisecond; the longest gap between ticks is the longest stall.
void renameStall()
{
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    {
        PlainRows rows = sites(kManySites);
        QFile out(ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat")));
        out.open(QIODevice::WriteOnly);
        out.write(saved(rows, true));
    }
    // The list comes in on a worker after the window appears; the stall while it is put in place and the view lays
    // out its rows is a start-up figure of its own, measured before the renames.
    QElapsedTimer sinceTick;
    double longest = 0;
    auto tick = [&] {
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.start();
    };
    auto runFor = [](int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    };
    QTimer startProbe;
    startProbe.setTimerType(Qt::PreciseTimer);
    startProbe.setInterval(1);
    QObject::connect(&startProbe, &QTimer::timeout, tick);
    sinceTick.start();
    startProbe.start();
    TForm1 window;
    window.show();
    runFor(1500);
    startProbe.stop();
    std::printf("start with %d sites: longest event-loop stall from the window's creation until its rows are in and "
                "laid out %.1f ms\n",
        window.sites()->count(), longest);

    std::vector<double> stalls;
    std::vector<double> renames;
    std::vector<double> saves;
    for (int round = 0; round < 5; ++round) {
        longest = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, tick);
        bool saved = false;
        QElapsedTimer saveTime;
        const auto connection = QObject::connect(window.listSaver(), &ListFileSaver::saved, [&] {
            saved = true;
            saves.push_back(double(saveTime.nsecsElapsed()) / 1e6);
        });
        probe.start();
        sinceTick.start();
        QElapsedTimer renameTime;
        renameTime.start();
        window.sites()->setData(
            window.sites()->index(round * 997, 0), QStringLiteral("Renamed %1").arg(round), Qt::EditRole);
        renames.push_back(double(renameTime.nsecsElapsed()) / 1e6);
        // The autosave starts a second after the edit.
        QTimer::singleShot(990, [&] { saveTime.start(); });
        QElapsedTimer waited;
        waited.start();
        while (!saved && waited.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        runFor(200);
        probe.stop();
        QObject::disconnect(connection);
        stalls.push_back(longest);
    }
    std::sort(stalls.begin(), stalls.end());
    std::sort(renames.begin(), renames.end());
    std::sort(saves.begin(), saves.end());
    std::printf("rename with %d sites in the main window, 5 rounds: longest event-loop stall median %.1f ms (max "
                "%.1f; target < 50 ms); the rename itself %.2f ms; the save on the worker about %.0f ms\n",
        window.sites()->count(), stalls[2], stalls.back(), renames[2], saves.empty() ? 0.0 : saves[saves.size() / 2]);
    window.hide();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const bool all = argc < 2;
    const QString only = all ? QString() : QString::fromLocal8Bit(argv[1]);
    if (all || only == QLatin1String("load"))
        loadAndSave();
    if (all || only == QLatin1String("memory"))
        memoryPerSite();
    if (all || only == QLatin1String("rename"))
        renameStall();
    return 0;
}
