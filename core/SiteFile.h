// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/JsonScanner.h"
#include "core/SiteSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class CompactRows;

/// The formats a site list travels in between machines and programs, read by their content, not their name:
/// - JSON: `{"version": 1, "sites": [{"name": …, "address": …, <setting>: <value>, …}, …]}`; integers as numbers,
///   keyword_absent as true or false, tags as an array of words (a text of words is read too), null for "not set";
///   beside "sites", optional "maintenance" and "channels" arrays of flat objects (Contents keeps them as given);
/// - CSV (RFC 4180, UTF-8): a header row naming the columns, `name` and `address` required, any setting name
///   optional; tags separated by spaces; an empty cell is "not set";
/// - plain text: one site per line, an address alone (the name is then the address) or name TAB address; a line
///   whose first character other than a blank is `#` is a comment, blank lines are skipped.
/// A UTF-8 byte order mark is skipped and lines may end in CR LF or LF. Bytes that are not UTF-8 are refused with
/// their line, not guessed.
namespace SiteFile {

enum class Format {
    Json,
    Csv,
    Text,
    /// The binary list file (sitelist.dat); read by the list file's own routines, never by read().
    ListFile,
};

/// The most sites a file may hold: the list file's cap.
constexpr int kMaxSites = 100000;
/// The most bytes a file to import may have.
constexpr qsizetype kMaxFileBytes = 256 * 1024 * 1024;
/// The most problems reported; the rest are counted.
constexpr int kMaxProblems = 100;

/// "json", "csv", "text".
QString formatName(Format format);
/// The format of a name given with --format; nothing when it names none.
std::optional<Format> formatNamed(const QString &name);

/// One site of a file, as a value of its own (see Sites, which keeps them compactly).
struct Record
{
    /// UTF-8.
    QByteArray name;
    QByteArray address;
    /// The settings the file sets, in their normal form.
    SiteSettings settings;
    /// The setting names the file gives for this site, set or "not set" (the CSV's setting columns, the JSON
    /// object's setting keys): an import changes these and only these of a site it updates.
    QStringList given;
    /// Where the site starts in the file (from 1).
    int line = 0;

    QString nameText() const { return QString::fromUtf8(name); }
    QString addressText() const { return QString::fromUtf8(address); }
};

/// The good sites of a file, kept in a few blocks however many there are: names and addresses one after the other as
/// packed texts (see ListTextCodec::appendPacked()), unescaped, in the form a CompactRows block holds them (which
/// can then share it); a 12-byte entry per site; and settings only for the sites that give some. Nothing is
/// allocated per site, and a copy shares the blocks.
class Sites
{
public:
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    /// UTF-8; valid while this (or a copy) lives.
    QByteArrayView name(size_t site) const;
    QByteArrayView address(size_t site) const;
    QString nameText(size_t site) const { return QString::fromUtf8(name(site)); }
    QString addressText(size_t site) const { return QString::fromUtf8(address(site)); }
    /// Where the site starts in the file (from 1); for a list file, its record number.
    int line(size_t site) const { return m_entries[site].line; }
    /// The settings the file sets for the site, in their normal form.
    const SiteSettings &settings(size_t site) const;
    /// Whether the file sets any setting for the site.
    bool hasSettings(size_t site) const
    {
        return m_entries[site].settings != 0 && !m_settings[m_entries[site].settings - 1].values.isEmpty();
    }
    /// The setting names the file gives for the site, set or "not set" (see Record::given).
    const QStringList &given(size_t site) const;
    /// Whether any site sets the setting \a name.
    bool anySetting(const QString &name) const;

    /// Site \a site as a value of its own.
    Record operator[](size_t site) const;
    Record front() const { return (*this)[0]; }
    Record back() const { return (*this)[size() - 1]; }

    class const_iterator
    {
    public:
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        Record operator*() const { return (*m_sites)[m_site]; }
        const_iterator &operator++()
        {
            ++m_site;
            return *this;
        }
        bool operator==(const const_iterator &) const = default;

    private:
        friend class Sites;
        const_iterator(const Sites *sites, size_t site)
            : m_sites(sites)
            , m_site(site)
        { }
        const Sites *m_sites;
        size_t m_site;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // Filling, for the readers.

    /// Every site's name and address, site after site, as packed texts.
    const QByteArray &packedTexts() const { return m_texts; }

    /// The setting names every site gives unless setSettings() gives it others.
    void setGivenByAll(const QStringList &names) { m_givenByAll = names; }
    /// Makes room for \a sites sites whose texts take \a textBytes bytes in all.
    void reserve(size_t sites, qsizetype textBytes)
    {
        m_entries.reserve(sites);
        m_texts.reserve(textBytes);
    }
    /// Appends a site, copying its texts. Each text is at most 65,535 bytes (the checks of a site allow 255).
    void append(QByteArrayView name, QByteArrayView address, int line);
    /// Frees the room that reserve() made and the sites did not take.
    void squeeze();
    /// Gives the last site appended its settings and the setting names it gives.
    void setSettings(SiteSettings &&settings, const QStringList &given);

private:
    struct Entry
    {
        /// Where the site's name starts in m_texts; its address follows it.
        quint32 texts;
        qint32 line;
        /// 1 + the index of the site's settings in m_settings, 0 for none.
        quint32 settings;
    };
    struct Settings
    {
        SiteSettings values;
        QStringList given;
    };

    QByteArray m_texts;
    std::vector<Entry> m_entries;
    std::vector<Settings> m_settings;
    QStringList m_givenByAll;
};

struct Problem
{
    /// From 1; 0 for the file as a whole. For a list file, the record number.
    int line = 0;
    QString message;
};

/// One entry of a list a JSON file carries beside its sites ("maintenance", "channels"): an object's keys and values
/// as the file gives them, each a scalar or an array of scalars, for the layer that knows what they mean.
struct CarriedEntry
{
    struct Field
    {
        QString key;
        int line = 0;
        JsonScanner::Value value;
    };
    /// Where the entry's object starts (from 1).
    int line = 0;
    QList<Field> fields;
};

struct Contents
{
    Format format = Format::Json;
    Sites sites;
    /// A JSON file's "maintenance" and "channels" entries, in file order (empty for the other formats).
    QList<CarriedEntry> maintenance;
    QList<CarriedEntry> channels;
    /// Empty when the file is good. At most kMaxProblems; see moreProblems.
    QList<Problem> problems;
    int moreProblems = 0;

    bool ok() const { return problems.isEmpty(); }
    void addProblem(int line, const QString &message);
};

/// The format of \a bytes by their content.
Format detect(QByteArrayView bytes);

/// Reads \a bytes in the format they are in (a list file's bytes give one problem: use the list file's reader).
/// Every site is checked: its name (not empty, at most 255 bytes, no control characters), its address
/// (SiteAddress::problem()) and its settings (SiteSettings::check()); each problem is reported with its line, and
/// the reading goes on after it where the format allows (not after a JSON syntax error or a broken CSV quote).
Contents read(const QByteArray &bytes);
/// read() of a copy of \a bytes.
Contents read(QByteArrayView bytes);

/// The sites of \a rows (the caption as name, sub-item 1 as address, their settings) in \a format. Plain text
/// carries no settings and cannot hold every name: \a problems (when given) gets a line for each site that it
/// cannot carry whole, and nothing is written then. For JSON, \a jsonTail (members such as
/// `,\n  "maintenance": [...]`, each starting with a comma) goes after "sites"; the other formats leave it out.
QByteArray write(
    const CompactRows &rows, Format format, QList<Problem> *problems = nullptr, QByteArrayView jsonTail = {});

/// Checks the name of a site: an empty text when it is good.
QString nameProblem(QByteArrayView utf8);
/// Whether the name of a site is good: nameProblem() is empty.
bool isPlainName(QByteArrayView utf8);

/// Checks the name \a name and address \a address of a site at \a line, giving each problem to \a contents.
/// Returns whether both are good.
bool checkSite(Contents &contents, QByteArrayView name, QByteArrayView address, int line);

/// Appends \a utf8 to \a out as a JSON string, in quotes, with quotes, backslashes and control characters escaped.
void appendJsonString(QByteArray &out, QByteArrayView utf8);

} // namespace SiteFile
