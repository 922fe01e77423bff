// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CheckOnce.h"
#include "core/SiteListModel.h"
#include "net/TPing.h"

#include <QByteArray>
#include <QSignalSpy>

#include <cstdio>

/// What a headless check wrote and counted.
struct HeadlessRun
{
    bool ended = false; ///< it finished within the time given
    int checked = 0;
    int failed = 0;
    QByteArray output; ///< its lines, as it wrote them

    QByteArray firstLine() const { return output.left(output.indexOf('\n') + 1); }
};

/// Runs a headless check of \a sites, one by one or in parallel, waiting up to \a timeoutMs for it to end.
inline HeadlessRun runHeadless(SiteListModel *sites, bool parallel, int timeoutMs)
{
    HeadlessRun run;
    std::FILE *out = std::tmpfile();
    if (!out)
        return run;
    {
        TPing ping;
        CheckOnce check(sites, &ping, CheckOnce::Options { false, parallel }, out);
        QSignalSpy finished(&check, &CheckOnce::finished);
        check.start();
        run.ended = finished.wait(timeoutMs);
        run.checked = check.checked();
        run.failed = check.failed();
    }
    std::rewind(out);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        run.output.append(buffer, qsizetype(n));
    std::fclose(out);
    return run;
}
