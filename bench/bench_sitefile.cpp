// SPDX-License-Identifier: GPL-3.0-or-later
// The import and export of site lists in JSON and CSV, against a plain loop over the same bytes, in one run:
//
// - export: 100,000 sites (one in ten with settings) written by the list writer and then to a file with fwrite,
//   against an fwrite loop writing the same bytes line by line;
// - import: the file read (fread) and parsed into a list store, every name, address and setting checked, against
//   an fread of the same file and a split into lines;
// - the memory the per-site settings cost 100,000 sites that have none, and what the sites of a file cost as read.
//
// Prints medians and ratios.
#include "bench/MedianTime.h"
#include "core/CompactRows.h"
#include "core/SiteFile.h"
#include "core/SiteSettings.h"
#include "sitelist/SiteListStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <vector>

namespace {

constexpr int kSites = 100000;
constexpr int kRepetitions = 11;

CompactRows sites(int count, bool withSettings)
{
    CompactRows rows;
    for (int i = 0; i < count; ++i) {
        const QString address = i % 5 == 0 ? QStringLiteral("https://host-%1.example.net/health").arg(i)
                                           : QStringLiteral("host-%1.example.net").arg(i);
        rows.appendRow(QStringLiteral("Site %1").arg(i), QStringList { QStringLiteral("Not yet checked"), address });
        if (withSettings && i % 10 == 0) {
            SiteSettings settings;
            settings.setValue(SiteSettings::kInterval, QString::number(1 + i % 30));
            settings.setValue(SiteSettings::kTags, QStringLiteral("rack%1 core").arg(i % 8));
            rows.setSiteSettings(i, settings);
        }
    }
    rows.squeeze();
    return rows;
}

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

QByteArray readFile(const QByteArray &path)
{
    std::FILE *f = std::fopen(path.constData(), "rb");
    if (!f)
        std::abort();
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (std::fread(bytes.data(), 1, size_t(size), f) != size_t(size))
        std::abort();
    std::fclose(f);
    return bytes;
}

void writeFile(const QByteArray &path, const QByteArray &bytes)
{
    std::FILE *f = std::fopen(path.constData(), "wb");
    if (!f || std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) != size_t(bytes.size()))
        std::abort();
    std::fclose(f);
}

void compare(SiteFile::Format format, const CompactRows &rows, const QByteArray &path)
{
    const QByteArray bytes = SiteFile::write(rows, format);
    writeFile(path, bytes);
    std::vector<std::pair<qsizetype, qsizetype>> lines;

    // The references: an fwrite of each line, and an fread with a split into lines, over the same bytes.
    std::vector<QByteArrayView> split;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', at);
        end = end < 0 ? bytes.size() : end + 1;
        split.push_back(QByteArrayView(bytes).sliced(at, end - at));
        at = end;
    }
    const double plainWrite = medianMs(kRepetitions, [&] {
        std::FILE *f = std::fopen(path.constData(), "wb");
        for (const QByteArrayView line : split)
            std::fwrite(line.data(), 1, size_t(line.size()), f);
        std::fclose(f);
    });
    const double plainRead = medianMs(kRepetitions, [&] {
        const QByteArray in = readFile(path);
        lines.clear();
        for (qsizetype at = 0; at < in.size();) {
            const void *nl = std::memchr(in.constData() + at, '\n', size_t(in.size() - at));
            const qsizetype end = nl ? static_cast<const char *>(nl) - in.constData() : in.size();
            lines.emplace_back(at, end - at);
            at = end + 1;
        }
    });

    const double ourExport = medianMs(kRepetitions, [&] { writeFile(path, SiteFile::write(rows, format)); });
    int imported = 0;
    const double ourImport = medianMs(kRepetitions, [&] {
        const SiteFile::Contents contents = SiteFile::read(readFile(path));
        if (!contents.ok())
            std::abort();
        imported = SiteListStore::rowsOf(contents).count();
    });
    // The import's parts: the reading and checking alone, and the storing of what was read.
    const QByteArray fileBytes = readFile(path);
    const double readOnly = medianMs(kRepetitions, [&] {
        if (!SiteFile::read(fileBytes).ok())
            std::abort();
    });
    const SiteFile::Contents parsed = SiteFile::read(fileBytes);
    const double storeOnly = medianMs(kRepetitions, [&] { imported = SiteListStore::rowsOf(parsed).count(); });
    const bool same = SiteFile::write(SiteListStore::rowsOf(SiteFile::read(readFile(path))), format) == bytes;

    std::printf("%s: %lld bytes, %zu lines, %d sites imported, export -> import -> export the same bytes: %s\n",
        qPrintable(SiteFile::formatName(format)), static_cast<long long>(bytes.size()), lines.size(), imported,
        same ? "yes" : "no");
    std::printf("  export %8.2f ms   fwrite loop %8.2f ms   ratio %.2fx (target <= 3x)\n", ourExport, plainWrite,
        ourExport / plainWrite);
    std::printf("  import %8.2f ms   fread + split %6.2f ms   ratio %.2fx (target <= 3x)\n", ourImport, plainRead,
        ourImport / plainRead);
    std::printf("    of which reading and checking %.2f ms, storing the rows %.2f ms\n", readOnly, storeOnly);
}

void settingsMemory()
{
    malloc_trim(0);
    const qint64 before = heapInUse();
    CompactRows rows = sites(kSites, false);
    const qint64 withRows = heapInUse();
    // Every row asked for its settings, and given empty ones: none of it may stay behind.
    qint64 asked = 0;
    for (int row = 0; row < rows.count(); ++row) {
        asked += rows.settings(row).size();
        rows.setSiteSettings(row, SiteSettings());
    }
    const qint64 after = heapInUse();
    const double perSite = double(after - withRows + qint64(sizeof(QHash<CompactRows::RowId, SiteSettings>))) / kSites;
    std::printf("per-site settings of %d sites with none set: %.3f bytes per site (target <= 8); the rows themselves "
                "%.1f bytes per site with their texts (settings read: %lld)\n",
        kSites, perSite, double(withRows - before) / kSites, static_cast<long long>(asked));

    // What a file's sites cost as read, before they become rows: its bytes are kept as they are, and everything else
    // (an entry a site, settings only for the sites that give some) comes on top.
    const QByteArray csv = SiteFile::write(rows, SiteFile::Format::Csv);
    malloc_trim(0);
    const qint64 beforeRead = heapInUse();
    const SiteFile::Contents contents = SiteFile::read(csv);
    const qint64 afterRead = heapInUse();
    if (!contents.ok() || contents.sites.size() != size_t(kSites))
        std::abort();
    std::printf("the sites of a CSV file of %d sites with no settings, as read: %.1f bytes per site beside the file's "
                "own bytes\n",
        kSites, double(afterRead - beforeRead) / kSites);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("sites")));
    const CompactRows rows = sites(kSites, true);
    std::printf("%d sites, one in ten with settings; medians of %d runs\n", kSites, kRepetitions);
    compare(SiteFile::Format::Csv, rows, path);
    compare(SiteFile::Format::Json, rows, path);
    settingsMemory();
    return 0;
}
