// Runs one web check per line of a file, all at once through WebProbe, and prints the wall time, the CPU time and
// the counts of answered and failed checks: "checks=N ok=N failed=N wall_ms=N cpu_ms=N".
#include "web/WebProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Reads and parses the whole list before anything is timed, then starts the probes together from
// the first turn of the event loop. Each result adds to one of two counters, and the run ends when
// they add up to the number of targets, so it relies on one finished signal per started target. A
// wrong argument count, an unreadable file or a bad address ends it with code 2 before any check.
double cpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time of the whole process, all its threads included: 1 s and 500000 µs give
    // 1000.0 + 500.0 = 1500 ms.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL_FILE\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<WebTarget> targets;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const auto target = WebTarget::parse(QString::fromUtf8(line.trimmed()));
        if (!target) {
            std::fprintf(stderr, "not a web address: %s\n", line.constData());
            return 2;
        }
        targets.push_back(*target);
    }

    WebProbe probe;
    int ok = 0;
    int failed = 0;
    QElapsedTimer wall;
    double cpuStart = 0;
    QObject::connect(&probe, &WebProbe::finished, &app, [&](const WebCheckResult &r) {
        (r.success ? ok : failed)++;
        if (ok + failed == int(targets.size())) {
            std::printf("checks=%d ok=%d failed=%d wall_ms=%lld cpu_ms=%.1f\n", ok + failed, ok, failed,
                static_cast<long long>(wall.elapsed()), cpuMs() - cpuStart);
            app.quit();
        }
    });
    // Runs inside exec(), because a quit() called before the loop has started would have no
    // effect.
    QTimer::singleShot(0, &app, [&] {
        cpuStart = cpuMs();
        wall.start();
        for (const WebTarget &t : targets)
            probe.start(t);
    });
    return app.exec();
}
