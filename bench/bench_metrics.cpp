// SPDX-License-Identifier: GPL-3.0-or-later
// What serving metrics costs a check pass: "Check all sites at once" over 10,000 sites on loopback (127.0.0.1, every
// echo answered), through the window, with metrics off and on in alternating rounds of the same run. In both, a
// scraper in a process of its own asks for /metrics every SCRAPE seconds (default 1, an eager Prometheus; with
// metrics off its requests are refused). Prints the pass's CPU time in each round, the medians and their ratio (target
// <= 1.1), and how many renderings and scrapes the rounds with metrics had. Usage: bench_metrics [SITES] [ROUNDS]
// [SCRAPE]; needs an ICMP socket to loopback (root, or a ping group range with the user's group).
#include "app/MetricsService.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "metrics/MetricsRegistry.h"
#include "monitor/CheckOptions.h"
#include "monitor/PassSchedule.h"
#include "settings/SettingsKeys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kPort = 19479;

double processCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Round
{
    double cpuMs = 0;
    double wallMs = 0;
    int answered = 0;
};

Round runPass(TForm1 &form)
{
    QEventLoop loop;
    const auto connection = QObject::connect(form.checkPass(), &PassSchedule::passFinished, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = processCpuMs();
    form.CheckSites1Click();
    loop.exec();
    Round round;
    round.cpuMs = processCpuMs() - cpu0;
    round.wallMs = double(wall.elapsed());
    QObject::disconnect(connection);
    for (int row = 0; row < form.sites()->count(); ++row)
        round.answered += form.sites()->status(row).startsWith(QLatin1String("Received"));
    return round;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sites = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int scrapeS = argc > 3 ? std::max(1, atoi(argv[3])) : 1;
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    TIniFile(SettingsKeys::filePath()).writeInteger(CheckOptions::kSection, CheckOptions::kParallel, 1);

    TForm1 form;
    TForm1::setProgramWindow(&form);
    for (int i = 0; i < sites; ++i)
        form.sites()->addSite(QStringLiteral("Site %1").arg(i), QStringLiteral("127.0.0.1"));

    QProcess scraper;
    scraper.setProgram(QStringLiteral("sh"));
    scraper.setArguments({ QStringLiteral("-c"),
        QStringLiteral("while :; do curl -s -o /dev/null --max-time 5 http://127.0.0.1:%1/metrics; sleep %2; done")
            .arg(kPort)
            .arg(scrapeS) });
    scraper.start();
    scraper.waitForStarted();

    std::vector<double> off;
    std::vector<double> on;
    std::printf("check all sites at once over %d sites at 127.0.0.1, a scrape every %d s:\n", sites, scrapeS);
    for (int i = 0; i < rounds * 2; ++i) {
        const bool metrics = i % 2 == 1;
        std::unique_ptr<MetricsService> service;
        if (metrics) {
            QString error;
            service = MetricsService::start(&form, QStringLiteral("127.0.0.1:%1").arg(kPort), QString(), &error);
            if (!service) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
        }
        const Round round = runPass(form);
        (metrics ? on : off).push_back(round.cpuMs);
        std::printf("  metrics %-3s: pass CPU %7.0f ms, wall %6.0f ms, %d of %d answered%s\n", metrics ? "on" : "off",
            round.cpuMs, round.wallMs, round.answered, sites,
            metrics ? qPrintable(QStringLiteral(", %1 renderings").arg(service->renderings())) : "");
    }
    scraper.kill();
    scraper.waitForFinished(3000);
    // One rendering alone, after a change, as a scrape makes it, with an outcome for every site.
    {
        OutcomeFeed feed;
        MetricsRegistry registry(form.sites(), &feed);
        CheckOutcome outcome;
        outcome.success = true;
        outcome.roundTripMs = 1;
        outcome.finishedAt = QDateTime::currentDateTimeUtc();
        for (int row = 0; row < sites; ++row) {
            outcome.site = form.sites()->idAt(row);
            feed.publish(outcome);
        }
        std::vector<double> times;
        qsizetype bytes = 0;
        for (int i = 0; i < 20; ++i) {
            outcome.site = form.sites()->idAt(i % sites);
            feed.publish(outcome);
            const double cpu0 = processCpuMs();
            bytes = registry.snapshot()->size();
            times.push_back(processCpuMs() - cpu0);
        }
        std::printf(
            "one rendering of %d sites (%lld bytes): median %.2f ms CPU\n", sites, qlonglong(bytes), median(times));
    }
    const double offMs = median(off);
    const double onMs = median(on);
    std::printf("median pass CPU: metrics off %.0f ms, on %.0f ms; on / off %.3f (target <= 1.1)\n", offMs, onMs,
        offMs > 0 ? onMs / offMs : 0.0);
    return 0;
}
