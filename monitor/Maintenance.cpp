// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/Maintenance.h"

#include "core/SettingsTable.h"
#include "core/TIniFile.h"

#include <QRegularExpression>

// Tells whether a site is in planned maintenance at a given moment, and keeps the windows in the
// settings file. readAll() builds one window from each section that starts with the prefix, and
// write() stores one back. Maintenance::holds() then asks every window first whether it covers the
// site and then whether it is running. Times are compared as local wall-clock readings, with the
// start inside the window and the end outside it.
const QString MaintenanceWindow::kSectionPrefix = SettingsTable::kMaintenanceStart.sectionName();

namespace {

// The order matters: index plus 1 is the number QDate::dayOfWeek() gives, from 1 for Monday to 7
// for Sunday, and that number is the day's bit in the mask. The names are stored in the settings
// file, so they are not translated.
const QStringList kDayNames { QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
    QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun") };

/// A local wall-clock time without a zone, compared as it reads.
struct Wall
{
    QDate date;
    QTime time;
    bool operator<(const Wall &other) const { return date != other.date ? date < other.date : time < other.time; }
};

// Dropping the zone makes a window follow the clock on the wall: on a night when the clocks
// change, it lasts longer or shorter in real time but still ends at the time it reads.
Wall wallOf(const QDateTime &at)
{
    const QDateTime local = at.toLocalTime();
    return { local.date(), local.time() };
}

} // namespace

bool MaintenanceWindow::activeAt(const QDateTime &now) const
{
    const Wall at = wallOf(now);
    if (once)
        return !(at < Wall { from.date(), from.time() }) && at < Wall { to.date(), to.time() };
    // A window that started yesterday or earlier may still run: look back as many days as its length spans.
    const int spanDays = (QTime(0, 0).secsTo(start) / 60 + lengthMinutes) / (24 * 60);
    for (int back = 0; back <= spanDays; ++back) {
        const QDate day = at.date.addDays(-back);
        // The mask names the days on which a window starts, so a Monday window running past
        // midnight still holds early on Tuesday. An empty mask means every day.
        if (days != 0 && !(days & (1 << day.dayOfWeek())))
            continue;
        const Wall begin { day, start };
        const qint64 endMinutes = QTime(0, 0).secsTo(start) / 60 + lengthMinutes;
        // Minute 1530 splits into 1 day and 90 minutes, so the end is 01:30 on the day after the
        // start.
        const Wall end { day.addDays(endMinutes / (24 * 60)), QTime(0, 0).addSecs((endMinutes % (24 * 60)) * 60) };
        if (!(at < begin) && at < end)
            return true;
    }
    return false;
}

bool MaintenanceWindow::covers(const QString &site, const QStringList &tags) const
{
    // A window that names neither sites nor a tag is meant for all sites. Otherwise one match is
    // enough, by exact name or by tag.
    if (sites.isEmpty() && tag.isEmpty())
        return true;
    return sites.contains(site) || (!tag.isEmpty() && tags.contains(tag));
}

QString MaintenanceWindow::daysText(int days)
{
    QStringList names;
    // Bit 0 is unused: Monday is 2, Sunday 128. A mask of 0 gives an empty text, which parseDays()
    // reads back as 0.
    for (int day = 1; day <= 7; ++day) {
        if (days & (1 << day))
            names.append(kDayNames.at(day - 1));
    }
    return names.join(QLatin1Char(' '));
}

int MaintenanceWindow::parseDays(const QString &text)
{
    int days = 0;
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts)) {
        // Only the first three letters are compared, in any case, so "monday" counts as Mon. "Mon,
        // Wed" gives 2 + 8 = 10.
        const QString head = word.left(3);
        int found = -1;
        for (int i = 0; i < kDayNames.size(); ++i) {
            if (kDayNames.at(i).compare(head, Qt::CaseInsensitive) == 0)
                found = i + 1;
        }
        // One unknown or too short word, such as "Mo", refuses the whole text; -1 cannot be
        // mistaken for a mask, as 0 already means every day.
        if (found < 0 || word.size() < 3)
            return -1;
        days |= 1 << found;
    }
    return days;
}

QList<MaintenanceWindow> MaintenanceWindow::readAll(const TIniFile &ini, QStringList *problems)
{
    QList<MaintenanceWindow> windows;
    // A refused window is left out and the reading goes on with the next section; the caller may
    // pass null when it does not want the reasons.
    auto refuse = [problems](const QString &name, const QString &why) {
        if (problems)
            problems->append(QStringLiteral("maintenance window \"%1\": %2").arg(name, why));
    };
    for (const QString &section : ini.sectionNames()) {
        if (!section.startsWith(kSectionPrefix, Qt::CaseInsensitive))
            continue;
        MaintenanceWindow w;
        w.name = section.mid(kSectionPrefix.size()).trimmed();
        const QString start = SettingsTable::readText(ini, SettingsTable::kMaintenanceStart, section);
        const QString end = SettingsTable::readText(ini, SettingsTable::kMaintenanceEnd, section);
        // The T of an ISO date and time tells a window that runs once from a recurring one, whose
        // start is a bare time such as 23:30.
        if (start.contains(QLatin1Char('T'))) {
            w.once = true;
            w.from = QDateTime::fromString(start, Qt::ISODate);
            w.to = QDateTime::fromString(end, Qt::ISODate);
            if (!w.from.isValid() || !w.to.isValid() || !(w.from < w.to)) {
                refuse(w.name,
                    QStringLiteral("a window that runs once needs a start before its end, as "
                                   "Start=2026-04-01T22:00 and End=2026-04-02T02:00"));
                continue;
            }
        } else {
            w.start = QTime::fromString(start, QStringLiteral("H:mm"));
            w.lengthMinutes = SettingsTable::readInteger(ini, SettingsTable::kMaintenanceLength, section);
            w.days = parseDays(SettingsTable::readText(ini, SettingsTable::kMaintenanceDays, section));
            if (!w.start.isValid() || !SettingsTable::kMaintenanceLength.inBounds(w.lengthMinutes) || w.days < 0) {
                refuse(w.name,
                    QStringLiteral("a recurring window needs a start as 23:30, a length in minutes from 1 "
                                   "to 10080 and days as Mon Tue"));
                continue;
            }
        }
        for (const QString &site :
            SettingsTable::readText(ini, SettingsTable::kMaintenanceSites, section).split(QLatin1Char(','))) {
            // Splitting an empty text still yields one empty piece. Dropping it keeps the list
            // empty, which covers() needs to see a window for all sites.
            if (!site.trimmed().isEmpty())
                w.sites.append(site.trimmed());
        }
        w.tag = SettingsTable::readText(ini, SettingsTable::kMaintenanceTag, section).trimmed();
        windows.append(w);
    }
    return windows;
}

void MaintenanceWindow::write(TIniFile &ini) const
{
    const QString section = kSectionPrefix + name;
    SettingsTable::Lines lines;
    // Only the keys of the window's own kind are written, and the T in the start is what readAll()
    // later recognises the kind by.
    if (once) {
        SettingsTable::add(
            lines, ini, SettingsTable::kMaintenanceStart, from.toString(QStringLiteral("yyyy-MM-ddTHH:mm")), section);
        SettingsTable::add(
            lines, ini, SettingsTable::kMaintenanceEnd, to.toString(QStringLiteral("yyyy-MM-ddTHH:mm")), section);
    } else {
        SettingsTable::add(lines, ini, SettingsTable::kMaintenanceDays, daysText(days), section);
        SettingsTable::add(
            lines, ini, SettingsTable::kMaintenanceStart, start.toString(QStringLiteral("HH:mm")), section);
        SettingsTable::add(
            lines, ini, SettingsTable::kMaintenanceLength, SettingsTable::integerText(lengthMinutes), section);
    }
    SettingsTable::add(lines, ini, SettingsTable::kMaintenanceSites, sites.join(QStringLiteral(", ")), section);
    SettingsTable::add(lines, ini, SettingsTable::kMaintenanceTag, tag, section);
    ini.writeStrings(section, lines);
}

bool Maintenance::holds(const QString &name, const QStringList &tags, const QDateTime &now) const
{
    // Windows may overlap; the first one that both covers the site and is running settles it, and
    // with no windows nothing is held.
    for (const MaintenanceWindow &w : m_windows) {
        if (w.covers(name, tags) && w.activeAt(now))
            return true;
    }
    return false;
}
