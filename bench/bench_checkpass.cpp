// A timer pass over 20 sites in the test namespaces (run by run-checkpass-bench.sh): how much CPU the process uses
// while it waits, and how long the event loop ever stalls. Each figure is printed beside a reference measured in the
// same run: a wait that polls the event queue without sleeping, as a pass would with a spinning delay. Then what the
// alarm rules cost: on-demand passes with the recommended rules against the same passes with the default ones.
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/TTimer.h"
#include "desktop/ProgramFolder.h"
#include "monitor/AlarmRuleSettings.h"
#include "net/TPing.h"
#include "NetPeers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

double processCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

/// Tracks the longest gap between the ticks of a 10 ms timer beyond its 10 ms.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double gap = double(now - m_last) / 1e6 - 10.0;
            if (gap > m_longest)
                m_longest = gap;
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
};

/// The reference: a 500 ms wait that keeps polling the event queue without sleeping.
double spinningWaitCpuRatio()
{
    const double cpu0 = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return (processCpuMs() - cpu0) / double(clock.elapsed());
}

} // namespace

int main(int argc, char *argv[])
{
    // Outside the runner's client namespace the test names would go to the machine's own resolver.
    if (qEnvironmentVariable("VELMORA_BENCH_NETNS") != QLatin1String("1")) {
        std::fprintf(stderr, "bench_checkpass runs only inside bench/run-checkpass-bench.sh\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());

    TForm1 form;
    Form1 = &form;
    using namespace NetPeers;
    const QStringList addresses { kAnswering, kAnsweringName, kSilent, kUnknownName, kAnswering, kSilentName,
        kOtherUnknownName, kAnsweringName, kAnswering, kUnknownName, kSilent, kAnsweringName, kNoHost,
        kOtherUnknownName, kAnswering, kSilentName, kUnknownName, kAnsweringName, kAnswering, kOtherUnknownName };
    for (const QString &address : addresses)
        form.sites()->addSite(address, address);

    const double reference = spinningWaitCpuRatio();
    // What the probe's own wake-ups cost while nothing else runs: the floor of figure (a).
    double probeFloor = 0;
    {
        StallProbe idle;
        QEventLoop loop;
        const double idleCpu0 = processCpuMs();
        QElapsedTimer idleClock;
        idleClock.start();
        idle.start();
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        idle.stop();
        probeFloor = (processCpuMs() - idleCpu0) / double(idleClock.elapsed());
    }

    // Two timer passes: the first alone, for the CPU figure; the second with the probe, for the stall figure, so the
    // probe's own wake-ups do not count in the first.
    StallProbe probe;
    QElapsedTimer wall;
    double cpu0 = 0;
    int pass = 0;
    double defaultCpu = 0;
    double recommendedCpu = 0;
    QObject::connect(form.checkPass(), &CheckPass::passStarted, [&] {
        form.StopTimer1Click();
        ++pass;
        cpu0 = processCpuMs();
        wall.start();
        if (pass == 2)
            probe.start();
    });
    QObject::connect(form.checkPass(), &CheckPass::passFinished, [&] {
        const double wallMs = double(wall.elapsed());
        const double cpuMs = processCpuMs() - cpu0;
        if (pass == 1) {
            int answered = 0;
            int failed = 0;
            for (int row = 0; row < form.sites()->count(); ++row) {
                const QString status = form.sites()->status(row);
                answered += status.startsWith(QLatin1String("Received"));
                failed += status == QLatin1String("Failed");
            }
            std::printf("timer pass over %d sites via %s: %d answered, %d failed, wall %.0f ms, CPU %.1f ms\n",
                int(addresses.size()), qPrintable(TPing::routeName(form.Ping1->route())), answered, failed, wallMs,
                cpuMs);
            std::printf("(a) CPU time / wall time of the pass: %.5f (target < 0.01; spinning-wait reference %.3f; "
                        "a 10 ms probe timer alone would add %.5f)\n",
                cpuMs / wallMs, reference, probeFloor);
            form.StartTimer1Click();
            return;
        }
        if (pass == 2) {
            probe.stop();
            std::printf("(b) longest event-loop stall in a second pass, 10 ms probe: %.1f ms (target < 50; a blocking "
                        "echo stalls %d)\n",
                probe.longestMs(), TPing::kTimeout);
        } else {
            // Passes 3 to 6 alternate the default rules and the recommended ones.
            (pass % 2 == 1 ? defaultCpu : recommendedCpu) += cpuMs;
        }
        if (pass == 6) {
            std::printf("(c) CPU of two on-demand passes with the recommended alarm rules (one echo per check) / the "
                        "same with the default rules: %.1f ms / %.1f ms = %.3f (target <= 1.1)\n",
                recommendedCpu, defaultCpu, recommendedCpu / defaultCpu);
            QCoreApplication::exit(0);
            return;
        }
        // The next pass, with the rules it measures; the same echoes for both, so that only the rules differ.
        AlarmRuleSettings rules;
        if ((pass + 1) % 2 == 0) {
            rules = AlarmRuleSettings::recommended();
            rules.echoesPerCheck = 1;
        }
        form.setAlarmRuleSettings(rules);
        QTimer::singleShot(0, &form, [&form] { form.CheckSites1Click(); });
    });

    // One tick, one full interval after "Start Timer".
    form.Timer1->setInterval(100);
    form.StartTimer1Click();
    return QApplication::exec();
}
