// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

class CompactRows;

/// The formats a site list travels in between machines and programs, read by their content, not their name:
/// - JSON: `{"version": 1, "sites": [{"name": …, "address": …, <setting>: <value>, …}, …]}`; integers as numbers,
///   keyword_absent as true or false, tags as an array of words (a text of words is read too), null for "not set";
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

struct Problem
{
    /// From 1; 0 for the file as a whole. For a list file, the record number.
    int line = 0;
    QString message;
};

struct Contents
{
    Format format = Format::Json;
    std::vector<Record> sites;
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
Contents read(QByteArrayView bytes);

/// The sites of \a rows (the caption as name, sub-item 1 as address, their settings) in \a format. Plain text
/// carries no settings and cannot hold every name: \a problems (when given) gets a line for each site that it
/// cannot carry whole, and nothing is written then.
QByteArray write(const CompactRows &rows, Format format, QList<Problem> *problems = nullptr);

/// Checks the name of a site: an empty text when it is good.
QString nameProblem(QByteArrayView utf8);

/// Checks the name and address of \a record, giving each problem to \a contents with the record's line. Returns
/// whether both are good.
bool checkSite(Contents &contents, const Record &record);

/// Appends \a utf8 to \a out as a JSON string, in quotes, with quotes, backslashes and control characters escaped.
void appendJsonString(QByteArray &out, QByteArrayView utf8);

} // namespace SiteFile
