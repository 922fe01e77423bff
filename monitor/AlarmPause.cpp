// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/AlarmPause.h"

#include "core/SettingsTable.h"

#include <QRegularExpression>

// Keeps one alarm pause, either as the flag m_forever or as an end time in m_until. pause(),
// resume() and restore() replace that state, and the queries compare the end with the clock when
// asked. A timed pause stops holding by itself, but its end stays in m_until for ranOut() to
// report once. storedValue() and restore() turn the state into a settings text and back.
const QString AlarmPause::kSection = SettingsTable::kPauseUntil.sectionName();
const QString AlarmPause::kUntil = SettingsTable::kPauseUntil.keyName();
const QString AlarmPause::kForever = QStringLiteral("forever");
const QString AlarmPause::kResumedTitle = QStringLiteral("Alarms Resumed");

AlarmPause::AlarmPause(Clock clock)
    : m_clock(std::move(clock))
{ }

QDateTime AlarmPause::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

QDateTime AlarmPause::endOf(Span span, const QDateTime &now)
{
    switch (span) {
    case Span::Minutes30:
        return now.addSecs(30 * 60);
    case Span::Hour1:
        return now.addSecs(60 * 60);
    case Span::Hours4:
        return now.addSecs(4 * 60 * 60);
    case Span::TomorrowMorning: {
        const QDateTime local = now.toLocalTime();
        const QTime morning(8, 0);
        // At 07:59 the end is 08:00 today; at 08:00 sharp it is 08:00 the next day, so the pause
        // does not end as it starts.
        const QDate day = local.time() < morning ? local.date() : local.date().addDays(1);
        return QDateTime(day, morning);
    }
    case Span::UntilResumed:
        break;
    }
    return QDateTime();
}

void AlarmPause::pause(Span span)
{
    m_forever = span == Span::UntilResumed;
    // For UntilResumed endOf() gives an invalid time, which also clears the end of an earlier
    // timed pause.
    m_until = endOf(span, now());
}

bool AlarmPause::resume()
{
    // Asked before the state is cleared; a pause whose time has already run out counts as not
    // holding.
    const bool was = isPaused();
    m_forever = false;
    m_until = QDateTime();
    return was;
}

bool AlarmPause::isPaused() const
{
    return m_forever || (m_until.isValid() && now() < m_until);
}

bool AlarmPause::ranOut()
{
    if (m_forever || !m_until.isValid() || now() < m_until)
        return false;
    m_until = QDateTime();
    return true;
}

qint64 AlarmPause::msLeft() const
{
    if (m_forever || !m_until.isValid())
        return -1;
    // An end that has passed but was not yet cleared gives 0 rather than -1, as ranOut() still has
    // it to report.
    return std::max<qint64>(0, now().msecsTo(m_until));
}

QString AlarmPause::storedValue() const
{
    if (m_forever)
        return kForever;
    if (!isPaused())
        return QString();
    // Written in local time with its offset, so that a reader of the file sees the hour the user chose.
    const QDateTime local = m_until.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

bool AlarmPause::restore(const QString &value)
{
    m_forever = false;
    m_until = QDateTime();
    const QString text = value.trimmed();
    if (text.isEmpty())
        return true;
    if (text.compare(kForever, Qt::CaseInsensitive) == 0) {
        m_forever = true;
        return true;
    }
    // A time without an offset would be read in whatever zone the program runs in: not one of ours.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d+)?)?(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return false;
    const QDateTime until = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks only the shape: a month 13 passes it and is refused here.
    if (!until.isValid())
        return false;
    // An end in the past is accepted but not kept, so ranOut() does not report it afterwards.
    if (now() < until)
        m_until = until;
    return true;
}

QString AlarmPause::toolTip() const
{
    if (m_forever)
        return QStringLiteral("Alarms paused until resumed");
    if (!isPaused())
        return QString();
    const QDateTime end = m_until.toLocalTime();
    const QDate today = now().toLocalTime().date();
    QString text = QStringLiteral("Alarms paused until ") + end.toString(QStringLiteral("HH:mm"));
    // Thirty minutes from 23:45 reads "until 00:15 tomorrow", and after midnight just "until
    // 00:15".
    if (end.date() == today.addDays(1))
        text += QStringLiteral(" tomorrow");
    else if (end.date() != today)
        text += QStringLiteral(" on ") + end.toString(QStringLiteral("yyyy-MM-dd"));
    return text;
}

QString AlarmPause::resumedText(const QStringList &downNames)
{
    if (downNames.isEmpty())
        return QStringLiteral("Alarms are on again. No site is down.");
    return QStringLiteral("Alarms are on again. Still not responding: ") + downNames.join(QStringLiteral(", "));
}
