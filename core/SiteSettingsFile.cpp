// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteSettingsFile.h"

#include "core/AppError.h"
#include "core/AtomicFile.h"
#include "core/CompactRows.h"
#include "core/JsonScanner.h"
#include "core/ListRows.h"
#include "core/SiteFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstdio>

namespace {

using Key = std::pair<QString, QString>;

// Reads and writes the JSON file that keeps the sites' settings in the folder of the list file.
// load() reads the bytes, parse() turns them into entries or throws, and apply() gives each entry
// to the row with its name, address and occurrence. Entries that find no row come back as
// unmatched; handed on to save(), they are written again after the rows' own settings, so they are
// not lost. A damaged file changes no row, because parsing is complete before apply() starts.
void appendJsonString(QByteArray &out, const QString &text)
{
    SiteFile::appendJsonString(out, text.toUtf8());
}

// Writes the separator in front of the entry, not after it, so no comma is left over after the
// last one. The caller must pass first as true until something has been written.
void appendEntry(QByteArray &out, const QString &name, const QString &address, int occurrence,
    const SiteSettings &settings, bool first)
{
    out.append(first ? "\n    {\"name\": " : ",\n    {\"name\": ");
    appendJsonString(out, name);
    out.append(", \"address\": ");
    appendJsonString(out, address);
    // The number is written only for the second and later rows that share a name and an address.
    if (occurrence > 1) {
        out.append(", \"occurrence\": ");
        out.append(QByteArray::number(occurrence));
    }
    out.append(", \"settings\": {");
    bool firstValue = true;
    // The values come sorted by name, so the same settings give the same text whatever order they
    // were set in.
    for (const auto &[key, value] : settings.values()) {
        if (!firstValue)
            out.append(", ");
        firstValue = false;
        appendJsonString(out, key);
        out.append(": ");
        appendJsonString(out, value);
    }
    out.append("}}");
}

// Callers go on as if the tested condition held, so this must not return; it relies on fail() to
// throw.
[[noreturn]] void damaged(JsonScanner &json, const QString &text)
{
    json.fail(text);
}

} // namespace

QString SiteSettingsFile::pathFor(const QString &listFile)
{
    const QFileInfo info(listFile);
    const QString folder = info.path() + QLatin1Char('/');
    // The usual list name has a fixed partner; any other name is kept whole, so "office.dat" gives
    // "office.dat.settings.json" and lists that differ only in their extension do not share a
    // file.
    if (info.fileName() == QLatin1String("sitelist.dat"))
        return folder + QStringLiteral("sitesettings.json");
    return folder + info.fileName() + QStringLiteral(".settings.json");
}

// Used both for the message of load() and by save(), so the copy gets the name the user was told.
QString SiteSettingsFile::keptCopyName(const QString &path)
{
    return path + QStringLiteral(".bad");
}

QList<SiteSettingsFile::Entry> SiteSettingsFile::parse(QByteArrayView bytes)
{
    // The texts thrown from here on are parts of a sentence, as load() puts them after "were not
    // loaded:".
    if (bytes.size() > kMaxFileBytes)
        throw AppError(QStringLiteral("it is larger than %1 MiB").arg(kMaxFileBytes / (1024 * 1024)));
    if (!bytes.isValidUtf8())
        throw AppError(QStringLiteral("it is not UTF-8"));
    QList<Entry> entries;
    JsonScanner json(bytes);
    try {
        json.expect('{', "\"{\"");
        bool version = false;
        do {
            const QByteArray key = json.string();
            json.expect(':', "\":\"");
            if (key == "version") {
                const JsonScanner::Value v = json.value();
                if (v.type != JsonScanner::Value::Type::Number || v.text != "1")
                    damaged(json,
                        QStringLiteral("version %1 is not one this program reads").arg(QString::fromUtf8(v.text)));
                version = true;
            } else if (key == "sites") {
                json.expect('[', "\"[\"");
                // In a do-while loop, continue jumps to the condition, so after an empty list the
                // scan still looks for a comma and the next key.
                if (json.take(']'))
                    continue;
                do {
                    // Tested before the entry is read, so a file with exactly kMaxEntries entries
                    // is still accepted.
                    if (entries.size() >= kMaxEntries)
                        damaged(json, QStringLiteral("more than %1 entries").arg(kMaxEntries));
                    Entry entry;
                    // Flags and not tests for empty text, because an empty name or address is
                    // accepted as long as its field is present.
                    bool hasName = false;
                    bool hasAddress = false;
                    json.expect('{', "an entry");
                    do {
                        const QByteArray field = json.string();
                        json.expect(':', "\":\"");
                        // The settings are an object and are scanned here member by member; the
                        // other fields are read as one single value below.
                        if (field == "settings") {
                            json.expect('{', "the settings object");
                            if (json.take('}'))
                                continue;
                            do {
                                const QString name = QString::fromUtf8(json.string());
                                json.expect(':', "\":\"");
                                const JsonScanner::Value v = json.value();
                                if (v.type != JsonScanner::Value::Type::String)
                                    damaged(json, QStringLiteral("the value of \"%1\" is not a string").arg(name));
                                if (name.isEmpty() || v.text.size() > SiteSettings::kMaxValueBytes)
                                    damaged(json,
                                        QStringLiteral("the value of \"%1\" is longer than %2 bytes")
                                            .arg(name)
                                            .arg(SiteSettings::kMaxValueBytes));
                                // The count is tested before the value is stored, so once the
                                // limit is reached even a repeated name is refused.
                                if (entry.settings.size() >= SiteSettings::kMaxSettings)
                                    damaged(json,
                                        QStringLiteral("more than %1 settings for one site")
                                            .arg(SiteSettings::kMaxSettings));
                                // Names are not looked up in the table of definitions, so unknown
                                // ones are kept. A repeated name takes its last value, and an
                                // empty value removes the setting again.
                                entry.settings.setValue(name, QString::fromUtf8(v.text));
                            } while (json.take(','));
                            json.expect('}', "\",\" or \"}\"");
                            continue;
                        }
                        const JsonScanner::Value v = json.value();
                        if (field == "name" && v.type == JsonScanner::Value::Type::String) {
                            entry.name = QString::fromUtf8(v.text);
                            hasName = true;
                        } else if (field == "address" && v.type == JsonScanner::Value::Type::String) {
                            entry.address = QString::fromUtf8(v.text);
                            hasAddress = true;
                        } else if (field == "occurrence" && v.type == JsonScanner::Value::Type::Number) {
                            bool ok = false;
                            entry.occurrence = v.text.toInt(&ok);
                            // apply() uses the occurrence less one as an index, so 0 or a negative
                            // number must not get through. A number too large for an int fails
                            // through ok.
                            if (!ok || entry.occurrence < 1 || entry.occurrence > kMaxEntries)
                                damaged(json,
                                    QStringLiteral("occurrence %1 is out of range").arg(QString::fromUtf8(v.text)));
                        } else {
                            // An entry has no place for a field it does not know. Skipping it
                            // would drop it silently at the next save, so the whole file is
                            // refused instead.
                            damaged(
                                json, QStringLiteral("unknown or mistyped field \"%1\"").arg(QString::fromUtf8(field)));
                        }
                    } while (json.take(','));
                    json.expect('}', "\",\" or \"}\"");
                    if (!hasName || !hasAddress)
                        damaged(json, QStringLiteral("an entry without a name or an address"));
                    entries.append(std::move(entry));
                } while (json.take(','));
                json.expect(']', "\",\" or \"]\"");
            } else {
                damaged(json, QStringLiteral("unknown key \"%1\"").arg(QString::fromUtf8(key)));
            }
        } while (json.take(','));
        json.expect('}', "\",\" or \"}\"");
        json.expectEnd();
        if (!version)
            throw JsonScanner::Error(1, 1, QStringLiteral("it has no version"));
    } catch (const JsonScanner::Error &error) {
        // Scanner errors become an AppError that carries the position, so load() has one type to
        // catch.
        throw AppError(QStringLiteral("line %1, column %2: %3").arg(error.line).arg(error.column).arg(error.text()));
    }
    return entries;
}

QList<SiteSettingsFile::Entry> SiteSettingsFile::apply(ListRows *rows, const QList<Entry> &entries)
{
    if (entries.isEmpty())
        return {};
    // Only the keys the file names are looked for along the rows.
    QHash<Key, QList<int>> wanted;
    for (const Entry &entry : entries)
        wanted.insert({ entry.name, entry.address }, {});
    for (int row = 0; row < rows->count(); ++row) {
        // The match is exact on both texts: a site whose name or address has changed no longer
        // finds its old entry.
        const Key key { rows->caption(row), rows->subItem(row, 1) };
        const auto it = wanted.find(key);
        if (it != wanted.end())
            it->append(row);
    }
    QList<Entry> unmatched;
    QList<bool> taken(rows->count(), false);
    for (const Entry &entry : entries) {
        const QList<int> &matches = wanted[{ entry.name, entry.address }];
        // Rows were collected from top to bottom, so the list is in order of occurrence. With
        // matches 2, 5 and 9, occurrence 2 is row 5 and occurrence 4 has no row.
        const int row = entry.occurrence <= matches.size() ? matches.at(entry.occurrence - 1) : -1;
        // When two entries name the same row, the first one keeps it and the later one is returned
        // as unmatched instead of overwriting it.
        if (row < 0 || taken.at(row)) {
            unmatched.append(entry);
            continue;
        }
        taken[row] = true;
        rows->setSiteSettings(row, entry.settings);
    }
    return unmatched;
}

SiteSettingsFile::LoadReport SiteSettingsFile::load(ListRows *rows, const QString &path)
{
    LoadReport report;
    QFile file(path);
    // A missing file is no damage: the report stays empty and no row is changed.
    if (!file.exists())
        return report;
    QList<Entry> entries;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(file.errorString());
        // Tested before readAll(), so an oversized file is not brought into memory just to be
        // refused by parse().
        if (file.size() > kMaxFileBytes)
            throw AppError(QStringLiteral("it is larger than %1 MiB").arg(kMaxFileBytes / (1024 * 1024)));
        entries = parse(file.readAll());
    } catch (const AppError &error) {
        report.damaged = true;
        // Nothing is renamed here. The copy the message promises is made by save() when it is
        // called with keepOld.
        report.damageText = QStringLiteral("The site settings in \"%1\" were not loaded: %2.\nThe file will be kept as "
                                           "\"%3\" when the list is next saved.")
                                .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), error.text(),
                                    QDir::toNativeSeparators(QFileInfo(keptCopyName(path)).absoluteFilePath()));
        return report;
    }
    report.unmatched = apply(rows, entries);
    // Each entry is either applied or unmatched, so 5 entries with 2 unmatched make 3 applied.
    report.applied = int(entries.size() - report.unmatched.size());
    return report;
}

QByteArray SiteSettingsFile::compose(const CompactRows &rows, const QList<Entry> &unmatched)
{
    QByteArray out("{\n  \"version\": 1,\n  \"sites\": [");
    bool first = true;
    if (rows.rowsWithSettings() > 0) {
        // The occurrence of a row counts the rows before it with the same name and address.
        QHash<Key, int> seen;
        QHash<Key, int> keysWithSettings;
        // A first pass collects the keys that have settings on some row, so the second need not
        // count occurrences for the others.
        for (int row = 0; row < rows.count(); ++row) {
            if (!rows.settings(row).isEmpty())
                keysWithSettings.insert({ rows.caption(row), rows.subItem(row, 1) }, 0);
        }
        for (int row = 0; row < rows.count(); ++row) {
            const SiteSettings &settings = rows.settings(row);
            const bool has = !settings.isEmpty();
            const Key key { rows.caption(row), rows.subItem(row, 1) };
            if (!keysWithSettings.contains(key))
                continue;
            // Rows without settings count too, as apply() counts every row with that key. If the
            // first of two equal rows has no settings and the second has some, the second must be
            // written as occurrence 2.
            const int occurrence = ++seen[key];
            if (has) {
                appendEntry(out, key.first, key.second, occurrence, settings, first);
                first = false;
            }
        }
    }
    // Unmatched entries keep the occurrence they were read with, as there is no row to count it
    // from.
    for (const Entry &entry : unmatched) {
        appendEntry(out, entry.name, entry.address, entry.occurrence, entry.settings, first);
        first = false;
    }
    out.append(first ? "]\n}\n" : "\n  ]\n}\n");
    return out;
}

void SiteSettingsFile::save(const CompactRows &rows, const QList<Entry> &unmatched, const QString &path, bool keepOld)
{
    // With nothing to keep, no file is created. An existing one is still rewritten, or settings
    // that were removed would come back at the next load.
    if (rows.rowsWithSettings() == 0 && unmatched.isEmpty() && !QFileInfo::exists(path))
        return;
    AtomicFile file(path);
    if (keepOld)
        file.keepOldAs(keptCopyName(path));
    // The first step that fails skips the rest, and failedStep() then tells which message fits.
    if (!file.open() || !file.write(compose(rows, unmatched)) || !file.commit()) {
        if (file.failedStep() == AtomicFile::Step::Create)
            throw AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(file.failedPath(), file.errorString()));
        throw AppError(QStringLiteral("Could not write \"%1\": %2").arg(file.failedPath(), file.errorString()));
    }
}
