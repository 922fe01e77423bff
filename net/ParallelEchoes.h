// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FailureReason.h"
#include "core/RoundTripStats.h"
#include "net/HostLookup.h"
#include "net/ProbeEngine.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <unordered_map>
#include <vector>

/// One check of every entry at once: all lookups start together (each with its own time limit), and each entry's echo
/// goes to the probe engine as soon as its address is known. Needs Qt Core and the event loop only, so that it runs
/// without a window as well as under one.
///
/// Entries are named by a key of the caller's (the list model's row identity); every signal names the key, so each
/// outcome reaches its own entry whatever order the outcomes come in.
class ParallelEchoes : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLookupLimitMs = 5000;

    struct Entry
    {
        quint64 key = 0;
        QString address;
        /// Echoes sent one after another until one is answered; the outcome is the last one's.
        int echoes = 1;
        /// Above 1: that many echoes, each sent sampleSpacingMs after the send of the one before, and the outcome
        /// is theirs together (echoes then does not apply).
        int samples = 1;
        int sampleSpacingMs = 100;
    };

    struct Outcome
    {
        bool success = false;
        quint32 roundTripMs = 0;
        FailureReason reason = FailureReason::None;
        QString detail;
        QString resolved; ///< the address the echo went to; empty when it never went out
        /// The echoes of the outcome (for echoes sent until one is answered, the last one).
        RoundTripStats roundTrips;
    };

    explicit ParallelEchoes(ProbeEngine *engine, QObject *parent = nullptr);
    ~ParallelEchoes() override;

    void setLookupLimitMs(int ms) { m_lookupLimitMs = ms; }
    /// Which of a name's addresses is pinged (IPv4 first by default).
    void setAddressFamily(TPing::Family family) { m_family = family; }

    /// Checks \a entries. Every entry gets exactly one finished(), unless stop() comes first; passFinished() follows
    /// the last. Nothing is signalled inside the call.
    void start(const std::vector<Entry> &entries);
    /// Ends the pass: nothing more is reported, lookups and echoes under way are abandoned.
    void stop();
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    /// The entry's echo is going out: \a text is the sending text.
    void sending(quint64 key, const QString &text);
    void finished(quint64 key, const ParallelEchoes::Outcome &outcome);
    void passFinished();

private:
    struct Check
    {
        quint64 key = 0;
        QString address;
        QString resolved;
        EchoTarget target;
        int echoesLeft = 1;
        int samples = 1;
        int spacingMs = 100;
        int samplesSubmitted = 0;
        int samplesDone = 0;
        QList<qint64> roundTripsUs;
        FailureReason sampleReason = FailureReason::NoReply;
        QString sampleDetail;
        bool sendingShown = false;
        HostLookup *lookup = nullptr;
        QDeadlineTimer lookupDeadline;
    };

    void begin();
    void lookupDone(size_t index, const HostLookup::Result &result);
    /// Gives the engine the next echo of \a index; with \a notBeforeNs (on the engine's clock), one not due before.
    void submit(size_t index, const EchoTarget &target, qint64 notBeforeNs = -1);
    void echoSent(quint64 ticket);
    void echoFinished(quint64 ticket, const ProbeEngine::Result &result);
    void checkLookupLimits();
    void sampleFinished(size_t index, const ProbeEngine::Result &result);
    void end(size_t index, const Outcome &outcome);
    void dropLookup(Check &check);

    ProbeEngine *m_engine;
    int m_lookupLimitMs = kLookupLimitMs;
    TPing::Family m_family = TPing::Family::Automatic;
    bool m_running = false;
    quint64 m_generation = 0;
    std::vector<Check> m_checks;
    size_t m_open = 0;
    std::vector<bool> m_done;
    std::unordered_map<quint64, size_t> m_byTicket;
    QTimer m_lookupLimit;
};
