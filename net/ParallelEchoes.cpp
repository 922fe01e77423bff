// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ParallelEchoes.h"

#include "net/LookupOutcome.h"
#include "net/TPing.h"

#include <netdb.h>

#include <algorithm>

// Runs a pass of address checks side by side over one probe engine and reports an outcome for
// each. After start(), begin() submits literal addresses at once and looks names up first, which
// ends in lookupDone() or checkLookupLimits(). The engine's signals find their check through the
// ticket map, and end() closes a check and, after the last, the pass. start() and stop() change
// the generation, so deferred calls and loops notice when a slot has replaced the pass under them.
ParallelEchoes::ParallelEchoes(ProbeEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    connect(m_engine, &ProbeEngine::echoSent, this, &ParallelEchoes::echoSent);
    connect(m_engine, &ProbeEngine::echoFinished, this, &ParallelEchoes::echoFinished);
    m_lookupLimit.setSingleShot(true);
    m_lookupLimit.setTimerType(Qt::PreciseTimer);
    connect(&m_lookupLimit, &QTimer::timeout, this, &ParallelEchoes::checkLookupLimits);
}

ParallelEchoes::~ParallelEchoes()
{
    stop();
}

void ParallelEchoes::start(const std::vector<Entry> &entries)
{
    // Must come before m_checks is cleared: the old checks hold the pointers to lookups still
    // running, and old tickets would point into the new list.
    stop();
    m_running = true;
    const quint64 generation = ++m_generation;
    m_checks.clear();
    m_checks.reserve(entries.size());
    for (const Entry &entry : entries) {
        Check check;
        check.key = entry.key;
        check.address = entry.address;
        check.echoesLeft = std::max(1, entry.echoes);
        check.samples = std::clamp(entry.samples, 1, TPing::kMaxSamples);
        check.spacingMs = std::clamp(entry.sampleSpacingMs, TPing::kMinSpacingMs, TPing::kMaxSpacingMs);
        m_checks.push_back(check);
    }
    m_done.assign(m_checks.size(), false);
    m_open = m_checks.size();
    // Deferred, so that even an empty pass or an immediate failure is signalled only after start()
    // has returned.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation)
            begin();
    });
}

void ParallelEchoes::begin()
{
    const quint64 generation = m_generation;
    if (m_checks.empty()) {
        m_running = false;
        Q_EMIT passFinished();
        return;
    }
    // end() emits a signal whose slot may call start() and refill m_checks, so the generation is
    // compared before the next element is touched.
    for (size_t i = 0; i < m_checks.size() && generation == m_generation; ++i) {
        Check &check = m_checks[i];
        if (check.address.isEmpty()) {
            Outcome outcome;
            outcome.reason = FailureReason::NoAddress;
            end(i, outcome);
            continue;
        }
        EchoTarget target;
        if (EchoTarget::parse(check.address, &target)) {
            submit(i, target);
            continue;
        }
        check.lookup = new HostLookup(this);
        connect(check.lookup, &HostLookup::finished, this,
            [this, i](const HostLookup::Result &result) { lookupDone(i, result); });
        const int error = check.lookup->start(check.address, HostLookup::Family::Any);
        if (error != 0) {
            dropLookup(check);
            Outcome outcome;
            outcome.reason = FailureReason::Other;
            outcome.detail = QStringLiteral("%1: can't start DNS lookup, error #%2").arg(check.address).arg(error);
            end(i, outcome);
            continue;
        }
        // Each lookup has its own deadline; the one shared timer is armed for the nearest after
        // the loop.
        check.lookupDeadline = QDeadlineTimer(m_lookupLimitMs, Qt::PreciseTimer);
    }
    if (generation == m_generation && !m_lookupLimit.isActive())
        checkLookupLimits();
}

void ParallelEchoes::lookupDone(size_t index, const HostLookup::Result &result)
{
    // A check that has already ended must not end again, or m_open would be counted down twice for
    // it.
    if (!m_running || index >= m_checks.size() || m_done[index])
        return;
    Check &check = m_checks[index];
    dropLookup(check);
    EchoTarget target;
    // A lookup can succeed and still give nothing usable for m_family; error 0 with usable false
    // then becomes NoAddress.
    const bool usable = result.error == 0 && EchoTarget::parse(TPing::chooseAddress(result, m_family), &target);
    const LookupOutcome lookup = LookupOutcome::of(result.error, usable, TPing::wanted(m_family));
    if (lookup.found()) {
        submit(index, target);
        return;
    }
    Outcome outcome;
    outcome.reason = lookup.reason;
    outcome.detail = lookup.detail;
    end(index, outcome);
}

void ParallelEchoes::submit(size_t index, const EchoTarget &target, qint64 notBeforeNs)
{
    Check &check = m_checks[index];
    check.resolved = target.text;
    check.target = target;
    ++check.samplesSubmitted;
    // A negative notBeforeNs sets no earliest send time. Several tickets may map to the same
    // check, one for each of its samples.
    m_byTicket.emplace(notBeforeNs < 0 ? m_engine->submit(target) : m_engine->submitAt(target, notBeforeNs), index);
}

void ParallelEchoes::echoSent(quint64 ticket)
{
    const auto it = m_byTicket.find(ticket);
    if (!m_running || it == m_byTicket.end())
        return;
    const size_t index = it->second;
    Check &check = m_checks[index];
    // submit() has already counted the echo, so with 3 samples the first two departures each queue
    // another and the third queues none. Replies are not waited for, so samples can overlap.
    if (check.samples > 1 && check.samplesSubmitted < check.samples) {
        // The next sample is due a spacing after this one leaves; from then on it waits its turn under the same cap
        // and send spacing as every other echo.
        submit(index, check.target, m_engine->nowNs() + qint64(check.spacingMs) * 1000000);
    }
    if (check.sendingShown)
        return;
    check.sendingShown = true;
    Q_EMIT sending(check.key, QStringLiteral("Sending %1 bytes to %2 (%2)").arg(TPing::kSize).arg(check.resolved));
}

void ParallelEchoes::sampleFinished(size_t index, const ProbeEngine::Result &result)
{
    Check &check = m_checks[index];
    ++check.samplesDone;
    if (result.replied) {
        // The first reason other than NoReply stays: silence, HostUnreachable, silence is reported
        // as HostUnreachable.
        check.roundTripsUs.append(result.roundTripUs >= 0 ? result.roundTripUs : qint64(result.roundTripMs) * 1000);
    } else if (check.sampleReason == FailureReason::NoReply && result.reason != FailureReason::NoReply) {
        // An echo that met an error says more of the failure than one that met silence.
        check.sampleReason = result.reason;
        check.sampleDetail = result.detail;
    }
    if (check.samplesDone < check.samples)
        return;
    Outcome outcome;
    outcome.roundTrips = RoundTripStats::fromSamples(check.samples, check.roundTripsUs);
    outcome.success = outcome.roundTrips.anyReply();
    // One reply is enough for success. The median is cut to whole milliseconds, so 12700 us gives
    // 12.
    outcome.roundTripMs = outcome.success ? quint32(outcome.roundTrips.medianUs / 1000) : 0;
    outcome.reason = outcome.success ? FailureReason::None : check.sampleReason;
    outcome.detail = outcome.success ? QString() : check.sampleDetail;
    outcome.resolved = check.resolved;
    end(index, outcome);
}

void ParallelEchoes::echoFinished(quint64 ticket, const ProbeEngine::Result &result)
{
    const auto it = m_byTicket.find(ticket);
    if (!m_running || it == m_byTicket.end())
        return;
    const size_t index = it->second;
    m_byTicket.erase(it);
    if (m_checks[index].samples > 1) {
        sampleFinished(index, result);
        return;
    }
    // The count goes down only on a failure. With 3 echoes, the first and second failures send
    // again and the third becomes the outcome; a reply ends the check at once.
    if (!result.replied && --m_checks[index].echoesLeft > 0) {
        // Another echo to the same address; only the last one's failure is the outcome.
        submit(index, m_checks[index].target);
        return;
    }
    Outcome outcome;
    outcome.success = result.replied;
    outcome.roundTripMs = result.roundTripMs;
    outcome.reason = result.replied ? FailureReason::None : result.reason;
    outcome.detail = result.detail;
    outcome.resolved = m_checks[index].resolved;
    // A negative roundTripUs means there is no microsecond figure, so the milliseconds are scaled
    // up: 12 ms becomes 12000 us.
    outcome.roundTrips = RoundTripStats::fromSamples(1,
        result.replied
            ? QList<qint64> { result.roundTripUs >= 0 ? result.roundTripUs : qint64(result.roundTripMs) * 1000 }
            : QList<qint64>());
    end(index, outcome);
}

void ParallelEchoes::checkLookupLimits()
{
    const quint64 generation = m_generation;
    // Stays Forever when no lookup is left waiting, and the timer is then not armed again.
    QDeadlineTimer next = QDeadlineTimer::Forever;
    for (size_t i = 0; i < m_checks.size() && generation == m_generation; ++i) {
        Check &check = m_checks[i];
        if (!check.lookup || m_done[i])
            continue;
        if (check.lookupDeadline.hasExpired()) {
            dropLookup(check);
            const LookupOutcome lookup = LookupOutcome::timedOut(m_lookupLimitMs);
            Outcome outcome;
            outcome.reason = lookup.reason;
            outcome.detail = lookup.detail;
            end(i, outcome);
        } else if (check.lookupDeadline < next) {
            next = check.lookupDeadline;
        }
    }
    if (generation != m_generation || next.isForever())
        return;
    const qint64 ns = next.remainingTimeNSecs();
    // Rounded up, since a timer firing before the deadline would find nothing expired: 1200000 ns
    // gives 2 ms, not 1.
    m_lookupLimit.start(int(ns <= 0 ? 0 : (ns + 999999) / 1000000));
}

void ParallelEchoes::end(size_t index, const Outcome &outcome)
{
    m_done[index] = true;
    --m_open;
    // Taken before the signal: if its slot starts or stops a pass, m_open no longer belongs to
    // this one and passFinished() must not follow.
    const quint64 generation = m_generation;
    Q_EMIT finished(m_checks[index].key, outcome);
    if (generation != m_generation || m_open != 0)
        return;
    // Cleared before passFinished(), so a slot that starts the next pass does not make stop()
    // cancel the engine's echoes.
    m_running = false;
    m_lookupLimit.stop();
    Q_EMIT passFinished();
}

void ParallelEchoes::dropLookup(Check &check)
{
    if (!check.lookup)
        return;
    check.lookup->abandon();
    // Deletion waits for the event loop because lookupDone() gets here while the lookup's own
    // signal is still being delivered.
    check.lookup->deleteLater();
    check.lookup = nullptr;
}

void ParallelEchoes::stop()
{
    ++m_generation;
    const bool wasRunning = m_running;
    m_running = false;
    m_lookupLimit.stop();
    for (Check &check : m_checks)
        dropLookup(check);
    // cancelAll() is not limited to this object's tickets, so it is called only if a pass was
    // running. m_running is already false, so any signal it causes is ignored.
    if (wasRunning)
        m_engine->cancelAll();
    m_byTicket.clear();
}
