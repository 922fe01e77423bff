// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QStringList>

#include <functional>

/// The global pause of the alarms: for a span chosen by the user, or until resumed by hand. While it holds, checks,
/// history and metrics go on and no alarm or notice is carried out; at its end (by hand or when its time runs out)
/// one notice lists the sites still down.
///
/// Free of windows; the wall clock is injected. A pause ends at a wall-clock time, so it is compared with the wall
/// clock each time it is asked, and a stored end in the past means no pause.
class AlarmPause
{
public:
    enum class Span { Minutes30, Hour1, Hours4, TomorrowMorning, UntilResumed };

    using Clock = std::function<QDateTime()>;

    static const QString kSection; ///< "Pause"
    static const QString kUntil; ///< "Until"
    static const QString kForever; ///< "forever"
    static const QString kResumedTitle;

    /// \a clock gives the current time; the system clock when empty.
    explicit AlarmPause(Clock clock = {});

    /// When a pause of \a span that starts at \a now ends; invalid for UntilResumed. "Until tomorrow morning" is
    /// 08:00 local time: today's when \a now is before it, else tomorrow's.
    static QDateTime endOf(Span span, const QDateTime &now);

    void pause(Span span);
    /// Ends the pause; returns whether one was holding.
    bool resume();
    /// Whether the alarms are held now.
    bool isPaused() const;
    bool isForever() const { return m_forever; }
    /// The end of a timed pause, invalid when there is none.
    QDateTime until() const { return m_until; }
    /// A timed pause whose end has come: it is cleared, and true is returned (once).
    bool ranOut();
    /// Milliseconds until the end of a timed pause that holds, -1 when none.
    qint64 msLeft() const;

    /// The value of "Until" in the settings: "forever", the end as an ISO 8601 time with its offset, or empty when
    /// no pause holds.
    QString storedValue() const;
    /// Takes a stored value: a pause to come holds, an end in the past or an empty value is none. Returns false,
    /// and holds no pause, when \a value is none of the forms storedValue() writes.
    bool restore(const QString &value);

    /// "Alarms paused until 14:30" (with " tomorrow" or the date when the end is not today), "Alarms paused until
    /// resumed"; empty when no pause holds.
    QString toolTip() const;
    /// The text of the notice at the end: the sites in \a downNames, or that every site answers.
    static QString resumedText(const QStringList &downNames);

private:
    QDateTime now() const;

    Clock m_clock;
    QDateTime m_until;
    bool m_forever = false;
};
