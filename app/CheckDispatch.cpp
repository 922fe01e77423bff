// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CheckDispatch.h"

#include "app/WebCheckStep.h"
#include "core/AppError.h"
#include "core/SiteSettings.h"
#include "monitor/CheckReporter.h"
#include "net/ParallelEchoes.h"
#include "net/ProbeEngine.h"
#include "web/WebProbe.h"

#include <QTimer>

#include <algorithm>

// Runs one pass over a set of entries, with pings and web checks side by side. start() sorts the
// entries into the two groups. Pings report through the lambda below, web checks through
// webFinished() or webFailed(), and both routes meet in report(), which adds the row's current
// name and address. m_pingsOpen and m_webOpen record what is still outstanding, and endIfDone()
// ends the pass when both are clear. Since a signal handler may call stop() or start(),
// m_generation changes with each of them, and code that continues after a signal compares it
// first.
CheckDispatch::CheckDispatch(ProbeEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_pings(new ParallelEchoes(engine, this))
{
    connect(m_pings, &ParallelEchoes::sending, this,
        [this](quint64 site, const QString &text) { Q_EMIT checkStarted(site, text); });
    connect(m_pings, &ParallelEchoes::finished, this, [this](quint64 site, const ParallelEchoes::Outcome &o) {
        CheckOutcome outcome;
        outcome.site = site;
        outcome.kind = CheckKind::Ping;
        outcome.success = o.success;
        outcome.roundTripMs = o.success ? int(o.roundTripMs) : -1;
        outcome.reason = o.success ? FailureReason::None : o.reason;
        outcome.detail = o.detail;
        outcome.resolved = o.resolved;
        outcome.roundTrips = o.roundTrips;
        report(outcome,
            o.success ? CheckReporter::receivedText(o.roundTripMs, o.roundTrips) : CheckReporter::failedText());
    });
    connect(m_pings, &ParallelEchoes::passFinished, this, &CheckDispatch::pingsFinished);
}

CheckDispatch::~CheckDispatch()
{
    stop();
}

void CheckDispatch::setAddressFamily(TPing::Family family)
{
    m_pings->setAddressFamily(family);
}

int CheckDispatch::inFlightCapFor(int sendsPerSecond, bool sampled)
{
    // Samples keep echoes to silent hosts out for their whole time limit; a cap below what the rate sends in that
    // time would hold the pass far below the rate.
    const qint64 perLimit = sampled ? qint64(sendsPerSecond) * TPing::kTimeout / 1000 : 0;
    // The base cap is a floor and only grows with the rate: at 2,000 sends per second the middle
    // term is 64 * 2000 / 1000 = 128, while at 500 it is 32 and the cap stays 64.
    return int(std::max({ qint64(ProbeEngine::kDefaultMaxInFlight),
        qint64(ProbeEngine::kDefaultMaxInFlight) * sendsPerSecond / 1000, perLimit }));
}

void CheckDispatch::start(const SiteListModel *sites, const std::vector<SiteListModel::RowId> &entries)
{
    stop();
    // Reaches only a probe kept from an earlier pass; one made later gets the same limit in
    // beginWebChecks().
    if (m_web)
        m_web->setMaxInFlight(m_measure.webChecksAtOnce);
    m_running = true;
    m_sites = sites;
    const quint64 generation = ++m_generation;
    std::vector<ParallelEchoes::Entry> pings;
    std::vector<WebEntry> web;
    for (const SiteListModel::RowId site : entries) {
        const int row = sites->rowOf(site);
        if (row < 0)
            continue;
        const QString address = sites->hasAddress(row) ? sites->address(row) : QString();
        const SiteSettings settings = sites->settings(row);
        // An address with a web scheme could only ever fail as a host to ping: it is checked as what it names.
        if (WebTarget::isWebAddress(address))
            web.push_back(WebEntry { site, address, WebExpectation::of(settings) });
        else
            pings.push_back(ParallelEchoes::Entry { site, address, settings.echoes().value_or(m_echoesPerCheck),
                m_measure.samplesFor(settings), m_measure.spacingFor(settings) });
    }
    // One sampled entry is enough to size the cap for the whole pass.
    const bool sampled = std::any_of(pings.begin(), pings.end(), [](const auto &e) { return e.samples > 1; });
    m_engine->setLimits(inFlightCapFor(m_measure.sendsPerSecond, sampled), ProbeEngine::kDefaultSendSpacingMs);
    m_engine->setSendRate(m_measure.sendsPerSecond);
    m_pingsOpen = !pings.empty();
    // Counts every web entry before any begins, so an early failure can't bring the count to zero
    // while others wait: with three entries, a malformed first one leaves 2.
    m_webOpen = web.size();
    if (m_pingsOpen)
        m_pings->start(pings);
    // Queued even when there are no web entries, because beginWebChecks() also ends a pass that
    // has nothing to check. A stop() or start() before the timer fires makes the generations
    // differ, and the stale list is dropped.
    QTimer::singleShot(0, this, [this, generation, web = std::move(web)] {
        if (generation == m_generation)
            beginWebChecks(web);
    });
}

void CheckDispatch::beginWebChecks(const std::vector<WebEntry> &entries)
{
    const quint64 generation = m_generation;
    for (const auto &[site, address, expect] : entries) {
        const CheckKind kind = WebCheckStep::kindOf(address);
        const auto target = WebTarget::parse(address);
        if (!target) {
            webFailed(site, kind, WebCheckStep::incompleteAddressText());
        } else {
            if (!m_web) {
                m_web = new WebProbe(this);
                m_web->setMaxInFlight(m_measure.webChecksAtOnce);
                connect(m_web, &WebProbe::finished, this, &CheckDispatch::webFinished);
            }
            quint64 id = 0;
            QString why;
            try {
                id = m_web->start(*target, expect);
            } catch (...) {
                why = exceptionText(std::current_exception());
            }
            // An id of 0 means the check did not start, whether start() threw or returned 0; in
            // the latter case the detail stays empty.
            if (id != 0) {
                m_webChecks.emplace(id, WebCheck { site, *target });
                Q_EMIT checkStarted(site, WebCheckStep::startedText(*target));
            } else {
                webFailed(site, kind, why);
            }
        }
        // A handler of the signals just sent may have ended or replaced the pass; going on would
        // lower the count of the new one.
        if (generation != m_generation)
            return;
    }
    // webFailed() does not test for the end itself, so this covers a pass whose web entries all
    // failed at once.
    endIfDone();
}

void CheckDispatch::webFinished(const WebCheckResult &result)
{
    const auto it = m_webChecks.find(result.id);
    if (!m_running || it == m_webChecks.end())
        return;
    // Copied because erasing the entry would leave a reference dangling.
    const WebCheck check = it->second;
    m_webChecks.erase(it);
    --m_webOpen;
    CheckOutcome outcome;
    outcome.site = check.site;
    WebCheckStep::describe(check.target, result, &outcome);
    const quint64 generation = m_generation;
    report(outcome,
        result.success ? WebCheckStep::successText(check.target, result, QDateTime::currentDateTimeUtc())
                       : CheckReporter::failedText());
    if (generation == m_generation)
        endIfDone();
}

void CheckDispatch::webFailed(SiteListModel::RowId site, CheckKind kind, const QString &detail)
{
    --m_webOpen;
    CheckOutcome outcome;
    outcome.site = site;
    outcome.kind = kind;
    outcome.reason = FailureReason::Other;
    outcome.detail = detail;
    report(outcome, CheckReporter::failedText());
}

void CheckDispatch::pingsFinished()
{
    m_pingsOpen = false;
    endIfDone();
}

// Callers lower m_webOpen first, so a web entry whose row was removed still counts as done though
// nothing is signalled.
void CheckDispatch::report(CheckOutcome outcome, const QString &statusText)
{
    const int row = m_sites->rowOf(outcome.site);
    if (row < 0)
        return; // removed while it was checked: no outcome
    outcome.name = m_sites->caption(row);
    outcome.address = m_sites->address(row);
    outcome.finishedAt = QDateTime::currentDateTimeUtc();
    Q_EMIT checkFinished(outcome, statusText);
}

void CheckDispatch::endIfDone()
{
    if (!m_running || m_pingsOpen || m_webOpen != 0)
        return;
    // Cleared before the signal, so that a handler can start the next pass without its running
    // state being overwritten afterwards.
    m_running = false;
    Q_EMIT passFinished();
}

// Emits no passFinished(). It can be called when nothing runs, as start() and the destructor do.
void CheckDispatch::stop()
{
    ++m_generation;
    m_running = false;
    m_pings->stop();
    if (m_web) {
        for (const auto &[id, check] : m_webChecks)
            m_web->cancel(id);
    }
    // With the ids gone, webFinished() ignores a result that still arrives for one of them, even
    // if a new pass is running by then.
    m_webChecks.clear();
    m_pingsOpen = false;
    m_webOpen = 0;
}
