// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CheckOnce.h"

#include "app/CheckDispatch.h"
#include "app/WebCheckStep.h"
#include "core/SiteSettings.h"
#include "monitor/QualityRules.h"

#include "core/AppError.h"
#include "core/SiteListModel.h"
#include "core/SiteSettingsFile.h"
#include "desktop/ProgramFolder.h"
#include "monitor/OutcomeReport.h"
#include "net/LookupOutcome.h"
#include "net/ProbeEngine.h"
#include "net/TPing.h"
#include "settings/SettingsKeys.h"
#include "sitelist/SiteListStore.h"
#include "sitelist/TListViewExUnit.h"
#include "web/WebProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

CheckOnce::CheckOnce(SiteListModel *sites, TPing *ping, Options options, std::FILE *out, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_ping(ping)
    , m_options(options)
    , m_out(out)
    , m_pass(new PassSchedule(sites, this, this))
    , m_measure(MeasureSettings::readFile(SettingsKeys::filePath()))
    , m_quality(QualityRuleSettings::readFile(SettingsKeys::filePath()))
{
    m_measure.runSamples = std::clamp(m_options.samples, 0, MeasureSettings::kMaxSamples);
    m_measured = m_options.samples > 0 || m_measure.samplesPerCheck > 1;
    for (int row = 0; row < m_sites->count() && !m_measured; ++row)
        m_measured = samplesFor(row) > 1;
    connect(m_ping, &TPing::dnsLookupDone, this, [this](quint16 error) {
        if (error != 0) {
            report(false, -1, m_ping->failureReason(), m_ping->failureDetail());
        } else {
            try {
                m_ping->setAddress(m_ping->dnsResult());
                m_echoesSent = 0;
                if (m_index >= 0 && m_index < m_sites->count())
                    m_ping->setSamples(samplesFor(m_index), m_measure.spacingFor(m_sites->settings(m_index)));
                m_ping->Ping();
            } catch (...) {
                report(false, -1, FailureReason::Other, exceptionText(std::current_exception()));
            }
        }
        m_pass->lookupFinished();
    });
    connect(m_ping, &TPing::echoReply, this, [this](int status) {
        // A sampled check has sent its echoes already: the site's count of echoes applies to single echoes only.
        if (status == 0 && m_index >= 0 && m_index < m_sites->count() && m_ping->samples() <= 1
            && ++m_echoesSent < m_sites->settings(m_index).echoes().value_or(1)) {
            // The site's own count of echoes: another one, once this handler has returned; only the last one's
            // failure is the outcome.
            m_pass->echoRepeated();
            const int index = m_index;
            QTimer::singleShot(0, this, [this, index] {
                if (index != m_index)
                    return;
                try {
                    m_ping->Ping();
                } catch (...) {
                    report(false, -1, FailureReason::Other, exceptionText(std::current_exception()));
                    m_pass->echoFinished();
                }
            });
            return;
        }
        if (status != 0)
            report(true, int(m_ping->replyRoundTripTime()), FailureReason::None, QString(), m_ping->roundTrips());
        else if (m_ping->samples() > 1)
            report(false, -1, m_ping->failureReason(), m_ping->failureDetail(), m_ping->roundTrips());
        else
            report(false, -1, FailureReason::NoReply, QString(), m_ping->roundTrips());
        m_pass->echoFinished();
    });
    connect(m_pass, &PassSchedule::passFinished, this, &CheckOnce::finished);
    connect(m_pass, &PassSchedule::error, this,
        [](const QString &text) { std::fprintf(stderr, "velmora: %s\n", qPrintable(text)); });
}

// Out of line: the members hold classes the header only names.
CheckOnce::~CheckOnce() = default;

void CheckOnce::start()
{
    m_pass->request(PassSchedule::Kind::OnDemand);
}

int CheckOnce::samplesFor(int row) const
{
    return m_measure.samplesFor(m_sites->settings(row));
}

void CheckOnce::report(
    bool success, int roundTripMs, FailureReason reason, const QString &detail, const RoundTripStats &roundTrips)
{
    if (m_index < 0 || m_index >= m_sites->count())
        return;
    CheckOutcome outcome;
    outcome.site = m_sites->idAt(m_index);
    outcome.name = m_sites->caption(m_index);
    outcome.address = m_sites->address(m_index);
    // A web address that fails before its request goes out is still a web check's outcome.
    if (WebTarget::isWebAddress(outcome.address))
        outcome.kind = WebCheckStep::kindOf(outcome.address);
    outcome.resolved = m_ping->dnsResult();
    outcome.success = success;
    outcome.roundTripMs = success ? roundTripMs : -1;
    outcome.reason = reason;
    outcome.detail = detail;
    outcome.finishedAt = QDateTime::currentDateTimeUtc();
    outcome.roundTrips = roundTrips;
    write(outcome);
}

bool CheckOnce::isSlow(const CheckOutcome &outcome) const
{
    if (!outcome.success)
        return false;
    // One run has no run of checks: its one check is judged alone, by the limit in milliseconds (a factor needs the
    // history of the site, which a run of its own does not read).
    const int row = m_sites->rowOf(outcome.site);
    const QualityRuleSettings settings = row >= 0 ? m_quality.forSite(m_sites->settings(row)) : m_quality;
    const qint64 limit = settings.slowAboveUs();
    return limit > 0 && QualityRules::roundTripUs(outcome) > limit;
}

void CheckOnce::write(const CheckOutcome &outcome)
{
    ++m_checked;
    if (!outcome.success)
        ++m_failed;
    const QByteArray line = m_options.json ? OutcomeReport::jsonLine(outcome, m_measured, isSlow(outcome))
                                           : OutcomeReport::plainLine(outcome);
    std::fwrite(line.constData(), 1, size_t(line.size()), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void CheckOnce::setCheckCursor(int index, const QString &)
{
    m_index = index;
}

void CheckOnce::startLookup(const QString &address)
{
    if (WebTarget::isWebAddress(address)) {
        // A web page or a port: the request stands in for the lookup and the echo, as in the window's pass.
        startWebCheck(address);
        m_pass->lookupFinished();
        return;
    }
    try {
        m_ping->DnsLookup(address);
    } catch (...) {
        // This entry fails; the pass goes on with the next one.
        report(false, -1, FailureReason::Other, exceptionText(std::current_exception()));
        m_pass->lookupFinished();
    }
}

void CheckOnce::startWebCheck(const QString &address)
{
    const auto target = WebTarget::parse(address);
    if (!target) {
        report(false, -1, FailureReason::Other, WebCheckStep::incompleteAddressText());
        return;
    }
    if (!m_web) {
        m_web = new WebProbe(this);
        connect(m_web, &WebProbe::finished, this, [this](const WebCheckResult &result) {
            if (result.id != m_webCheck || m_index < 0 || m_index >= m_sites->count())
                return;
            m_webCheck = 0;
            CheckOutcome outcome;
            outcome.site = m_sites->idAt(m_index);
            outcome.name = m_sites->caption(m_index);
            outcome.address = m_sites->address(m_index);
            WebCheckStep::describe(m_webTarget, result, &outcome);
            outcome.finishedAt = QDateTime::currentDateTimeUtc();
            write(outcome);
            m_pass->echoFinished();
        });
    }
    m_webTarget = *target;
    try {
        m_webCheck = m_web->start(m_webTarget, WebExpectation::of(m_sites->settings(m_index)));
    } catch (...) {
        report(false, -1, FailureReason::Other, exceptionText(std::current_exception()));
    }
}

bool CheckOnce::echoPending() const
{
    return m_ping->echoPending() || m_webCheck != 0;
}

void CheckOnce::abandonChecks()
{
    m_ping->abandon();
    if (m_webCheck != 0)
        m_web->cancel(m_webCheck);
    m_webCheck = 0;
}

void CheckOnce::failWithoutLookup(FailureReason reason)
{
    // The pass's own time limit for the lookup is the one way it fails without one.
    report(false, -1, reason,
        reason == FailureReason::LookupTimedOut ? LookupOutcome::timedOut(m_pass->lookupLimitMs()).detail : QString());
}

void CheckOnce::startParallelPass(const std::vector<SiteListModel::RowId> &entries)
{
    if (!m_parallel) {
        m_engine = std::make_unique<ProbeEngine>(m_ping->route(), m_ping->pingProgram());
        m_parallel = std::make_unique<CheckDispatch>(m_engine.get());
        m_parallel->setMeasureSettings(m_measure);
        // Each outcome names its own entry; the lines come in the order the outcomes arrive.
        connect(m_parallel.get(), &CheckDispatch::checkFinished, this,
            [this](const CheckOutcome &outcome) { write(outcome); });
        connect(m_parallel.get(), &CheckDispatch::passFinished, this, [this] { m_pass->parallelPassFinished(); });
    }
    m_parallel->start(m_sites, entries);
}

int CheckOnce::run(const QString &listFile, Options options)
{
    const QString path = listFile.isEmpty() ? ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"))
                                            : QFileInfo(listFile).absoluteFilePath();
    SiteListModel sites;
    ListFile::LoadReport read;
    const QString shown = QDir::toNativeSeparators(path);
    try {
        if (QFileInfo(path).isDir())
            throw AppError(QStringLiteral("\"%1\" is a folder, not a list file").arg(shown));
        QFile file(path);
        // An empty file is a list file cut short (a save that never finished), not an empty text list.
        if (file.open(QIODevice::ReadOnly) && file.size() > 0
            && SiteFile::detect(file.peek(8)) != SiteFile::Format::ListFile) {
            // A list in JSON, CSV or plain text: every line must be good, as for an import.
            file.close();
            const SiteFile::Contents contents = SiteListStore::readAny(path);
            if (!contents.ok()) {
                for (const SiteFile::Problem &p : contents.problems)
                    std::fprintf(stderr, "%s:%d: %s\n", qPrintable(shown), p.line, qPrintable(p.message));
                return 2;
            }
            CompactRows rows = SiteListStore::rowsOf(contents);
            sites.beginLoad();
            for (int row = 0; row < rows.count(); ++row) {
                sites.appendRow(rows.caption(row), QStringList { rows.subItem(row, 0), rows.subItem(row, 1) });
                sites.setSiteSettings(row, rows.settings(row));
            }
            sites.endLoad();
        } else {
            file.close();
            if (!ListFile::loadFromFile(&sites, path, &read)) {
                if (!QFileInfo::exists(path))
                    throw AppError(QStringLiteral("No list file \"%1\"").arg(shown));
                throw AppError(
                    QStringLiteral("The list file \"%1\" is damaged: it holds %2 bytes, less than its header")
                        .arg(shown)
                        .arg(QFileInfo(path).size()));
            }
            // The settings beside it, when there are any; a damaged file only loses them for this check.
            SiteSettingsFile::load(&sites, SiteSettingsFile::pathFor(path));
        }
    } catch (...) {
        std::fprintf(stderr, "velmora: %s\n", qPrintable(exceptionText(std::current_exception())));
        return 2;
    }
    // Rows that the header does not announce are not checked (the window does not load them either): the check says
    // what it read and ends with 2, the exit of a list that cannot be used.
    if (read.unloadedRows) {
        std::fprintf(stderr, "velmora: %s\n",
            qPrintable(read.announcedRows <= 0
                    ? QStringLiteral("The list file \"%1\" is damaged: its header announces %2 rows, but rows follow "
                                     "it; none were checked")
                          .arg(shown)
                          .arg(read.announcedRows)
                    : QStringLiteral("The list file \"%1\" is damaged: it holds more rows than the %2 its header "
                                     "announces; only those %2 are checked")
                          .arg(shown)
                          .arg(read.announcedRows)));
        if (sites.count() == 0)
            return 2;
    }

    std::unique_ptr<TPing> ping;
    try {
        ping = std::make_unique<TPing>();
    } catch (...) {
        std::fprintf(stderr, "velmora: %s\n", qPrintable(exceptionText(std::current_exception())));
        return 2;
    }

    CheckOnce check(&sites, ping.get(), options, stdout);
    QObject::connect(
        &check, &CheckOnce::finished, QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    check.start();
    if (check.m_pass->isRunning())
        QCoreApplication::exec();
    if (read.unloadedRows)
        return 2;
    // An entry left without an outcome (the pass ended on an error) did not answer either.
    return check.failed() > 0 || check.checked() < sites.count() ? 1 : 0;
}
