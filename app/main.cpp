// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "app/CheckOnce.h"
#include "app/CommandLine.h"
#include "app/MetricsService.h"
#include "app/SiteCommands.h"
#include "app/Unit1.h"
#include "core/AppError.h"
#include "core/StaleTempFiles.h"
#include "desktop/ErrorBox.h"
#include "desktop/ProgramFolder.h"
#include "desktop/ScreenFit.h"
#include "desktop/SingleInstance.h"
#include "metrics/ListenAddress.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <memory>

namespace {

/// How long a second start waits for the running copy to answer.
constexpr int kRaiseTimeoutMs = 5000;

/// Another process holds the data folder: its window comes to the front and this start ends, leaving the files
/// alone. Returns the exit code.
int handOverToRunningCopy(const QString &dataDir)
{
    const QString folder = QDir::toNativeSeparators(dataDir);
    if (SingleInstance::askToRaise(dataDir, kRaiseTimeoutMs)) {
        std::fprintf(stderr,
            "velmora: already running for the data folder \"%s\"; its window was brought to the front\n",
            qPrintable(folder));
        return 0;
    }
    QMessageBox::critical(nullptr, QStringLiteral("Velmora"),
        errorBoxText(QStringLiteral("Velmora is already running for the folder \"%1\" but does not answer.\nThis copy "
                                    "ends without touching the files; end the other one first")
                         .arg(folder)));
    return 1;
}

/// No lock could be had on the data folder: a copy without it could run beside another one, and each would save
/// its own list over the other's. Returns the exit code.
int refuseWithoutLock(const QString &why)
{
    std::fprintf(stderr, "velmora: %s; this copy ends without touching the files\n", qPrintable(why));
    QMessageBox::critical(nullptr, QStringLiteral("Velmora"),
        errorBoxText(QStringLiteral("%1.\nThis copy ends without touching the files").arg(why)));
    return 1;
}

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

int usageError(const QString &text)
{
    std::fprintf(stderr, "velmora: %s\nTry \"velmora --help\".\n", qPrintable(text));
    return 2;
}

/// What needs no window: help, version, the headless check, a usage error. Returns the exit code.
int runWithoutDisplay(int argc, char *argv[], const CommandLine &line)
{
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(qPrintable(CommandLine::helpText()), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(qPrintable(CommandLine::versionText()), stdout);
        return 0;
    case CommandLine::Action::CheckOnce: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("velmora"));
        ProgramFolder::init();
        CheckOnce::Options options;
        options.json = line.json;
        options.parallel = line.parallel;
        options.samples = line.samples;
        return CheckOnce::run(line.listFile, options);
    }
    case CommandLine::Action::Export:
    case CommandLine::Action::Import:
    case CommandLine::Action::Validate: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("velmora"));
        ProgramFolder::init();
        if (line.action == CommandLine::Action::Export)
            return SiteCommands::exportList(line.listFile, line.format);
        if (line.action == CommandLine::Action::Import)
            return SiteCommands::importFile(line.file, line.replace, line.dryRun);
        return SiteCommands::validate(line.file);
    }
    case CommandLine::Action::UsageError:
    case CommandLine::Action::Window:
        break;
    }
    return usageError(line.error);
}

} // namespace

int main(int argc, char *argv[])
{
    const CommandLine first = CommandLine::parse(argumentsOf(argc, argv));
    if (first.needsNoDisplay())
        return runWithoutDisplay(argc, argv, first);
    // Before any display is needed, so that a script hears of a bad address whatever the session.
    if (!first.metricsListen.isEmpty()) {
        ListenAddress address;
        QString why;
        if (!ListenAddress::parse(first.metricsListen, &address, &why))
            return usageError(QStringLiteral("--metrics-listen: %1").arg(why));
    }

    QApplication app(argc, argv);
    // The toolkit has taken its own options out; what is left must be ours.
    const CommandLine line = CommandLine::parse(argumentsOf(argc, argv));
    if (line.action == CommandLine::Action::UsageError)
        return usageError(line.error);
    configureApplication();
    // Every window opens on its screen, with its texts whole, at any scale factor and in any style.
    ScreenFit::install();
    ProgramFolder::init();

    // One copy per data folder: two would each save their own list over the other's.
    SingleInstance instance(ProgramFolder::dataDir());
    switch (instance.claim()) {
    case SingleInstance::Claim::Taken:
        return handOverToRunningCopy(ProgramFolder::dataDir());
    case SingleInstance::Claim::Unavailable:
        return refuseWithoutLock(instance.error());
    case SingleInstance::Claim::Owner:
        // Holding the lock, no save of ours is under way here: every temporary file is left from a crash.
        StaleTempFiles::removeIn(ProgramFolder::dataDir());
        if (!instance.listen())
            std::fprintf(stderr, "velmora: %s; a second start cannot bring this window to the front\n",
                qPrintable(instance.error()));
        break;
    }

    std::unique_ptr<Application> windows;
    try {
        windows = std::make_unique<Application>();
    } catch (...) {
        QMessageBox::critical(
            nullptr, QStringLiteral("Velmora"), errorBoxText(exceptionText(std::current_exception())));
        return 1;
    }
    QObject::connect(&instance, &SingleInstance::raiseRequested, windows.get(), [&windows] {
        if (!windows->form1()->isEnding())
            windows->form1()->RestoreMainWindow();
    });
    // An import from the command line comes through here while this copy holds the folder, so that the window
    // shows the new sites at once and its next save keeps them.
    instance.setCommandHandler([&windows](const QByteArray &request) {
        TForm1 *form = windows->form1();
        if (form->isEnding())
            return QByteArray("error\tVelmora is ending; try again once it has");
        return SiteCommands::serveImport(form->sites(), form->listSaver(),
            ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat")), request,
            [form] { form->readAlarmSetupAgain(); });
    });
    windows->show();

    std::unique_ptr<MetricsService> metrics;
    QString metricsError;
    try {
        const QString listen = MetricsService::listenText(line.metricsListen);
        if (!listen.isEmpty())
            metrics = MetricsService::start(windows->form1(), listen,
                MetricsService::webConfigPath(
                    line.metricsWebConfig.isEmpty() ? QString() : QFileInfo(line.metricsWebConfig).absoluteFilePath()),
                &metricsError);
    } catch (...) {
        metricsError = exceptionText(std::current_exception());
    }
    if (!metricsError.isEmpty()) {
        // Also for whoever started the program from a shell or a service: the window may be in a tray unseen.
        std::fprintf(
            stderr, "velmora: %s\n", qPrintable(QString(metricsError).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        showApplicationError(metricsError);
    }
    const int code = QApplication::exec();
    metrics.reset();
    windows.reset();
    return code;
}
