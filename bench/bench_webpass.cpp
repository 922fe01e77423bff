// An on-demand pass of the main window over the sites given on the command line, run to its end; prints the pass's
// wall time and its time per site: "sites=N pass_ms=N per_site_ms=N". Run by run-webcheck-bench.sh inside the web
// test namespace, once over web pages and once over hosts to ping.
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ADDRESS...\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    TForm1 form;
    TForm1::setProgramWindow(&form);
    for (int i = 1; i < argc; ++i)
        form.sites()->addSite(QStringLiteral("site %1").arg(i), QString::fromLocal8Bit(argv[i]));

    QSignalSpy finished(form.checkPass(), &CheckPass::passFinished);
    QElapsedTimer clock;
    clock.start();
    form.CheckSites1Click();
    if (!finished.wait(600000)) {
        std::fprintf(stderr, "the pass did not end\n");
        return 1;
    }
    const qint64 ms = clock.elapsed();
    std::printf("sites=%d pass_ms=%lld per_site_ms=%lld\n", argc - 1, static_cast<long long>(ms),
        static_cast<long long>(ms / (argc - 1)));
    TForm1::setProgramWindow(nullptr);
    return 0;
}
