// SPDX-License-Identifier: GPL-3.0-or-later
// An on-demand pass of the main window over the sites given on the command line, run to its end; prints the pass's
// wall time, its time per site, the process's CPU time during the pass and the outcomes: "sites=N pass_ms=N
// per_site_ms=N cpu_ms=N ok=N failed=N". With --parallel first, the pass checks all sites at once ("Parallel=1" in
// [Checks]). Run by run-webcheck-bench.sh inside the web test namespace.
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "monitor/CheckOptions.h"
#include "settings/SettingsKeys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

#include <sys/resource.h>

namespace {

double cpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool parallel = argc > 1 && std::strcmp(argv[1], "--parallel") == 0;
    const int first = parallel ? 2 : 1;
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--parallel] ADDRESS...\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    if (parallel) {
        TIniFile ini(SettingsKeys::filePath());
        ini.writeInteger(CheckOptions::kSection, CheckOptions::kParallel, 1);
    }
    TForm1 form;
    TForm1::setProgramWindow(&form);
    for (int i = first; i < argc; ++i)
        form.sites()->addSite(QStringLiteral("site %1").arg(i), QString::fromLocal8Bit(argv[i]));
    const int count = argc - first;

    int ok = 0;
    int failed = 0;
    QObject::connect(form.outcomeFeed(), &OutcomeFeed::checkFinished,
        [&](const CheckOutcome &outcome) { ++(outcome.success ? ok : failed); });
    QSignalSpy finished(form.checkPass(), &PassSchedule::passFinished);
    QElapsedTimer clock;
    const double cpuBefore = cpuMs();
    clock.start();
    form.CheckSites1Click();
    if (!finished.wait(600000)) {
        std::fprintf(stderr, "the pass did not end\n");
        return 1;
    }
    const qint64 ms = clock.elapsed();
    const double cpu = cpuMs() - cpuBefore;
    std::printf("sites=%d pass_ms=%lld per_site_ms=%lld cpu_ms=%.1f ok=%d failed=%d\n", count,
        static_cast<long long>(ms), static_cast<long long>(ms / count), cpu, ok, failed);
    TForm1::setProgramWindow(nullptr);
    return 0;
}
