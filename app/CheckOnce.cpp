#include "app/CheckOnce.h"

#include "core/AppError.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"
#include "monitor/OutcomeReport.h"
#include "net/ParallelPass.h"
#include "net/ProbeEngine.h"
#include "net/TPing.h"
#include "sitelist/TListViewExUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

CheckOnce::CheckOnce(SiteListModel *sites, TPing *ping, Options options, std::FILE *out, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_ping(ping)
    , m_options(options)
    , m_out(out)
    , m_pass(new CheckPass(sites, this, this))
{
    connect(m_ping, &TPing::dnsLookupDone, this, [this](quint16 error) {
        if (error != 0) {
            report(false, -1, FailureReason::NameNotFound, QStringLiteral("resolver error %1").arg(error));
        } else {
            try {
                m_ping->setAddress(m_ping->dnsResult());
                m_ping->Ping();
            } catch (...) {
                report(false, -1, FailureReason::Other, exceptionText(std::current_exception()));
            }
        }
        m_pass->lookupFinished();
    });
    connect(m_ping, &TPing::echoReply, this, [this](int status) {
        if (status != 0)
            report(true, int(m_ping->replyRoundTripTime()), FailureReason::None);
        else
            report(false, -1, FailureReason::NoReply);
        m_pass->echoFinished();
    });
    connect(m_pass, &CheckPass::passFinished, this, &CheckOnce::finished);
    connect(m_pass, &CheckPass::error, this,
        [](const QString &text) { std::fprintf(stderr, "velmora: %s\n", qPrintable(text)); });
}

void CheckOnce::start()
{
    m_pass->request(CheckPass::Kind::OnDemand);
}

void CheckOnce::report(bool success, int roundTripMs, FailureReason reason, const QString &detail)
{
    if (m_index < 0 || m_index >= m_sites->count())
        return;
    CheckOutcome outcome;
    outcome.site = m_sites->idAt(m_index);
    outcome.name = m_sites->caption(m_index);
    outcome.address = m_sites->address(m_index);
    outcome.resolved = m_parallel ? m_resolved : m_ping->dnsResult();
    outcome.success = success;
    outcome.roundTripMs = success ? roundTripMs : -1;
    outcome.reason = reason;
    outcome.detail = detail;
    outcome.finishedAt = QDateTime::currentDateTimeUtc();
    ++m_checked;
    if (!success)
        ++m_failed;
    const QByteArray line = m_options.json ? OutcomeReport::jsonLine(outcome) : OutcomeReport::plainLine(outcome);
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
    try {
        m_ping->DnsLookup(address);
    } catch (...) {
        // This entry fails; the pass goes on with the next one.
        report(false, -1, FailureReason::Other, exceptionText(std::current_exception()));
        m_pass->lookupFinished();
    }
}

bool CheckOnce::echoPending() const
{
    return m_ping->echoPending();
}

void CheckOnce::abandonChecks()
{
    m_ping->abandon();
}

void CheckOnce::failWithoutLookup(FailureReason reason)
{
    report(false, -1, reason);
}

void CheckOnce::startParallelPass(const std::vector<SiteListModel::RowId> &entries)
{
    if (!m_parallel) {
        m_engine = new ProbeEngine(m_ping->route(), m_ping->pingProgram(), this);
        m_parallel = new ParallelPass(m_engine, this);
        connect(m_parallel, &ParallelPass::finished, this, [this](quint64 site, const ParallelPass::Outcome &o) {
            // Each outcome names its own entry; the lines come in the order the outcomes arrive.
            m_index = m_sites->rowOf(site);
            m_resolved = o.resolved;
            report(
                o.success, o.success ? int(o.roundTripMs) : -1, o.success ? FailureReason::None : o.reason, o.detail);
        });
        connect(m_parallel, &ParallelPass::passFinished, this, [this] { m_pass->parallelPassFinished(); });
    }
    std::vector<ParallelPass::Entry> checks;
    checks.reserve(entries.size());
    for (const SiteListModel::RowId site : entries) {
        const int row = m_sites->rowOf(site);
        if (row < 0)
            continue;
        ParallelPass::Entry entry;
        entry.key = site;
        entry.address = m_sites->hasAddress(row) ? m_sites->address(row) : QString();
        checks.push_back(entry);
    }
    m_parallel->start(checks);
}

int CheckOnce::run(const QString &listFile, Options options)
{
    const QString path = listFile.isEmpty() ? ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"))
                                            : QFileInfo(listFile).absoluteFilePath();
    SiteListModel sites;
    try {
        if (QFileInfo(path).isDir())
            throw AppError(QStringLiteral("\"%1\" is a folder, not a list file").arg(QDir::toNativeSeparators(path)));
        if (!LoadListViewFromFile(&sites, path))
            throw AppError(QStringLiteral("No list file \"%1\"").arg(QDir::toNativeSeparators(path)));
    } catch (...) {
        std::fprintf(stderr, "velmora: %s\n", qPrintable(exceptionText(std::current_exception())));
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
    // An entry left without an outcome (the pass ended on an error) did not answer either.
    return check.failed() > 0 || check.checked() < sites.count() ? 1 : 0;
}
