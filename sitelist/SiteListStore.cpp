// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelist/SiteListStore.h"

#include "core/AppError.h"
#include "core/ListRows.h"
#include "core/ListTextCodec.h"
#include "core/SiteAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <array>
#include <cstring>

// Loads and saves a site list with the settings file beside it, reads any supported file into
// checked contents, and imports such contents into a list. readAny gives the contents that rowsOf,
// plan and apply take. plan and apply both pair records with rows through matchRecords, so a
// record, its match and its step share one index. Trouble with a single record is gathered in the
// contents, while a file that cannot be opened or a list that would grow too long throws AppError.
// The two limits must agree because list files end up in the same contents as the other formats.
static_assert(SiteFile::kMaxSites == ListFile::kMaxRows, "a file to import holds at most what a list file holds");

namespace {

using Key = std::pair<QString, QString>;

// Sub-item 0 is the status and sub-item 1 the address. A row with fewer than two sub-items counts
// as one with an empty address.
QString addressOf(const ListRows &rows, int row)
{
    return rows.subItemCount(row) > 1 ? rows.subItem(row, 1) : QString();
}

/// The rows of each name and address, in list order.
QHash<Key, QList<int>> rowsByKey(const ListRows &rows)
{
    QHash<Key, QList<int>> byKey;
    byKey.reserve(rows.count());
    // Walking upwards leaves equal rows in ascending order, which lets matchRecords take the n-th
    // of them by index.
    for (int row = 0; row < rows.count(); ++row)
        byKey[{ rows.caption(row), addressOf(rows, row) }].append(row);
    return byKey;
}

/// \a old with the settings site \a site of \a sites gives.
SiteSettings updated(SiteSettings old, const SiteFile::Sites &sites, size_t site)
{
    const SiteSettings &given = sites.settings(site);
    // Names the record does not list keep their old value, so a file that gives just an interval
    // leaves the tags alone.
    for (const QString &name : sites.given(site))
        old.setValue(name, given.value(name));
    return old;
}

QStringList changedNames(const SiteSettings &before, const SiteSettings &after)
{
    QStringList names;
    // The names of both sides are walked, so a setting that disappears is found as well as a new
    // one. The contains() test keeps a name present on both sides from being listed twice.
    for (const QString &name : before.names() + after.names()) {
        if (!names.contains(name) && before.value(name) != after.value(name))
            names.append(name);
    }
    names.sort();
    return names;
}

/// The row of the list each record of the file stands for (-1: a new one).
QList<int> matchRecords(const ListRows &rows, const SiteFile::Contents &contents)
{
    const QHash<Key, QList<int>> byKey = rowsByKey(rows);
    QHash<Key, int> seen;
    QList<int> matches;
    matches.reserve(qsizetype(contents.sites.size()));
    for (size_t site = 0; site < contents.sites.size(); ++site) {
        const Key key { contents.sites.nameText(site), contents.sites.addressText(site) };
        // n is the number of earlier records with this key. If a key stands at rows 4 and 9 and
        // three times in the file, its records get 4, 9 and -1, so the third becomes a new site.
        const int n = seen[key]++;
        const auto it = byKey.constFind(key);
        matches.append(it != byKey.cend() && n < it->size() ? it->at(n) : -1);
    }
    return matches;
}

} // namespace

void SiteListStore::load(ListRows *rows, const QString &listPath, LoadReport *report)
{
    std::exception_ptr listError;
    report->listFound = QFileInfo::exists(listPath);
    if (report->listFound) {
        try {
            ListFile::loadFromFile(rows, listPath, &report->list);
        } catch (...) {
            listError = std::current_exception();
        }
    }
    // The report is filled before the kept exception goes on, so a caller that catches it, as
    // readAny does, still has the state of the settings.
    report->settings = SiteSettingsFile::load(rows, SiteSettingsFile::pathFor(listPath));
    if (listError)
        std::rethrow_exception(listError);
}

void SiteListStore::save(
    const CompactRows &rows, const QString &listPath, const QList<SiteSettingsFile::Entry> &unmatched)
{
    CompactRows copy = rows;
    // The list is written first: if that throws, the settings file has not been touched.
    SaveListViewToFile(&copy, listPath, true);
    SiteSettingsFile::save(rows, unmatched, SiteSettingsFile::pathFor(listPath), false);
}

SiteFile::Contents SiteListStore::readAny(const QString &path)
{
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    if (!info.exists())
        throw AppError(QStringLiteral("No file \"%1\"").arg(shown));
    if (info.isDir())
        throw AppError(QStringLiteral("\"%1\" is a folder, not a file").arg(shown));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(shown, file.errorString()));
    // Checked before any reading, so that an oversized file is not taken into memory. The shift by
    // 20 turns bytes into MiB.
    if (file.size() > SiteFile::kMaxFileBytes)
        throw AppError(QStringLiteral("\"%1\" is larger than %2 MiB").arg(shown).arg(SiteFile::kMaxFileBytes >> 20));
    // peek() leaves the position at the start, so the readAll() below still gets the whole file.
    const QByteArray head = file.peek(8);
    // The first bytes are enough to send a list file on without reading it here. With another
    // answer, or fewer than 5 bytes, the whole content is looked at again and has the last word.
    if (SiteFile::detect(head) != SiteFile::Format::ListFile || head.size() < 5) {
        const QByteArray bytes = file.readAll();
        if (SiteFile::detect(bytes) != SiteFile::Format::ListFile)
            return SiteFile::read(bytes);
    }
    file.close();

    // A list file: its rows, with the settings beside it, checked as an import checks a file's sites.
    SiteFile::Contents contents;
    contents.format = SiteFile::Format::ListFile;
    CompactRows rows;
    LoadReport report;
    try {
        load(&rows, path, &report);
    } catch (...) {
        // Rows read before the failure stay and are checked below. The problem is put on the
        // record after them: with 3 rows read, on record 4.
        contents.addProblem(rows.count() + 1, exceptionText(std::current_exception()));
    }
    if (report.settings.damaged)
        contents.addProblem(0, report.settings.damageText);
    for (int row = 0; row < rows.count(); ++row) {
        const int line = row + 1;
        const QByteArrayView name = rows.text(row, 0);
        if (rows.subItemCount(row) < 2) {
            contents.addProblem(line,
                QStringLiteral("the entry \"%1\" has no address (%2 sub-items)")
                    .arg(QString::fromUtf8(name))
                    .arg(rows.subItemCount(row)));
            continue;
        }
        // Text 0 is the caption, so sub-item 1 is text 2.
        const QByteArrayView address = rows.text(row, 2);
        SiteSettings settings = rows.settings(row);
        // A failed check here does not end the row: its settings are checked too, so problems of
        // both kinds show up in one go. A single problem keeps the whole site out.
        bool good = SiteFile::checkSite(contents, name, address, line);
        for (const auto &[key, value] : settings.values()) {
            QString normal;
            if (const QString problem = SiteSettings::check(key, value, &normal); !problem.isEmpty()) {
                contents.addProblem(line, problem);
                good = false;
            }
        }
        if (good) {
            contents.sites.append(name, address, line);
            if (!settings.isEmpty()) {
                // The names are taken before the move, which may leave settings empty.
                const QStringList given = settings.names();
                contents.sites.setSettings(std::move(settings), given);
            }
        }
    }
    return contents;
}

CompactRows SiteListStore::rowsOf(const SiteFile::Contents &contents)
{
    const SiteFile::Sites &sites = contents.sites;
    // The sites' block of packed texts is already in the form the rows keep: shared, not copied. Every row is "Not
    // yet checked", which the store keeps once for all of them.
    int withSettings = 0;
    for (size_t site = 0; site < sites.size(); ++site)
        withSettings += sites.hasSettings(site) ? 1 : 0;
    CompactRows rows;
    rows.reserve(int(sites.size()), 0, withSettings);
    rows.appendUncheckedRows(QByteArray(sites.packedTexts()), int(sites.size()), 2);
    for (size_t site = 0; withSettings > 0 && site < sites.size(); ++site) {
        if (sites.hasSettings(site))
            rows.setSiteSettings(int(site), sites.settings(site));
    }
    return rows;
}

QString SiteListStore::ImportPlan::summary(bool replace) const
{
    QString text = QStringLiteral("%1 added, %2 updated, %3 unchanged").arg(added).arg(updated).arg(unchanged);
    if (replace)
        text += QStringLiteral(", %1 removed").arg(removed);
    return text;
}

QString SiteListStore::ImportPlan::text(bool replace) const
{
    QString out;
    for (const Step &step : steps) {
        switch (step.change) {
        case Change::Add:
            out += QStringLiteral("add\t%1\t%2\n").arg(step.name, step.address);
            break;
        case Change::Update: {
            QStringList changes;
            for (const QString &name : step.changed) {
                // A setting with an empty value shows as, for example, "interval not set".
                const QString value = step.settings.value(name);
                changes.append(value.isEmpty() ? name + QStringLiteral(" not set") : name + QLatin1Char('=') + value);
            }
            out += QStringLiteral("update\t%1\t%2\t%3\n")
                       .arg(step.name, step.address, changes.join(QStringLiteral(", ")));
            break;
        }
        case Change::Remove:
            out += QStringLiteral("remove\t%1\t%2\n").arg(step.name, step.address);
            break;
        case Change::Unchanged:
            break;
        }
    }
    // Unchanged sites appear in the counts alone, so an import that changes nothing gives one
    // line, such as "0 added, 0 updated, 4 unchanged".
    return out + summary(replace) + QLatin1Char('\n');
}

SiteListStore::ImportPlan SiteListStore::plan(const ListRows &rows, const SiteFile::Contents &contents, bool replace)
{
    const QList<int> matches = matchRecords(rows, contents);
    ImportPlan plan;
    // Left empty without replace, so the removal loop at the end has nothing to walk.
    QList<bool> kept(replace ? rows.count() : 0, false);
    for (qsizetype i = 0; i < matches.size(); ++i) {
        const auto site = size_t(i);
        const int row = matches.at(i);
        ImportPlan::Step step { ImportPlan::Change::Add, contents.sites.nameText(site),
            contents.sites.addressText(site), contents.sites.settings(site), {} };
        if (row >= 0) {
            const SiteSettings before = rows.siteSettings(row);
            // Replacing takes the file's settings as a whole, and old ones it lacks are dropped.
            // Merging overwrites just the given names.
            const SiteSettings after = replace ? contents.sites.settings(site) : updated(before, contents.sites, site);
            step.settings = after;
            step.changed = changedNames(before, after);
            step.change = step.changed.isEmpty() ? ImportPlan::Change::Unchanged : ImportPlan::Change::Update;
            if (replace)
                kept[row] = true;
        }
        switch (step.change) {
        case ImportPlan::Change::Add:
            ++plan.added;
            break;
        case ImportPlan::Change::Update:
            ++plan.updated;
            break;
        default:
            ++plan.unchanged;
        }
        plan.steps.append(std::move(step));
    }
    for (int row = 0; row < kept.size(); ++row) {
        if (!kept.at(row)) {
            plan.steps.append({ ImportPlan::Change::Remove, rows.caption(row), addressOf(rows, row), {}, {} });
            ++plan.removed;
        }
    }
    // With 10 rows and a file of 4 records, of which 1 is new, 1 updated and 2 unchanged, merging
    // gives 10 + 1 = 11 and replacing gives 1 + 1 + 2 = 4.
    const qsizetype total = (replace ? 0 : rows.count()) + plan.added + (replace ? plan.updated + plan.unchanged : 0);
    if (total > SiteFile::kMaxSites)
        throw AppError(QStringLiteral("the list would hold %1 sites, more than the %2 a list holds")
                           .arg(total)
                           .arg(SiteFile::kMaxSites));
    return plan;
}

SiteListStore::ImportPlan SiteListStore::apply(ListRows *rows, const SiteFile::Contents &contents, bool replace)
{
    // plan() throws for a list that would be too long before a row is touched.
    ImportPlan done = plan(*rows, contents, replace);
    const QList<int> matches = matchRecords(*rows, contents);
    if (replace) {
        // The kept rows' statuses, before the rows go.
        QStringList statuses;
        statuses.reserve(matches.size());
        for (const int row : matches)
            statuses.append(row >= 0 && rows->subItemCount(row) > 0 ? rows->subItem(row, 0) : QString());
        rows->beginLoad();
        for (qsizetype i = 0; i < matches.size(); ++i) {
            const auto site = size_t(i);
            const QString status = statuses.at(i).isEmpty() ? QStringLiteral("Not yet checked") : statuses.at(i);
            rows->appendRow(contents.sites.nameText(site), QStringList { status, contents.sites.addressText(site) });
            if (const SiteSettings &settings = contents.sites.settings(site); !settings.isEmpty())
                rows->setSiteSettings(rows->count() - 1, settings);
        }
        rows->endLoad();
        return done;
    }
    // Without replace there are no Remove steps and new rows go to the end, so steps line up with
    // matches and the matched row numbers stay valid throughout.
    for (qsizetype i = 0; i < matches.size(); ++i) {
        const ImportPlan::Step &step = done.steps.at(i);
        const int row = matches.at(i);
        if (row >= 0) {
            if (step.change == ImportPlan::Change::Update)
                rows->setSiteSettings(row, step.settings);
            continue;
        }
        const auto site = size_t(i);
        rows->appendRow(contents.sites.nameText(site),
            QStringList { QStringLiteral("Not yet checked"), contents.sites.addressText(site) });
        if (const SiteSettings &settings = contents.sites.settings(site); !settings.isEmpty())
            rows->setSiteSettings(rows->count() - 1, settings);
    }
    return done;
}
