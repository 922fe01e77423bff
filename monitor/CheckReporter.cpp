// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/CheckReporter.h"

// Turns the steps of a check into the status text of its entry and a published outcome. The cursor
// has to be set first, because setCursor() clears the resolved address, kind, HTTP status and
// echoes that the other setters then fill in. A check begins in checkStarted(), directly or
// through echoRequested(), and ends in checkSucceeded(), echoReplied() or fail().
CheckReporter::CheckReporter(SiteListModel *sites, Relay *relay, OutcomeFeed *feed, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
    , m_relay(relay)
    , m_feed(feed)
{ }

QString CheckReporter::sendingText(int size, const QString &hostName, const QString &hostIp)
{
    return QStringLiteral("Sending %1 bytes to %2 (%3)").arg(size).arg(hostName, hostIp);
}

QString CheckReporter::receivedText(quint32 roundTripMs)
{
    return QStringLiteral("Received ping in %1 msecs").arg(roundTripMs);
}

QString CheckReporter::receivedText(quint32 roundTripMs, const RoundTripStats &roundTrips)
{
    const QString text = receivedText(roundTripMs);
    // Unmeasured echoes (0 sent, 0 received) pass this test too, so no loss is named for them; 3
    // received of 4 sent goes on to the loss text.
    if (roundTrips.received >= roundTrips.sent)
        return text;
    return text + QStringLiteral(", %1% loss").arg(roundTrips.lossPercent());
}

QString CheckReporter::failedText()
{
    return QStringLiteral("Failed");
}

bool CheckReporter::cursorValid() const
{
    return m_cursor >= 0 && m_cursor < m_sites->count();
}

void CheckReporter::relayChanged(const QString &text)
{
    if (!cursorValid())
        return;
    m_sites->setStatus(m_cursor, text);
    // The sending text has just been replaced, so restoreCutShortCheck() has nothing left to put
    // back.
    m_sendingEntry = SiteListModel::kNoRow;
}

bool CheckReporter::lookupDone(quint16 error)
{
    if (error == 0)
        return true;
    fail(FailureReason::NameNotFound);
    return false;
}

void CheckReporter::echoRequested(int size, const QString &hostName, const QString &hostIp)
{
    checkStarted(sendingText(size, hostName, hostIp));
}

void CheckReporter::checkStarted(const QString &text)
{
    if (!cursorValid())
        return;
    // The entry is remembered by its identity, not its row, since rows can shift while the check
    // runs. Its old status must be read before setStatus() below overwrites it.
    m_sendingEntry = m_sites->idAt(m_cursor);
    m_statusBefore = m_sites->status(m_cursor);
    m_sendingText = text;
    m_sites->setStatus(m_cursor, m_sendingText);
}

void CheckReporter::checkSucceeded(const QString &text, int elapsedMs, const QDateTime &certificateExpiry)
{
    giveRelay(text);
    publish(true, elapsedMs, FailureReason::None, QString(), certificateExpiry);
}

void CheckReporter::echoReplied(int replies, quint32 roundTripMs)
{
    // Without a reply the round trip means nothing and is dropped; the outcome then carries -1.
    if (replies == 0) {
        fail(FailureReason::NoReply);
        return;
    }
    giveRelay(receivedText(roundTripMs, m_roundTrips));
    publish(true, int(roundTripMs), FailureReason::None);
}

void CheckReporter::fail(FailureReason reason, const QString &detail, const QDateTime &certificateExpiry)
{
    giveRelay(failedText());
    // An entry removed while it was checked gets no outcome and raises no alarm.
    if (!cursorValid())
        return;
    publish(false, -1, reason, detail, certificateExpiry);
}

void CheckReporter::giveRelay(const QString &text)
{
    // Every outcome reaches its entry, also one equal to the text the relay already holds: a new text reaches it
    // through the relay's change handler, an equal one is handed on directly.
    if (m_relay->heldText() != text)
        m_relay->holdText(text);
    else
        m_relay->runChangeHandler();
}

void CheckReporter::publish(
    bool success, int roundTripMs, FailureReason reason, const QString &detail, const QDateTime &certificateExpiry)
{
    // Without a feed the status texts still work; there is just nobody to tell.
    if (!m_feed || !cursorValid())
        return;
    CheckOutcome outcome;
    outcome.site = m_sites->idAt(m_cursor);
    outcome.name = m_sites->caption(m_cursor);
    outcome.address = m_sites->address(m_cursor);
    outcome.success = success;
    outcome.roundTripMs = success ? roundTripMs : -1;
    outcome.reason = reason;
    outcome.detail = detail;
    outcome.resolved = m_resolved;
    outcome.certificateExpiry = certificateExpiry;
    outcome.kind = m_kind;
    outcome.httpCode = m_httpCode;
    outcome.roundTrips = m_roundTrips;
    // Stamped when the outcome is published, not when the check began, and in UTC so that a change
    // of the local zone does not affect it.
    outcome.finishedAt = QDateTime::currentDateTimeUtc();
    m_feed->publish(outcome);
}

void CheckReporter::restoreCutShortCheck()
{
    const SiteListModel::RowId entry = m_sendingEntry;
    // Cleared before anything else, so a second call does nothing.
    m_sendingEntry = SiteListModel::kNoRow;
    if (entry == SiteListModel::kNoRow)
        return;
    const int row = m_sites->rowOf(entry);
    // The status is put back only while the entry still exists and still shows the exact sending
    // text; a text written since then is newer and stays.
    if (row >= 0 && m_sites->status(row) == m_sendingText)
        m_sites->setStatus(row, m_statusBefore);
}
