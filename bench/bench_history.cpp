// SPDX-License-Identifier: GPL-3.0-or-later
// History benchmark, three figures, each against a reference measured in the same run:
//
// 1. Recording: the CPU time per stored check while simulating DAYS days of SITES sites checked every minute (an
//    injected clock, one transaction per pass, roll-ups as they fall due), against bare SQLite inserting the same
//    rows into the same table with one prepared statement and one transaction per pass.
// 2. Size: the file's bytes per check recorded, after those days, and the size the file settles at once the hourly
//    rows of 400 days are kept (estimated from the growth per day once the raw checks are at their two days).
// 3. Opening the Site History window for one site with 30 days of one-minute checks: from the call to the first paint
//    of its chart, against reading the same rows with a bare sqlite3 query; and the first opening in a fresh process
//    over the file of all SITES sites, against a bare Qt Charts program drawing the same points in a fresh process
//    (bench_chart_reference), the two taking turns.
//
// Usage: bench_history [--sites N] [--days N] [--runs N]     (defaults 200, 30, 11). Runs offscreen unless
// QT_QPA_PLATFORM says otherwise.
#include "bench/PaintWatch.h"
#include "history/HistoryStore.h"
#include "historyview/SiteHistoryWindow.h"

#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
constexpr qint64 kStart = 1780000000000LL - 1780000000000LL % kDay;

double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

qint64 fileBytes(const QString &path)
{
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

HistoryCheck checkOf(int site, qint64 at)
{
    HistoryCheck check;
    check.row = SiteListModel::RowId(site + 1);
    check.name = QStringLiteral("site %1").arg(site);
    check.address = QStringLiteral("host%1.example").arg(site);
    check.at = at;
    // One check in 500 fails; round trips between 5 and 80 ms.
    check.success = (site * 7919 + at / kMinute) % 500 != 0;
    check.roundTripMs = check.success ? int(5 + (site * 31 + at / kMinute) % 76) : -1;
    check.reason = check.success ? 0 : HistoryReason::fromFailure(FailureReason::NoReply);
    return check;
}

struct Recording
{
    double cpuPerCheckUs = 0;
    double bytesPerCheck = 0;
    qint64 bytesAtEnd = 0;
    qint64 checks = 0;
};

Recording record(const QString &path, int sites, int days)
{
    qint64 now = kStart;
    HistoryStore store(path, [&now] { return now; });
    if (store.open() != HistoryStore::OpenResult::Opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(store.message()));
        std::exit(1);
    }
    Recording result;
    const double cpu0 = cpuSeconds();
    for (qint64 minute = 0; minute < qint64(days) * 24 * 60; ++minute) {
        now = kStart + minute * kMinute;
        for (int site = 0; site < sites; ++site)
            store.add(checkOf(site, now));
        store.flush();
        result.checks += sites;
    }
    result.cpuPerCheckUs = (cpuSeconds() - cpu0) * 1e6 / double(result.checks);
    store.close();
    result.bytesAtEnd = fileBytes(path);
    result.bytesPerCheck = double(result.bytesAtEnd) / double(result.checks);
    return result;
}

struct TableBytes
{
    qint64 raw = 0; ///< the checks table and its index
    qint64 hourly = 0;
    qint64 hourlyRows = 0;
};

/// The bytes each table takes, from SQLite's page statistics (when the library has them).
TableBytes tableBytes(const QString &path)
{
    TableBytes bytes;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, sum(pgsize) FROM dbstat GROUP BY name", -1, &query, nullptr)
        == SQLITE_OK) {
        while (sqlite3_step(query) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
            if (name == "checks" || name == "checks_site_at")
                bytes.raw += sqlite3_column_int64(query, 1);
            else if (name == "hourly")
                bytes.hourly += sqlite3_column_int64(query, 1);
        }
    }
    sqlite3_finalize(query);
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM hourly", -1, &query, nullptr) == SQLITE_OK
        && sqlite3_step(query) == SQLITE_ROW)
        bytes.hourlyRows = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return bytes;
}

/// The reference: the same rows into the same table through SQLite's own interface.
double bareInsertUsPerCheck(const QString &path, int sites, int minutes)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db,
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
        "CREATE TABLE checks (id INTEGER PRIMARY KEY, site INTEGER NOT NULL, at INTEGER NOT NULL, "
        "ok INTEGER NOT NULL, rtt INTEGER, reason INTEGER NOT NULL DEFAULT 0, detail TEXT); "
        "CREATE INDEX checks_site_at ON checks (site, at);",
        nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO checks (site, at, ok, rtt, reason, detail) VALUES (?, ?, ?, ?, ?, NULL)", -1,
        &insert, nullptr);
    const double cpu0 = cpuSeconds();
    for (int minute = 0; minute < minutes; ++minute) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int site = 0; site < sites; ++site) {
            const HistoryCheck check = checkOf(site, kStart + minute * kMinute);
            sqlite3_bind_int64(insert, 1, site + 1);
            sqlite3_bind_int64(insert, 2, check.at);
            sqlite3_bind_int(insert, 3, check.success);
            if (check.success)
                sqlite3_bind_int(insert, 4, check.roundTripMs);
            else
                sqlite3_bind_null(insert, 4);
            sqlite3_bind_int(insert, 5, check.reason);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double us = (cpuSeconds() - cpu0) * 1e6 / (double(minutes) * sites);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return us;
}

double openWindowMs(HistoryStore &store, qint64 site, qint64 now)
{
    QElapsedTimer timer;
    timer.start();
    SiteHistoryWindow window;
    PaintWatch watch;
    window.chartView->viewport()->installEventFilter(&watch);
    window.showSite(
        QStringLiteral("site 0"), QStringLiteral("host0.example"),
        [&store, site](qint64 from, qint64 to) { return store.history(site, from, to); }, now);
    window.show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(timer.nsecsElapsed()) / 1e6;
}

double bareQueryMs(const QString &path, qint64 now)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    qint64 sum = 0;
    for (const char *sql : { "SELECT at, ok, rtt, reason, detail FROM checks WHERE site = 1 AND at >= ?1 AND at <= ?2 "
                             "ORDER BY at",
             "SELECT hour, checks, failures, rtt_min, rtt_sum, rtt_max FROM hourly WHERE site = 1 AND hour > ?1 - "
             "3600000 AND hour <= ?2 ORDER BY hour" }) {
        sqlite3_stmt *query = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &query, nullptr);
        sqlite3_bind_int64(query, 1, now - 30 * kDay);
        sqlite3_bind_int64(query, 2, now);
        while (sqlite3_step(query) == SQLITE_ROW)
            for (int column = 0; column < sqlite3_column_count(query); ++column)
                sum += sqlite3_column_int64(query, column);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return sum == -1 ? 0 : ms;
}

int intArg(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sites = intArg(argc, argv, "--sites", 200);
    const int days = intArg(argc, argv, "--days", 30);
    const int runs = intArg(argc, argv, "--runs", 11);
    QTemporaryDir dir;

    const QString bare = dir.filePath(QStringLiteral("bare.db"));
    const double bareUs = bareInsertUsPerCheck(bare, sites, 24 * 60);
    const Recording rec = record(dir.filePath(QStringLiteral("history.db")), sites, days);
    std::printf(
        "recording: %d sites every minute for %d days, %lld checks\n", sites, days, static_cast<long long>(rec.checks));
    std::printf("  CPU per stored check: %.2f us (bare SQLite insert %.2f us), ratio %.2f\n", rec.cpuPerCheckUs, bareUs,
        rec.cpuPerCheckUs / bareUs);
    std::printf("  file after %d days: %.1f MiB, %.2f bytes per check recorded\n", days,
        double(rec.bytesAtEnd) / 1048576.0, rec.bytesPerCheck);
    const TableBytes tables = tableBytes(dir.filePath(QStringLiteral("history.db")));
    if (tables.hourlyRows > 0) {
        // Raw checks stay at two days; hourly rows grow until they are 400 days old.
        const double hourly = double(tables.hourly) * (400.0 * 24 * sites) / double(tables.hourlyRows);
        std::printf("  raw checks (two days) take %.1f MiB, %lld hourly rows %.1f MiB (%.1f bytes each); with 400 days "
                    "of hourly rows the file holds about %.0f MiB\n",
            double(tables.raw) / 1048576.0, static_cast<long long>(tables.hourlyRows),
            double(tables.hourly) / 1048576.0, double(tables.hourly) / double(tables.hourlyRows),
            (double(tables.raw) + hourly) / 1048576.0);
    }

    // One site, 30 days of one-minute checks.
    const QString one = dir.filePath(QStringLiteral("one.db"));
    const Recording single = record(one, 1, 30);
    const qint64 now = kStart + 30 * kDay;
    std::vector<double> windowMs, queryMs;
    double firstWindowMs = 0;
    for (int run = 0; run < runs + 1; ++run) {
        {
            HistoryStore store(one, [now] { return now; });
            store.open();
            const qint64 site = store.siteFor(1, QStringLiteral("site 0"), QStringLiteral("host0.example"));
            const double ms = openWindowMs(store, site, now);
            if (run == 0)
                firstWindowMs = ms;
            else
                windowMs.push_back(ms);
        }
        queryMs.push_back(bareQueryMs(one, now));
    }
    // The first opening in a fresh process, over the file of all the sites, against the bare chart of the same points.
    const QString all = dir.filePath(QStringLiteral("history.db"));
    const QString pointsFile = dir.filePath(QStringLiteral("points.txt"));
    int points = 0;
    {
        const qint64 allNow = kStart + qint64(days) * kDay;
        HistoryStore store(all, [allNow] { return allNow; });
        store.open();
        const qint64 site = store.siteFor(1, QStringLiteral("site 0"), QStringLiteral("host0.example"));
        const SiteHistory history = store.history(site, allNow - 30 * kDay, allNow);
        QFile file(pointsFile);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray text = "span " + QByteArray::number(allNow - 30 * kDay) + ' ' + QByteArray::number(allNow) + '\n';
        // As the window draws them: an hour at its middle, its mean round trip; a raw check as it is.
        for (const HistoryHour &hour : history.hours) {
            const qint64 middle = hour.hour + kHour / 2;
            if (hour.meanRoundTripMs >= 0) {
                text += "r " + QByteArray::number(middle) + ' ' + QByteArray::number(hour.meanRoundTripMs) + '\n';
                ++points;
            }
            if (hour.failures > 0) {
                text += "f " + QByteArray::number(middle) + '\n';
                ++points;
            }
        }
        for (const HistoryCheck &check : history.checks) {
            text += check.success
                ? "r " + QByteArray::number(check.at) + ' ' + QByteArray::number(check.roundTripMs) + '\n'
                : "f " + QByteArray::number(check.at) + '\n';
            ++points;
        }
        file.write(text);
    }
    const qint64 allNow = kStart + qint64(days) * kDay;
    std::vector<double> firstOpenMs, moduleMs, referenceMs;
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_history_firstopen");
    const QString reference = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_chart_reference");
    auto runHelper = [](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return QList<QByteArray>();
        return process.readAllStandardOutput().trimmed().split(' ');
    };
    for (int run = 0; run < runs; ++run) {
        for (const bool ours : { run % 2 == 0, run % 2 != 0 }) {
            if (ours) {
                const QList<QByteArray> figures = runHelper(helper, { all, QString::number(allNow) });
                if (figures.size() == 2) {
                    firstOpenMs.push_back(figures[0].toDouble());
                    moduleMs.push_back(figures[1].toDouble());
                }
            } else {
                const QList<QByteArray> figures = runHelper(reference, { pointsFile });
                if (figures.size() == 2)
                    referenceMs.push_back(figures[0].toDouble());
            }
        }
    }
    std::printf(
        "history window: one site, %lld checks over 30 days, %d runs\n", static_cast<long long>(single.checks), runs);
    if (!firstOpenMs.empty() && !referenceMs.empty())
        std::printf("  first opening in a fresh process over the file of %d sites (%d days), loading the window "
                    "module: median %.1f ms to first paint (of which loading the module %.1f ms); a bare Qt Charts "
                    "program drawing the same %d points: median %.1f ms; ratio %.2f (target <= 2)\n",
            sites, days, median(firstOpenMs), median(moduleMs), points, median(referenceMs),
            median(firstOpenMs) / median(referenceMs));
    std::printf("  opening again in the same process: median %.1f ms to first paint (the first time %.1f ms); bare "
                "sqlite3 query of the same rows %.2f ms; ratio %.1f\n",
        median(windowMs), firstWindowMs, median(queryMs), median(windowMs) / median(queryMs));
    return 0;
}
