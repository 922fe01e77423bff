// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"
#include "monitor/CheckOutcome.h"

#include <QObject>
#include <QString>

/// What becomes of a check's steps, free of widgets: the status texts an entry shows, the rule of the hidden status
/// relay and the outcome feed (from which the alarm rules learn of each failed check).
///
/// The main window's ping handlers forward here. "Sending …" is written to the entry at the cursor directly; an
/// outcome ("Received ping in N msecs", "Failed") is handed to the relay, whose change handler writes it to the
/// entry at the cursor, also when it equals the text the relay already holds. Each finished check is then published
/// on the feed, after its status was written.
class CheckReporter : public QObject
{
    Q_OBJECT
public:
    /// The hidden status relay: a text holder whose change handler passes each new text on to relayChanged().
    class Relay
    {
    public:
        virtual ~Relay() = default;
        virtual QString heldText() const = 0;
        /// Holds \a text; the relay's change handler runs because the text differs from the one held.
        virtual void holdText(const QString &text) = 0;
        /// Runs the relay's change handler without a change (an outcome equal to the held text).
        virtual void runChangeHandler() = 0;
    };

    static QString sendingText(int size, const QString &hostName, const QString &hostIp);
    static QString receivedText(quint32 roundTripMs);
    /// The same, with ", N% loss" after it when \a roundTrips lost any of its echoes.
    static QString receivedText(quint32 roundTripMs, const RoundTripStats &roundTrips);
    static QString failedText();

    /// Nothing is owned; \a feed may be null.
    CheckReporter(SiteListModel *sites, Relay *relay, OutcomeFeed *feed, QObject *parent = nullptr);

    /// The check cursor: the row of the entry being checked, -1 once that entry is gone.
    void setCursor(int row)
    {
        m_cursor = row;
        m_resolved.clear();
        m_kind = CheckKind::Ping;
        m_httpCode = 0;
        m_roundTrips = RoundTripStats();
    }
    /// The echoes of the check at the cursor, which its outcome carries; the reply's text names their loss.
    void setRoundTrips(const RoundTripStats &roundTrips) { m_roundTrips = roundTrips; }
    /// The address the check at the cursor went to, once its lookup found one; the outcome names it.
    void setResolvedAddress(const QString &address) { m_resolved = address; }
    /// The check at the cursor looks at a web page or a port (\a httpCode: the final HTTP status, once known); its
    /// outcome says so.
    void setCheckKind(CheckKind kind, int httpCode = 0)
    {
        m_kind = kind;
        m_httpCode = httpCode;
    }
    int cursor() const { return m_cursor; }

    /// The relay's change handler: \a text becomes the status of the entry at the cursor.
    void relayChanged(const QString &text);
    /// The lookup ended with resolver error \a error (0: found). Returns whether the echo should follow; a failed
    /// lookup fails the check.
    bool lookupDone(quint16 error);
    /// The echo request is about to go out: "Sending \a size bytes to \a hostName (\a hostIp)".
    void echoRequested(int size, const QString &hostName, const QString &hostIp);
    /// The echo ended with \a replies replies (1 or 0) after \a roundTripMs.
    void echoReplied(int replies, quint32 roundTripMs);
    /// The check at the cursor failed for \a reason: "Failed", then the outcome. \a detail says more
    /// of the reason (an error's own text), for whoever records the outcome; \a certificateExpiry is that of a
    /// server certificate the failed check read (an HTTPS page that answered with a failing status).
    void fail(
        FailureReason reason, const QString &detail = QString(), const QDateTime &certificateExpiry = QDateTime());

    /// A check other than a ping is under way (a web request, a connection): \a text becomes the status of the
    /// entry at the cursor, as "Sending …" does for an echo.
    void checkStarted(const QString &text);
    /// That check succeeded after \a elapsedMs: \a text is handed to the relay, then the outcome is published
    /// (with \a certificateExpiry, when the check read a server certificate).
    void checkSucceeded(const QString &text, int elapsedMs, const QDateTime &certificateExpiry = QDateTime());

    /// The program ends with a check under way: its entry gets back the status it had before the check's
    /// "Sending …" text, unless something else was written to it since. The saved list then shows no check that
    /// never finished.
    void restoreCutShortCheck();

private:
    bool cursorValid() const;
    void giveRelay(const QString &text);
    void publish(bool success, int roundTripMs, FailureReason reason, const QString &detail = QString(),
        const QDateTime &certificateExpiry = QDateTime());

    SiteListModel *m_sites;
    Relay *m_relay;
    OutcomeFeed *m_feed;
    int m_cursor = 0;
    QString m_resolved;
    CheckKind m_kind = CheckKind::Ping;
    int m_httpCode = 0;
    RoundTripStats m_roundTrips;

    /// The check whose "Sending …" text is showing, and the status its entry had before.
    SiteListModel::RowId m_sendingEntry = SiteListModel::kNoRow;
    QString m_sendingText;
    QString m_statusBefore;
};
