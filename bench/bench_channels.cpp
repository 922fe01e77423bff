// SPDX-License-Identifier: GPL-3.0-or-later
// What the alarm channels cost a pass in which 200 sites go down: the main window's on-demand pass over scripted
// echoes that all run out of time (on a clock of the benchmark's own, so the pass's waits take no time), with four
// HTTP channels against the same pass with none. Then, on the real clock, how long the 800 notices take to reach
// the receiver (a local HTTP server, tests/channels/receiver.py) and the event loop's longest gap meanwhile.
//
// Prints ratios against the pass without channels measured in the same run; asserts nothing.

#include "app/Application.h"
#include "app/ChannelsController.h"
#include "app/Unit1.h"
#include "channels/ChannelDispatcher.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "FakeClock.h"
#include "FakeEcho.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int kSites = 200;

double processCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Figures
{
    double passCpuMs = 0;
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

Figures runOnce(FakeNetwork &network, bool withChannels, int port)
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
    }
    FakeClock clock;
    Application app;
    app.form3();
    TForm1 *form = app.form1();
    for (int i = 0; i < kSites; ++i) {
        const QString address = QStringLiteral("198.18.%1.%2").arg(i / 250).arg(i % 250 + 1);
        network.answers[address] = { -1, 0 };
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
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        dispatcher->setChannels(channels);
    }

    Figures f;
    int finished = 0;
    QObject::connect(form, &TForm1::alarmNoticeDue,
        [&f](const AlarmNotice &n) { f.raised += n.kind == AlarmNotice::Kind::SiteDown ? 1 : 0; });
    QObject::connect(form->checkPass(), &PassSchedule::passFinished, [&finished] { ++finished; });
    const double cpu0 = processCpuMs();
    form->CheckSites1->trigger();
    clock.runUntil([&] { return finished == 1; });
    f.passCpuMs = processCpuMs() - cpu0;
    if (!dispatcher)
        return f;

    // On the real clock from here: the sends, and a 10 ms timer that notes how late it runs.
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
    while (dispatcher->pending() > 0 && since.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    f.deliveryMs = double(since.elapsed());
    probe.stop();
    for (const Outbox::Entry &e : dispatcher->outbox().recent(10 * kSites))
        f.delivered += e.state == Outbox::State::Sent ? 1 : 0;
    f.queued = int(dispatcher->outbox().recent(10 * kSites).size());
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    configureApplication();
    FakeNetwork network;
    TPing::setEchoFactory(FakeEcho::factory(&network));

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
        const Figures a = runOnce(network, false, port);
        const Figures b = runOnce(network, true, port);
        if (round == 0 || a.passCpuMs < none.passCpuMs)
            none = a;
        if (round == 0 || b.passCpuMs < four.passCpuMs)
            four = b;
    }
    receiver.kill();
    receiver.waitForFinished();
    std::printf("site alarms raised in the pass: %d with channels, %d without\n", four.raised, none.raised);
    std::printf("%d sites down in one on-demand pass: CPU with four channels %.1f ms, without %.1f ms, ratio %.2f "
                "(target <= 1.1); %d of %d notices delivered %.0f ms after the pass's end (target < 5000); longest "
                "event-loop gap meanwhile %.1f ms (target < 50)\n",
        kSites, four.passCpuMs, none.passCpuMs, four.passCpuMs / none.passCpuMs, four.delivered, four.queued,
        four.deliveryMs, four.longestGapMs);
    return 0;
}
