// Saves and loads a list of 10,000 site entries with the list file routines, and compresses and uncompresses the same
// uncompressed body with zlib's own compress2 (level 9) and uncompress, in the same run. Prints the medians and the
// ratios of the routines to zlib.
#include "core/ListRows.h"
#include "core/PlainRows.h"
#include "sitelist/TListViewExUnit.h"

#include <QBuffer>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSites = 10000;
constexpr int kRepetitions = 21;

using Clock = std::chrono::steady_clock;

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

private:
    int m_count = 0;
};

template <typename Body> double medianMs(Body &&body)
{
    std::vector<double> times;
    for (int i = 0; i < kRepetitions; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

PlainRows sites()
{
    PlainRows rows;
    for (int i = 0; i < kSites; ++i) {
        const QString status = i % 7 == 0 ? QStringLiteral("Failed")
            : i % 3 == 0                  ? QStringLiteral("Not yet checked")
                                          : QStringLiteral("Received ping in %1 msecs").arg(i % 97);
        rows.add(QStringLiteral("Site %1").arg(i), { status, QStringLiteral("host-%1.example.net").arg(i) });
    }
    return rows;
}

QByteArray saved(PlainRows &rows, bool compress)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    SaveListViewToStream(&rows, &out, compress);
    return bytes;
}

} // namespace

int main()
{
    PlainRows rows = sites();
    const QByteArray body = saved(rows, false).mid(5);
    const QByteArray file = saved(rows, true);

    std::vector<unsigned char> packed(compressBound(uLong(body.size())));
    uLongf packedSize = 0;
    const double zlibSave = medianMs([&] {
        packedSize = uLongf(packed.size());
        if (compress2(
                packed.data(), &packedSize, reinterpret_cast<const Bytef *>(body.constData()), uLong(body.size()), 9)
            != Z_OK)
            std::abort();
    });
    const bool same = file.mid(5) == QByteArray(reinterpret_cast<const char *>(packed.data()), qsizetype(packedSize));

    QByteArray out;
    out.reserve(file.size());
    const double ourSave = medianMs([&] {
        out.clear();
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        SaveListViewToStream(&rows, &buffer, true);
    });

    std::vector<unsigned char> unpacked(size_t(body.size()));
    const double zlibLoad = medianMs([&] {
        uLongf unpackedSize = uLongf(unpacked.size());
        if (uncompress(unpacked.data(), &unpackedSize, packed.data(), packedSize) != Z_OK)
            std::abort();
    });

    QByteArray in = file;
    // Each run loads into a list of its own, freed after the timing, as zlib's buffer is made before it.
    std::vector<PlainRows> backs(kRepetitions);
    int run = 0;
    const double ourLoad = medianMs([&] {
        QBuffer buffer(&in);
        buffer.open(QIODevice::ReadOnly);
        LoadListViewFromStream(&backs[size_t(run++)], &buffer);
    });
    const int loaded = backs.front().count();
    const double ourLoadDiscarded = medianMs([&] {
        QBuffer buffer(&in);
        buffer.open(QIODevice::ReadOnly);
        DiscardedRows nowhere;
        LoadListViewFromStream(&nowhere, &buffer);
    });

    std::printf("list of %d sites: body %lld bytes, file %lld bytes (same bytes as compress2: %s), %d loaded back\n",
        kSites, static_cast<long long>(body.size()), static_cast<long long>(file.size()), same ? "yes" : "no", loaded);
    std::printf("medians of %d runs:\n", kRepetitions);
    std::printf("  save  %8.2f ms   compress2(9) %8.2f ms   ratio %.2fx (target <= 1.25x)\n", ourSave, zlibSave,
        ourSave / zlibSave);
    std::printf("  load  %8.2f ms   uncompress   %8.2f ms   ratio %.2fx (target <= 1.25x)\n", ourLoad, zlibLoad,
        ourLoad / zlibLoad);
    std::printf("  load into rows that keep nothing %8.2f ms   ratio %.2fx (the loader's own share)\n",
        ourLoadDiscarded, ourLoadDiscarded / zlibLoad);
    return 0;
}
