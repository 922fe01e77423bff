// SPDX-License-Identifier: GPL-3.0-or-later
// Check passes over 20 sites in the test namespaces (run by run-checkpass-bench.sh), each figure beside a reference
// measured in the same run:
//   (a) the pass's wall time and CPU time, against fping -c1 -t2600 over the same addresses;
//   (b) the longest event-loop gap during a pass, measured by a 10 ms probe timer, with the probe's own CPU cost
//       (the probe alone on an idle loop) beside it;
//   (c) when the runner names a flooding peer: the same gap and the pass's outcomes while the peer floods this
//       namespace with echo replies that belong to no request of ours;
//   (d) "Check all sites at once" over N = 10, 200 and 1000 addresses (half answering, half silent) through the
//       window, against fping -c1 -t2600 over the same addresses, both at fping's default 10 ms between sends and
//       with -i1 (1 ms, our own spacing), and, for N = 10, the one-after-the-other pass;
//       and the same passes without the window and with the in-flight cap above N, which shows what the cap costs
//       (an echo unanswered for longer than the reply window no longer counts against it);
//   (e) on-demand passes with the recommended alarm rules against the same passes with the default ones (CPU);
//   (f) "Check all sites at once" over 10,000 sites (half answering, half silent) through the program's own windows
//       with the default alarm choices (a balloon and the main window for every failing site), against the same
//       addresses without the window, with the UI's CPU per failure. VELMORA_BENCH_ALARM_SITES gives another count,
//       0 leaves (f) out; VELMORA_BENCH_PART=alarms runs (f) alone. Its figures are a desktop's only under X with a
//       notification server (the runner gives it both).
#include "app/Application.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "core/TTimer.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "monitor/AlarmRuleSettings.h"
#include "monitor/CheckOptions.h"
#include "net/ParallelEchoes.h"
#include "net/ProbeEngine.h"
#include "net/TPing.h"
#include "NetPeers.h"
#include "settings/SettingsKeys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

double processCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double childrenCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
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

struct PassFigures
{
    double wallMs = 0;
    double cpuMs = 0;
    double longestGapMs = 0;
    int answered = 0;
    int failed = 0;
    QStringList statuses;
    QStringList reasons;
};

/// Runs one on-demand pass to its end, optionally with the stall probe running.
PassFigures runPass(TForm1 &form, bool withProbe)
{
    StallProbe probe;
    QEventLoop loop;
    const auto connection = QObject::connect(form.checkPass(), &PassSchedule::passFinished, &loop, &QEventLoop::quit);
    PassFigures figures;
    const auto feed = QObject::connect(form.outcomeFeed(), &OutcomeFeed::checkFinished, [&](const CheckOutcome &o) {
        figures.reasons << QStringLiteral("%1: %2 %3").arg(o.address).arg(int(o.reason)).arg(o.detail);
    });
    QElapsedTimer wall;
    const double cpu0 = processCpuMs();
    wall.start();
    if (withProbe)
        probe.start();
    form.CheckSites1Click();
    loop.exec();
    probe.stop();
    figures.wallMs = double(wall.elapsed());
    figures.cpuMs = processCpuMs() - cpu0;
    figures.longestGapMs = probe.longestMs();
    QObject::disconnect(connection);
    QObject::disconnect(feed);
    for (int row = 0; row < form.sites()->count(); ++row) {
        const QString status = form.sites()->status(row);
        figures.answered += status.startsWith(QLatin1String("Received"));
        figures.failed += status == QLatin1String("Failed");
        figures.statuses << status;
    }
    return figures;
}

struct FpingFigures
{
    double wallMs = -1;
    double cpuMs = 0;
};

/// fping -c1 -t2600 over \a addresses; \a spacing "-i1" sends 1 ms apart as our engine does (fping's default is 10).
FpingFigures runFping(const QStringList &addresses, const QString &spacing = QString())
{
    FpingFigures figures;
    QProcess fping;
    fping.setProgram(QStringLiteral("fping"));
    fping.setArguments(QStringList { QStringLiteral("-c1"), QStringLiteral("-t2600"), QStringLiteral("-q") }
        + (spacing.isEmpty() ? QStringList() : QStringList { spacing }) + addresses);
    fping.setProcessChannelMode(QProcess::MergedChannels);
    const double cpu0 = childrenCpuMs();
    QElapsedTimer wall;
    wall.start();
    fping.start();
    if (!fping.waitForStarted() || !fping.waitForFinished(120000))
        return figures;
    figures.wallMs = double(wall.elapsed());
    figures.cpuMs = childrenCpuMs() - cpu0;
    return figures;
}

/// N addresses of the test network, every other one answering.
QStringList manyAddresses(int n)
{
    QStringList addresses;
    for (int i = 0; i < n; ++i) {
        const int k = i / 2;
        // 10.77.1.0/24 answers with errors; the answering range starts above it.
        addresses << (i % 2 ? QStringLiteral("10.77.%1.%2").arg(64 + k / 250).arg(k % 250 + 1)
                            : QStringLiteral("10.77.%1.%2").arg(2 + k / 250).arg(k % 250 + 1));
    }
    return addresses;
}

/// One parallel pass without a window, on an engine of its own with \a cap echoes in flight.
PassFigures runEnginePass(TPing::Route route, const QString &program, const QStringList &addresses, int cap)
{
    ProbeEngine engine(route, program);
    engine.setLimits(cap, ProbeEngine::kDefaultSendSpacingMs);
    ParallelEchoes pass(&engine);
    std::vector<ParallelEchoes::Entry> entries;
    for (int i = 0; i < addresses.size(); ++i)
        entries.push_back({ quint64(i + 1), addresses.at(i) });
    PassFigures figures;
    QObject::connect(&pass, &ParallelEchoes::finished, [&](quint64, const ParallelEchoes::Outcome &outcome) {
        figures.answered += outcome.success;
        figures.failed += !outcome.success;
    });
    QEventLoop loop;
    QObject::connect(&pass, &ParallelEchoes::passFinished, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    const double cpu0 = processCpuMs();
    wall.start();
    pass.start(entries);
    loop.exec();
    figures.wallMs = double(wall.elapsed());
    figures.cpuMs = processCpuMs() - cpu0;
    return figures;
}

void setParallel(bool on)
{
    TIniFile ini(SettingsKeys::filePath());
    ini.writeInteger(CheckOptions::kSection, CheckOptions::kParallel, on ? 1 : 0);
}

void parallelFigures(TForm1 &form)
{
    std::printf("(d) check all sites at once (half answering, half silent), at most %d in flight inside the reply "
                "window (>= %lld ms), >= %d ms between sends:\n",
        ProbeEngine::kDefaultMaxInFlight, EchoCap::kMinReplyWindowNs / 1000000, ProbeEngine::kDefaultSendSpacingMs);
    for (const int n : { 10, 200, 1000 }) {
        const QStringList addresses = manyAddresses(n);
        form.sites()->deleteAll();
        for (const QString &address : addresses)
            form.sites()->addSite(address, address);
        if (n == 10) {
            setParallel(false);
            const PassFigures sequential = runPass(form, false);
            std::printf("    N=%d one after the other: wall %.0f ms, CPU %.1f ms (%d answered, %d failed)\n", n,
                sequential.wallMs, sequential.cpuMs, sequential.answered, sequential.failed);
        }
        setParallel(true);
        const PassFigures window = runPass(form, true);
        const PassFigures uncapped
            = runEnginePass(form.Ping1->route(), form.Ping1->pingProgram(), addresses, std::max(n, 64));
        const FpingFigures fping = runFping(addresses);
        const FpingFigures fping1 = runFping(addresses, QStringLiteral("-i1"));
        std::printf("    N=%d window: wall %.0f ms (%.2f x fping, %.2f x fping -i1), CPU %.1f ms = %.1f us per echo "
                    "(%.2f x fping -i1), longest gap %.1f ms (%d answered, %d failed); without the window, cap %d: "
                    "wall %.0f ms (%.2f x fping, %.2f x fping -i1), CPU %.1f us per echo; fping: wall %.0f ms, CPU "
                    "%.1f ms; fping -i1: wall %.0f ms, CPU %.1f ms\n",
            n, window.wallMs, window.wallMs / fping.wallMs, window.wallMs / fping1.wallMs, window.cpuMs,
            window.cpuMs * 1000.0 / n, fping1.cpuMs > 0 ? window.cpuMs / fping1.cpuMs : 0.0, window.longestGapMs,
            window.answered, window.failed, std::max(n, 64), uncapped.wallMs, uncapped.wallMs / fping.wallMs,
            uncapped.wallMs / fping1.wallMs, uncapped.cpuMs * 1000.0 / n, fping.wallMs, fping.cpuMs, fping1.wallMs,
            fping1.cpuMs);
    }
    setParallel(false);
}

/// One pass of (f) through the program's windows as the program makes them, with the balloon and the main window
/// chosen (the default) or not; counts the balloons and tells whether the window came back.
PassFigures windowPass(const QStringList &addresses, bool alarms, int &balloons, bool &windowShown)
{
    {
        TIniFile ini(SettingsKeys::filePath());
        ini.writeBool(SettingsKeys::kSection, SettingsKeys::kShowBalloon, alarms);
        ini.writeBool(SettingsKeys::kSection, SettingsKeys::kOpenMain, alarms);
    }
    Application windows;
    TForm1 &form = *windows.form1();
    windows.show();
    form.sites()->deleteAll(); // the list file of an earlier part
    windows.form3(); // made once the window shows, as in the program
    form.StopTimer1Click(); // no timer pass in the middle
    for (const QString &address : addresses)
        form.sites()->addSite(address, address);
    // A pass that the start began ends first, unmeasured.
    while (form.checkPass()->isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QObject::connect(form.CoolTrayIcon1, &TCoolTrayIcon::balloonShown, [&] { ++balloons; });
    form.hide(); // in the tray, as between alarms
    const PassFigures figures = runPass(form, true);
    windowShown = form.isVisible();
    form.sites()->deleteAll();
    return figures;
}

/// (f): the alarms' cost, against the same pass without them and without the window.
void alarmFigures(TPing::Route route, const QString &program)
{
    const int n = qEnvironmentVariableIntValue("VELMORA_BENCH_ALARM_SITES") > 0
        ? qEnvironmentVariableIntValue("VELMORA_BENCH_ALARM_SITES")
        : 10000;
    const QStringList addresses = manyAddresses(n);
    setParallel(true);
    // Interleaved, the better of two of each: the default alarm choices, no balloon and no window, no window at all.
    PassFigures alarmed;
    PassFigures quiet;
    PassFigures headless;
    auto better = [](PassFigures &best, const PassFigures &run, int round) {
        if (round == 0 || run.wallMs < best.wallMs)
            best = run;
    };
    int balloons = 0;
    int quietBalloons = 0;
    bool shown = false;
    bool quietShown = false;
    for (int round = 0; round < 2; ++round) {
        better(alarmed, windowPass(addresses, true, balloons, shown), round);
        better(quiet, windowPass(addresses, false, quietBalloons, quietShown), round);
        better(headless, runEnginePass(route, program, addresses, ProbeEngine::kDefaultMaxInFlight), round);
    }
    // Against the pass without the window: what the window, the list, the history and the alarms cost together.
    const double extraCpuPerFailure = alarmed.failed > 0 ? (alarmed.cpuMs - headless.cpuMs) / alarmed.failed : 0;
    std::printf("(f) N=%d check all sites at once through the program's windows (%d answered, %d failed; %d balloons "
                "over two passes, the window %s): with the default alarms wall %.0f ms, CPU %.0f ms, longest gap "
                "%.1f ms; without balloon and window wall %.0f ms, CPU %.0f ms; without the window wall %.0f ms, CPU "
                "%.0f ms; wall ratio to the pass without the window %.2f (target <= 1.2); the window pass's extra CPU "
                "per failure %.3f ms\n",
        n, alarmed.answered, alarmed.failed, balloons, shown ? "brought back" : "still in the tray", alarmed.wallMs,
        alarmed.cpuMs, alarmed.longestGapMs, quiet.wallMs, quiet.cpuMs, headless.wallMs, headless.cpuMs,
        alarmed.wallMs / headless.wallMs, extraCpuPerFailure);
    setParallel(false);
}

} // namespace

int main(int argc, char *argv[])
{
    // Outside the runner's client namespace the test names would go to the machine's own resolver.
    if (qEnvironmentVariable("VELMORA_BENCH_NETNS") != QLatin1String("1")) {
        std::fprintf(stderr, "bench_checkpass runs only inside bench/run-checkpass-bench.sh\n");
        return 2;
    }
    // Off screen unless the runner gives a display (the alarm figures are the real ones only under X).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());

    TForm1 form;
    TForm1::setProgramWindow(&form);
    using namespace NetPeers;
    const QStringList addresses { kAnswering, kAnsweringName, kSilent, kUnknownName, kAnswering, kSilentName,
        kOtherUnknownName, kAnsweringName, kAnswering, kUnknownName, kSilent, kAnsweringName, kNoHost,
        kOtherUnknownName, kAnswering, kSilentName, kUnknownName, kAnsweringName, kAnswering, kOtherUnknownName };
    for (const QString &address : addresses)
        form.sites()->addSite(address, address);
    const QString route = TPing::routeName(form.Ping1->route());
    if (qEnvironmentVariable("VELMORA_BENCH_PART") == QLatin1String("alarms")) {
        // The alarm figures alone (for a profiler).
        const TPing::Route pingRoute = form.Ping1->route();
        const QString pingProgram = form.Ping1->pingProgram();
        form.sites()->deleteAll();
        TForm1::setProgramWindow(nullptr);
        alarmFigures(pingRoute, pingProgram);
        return 0;
    }

    // (a) A pass alone, for its time and CPU, then fping over the same address texts.
    const PassFigures plain = runPass(form, false);
    const FpingFigures fping = runFping(addresses);
    std::printf("on-demand pass over %d sites via %s: %d answered, %d failed\n", int(addresses.size()),
        qPrintable(route), plain.answered, plain.failed);
    std::printf("(a) pass wall %.0f ms, CPU %.1f ms; fping -c1 -t2600 over the same addresses: wall %.0f ms, CPU "
                "%.1f ms; ratio wall %.2f, CPU %.2f; pass CPU / wall %.5f\n",
        plain.wallMs, plain.cpuMs, fping.wallMs, fping.cpuMs, plain.wallMs / fping.wallMs,
        fping.cpuMs > 0 ? plain.cpuMs / fping.cpuMs : 0.0, plain.cpuMs / plain.wallMs);

    // (b) The probe's own cost on an idle loop, then a pass with the probe.
    double probeCpuMs = 0;
    double probeWallMs = 0;
    {
        StallProbe idle;
        QEventLoop loop;
        const double cpu0 = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        idle.start();
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        idle.stop();
        probeCpuMs = processCpuMs() - cpu0;
        probeWallMs = double(clock.elapsed());
    }
    const PassFigures probed = runPass(form, true);
    std::printf("(b) longest event-loop gap in a pass: %.1f ms (target < 50); pass with probe CPU / wall %.5f, the "
                "probe alone on an idle loop %.5f (%.0f wake-ups/s)\n",
        probed.longestGapMs, probed.cpuMs / probed.wallMs, probeCpuMs / probeWallMs, 1000.0 / 10.0);

    // (c) The same under a flood of foreign echo replies from the peer.
    const QStringList flooder
        = qEnvironmentVariable("VELMORA_BENCH_FLOODER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!flooder.isEmpty()) {
        QProcess flood;
        flood.setProgram(flooder.first());
        flood.setArguments(flooder.mid(1)
            + QStringList { QStringLiteral("192.0.2.1"), QStringLiteral("100000000"),
                QString::number(plain.wallMs * 2 + 5000), QStringLiteral("4") });
        flood.setProcessChannelMode(QProcess::MergedChannels);
        flood.start();
        flood.waitForStarted();
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        const PassFigures flooded = runPass(form, true);
        flood.terminate();
        flood.waitForFinished(5000);
        const QByteArray said = flood.readAll().trimmed();
        std::printf("(c) under a flood of foreign echo replies (%s): longest event-loop gap %.1f ms (target < 50); "
                    "%d answered, %d failed (without the flood %d and %d)\n",
            said.constData(), flooded.longestGapMs, flooded.answered, flooded.failed, plain.answered, plain.failed);
        for (int row = 0; row < addresses.size(); ++row) {
            const bool answeredAlone = plain.statuses.value(row).startsWith(QLatin1String("Received"));
            const bool answeredFlooded = flooded.statuses.value(row).startsWith(QLatin1String("Received"));
            if (answeredAlone != answeredFlooded)
                std::printf("    %s: %s without the flood, %s under it (%s)\n", qPrintable(addresses.at(row)),
                    qPrintable(plain.statuses.value(row)), qPrintable(flooded.statuses.value(row)),
                    qPrintable(flooded.reasons.filter(addresses.at(row) + QLatin1Char(':')).join(QLatin1String("; "))));
        }
    }
    // (e) What the alarm rules cost: on-demand passes that alternate the default rules and the recommended ones, with
    // one echo per check for both, so that only the rules differ.
    double defaultCpu = 0;
    double recommendedCpu = 0;
    for (int round = 0; round < 4; ++round) {
        const bool recommended = round % 2 == 1;
        AlarmRuleSettings rules;
        if (recommended) {
            rules = AlarmRuleSettings::recommended();
            rules.echoesPerCheck = 1;
        }
        form.setAlarmRuleSettings(rules);
        (recommended ? recommendedCpu : defaultCpu) += runPass(form, false).cpuMs;
    }
    form.setAlarmRuleSettings(AlarmRuleSettings());
    std::printf("(e) CPU of two on-demand passes with the recommended alarm rules (one echo per check) / the same with "
                "the default rules: %.1f ms / %.1f ms = %.3f (target <= 1.1)\n",
        recommendedCpu, defaultCpu, recommendedCpu / defaultCpu);
    parallelFigures(form);
    if (qEnvironmentVariable("VELMORA_BENCH_ALARM_SITES") == QLatin1String("0"))
        return 0; // (f) left out
    const TPing::Route pingRoute = form.Ping1->route();
    const QString pingProgram = form.Ping1->pingProgram();
    form.sites()->deleteAll();
    TForm1::setProgramWindow(nullptr);
    alarmFigures(pingRoute, pingProgram);
    return 0;
}
