// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class TIniFile;

/// Named maintenance windows: times when the sites they cover are checked and stored as usual but raise no alarm (a
/// site still down when its window ends alarms then, once, as at the end of its own pause).
///
/// Each window is a section of settings.ini of its own, "[Maintenance: <name>]", which can be written by hand:
///
///     [Maintenance: Nightly backup]
///     Days=Mon Tue Wed Thu Fri      ; recurring: the days it starts on (empty: every day)
///     Start=23:30                   ; its start, local time
///     Length=90                     ; minutes
///     Sites=db, files               ; the site names it covers, separated by commas
///     Tag=backup                    ; or the sites with this tag; with neither, every site
///
///     [Maintenance: Move to the new rack]
///     Start=2026-04-01T22:00        ; once: a start and an end, local time
///     End=2026-04-02T02:00
///
/// Times are wall-clock times in local time: a window keeps them across midnight and a daylight-saving change. On
/// the day the clocks go forward, a window that starts or ends in the hour that does not exist starts or ends at
/// the first moment after it (03:00 in Berlin), so it is an hour shorter; on the day they go back, the hour that
/// happens twice lies inside the window both times, so it lasts an hour longer.
struct MaintenanceWindow
{
    static const QString kSectionPrefix; ///< "Maintenance: "

    QString name;
    bool once = false;
    /// Recurring: the days of the week it starts on, Qt's 1 (Monday) to 7, as bits 1 << day; 0 is every day.
    int days = 0;
    QTime start;
    int lengthMinutes = 0;
    /// Once: its start and end as local wall-clock times (no zone).
    QDateTime from;
    QDateTime to;
    QStringList sites; ///< covered by name; empty with an empty tag: every site
    QString tag;

    /// Whether the window holds at \a now (any zone; compared in local time).
    bool activeAt(const QDateTime &now) const;
    /// Whether it covers the site named \a site with \a tags.
    bool covers(const QString &site, const QStringList &tags) const;

    /// The windows of \a ini, in file order. A section that does not make a window (no start, a length of 0, an end
    /// before its start, a day name not known) is left out and said in \a problems.
    static QList<MaintenanceWindow> readAll(const TIniFile &ini, QStringList *problems = nullptr);
    /// Writes this window's section (its keys only; other sections stay as they are).
    void write(TIniFile &ini) const;

    /// "Mon Tue" for the bits of \a days; empty for every day.
    static QString daysText(int days);
    /// The bits of "Mon Tue", "mon,tue" or "Monday"; -1 when a name is not a day.
    static int parseDays(const QString &text);
};

/// The windows in force: whether a site is in maintenance now.
class Maintenance
{
public:
    void setWindows(QList<MaintenanceWindow> windows) { m_windows = std::move(windows); }
    const QList<MaintenanceWindow> &windows() const { return m_windows; }
    /// Whether a window covering the site named \a name with \a tags holds at \a now.
    bool holds(const QString &name, const QStringList &tags, const QDateTime &now) const;

private:
    QList<MaintenanceWindow> m_windows;
};
