// SPDX-License-Identifier: GPL-3.0-or-later
// What the alarm channels cost a pass in which 200 sites go down: the main window's real on-demand pass over 200 port
// checks of loopback addresses where nothing listens (each refused at once), with four HTTP channels against the same
// pass with none. Then how long the notices take to reach the receiver (a local HTTP server,
// tests/channels/receiver.py) after the pass's end, and the event loop's longest gap from the pass's start until the
// last notice is delivered.
//
// Prints ratios against the pass without channels measured in the same run; asserts nothing.

#include "app/Application.h"
#include "app/ChannelsController.h"
#include "app/Unit1.h"
#include "channels/ChannelDispatcher.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int kSites = 200;

double cpuMs(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double processCpuMs()
{
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID);
}

/// The user-interface thread's own CPU: the pass runs there, and the sends run on a thread of their own.
double mainThreadCpuMs()
{
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

/// A loopback port where nothing listens: every connection to it is refused at once.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

struct Figures
{
    double passCpuMs = 0; ///< the whole process's, from the pass's start to its end
    double passThreadCpuMs = 0; ///< the user-interface thread's, the same span
    double totalCpuMs = 0; ///< the whole process's, from the pass's start to the last delivery
    double passMs = 0; ///< the pass's wall-clock time
    double deliveryMs = 0;
    double longestGapMs = 0;
    int delivered = 0;
    int queued = 0;
    int raised = 0; ///< the site alarms the pass raised
};

void writeChannels(int port)
{
    TIniFile ini(SettingsKeys::filePath());
    const QString server = QStringLiteral("http://127.0.0.1:%1").arg(port);
    ini.writeStrings(QStringLiteral("Channel 1"),
        { { "Name", "ntfy" }, { "Kind", "ntfy" }, { "Server", server }, { "Topic", "bench" } });
    // The others' URLs and tokens are secrets: for the benchmark they go in as the keyring would give them.
    ini.writeStrings(QStringLiteral("Channel 2"), { { "Name", "gotify" }, { "Kind", "gotify" }, { "Server", server } });
    ini.writeStrings(
        QStringLiteral("Channel 3"), { { "Name", "slack" }, { "Kind", "webhook" }, { "Preset", "slack" } });
    ini.writeStrings(
        QStringLiteral("Channel 4"), { { "Name", "discord" }, { "Kind", "webhook" }, { "Preset", "discord" } });
}

Figures runOnce(bool withChannels, int port, int closed)
{
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    if (withChannels)
        writeChannels(port);
    {
        // Balloons only, from the settings file, as a user's choice.
        TIniFile ini(SettingsKeys::filePath());
        ini.writeBool(SettingsKeys::kSection, SettingsKeys::kShowBalloon, true);
        ini.writeBool(SettingsKeys::kSection, SettingsKeys::kOpenMain, false);
        // "Check all sites at once": the 200 port checks go out together, as a real pass of this size would.
        ini.writeString(QStringLiteral("Checks"), QStringLiteral("Parallel"), QStringLiteral("1"));
    }
    Application app;
    app.form3();
    TForm1 *form = app.form1();
    for (int i = 0; i < kSites; ++i) {
        const QString address = QStringLiteral("tcp://127.1.%1.%2:%3").arg(i / 250).arg(i % 250 + 1).arg(closed);
        form->sites()->addSite(QStringLiteral("site %1").arg(i), address);
    }
    ChannelDispatcher *dispatcher = form->channels()->dispatcher();
    if (dispatcher) {
        // The secrets as the keyring would have given them.
        QList<Channel> channels = dispatcher->channels();
        for (Channel &c : channels) {
            c.token = QStringLiteral("bench-token");
            if (c.kind == Channel::Kind::Webhook)
                c.url = QStringLiteral("http://127.0.0.1:%1/hooks/%2").arg(port).arg(c.name);
        }
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        dispatcher->setChannels(channels);
    }

    Figures f;
    int finished = 0;
    QObject::connect(form, &TForm1::alarmNoticeDue,
        [&f](const AlarmNotice &n) { f.raised += n.kind == AlarmNotice::Kind::SiteDown ? 1 : 0; });
    // The pass's end: after the main window's own handlers of it (which carry out what the pass's end raises), before
    // anything that they left for later turns of the event loop.
    double cpu0 = 0, thread0 = 0;
    QObject::connect(form->checkPass(), &PassSchedule::passFinished, [&] {
        if (++finished > 1)
            return;
        f.passCpuMs = processCpuMs() - cpu0;
        f.passThreadCpuMs = mainThreadCpuMs() - thread0;
    });

    // A 10 ms timer that notes how late it runs, from the pass's start to the last delivery.
    QElapsedTimer since;
    since.start();
    qint64 last = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = since.nsecsElapsed();
        f.longestGapMs = std::max(f.longestGapMs, double(now - last) / 1e6 - 10.0);
        last = now;
    });
    probe.start();
    cpu0 = processCpuMs();
    thread0 = mainThreadCpuMs();
    // Waiting in an event loop of its own, not a spinning one: the figures are the program's work alone.
    QEventLoop wait;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
    QObject::connect(form->checkPass(), &PassSchedule::passFinished, &wait, &QEventLoop::quit, Qt::QueuedConnection);
    limit.start(60000);
    form->CheckSites1->trigger();
    if (finished == 0)
        wait.exec();
    f.passMs = double(since.elapsed());
    if (!dispatcher) {
        std::fprintf(
            stderr, "run: pass %.1f ms CPU in %.0f ms, no channels, %d alarms\n", f.passCpuMs, f.passMs, f.raised);
        return f;
    }

    QElapsedTimer afterPass;
    afterPass.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (dispatcher->pending() == 0 || afterPass.elapsed() > 60000)
            wait.quit();
    });
    poll.start(20);
    if (dispatcher->pending() > 0)
        wait.exec();
    poll.stop();
    f.deliveryMs = double(afterPass.elapsed());
    f.totalCpuMs = processCpuMs() - cpu0;
    probe.stop();
    for (const Outbox::Entry &e : dispatcher->outbox().recent(10 * kSites))
        f.delivered += e.state == Outbox::State::Sent ? 1 : 0;
    f.queued = int(dispatcher->outbox().recent(10 * kSites).size());
    std::fprintf(stderr, "run: pass %.1f ms CPU in %.0f ms, %d alarms, %d of %d delivered after %.0f ms\n", f.passCpuMs,
        f.passMs, f.raised, f.delivered, f.queued, f.deliveryMs);
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    configureApplication();
    const int closed = closedPort();

    QTemporaryDir receiverDir;
    QProcess receiver;
    receiver.start(QStringLiteral("python3"),
        { QStringLiteral(VELMORA_SOURCE_DIR "/tests/channels/receiver.py"), receiverDir.path() });
    QFile portFile(receiverDir.filePath(QStringLiteral("port")));
    for (int i = 0; i < 200 && !portFile.exists(); ++i)
        QThread::msleep(25);
    if (!portFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the receiver did not start\n");
        return 2;
    }
    const int port = portFile.readAll().toInt();

    // Interleaved, the better of three of each.
    Figures none, four;
    for (int round = 0; round < 3; ++round) {
        const Figures a = runOnce(false, port, closed);
        const Figures b = runOnce(true, port, closed);
        if (round == 0 || a.passCpuMs < none.passCpuMs)
            none = a;
        if (round == 0 || b.passCpuMs < four.passCpuMs)
            four = b;
    }
    receiver.kill();
    receiver.waitForFinished();
    std::printf("site alarms raised in the pass: %d with channels, %d without\n", four.raised, none.raised);
    std::printf("%d sites down in one real on-demand pass: CPU with four channels %.1f ms, without %.1f ms, ratio %.2f "
                "(target <= 1.1); the user-interface thread's %.1f ms against %.1f ms, ratio %.2f\n",
        kSites, four.passCpuMs, none.passCpuMs, four.passCpuMs / none.passCpuMs, four.passThreadCpuMs,
        none.passThreadCpuMs, four.passThreadCpuMs / none.passThreadCpuMs);
    std::printf("%d of %d notices delivered %.0f ms after the pass's end (target < 5000), the process's CPU from the "
                "pass's start to the last delivery %.1f ms; longest event-loop gap %.1f ms (target < 50)\n",
        four.delivered, four.queued, four.deliveryMs, four.totalCpuMs, four.longestGapMs);
    return 0;
}
