// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PassDriver.h"

#include "app/CheckDispatch.h"
#include "core/Clock.h"
#include "core/SiteSettings.h"
#include "core/TTimer.h"
#include "core/WebTarget.h"
#include "desktop/ErrorBox.h"
#include "monitor/AlarmRules.h"
#include "monitor/CheckOptions.h"
#include "monitor/CheckReporter.h"
#include "monitor/MeasureSettings.h"
#include "monitor/StartedChecks.h"
#include "net/LookupOutcome.h"
#include "net/ProbeEngine.h"
#include "settings/SettingsKeys.h"

#include <QStatusBar>
#include <QTimer>

PassDriver::PassDriver(Parts parts, QObject *passParent)
    : m_parts(std::move(parts))
    , m_pass(new PassSchedule(m_parts.sites, this, passParent))
    , m_webCheck(new WebCheckStep(m_parts.sites, m_parts.reporter, m_parts.certificateNotice, this))
{
    m_pass->setObjectName(QStringLiteral("PassSchedule1"));
    connect(m_webCheck, &WebCheckStep::resultReady, this, [this](const WebCheckResult &result) {
        bool ours = false;
        if (!guarded([&] { ours = m_webCheck->finish(result); }))
            m_pass->abort();
        else if (ours)
            m_pass->echoFinished();
    });
    // Before the window's own pass handlers: its end of a pass comes after the pass's length is shown.
    connect(m_pass, &PassSchedule::passStarted, this, &PassDriver::passStarted);
    connect(m_pass, &PassSchedule::passFinished, this, &PassDriver::reportPassLength);
}

PassDriver::~PassDriver()
{
    delete m_pass;
}

void PassDriver::handle(const std::function<void()> &handler)
{
    // Each handler runs behind guarded(); an error in one ends the pass, and the pass hears of each outcome once the
    // handler that wrote it has returned.
    if (!guarded(handler))
        m_pass->abort();
}

void PassDriver::handleLookupDone(const std::function<void()> &handler)
{
    handle(handler);
    m_pass->lookupFinished();
}

void PassDriver::handleEchoRequest(const std::function<void()> &handler)
{
    handle(handler);
}

void PassDriver::handleEchoReply(const std::function<void()> &handler)
{
    m_echoRepeats = false;
    handle(handler);
    if (!m_echoRepeats)
        m_pass->echoFinished();
}

void PassDriver::lookupDone(quint16 error)
{
    TPing *ping = m_parts.ping;
    if (error != 0) {
        m_parts.reporter->fail(ping->failureReason(), ping->failureDetail());
        return;
    }
    ping->setAddress(ping->dnsResult());
    m_echoesSent = 1;
    const int index = *m_parts.checkIndex;
    if (index >= 0 && index < m_parts.sites->count()) {
        const MeasureSettings measure = MeasureSettings::readFile(SettingsKeys::filePath());
        const SiteSettings site = m_parts.sites->settings(index);
        ping->setSamples(measure.samplesFor(site), measure.spacingFor(site));
    }
    ping->Ping();
}

void PassDriver::echoRequested()
{
    TPing *ping = m_parts.ping;
    m_parts.reporter->setResolvedAddress(ping->hostIp());
    m_parts.reporter->echoRequested(ping->Size(), ping->hostName(), ping->hostIp());
}

void PassDriver::echoReplied(int status)
{
    TPing *ping = m_parts.ping;
    m_parts.reporter->setRoundTrips(ping->roundTrips());
    if (status != 0) {
        m_parts.reporter->echoReplied(status, ping->replyRoundTripTime());
        return;
    }
    const int index = *m_parts.checkIndex;
    // A sampled check has sent its echoes already: "Echoes per check" applies to single echoes only.
    if (m_echoesSent > 0 && !m_parts.ending() && index >= 0 && index < m_parts.sites->count() && ping->samples() <= 1
        && m_echoesSent < echoesFor(index)) {
        // One more echo, once this one's handler has returned; the check fails only when the last one does.
        ++m_echoesSent;
        m_echoRepeats = true;
        m_pass->echoRepeated();
        const quint64 generation = m_echoGeneration;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation != m_echoGeneration)
                return;
            if (!guarded([this] { m_parts.ping->Ping(); }))
                m_pass->abort();
        });
        return;
    }
    m_parts.reporter->fail(ping->failureReason(), ping->failureDetail());
}

void PassDriver::restoreCutShortChecks()
{
    if (m_started)
        m_started->restore();
}

void PassDriver::passStarted()
{
    m_sequentialTimerPass = m_pass->kind() == PassSchedule::Kind::Timer && !m_pass->isParallel();
    m_passStartNs = Clock::current()->nowNs();
}

void PassDriver::reportPassLength()
{
    if (!m_sequentialTimerPass)
        return;
    m_sequentialTimerPass = false;
    const qint64 tookMs = (Clock::current()->nowNs() - m_passStartNs) / 1000000;
    const int interval = m_parts.timer->interval();
    QString text;
    if (interval > 0 && tookMs > interval) {
        // One entry after the other, a long list takes longer than the interval, and the next pass waits for this
        // one: each site is then checked only as often as a pass lasts.
        auto span = [](qint64 ms) {
            return ms >= 120000 ? QStringLiteral("%1 min").arg(ms / 60000) : QStringLiteral("%1 s").arg(ms / 1000);
        };
        text = QStringLiteral("The last pass took %1, longer than the check interval of %2: each site is checked only "
                              "every %1. Check all sites at once (Options > Alarm Rules) keeps to the interval.")
                   .arg(span(tookMs), span(interval));
    }
    m_parts.statusBar->showMessage(text);
    m_parts.statusBar->setToolTip(text);
}

void PassDriver::setCheckCursor(int index, const QString &address)
{
    if (index != *m_parts.checkIndex || address != *m_parts.checkAddress)
        ++m_echoGeneration;
    *m_parts.checkAddress = address;
    *m_parts.checkIndex = index;
    m_parts.reporter->setCursor(index);
}

TPing::Family PassDriver::addressFamily() const
{
    switch (CheckOptions::readFile(SettingsKeys::filePath()).family) {
    case CheckOptions::Family::Ipv4:
        return TPing::Family::Ipv4;
    case CheckOptions::Family::Ipv6:
        return TPing::Family::Ipv6;
    case CheckOptions::Family::Auto:
        break;
    }
    return TPing::Family::Automatic;
}

void PassDriver::startLookup(const QString &address)
{
    if (!WebTarget::isWebAddress(address)) {
        m_parts.ping->setAddressFamily(addressFamily());
        m_parts.ping->DnsLookup(address);
        return;
    }
    // A web page or a port: the request stands in for the lookup and the echo. Its "lookup" is over at once, and
    // the pass then waits for the request as it would for an echo.
    m_webCheck->start(address, *m_parts.checkIndex);
    m_pass->lookupFinished();
}

bool PassDriver::echoPending() const
{
    return m_parts.ping->echoPending() || m_webCheck->pending();
}

void PassDriver::abandonChecks()
{
    ++m_echoGeneration;
    m_echoesSent = 0;
    m_parts.ping->abandon();
    m_webCheck->abandon();
    if (m_parallel)
        m_parallel->stop();
}

int PassDriver::checkIntervalMinutes(int row) const
{
    return m_parts.sites->settings(row).interval().value_or(0);
}

int PassDriver::echoesFor(int row) const
{
    return m_parts.sites->settings(row).echoes().value_or(m_parts.rules->settings().echoesPerCheck);
}

bool PassDriver::parallelWanted() const
{
    return CheckOptions::readFile(SettingsKeys::filePath()).parallel;
}

void PassDriver::startParallelPass(const std::vector<SiteListModel::RowId> &entries)
{
    if (!m_parallel) {
        m_engine = std::make_unique<ProbeEngine>(m_parts.ping->route(), m_parts.ping->pingProgram());
        m_parallel = std::make_unique<CheckDispatch>(m_engine.get());
        m_started = std::make_unique<StartedChecks>(m_parts.sites);
        connect(m_parallel.get(), &CheckDispatch::checkStarted, this,
            [this](SiteListModel::RowId site, const QString &text) { m_started->started(site, text); });
        connect(m_parallel.get(), &CheckDispatch::checkFinished, this,
            [this](const CheckOutcome &outcome, const QString &statusText) {
                if (!guarded([&] { parallelOutcome(outcome, statusText); }))
                    m_pass->abort();
            });
        connect(m_parallel.get(), &CheckDispatch::passFinished, this, [this] { m_pass->parallelPassFinished(); });
    }
    m_parallel->setAddressFamily(addressFamily());
    m_parallel->setEchoesPerCheck(m_parts.rules->settings().echoesPerCheck);
    m_parallel->setMeasureSettings(MeasureSettings::readFile(SettingsKeys::filePath()));
    m_parallel->start(m_parts.sites, entries);
}

void PassDriver::parallelOutcome(const CheckOutcome &outcome, const QString &statusText)
{
    // Each outcome goes straight into its own entry's row, found by the entry's identity: the relay and the cursor
    // belong to the one-after-the-other pass, where a single entry is under way at a time.
    const int row = m_parts.sites->rowOf(outcome.site);
    m_started->finished(outcome.site);
    if (row < 0)
        return; // removed while it was checked: no outcome, no alarm
    m_parts.sites->setStatus(row, statusText);
    // The alarm code works on the entry at the cursor: it designates the failing entry while the rules' alarms run.
    if (!outcome.success)
        setCheckCursor(row, outcome.address);
    const SiteListModel::RowId site = outcome.site;
    const QDateTime expiry = outcome.certificateExpiry;
    m_parts.feed->publish(outcome);
    if (outcome.success)
        m_webCheck->warnAboutCertificate(site, expiry);
}

void PassDriver::failWithoutLookup(FailureReason reason)
{
    // The pass's own time limit for the lookup is the one way it fails without one.
    m_parts.reporter->fail(reason,
        reason == FailureReason::LookupTimedOut ? LookupOutcome::timedOut(m_pass->lookupLimitMs()).detail : QString());
}
