// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteFile.h"

#include "core/CompactRows.h"
#include "core/JsonScanner.h"
#include "core/ListTextCodec.h"
#include "core/SiteAddress.h"
#include "core/SiteParents.h"

#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr QByteArrayView kBom("\xEF\xBB\xBF");

QByteArrayView withoutBom(QByteArrayView bytes)
{
    return bytes.startsWith(kBom) ? bytes.sliced(kBom.size()) : bytes;
}

/// The length of the run of ASCII bytes at the start of \a bytes, eight at a time.
qsizetype asciiPrefix(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    for (; i + 32 <= n; i += 32) {
        quint64 w[4];
        std::memcpy(w, p + i, sizeof(w));
        if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) != 0)
            break;
    }
    while (i < n && uchar(p[i]) < 0x80)
        ++i;
    return i;
}

/// Whether \a bytes are UTF-8: the ASCII that most files are all of is stepped over in words.
bool isUtf8(QByteArrayView bytes)
{
    const qsizetype ascii = asciiPrefix(bytes);
    return ascii == bytes.size() || bytes.sliced(ascii).isValidUtf8();
}

/// How many line feeds \a bytes hold.
qsizetype countLines(QByteArrayView bytes)
{
    const char *const p = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    qsizetype lines = 0;
#if defined(__SSE2__)
    const __m128i feeds = _mm_set1_epi8('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i found = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), feeds);
        // Rarely more than one a block: cleared one at a time.
        for (auto mask = uint(_mm_movemask_epi8(found)); mask != 0; mask &= mask - 1)
            ++lines;
    }
#endif
    for (; i < size; ++i)
        lines += p[i] == '\n' ? 1 : 0;
    return lines;
}

/// Reports every line that is not UTF-8; returns whether all are.
bool checkUtf8(QByteArrayView bytes, SiteFile::Contents &contents)
{
    if (isUtf8(bytes))
        return true;
    qsizetype start = 0;
    int line = 1;
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView text = bytes.sliced(start, end - start);
        if (!text.isValidUtf8()) {
            // The first byte that breaks it, for the message: whole characters are stepped over one at a time.
            qsizetype bad = 0;
            const auto *p = reinterpret_cast<const unsigned char *>(text.data());
            while (bad < text.size()) {
                qsizetype length = 0;
                for (qsizetype n = 1; n <= 4 && bad + n <= text.size() && length == 0; ++n) {
                    if (ListTextCodec::isUtf8(p + bad, n))
                        length = n;
                }
                if (length == 0)
                    break;
                bad += length;
            }
            const int column = 1 + int(QString::fromUtf8(text.first(std::min(bad, text.size()))).size());
            contents.addProblem(line,
                QStringLiteral("not UTF-8: the byte 0x%1 at column %2 (perhaps Windows-1252); save the file as UTF-8")
                    .arg(uchar(text[std::min(bad, text.size() - 1)]), 2, 16, QLatin1Char('0'))
                    .arg(column));
        }
        start = end + 1;
        ++line;
    }
    return false;
}

/// The sites a reader keeps, and the cap on them.
class Keeper
{
public:
    explicit Keeper(SiteFile::Contents &contents)
        : m_contents(contents)
    { }

    /// Keeps a site that is good, as long as the cap allows; the first site past the cap is reported (when it is
    /// good; a bad one has its own problems) and the rest are not kept.
    bool keep(QByteArrayView name, QByteArrayView address, int line, bool good)
    {
        if (m_contents.sites.size() >= size_t(SiteFile::kMaxSites)) {
            if (!m_full && good)
                m_contents.addProblem(
                    line, QStringLiteral("more than %1 sites, the most a list holds").arg(SiteFile::kMaxSites));
            m_full = true;
            return false;
        }
        if (good)
            m_contents.sites.append(name, address, line);
        return good;
    }

private:
    SiteFile::Contents &m_contents;
    bool m_full = false;
};

/// Sets one setting from a file's text; reports a bad value.
bool setSetting(SiteFile::Contents &contents, SiteSettings &settings, int line, const QString &name, QStringView value)
{
    QString normal;
    const QString problem = SiteSettings::check(name, value, &normal);
    if (!problem.isEmpty()) {
        contents.addProblem(line, problem);
        return false;
    }
    settings.setValue(name, normal);
    return true;
}

/// The normal form of a value whose bytes show it good and normal already: a whole number of digits without a
/// leading zero inside the setting's range, or printable ASCII words with one space between them. Nothing for any
/// other value, which check() then vets (and words the problem of).
std::optional<QString> plainSettingValue(const SiteSettings::Definition &d, QByteArrayView value)
{
    if (value.isEmpty() || value.size() > SiteSettings::kMaxValueBytes)
        return std::nullopt;
    if (d.kind == SiteSettings::Kind::Integer) {
        if (value.size() > 9 || (value[0] == '0' && value.size() > 1))
            return std::nullopt;
        int number = 0;
        for (const char c : value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            number = number * 10 + (c - '0');
        }
        if (number < d.minimum || number > d.maximum)
            return std::nullopt;
        return QString::fromLatin1(value);
    }
    if (d.kind == SiteSettings::Kind::Words) {
        if (value.front() == ' ' || value.back() == ' ')
            return std::nullopt;
        char previous = 0;
        for (const char c : value) {
            if (uchar(c) < 0x20 || uchar(c) >= 0x7f || (c == ' ' && previous == ' '))
                return std::nullopt;
            previous = c;
        }
        return QString::fromLatin1(value);
    }
    return std::nullopt;
}

/// setSetting() for a value as the file's bytes, of a setting whose definition is known.
bool setSettingBytes(SiteFile::Contents &contents, SiteSettings &settings, int line, const SiteSettings::Definition &d,
    QByteArrayView value)
{
    if (std::optional<QString> normal = plainSettingValue(d, value)) {
        settings.setValue(d.name, *normal);
        return true;
    }
    return setSetting(contents, settings, line, d.name, QString::fromUtf8(value));
}

// CSV ------------------------------------------------------------------------------------------------------------

/// The first of ',', '\n' and '"' in \a text from \a from on, or the end: sixteen bytes at a time (eight where SSE2
/// is missing), since most fields are a run of plain bytes.
qsizetype findCsvStop(QByteArrayView text, qsizetype from)
{
    const char *const p = text.data();
    const qsizetype size = text.size();
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i commas = _mm_set1_epi8(',');
    const __m128i feeds = _mm_set1_epi8('\n');
    const __m128i quotes = _mm_set1_epi8('"');
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i found = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, commas), _mm_cmpeq_epi8(bytes, feeds)), _mm_cmpeq_epi8(bytes, quotes));
        if (const int mask = _mm_movemask_epi8(found))
            return i + qCountTrailingZeroBits(unsigned(mask));
    }
#else
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighs = 0x8080808080808080ULL;
    // The high bit of each byte of x that is zero; the lowest one found is exact, whatever the bytes above it.
    auto zeroBytes = [](quint64 x) { return (x - kOnes) & ~x & kHighs; };
    for (; i + 8 <= size; i += 8) {
        const quint64 word = qFromLittleEndian<quint64>(p + i);
        const quint64 found
            = zeroBytes(word ^ (kOnes * ',')) | zeroBytes(word ^ (kOnes * '\n')) | zeroBytes(word ^ (kOnes * '"'));
        if (found)
            return i + qCountTrailingZeroBits(found) / 8;
    }
#endif
    while (i < size && p[i] != ',' && p[i] != '\n' && p[i] != '"')
        ++i;
    return i;
}

/// A record's fields, as CsvReader gives them.
using CsvFields = std::span<const QByteArrayView>;

/// Splits RFC 4180 records. A field is quoted when it starts with '"'; inside, "" is a quote and line ends belong to
/// the field. Fields are views of the text; only a quoted field that holds "" is copied, into room the reader keeps
/// from record to record.
class CsvReader
{
public:
    explicit CsvReader(QByteArrayView text)
        : m_text(text)
    { }

    bool atEnd() const { return m_pos >= m_text.size(); }
    int line() const { return m_line; }

    /// The next record's fields, valid until the next call; false with \a error set on a broken quote.
    bool next(CsvFields &fields, QString *error)
    {
        m_count = 0;
        m_unescapedUsed = 0;
        if (!nextPlain()) {
            m_count = 0;
            if (!nextQuoted(error))
                return false;
        }
        fields = CsvFields(m_fields.data(), m_count);
        return true;
    }

    /// Skips to the next line after a broken record.private:
    /// Appends a field of the record.
    Q_ALWAYS_INLINE void add(QByteArrayView field)
    {
        if (Q_UNLIKELY(m_count == m_fields.size()))
            grow();
        m_fields[m_count++] = field;
    }
    Q_NEVER_INLINE void grow() { m_fields.resize(2 * m_fields.size() + 8); }

    /// Any record: fields quoted or not, on one line or more.
    bool nextQuoted(QString *error)
    {
        const char *const text = m_text.data();
        const qsizetype size = m_text.size();
        for (;;) {
            if (m_pos < size && text[m_pos] == '"') {
                const int opened = m_line;
                const qsizetype start = ++m_pos;
                QByteArray *unescaped = nullptr;
                qsizetype from = start;
                for (;;) {
                    const void *found = std::memchr(text + m_pos, '"', size_t(size - m_pos));
                    const qsizetype quote = found ? static_cast<const char *>(found) - text : size;
                    m_line += int(std::count(text + m_pos, text + quote, '\n'));
                    if (quote >= size) {
                        *error = QStringLiteral("a quote opened on line %1 is never closed").arg(opened);
                        return false;
                    }
                    if (quote + 1 < size && text[quote + 1] == '"') {
                        // "" inside: the field is copied without the second quote of each pair.
                        if (!unescaped) {
                            if (m_unescapedUsed == m_unescaped.size())
                                m_unescaped.emplace_back();
                            unescaped = &m_unescaped[m_unescapedUsed++];
                            unescaped->resize(0);
                        }
                        unescaped->append(text + from, quote + 1 - from);
                        m_pos = quote + 2;
                        from = m_pos;
                        continue;
                    }
                    m_pos = quote + 1;
                    if (unescaped) {
                        unescaped->append(text + from, quote - from);
                        add(QByteArrayView(*unescaped));
                    } else {
                        add(m_text.sliced(start, quote - start));
                    }
                    break;
                }
                if (m_pos < size && text[m_pos] != ',' && text[m_pos] != '\n'
                    && !(text[m_pos] == '\r' && (m_pos + 1 == size || text[m_pos + 1] == '\n'))) {
                    *error = QStringLiteral("text after a closing quote; a quote inside a quoted field is written "
                                            "twice (\"\")");
                    return false;
                }
            } else {
                const qsizetype start = m_pos;
                m_pos = findCsvStop(m_text, m_pos);
                const bool quote = m_pos < size && text[m_pos] == '"';
                qsizetype end = m_pos;
                if (end > start && text[end - 1] == '\r' && (m_pos >= size || text[m_pos] == '\n'))
                    --end;
                if (quote) {
                    *error = QStringLiteral("a quote inside a field that does not start with one");
                    return false;
                }
                add(m_text.sliced(start, end - start));
            }
            if (m_pos < size && text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < size && text[m_pos] == '\r')
                ++m_pos;
            if (m_pos < size && text[m_pos] == '\n') {
                ++m_pos;
                ++m_line;
            }
            return true;
        }
    }

    /// The most common record, one line without quotes, split in one pass over its bytes, sixteen at a time. False
    /// (with some fields added) for any other record, which is then read from its start again.
    bool nextPlain()
    {
#if defined(__SSE2__)
        const char *const text = m_text.data();
        const qsizetype size = m_text.size();
        const __m128i commas = _mm_set1_epi8(',');
        const __m128i feeds = _mm_set1_epi8('\n');
        const __m128i quotes = _mm_set1_epi8('"');
        qsizetype fieldStart = m_pos;
        for (qsizetype i = m_pos; i + 16 <= size; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            auto mask = unsigned(_mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, commas), _mm_cmpeq_epi8(bytes, feeds)),
                    _mm_cmpeq_epi8(bytes, quotes))));
            for (; mask != 0; mask &= mask - 1) {
                const qsizetype stop = i + qCountTrailingZeroBits(mask);
                const char c = text[stop];
                if (c == '"')
                    return false;
                if (c == ',') {
                    add(QByteArrayView(text + fieldStart, stop - fieldStart));
                    fieldStart = stop + 1;
                    continue;
                }
                // The line's end; a CR before it is not part of the last field.
                const qsizetype end = stop > fieldStart && text[stop - 1] == '\r' ? stop - 1 : stop;
                add(QByteArrayView(text + fieldStart, end - fieldStart));
                m_pos = stop + 1;
                ++m_line;
                return true;
            }
        }
#endif
        return false;
    }

public:
    /// Skips to the next line after a broken record.
    void skipLine()
    {
        const qsizetype end = m_text.indexOf('\n', m_pos);
        m_pos = end < 0 ? m_text.size() : end + 1;
        ++m_line;
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    /// The fields of the record read last, the first m_count of them; reused from record to record.
    std::vector<QByteArrayView> m_fields;
    size_t m_count = 0;
    /// The copies of quoted fields that hold "", reused from record to record.
    std::vector<QByteArray> m_unescaped;
    size_t m_unescapedUsed = 0;
};

bool isBlankRecord(const CsvFields &fields)
{
    return fields.size() == 1 && fields.front().trimmed().isEmpty();
}

void readCsv(QByteArrayView text, SiteFile::Contents &contents)
{
    CsvReader reader(text);
    CsvFields fields;
    QString error;
    // The header: the first record that is not blank.
    int headerLine = 1;
    do {
        headerLine = reader.line();
        if (!reader.next(fields, &error)) {
            contents.addProblem(headerLine, error);
            return;
        }
    } while (isBlankRecord(fields) && !reader.atEnd());

    int nameColumn = -1;
    int addressColumn = -1;
    QList<int> settingColumns;
    QStringList settingNames;
    std::vector<const SiteSettings::Definition *> settingDefinitions;
    QStringList seen;
    bool headerGood = true;
    for (int i = 0; i < int(fields.size()); ++i) {
        const QString column = QString::fromUtf8(fields[size_t(i)]).trimmed().toLower();
        if (seen.contains(column)) {
            contents.addProblem(headerLine, QStringLiteral("the column \"%1\" is named twice").arg(column));
            headerGood = false;
            continue;
        }
        seen.append(column);
        if (column == QLatin1String("name")) {
            nameColumn = i;
        } else if (column == QLatin1String("address")) {
            addressColumn = i;
        } else if (const SiteSettings::Definition *d = SiteSettings::definition(column)) {
            settingColumns.append(i);
            settingNames.append(column);
            settingDefinitions.push_back(d);
        } else {
            contents.addProblem(headerLine,
                column.isEmpty() ? QStringLiteral("the header has an empty column name")
                                 : QStringLiteral("unknown column \"%1\"").arg(column));
            headerGood = false;
        }
    }
    if (nameColumn < 0 || addressColumn < 0) {
        contents.addProblem(headerLine,
            QStringLiteral("the header names no \"%1\" column (it needs name and address)")
                .arg(nameColumn < 0 ? QStringLiteral("name") : QStringLiteral("address")));
        return;
    }
    if (!headerGood)
        return;

    contents.sites.setGivenByAll(settingNames);
    Keeper keeper(contents);
    while (!reader.atEnd()) {
        const int line = reader.line();
        if (!reader.next(fields, &error)) {
            contents.addProblem(line, error);
            return;
        }
        if (isBlankRecord(fields))
            continue;
        if (qsizetype(fields.size()) != seen.size()) {
            contents.addProblem(
                line, QStringLiteral("%1 fields where the header has %2").arg(fields.size()).arg(seen.size()));
            keeper.keep({}, {}, line, false);
            continue;
        }
        const QByteArrayView name = fields[size_t(nameColumn)];
        const QByteArrayView address = fields[size_t(addressColumn)];
        bool good = SiteFile::checkSite(contents, name, address, line);
        SiteSettings settings;
        for (int i = 0; i < settingColumns.size(); ++i) {
            const QByteArrayView value = fields[size_t(settingColumns.at(i))];
            if (!value.trimmed().isEmpty())
                good = setSettingBytes(contents, settings, line, *settingDefinitions[size_t(i)], value) && good;
        }
        if (keeper.keep(name, address, line, good) && !settings.isEmpty())
            contents.sites.setSettings(std::move(settings), settingNames);
    }
}

// Plain text ------------------------------------------------------------------------------------------------------

void readText(QByteArrayView text, SiteFile::Contents &contents)
{
    Keeper keeper(contents);
    qsizetype start = 0;
    int line = 0;
    while (start < text.size()) {
        ++line;
        qsizetype end = text.indexOf('\n', start);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        if (end < 0)
            end = text.size();
        if (end > start && text[end - 1] == '\r')
            --end;
        const QByteArrayView content = text.sliced(start, end - start);
        start = next;
        const QByteArrayView trimmed = content.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        const qsizetype tab = content.indexOf('\t');
        if (tab >= 0 && content.indexOf('\t', tab + 1) >= 0) {
            contents.addProblem(line,
                QStringLiteral("more than one tab: a line holds an address, or a name, a tab "
                               "and an address"));
            keeper.keep({}, {}, line, false);
            continue;
        }
        const QByteArrayView name = tab < 0 ? content : content.first(tab);
        const QByteArrayView address = tab < 0 ? content : content.sliced(tab + 1);
        keeper.keep(name, address, line, SiteFile::checkSite(contents, name, address, line));
    }
}

// JSON ------------------------------------------------------------------------------------------------------------

/// A JSON value as the text check() takes for the setting's kind; false with \a problem set when its type does not
/// fit.
bool jsonSettingText(const SiteSettings::Definition &d, const JsonScanner::Value &v, QString *text, QString *problem)
{
    using Type = JsonScanner::Value::Type;
    switch (v.type) {
    case Type::Null:
        text->clear();
        return true;
    case Type::String:
        *text = QString::fromUtf8(v.text);
        return true;
    case Type::Number:
        if (d.kind == SiteSettings::Kind::Integer || d.kind == SiteSettings::Kind::StatusList) {
            *text = QString::fromUtf8(v.text);
            return true;
        }
        break;
    case Type::Boolean:
        if (d.kind == SiteSettings::Kind::Boolean) {
            *text = QString::fromUtf8(v.text);
            return true;
        }
        break;
    case Type::Array:
        if (d.kind == SiteSettings::Kind::Words) {
            QStringList words;
            for (const JsonScanner::Value &item : v.items) {
                const QString word = QString::fromUtf8(item.text);
                if (item.type != Type::String || word.isEmpty()
                    || std::any_of(word.begin(), word.end(), [](QChar c) { return c.isSpace(); })) {
                    *problem = QStringLiteral("%1 must be an array of words without spaces").arg(d.name);
                    return false;
                }
                words.append(word);
            }
            *text = words.join(QLatin1Char(' '));
            return true;
        }
        break;
    case Type::Object:
        break;
    }
    static const char *const kinds[]
        = { "a whole number", "true or false", "an array of words", "a string", "a string such as \"200-299,301\"" };
    *problem = QStringLiteral("%1 must be %2").arg(d.name, QLatin1String(kinds[int(d.kind)]));
    return false;
}

/// The definition of a setting named in a file, by its bytes.
const SiteSettings::Definition *definitionOf(QByteArrayView name)
{
    for (const SiteSettings::Definition &d : SiteSettings::definitions()) {
        if (d.name == QLatin1StringView(name))
            return &d;
    }
    return nullptr;
}

/// plainSettingValue() of a JSON value of the type its setting takes: a number or a string for a whole number, a
/// string or an array of strings for words. Nothing for anything else, which jsonSettingText() and check() then vet.
std::optional<QString> plainJsonSetting(const SiteSettings::Definition &d, const JsonScanner::Value &v)
{
    using Type = JsonScanner::Value::Type;
    if (d.kind == SiteSettings::Kind::Integer && (v.type == Type::Number || v.type == Type::String))
        return plainSettingValue(d, v.text);
    if (d.kind != SiteSettings::Kind::Words)
        return std::nullopt;
    if (v.type == Type::String)
        return plainSettingValue(d, v.text);
    if (v.type != Type::Array || v.items.isEmpty())
        return std::nullopt;
    QByteArray words;
    for (const JsonScanner::Value &item : v.items) {
        if (item.type != Type::String || item.text.isEmpty() || item.text.contains(' '))
            return std::nullopt;
        if (!words.isEmpty())
            words.append(' ');
        words.append(item.text);
    }
    return plainSettingValue(d, words);
}

void readJsonSite(
    JsonScanner &json, SiteFile::Contents &contents, Keeper &keeper, QByteArray &scratch, QByteArray &words)
{
    const int siteLine = json.line();
    json.expect('{', "a site object, as {\"name\": …, \"address\": …}");
    bool good = true;
    bool hasName = false;
    bool hasAddress = false;
    QByteArrayView name;
    QByteArrayView address;
    // The texts of a name or address that held escapes: scratch is reused by the next string.
    QByteArray ownName;
    QByteArray ownAddress;
    SiteSettings settings;
    QStringList given;
    // One member of the object, any key.
    auto member = [&] {
        const int keyLine = json.line();
        // Keys stay bytes, read in place: most are "name" and "address", and no setting name goes beyond ASCII.
        const QByteArrayView key = json.string(scratch);
        const bool isName = key.size() == 4 && std::memcmp(key.data(), "name", 4) == 0;
        const bool isSite = isName || (key.size() == 7 && std::memcmp(key.data(), "address", 7) == 0);
        json.expect(':', "\":\"");
        const int valueLine = json.line();
        if (isSite) {
            const char *const keyName = isName ? "name" : "address";
            // The string in place; any other value is read only to be refused.
            const bool isString = json.peek() == '"';
            QByteArrayView text;
            if (isString)
                text = json.string(scratch);
            else
                json.value();
            if ((isName && hasName) || (!isName && hasAddress)) {
                contents.addProblem(
                    keyLine, QStringLiteral("\"%1\" is given twice for one site").arg(QLatin1String(keyName)));
                good = false;
            } else if (!isString) {
                contents.addProblem(valueLine, QStringLiteral("%1 must be a string").arg(QLatin1String(keyName)));
                good = false;
            } else {
                if (!scratch.isEmpty() && text.data() == scratch.constData()) {
                    QByteArray &own = isName ? ownName : ownAddress;
                    own = text.toByteArray();
                    text = own;
                }
                (isName ? name : address) = text;
            }
            (isName ? hasName : hasAddress) = true;
            return;
        }
        const SiteSettings::Definition *d = definitionOf(key);
        // A known name shares the definition's text.
        const QString keyText = d ? d->name : QString::fromUtf8(key);
        // The values the list writer writes, a whole number or an array of words, read as bytes when they are
        // plain; any other goes the general way, from where it starts.
        if (d && (d->kind == SiteSettings::Kind::Integer || d->kind == SiteSettings::Kind::Words)
            && !given.contains(keyText)) {
            const JsonScanner::Mark start = json.mark();
            QByteArrayView plain;
            bool taken = false;
            if (d->kind == SiteSettings::Kind::Integer)
                taken = json.takeDigits(&plain);
            else if ((taken = json.takeWords(&words)))
                plain = words;
            const std::optional<QString> normal = taken ? plainSettingValue(*d, plain) : std::nullopt;
            if (normal) {
                given.append(keyText);
                settings.setValue(d->name, *normal);
                return;
            }
            json.reset(start);
        }
        // A setting's value is read without scratch, so the key stays valid through it.
        const JsonScanner::Value value = json.value();
        if (given.contains(keyText)) {
            contents.addProblem(keyLine, QStringLiteral("\"%1\" is given twice for one site").arg(keyText));
            good = false;
            return;
        }
        if (!d) {
            contents.addProblem(keyLine, QStringLiteral("unknown setting \"%1\"").arg(keyText));
            good = false;
            return;
        }
        if (std::optional<QString> normal = plainJsonSetting(*d, value)) {
            given.append(keyText);
            settings.setValue(d->name, *normal);
            return;
        }
        QString text;
        QString problem;
        if (!jsonSettingText(*d, value, &text, &problem)) {
            contents.addProblem(valueLine, problem);
            good = false;
            return;
        }
        given.append(keyText);
        if (!text.isEmpty())
            good = setSetting(contents, settings, valueLine, keyText, text) && good;
    };
    auto members = [&] {
        do
            member();
        while (json.take(','));
        json.expect('}', "\",\" or \"}\"");
    };
    // Most sites start as the list writer writes them, name then address, each a plain string: those two are taken
    // in one step each, and the general reading takes over wherever the text differs.
    if (json.takeStringMember("\"name\": \"", &name)) {
        hasName = true;
        bool more = json.take(',');
        if (more && json.takeStringMember("\"address\": \"", &address)) {
            hasAddress = true;
            more = json.take(',');
        }
        if (more)
            members();
        else
            json.expect('}', "\",\" or \"}\"");
    } else if (!json.take('}')) {
        members();
    }
    if (!hasName || !hasAddress) {
        contents.addProblem(siteLine,
            QStringLiteral("a site without %1")
                .arg(hasName ? QStringLiteral("\"address\"") : QStringLiteral("\"name\"")));
        good = false;
    } else {
        good = SiteFile::checkSite(contents, name, address, siteLine) && good;
    }
    if (keeper.keep(name, address, siteLine, good) && !given.isEmpty())
        contents.sites.setSettings(std::move(settings), given);
}

/// An array of flat objects: their keys and values are checked by the layer that knows them.
void readCarried(JsonScanner &json, SiteFile::Contents &contents, QList<SiteFile::CarriedEntry> &entries)
{
    json.expect('[', "\"[\": an array of objects");
    if (json.take(']'))
        return;
    do {
        SiteFile::CarriedEntry entry;
        entry.line = json.line();
        json.expect('{', "an object, as {\"name\": ...}");
        if (!json.take('}')) {
            do {
                SiteFile::CarriedEntry::Field field;
                field.line = json.line();
                field.key = QString::fromUtf8(json.string());
                json.expect(':', "\":\"");
                const int valueLine = json.line();
                field.value = json.value();
                bool twice = false;
                for (const SiteFile::CarriedEntry::Field &f : std::as_const(entry.fields))
                    twice = twice || f.key == field.key;
                if (twice) {
                    contents.addProblem(field.line, QStringLiteral("\"%1\" is given twice").arg(field.key));
                    continue;
                }
                if (field.value.type == JsonScanner::Value::Type::Object) {
                    contents.addProblem(valueLine, QStringLiteral("\"%1\" cannot be an object").arg(field.key));
                    continue;
                }
                entry.fields.append(std::move(field));
            } while (json.take(','));
            json.expect('}', "\",\" or \"}\"");
        }
        entries.append(std::move(entry));
    } while (json.take(','));
    json.expect(']', "\",\" or \"]\"");
}

void readJson(QByteArrayView text, SiteFile::Contents &contents)
{
    JsonScanner json(text);
    Keeper keeper(contents);
    QByteArray scratch;
    // The words of a setting read quickly, reused from site to site.
    QByteArray words;
    try {
        json.expect('{', "\"{\" at the start");
        bool hasVersion = false;
        bool hasSites = false;
        QStringList keys;
        if (!json.take('}')) {
            do {
                const int line = json.line();
                const QString key = QString::fromUtf8(json.string());
                json.expect(':', "\":\"");
                if (keys.contains(key))
                    contents.addProblem(line, QStringLiteral("\"%1\" is given twice").arg(key));
                keys.append(key);
                if (key == QLatin1String("version")) {
                    const int valueLine = json.line();
                    const JsonScanner::Value v = json.value();
                    hasVersion = true;
                    if (v.type != JsonScanner::Value::Type::Number || v.text != "1")
                        contents.addProblem(valueLine,
                            QStringLiteral("version %1 is not one this program reads (it reads version 1)")
                                .arg(QString::fromUtf8(v.text)));
                } else if (key == QLatin1String("sites")) {
                    hasSites = true;
                    json.expect('[', "\"[\": sites is an array of site objects");
                    if (!json.take(']')) {
                        do {
                            readJsonSite(json, contents, keeper, scratch, words);
                        } while (json.take(','));
                        json.expect(']', "\",\" or \"]\"");
                    }
                } else if (key == QLatin1String("maintenance") || key == QLatin1String("channels")) {
                    readCarried(
                        json, contents, key == QLatin1String("maintenance") ? contents.maintenance : contents.channels);
                } else {
                    contents.addProblem(line,
                        QStringLiteral("unknown key \"%1\" (the file holds \"version\", \"sites\", \"maintenance\" "
                                       "and \"channels\")")
                            .arg(key));
                    json.value();
                }
            } while (json.take(','));
            json.expect('}', "\",\" or \"}\"");
        }
        json.expectEnd();
        if (!hasVersion)
            contents.addProblem(1, QStringLiteral("no \"version\" (this program reads version 1)"));
        if (!hasSites)
            contents.addProblem(1, QStringLiteral("no \"sites\" array"));
    } catch (const JsonScanner::Error &error) {
        contents.addProblem(error.line, QStringLiteral("%1 (column %2)").arg(error.text()).arg(error.column));
    }
}

// Writing ---------------------------------------------------------------------------------------------------------

void appendCsvField(QByteArray &out, QByteArrayView text)
{
    bool quote = false;
    for (const char c : text) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out.append(text);
        return;
    }
    out.append('"');
    for (const char c : text) {
        if (c == '"')
            out.append('"');
        out.append(c);
    }
    out.append('"');
}

/// The setting names \a rows use, known ones in the order of the definitions, then any others sorted.
QStringList usedSettingNames(const CompactRows &rows)
{
    QStringList used;
    QStringList others;
    for (int row = 0; row < rows.count() && rows.rowsWithSettings() > 0; ++row) {
        for (const auto &[name, value] : rows.settings(row).values()) {
            if (SiteSettings::definition(name)) {
                if (!used.contains(name))
                    used.append(name);
            } else if (!others.contains(name)) {
                others.append(name);
            }
        }
    }
    QStringList names;
    for (const SiteSettings::Definition &d : SiteSettings::definitions()) {
        if (used.contains(d.name))
            names.append(d.name);
    }
    others.sort();
    return names + others;
}

void appendJsonSetting(QByteArray &out, const QString &name, const QString &value)
{
    out.append(", ");
    SiteFile::appendJsonString(out, name.toUtf8());
    out.append(": ");
    const SiteSettings::Definition *d = SiteSettings::definition(name);
    const SiteSettings::Kind kind = d ? d->kind : SiteSettings::Kind::Text;
    switch (kind) {
    case SiteSettings::Kind::Integer:
    case SiteSettings::Kind::Boolean:
        out.append(value.toUtf8());
        break;
    case SiteSettings::Kind::Words: {
        out.append('[');
        const QStringList words = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (i > 0)
                out.append(", ");
            SiteFile::appendJsonString(out, words.at(i).toUtf8());
        }
        out.append(']');
        break;
    }
    case SiteSettings::Kind::Text:
    case SiteSettings::Kind::StatusList:
        SiteFile::appendJsonString(out, value.toUtf8());
        break;
    }
}

/// Parents that go round in a cycle are refused, at the line of the first site of the cycle.
void checkParents(SiteFile::Contents &contents)
{
    const SiteFile::Sites &sites = contents.sites;
    // Most files name no parent at all: the names are only made texts of when one does.
    if (!sites.anySetting(SiteSettings::kParent))
        return;
    std::vector<std::pair<QString, QString>> parents;
    parents.reserve(sites.size());
    for (size_t i = 0; i < sites.size(); ++i)
        parents.emplace_back(sites.nameText(i), sites.settings(i).parent());
    const QString cycle = SiteParents::cycle(parents);
    if (cycle.isEmpty())
        return;
    const QString first = cycle.section(QStringLiteral(" -> "), 0, 0);
    int line = 0;
    for (size_t i = 0; i < sites.size(); ++i) {
        if (sites.nameText(i) == first) {
            line = sites.line(i);
            break;
        }
    }
    contents.addProblem(line, SiteParents::cycleProblem(cycle));
}

} // namespace

bool SiteFile::checkSite(Contents &contents, QByteArrayView name, QByteArrayView address, int line)
{
    // Most sites pass both checks on their bytes alone; the others are checked again for their messages.
    if (isPlainName(name) && SiteAddress::isPlain(address))
        return true;
    bool good = true;
    if (const QString problem = SiteFile::nameProblem(name); !problem.isEmpty()) {
        contents.addProblem(line, problem);
        good = false;
    }
    if (const QString problem = SiteAddress::problem(address); !problem.isEmpty()) {
        contents.addProblem(line, problem);
        good = false;
    }
    return good;
}

void SiteFile::appendJsonString(QByteArray &out, QByteArrayView text)
{
    out.append('"');
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar c = uchar(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.sliced(from, i - from));
        from = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", unsigned(c));
            out.append(escape);
        }
        }
    }
    out.append(text.sliced(from));
    out.append('"');
}

void SiteFile::Contents::addProblem(int line, const QString &message)
{
    if (problems.size() >= kMaxProblems)
        ++moreProblems;
    else
        problems.append({ line, message });
}

QString SiteFile::formatName(Format format)
{
    switch (format) {
    case Format::Json:
        return QStringLiteral("json");
    case Format::Csv:
        return QStringLiteral("csv");
    case Format::Text:
        return QStringLiteral("text");
    case Format::ListFile:
        return QStringLiteral("list file");
    }
    return QString();
}

std::optional<SiteFile::Format> SiteFile::formatNamed(const QString &name)
{
    for (Format f : { Format::Json, Format::Csv, Format::Text }) {
        if (name.compare(formatName(f), Qt::CaseInsensitive) == 0)
            return f;
    }
    return std::nullopt;
}

bool SiteFile::isPlainName(QByteArrayView utf8)
{
    if (utf8.isEmpty() || utf8.size() > SiteSettings::kMaxValueBytes)
        return false;
    // Eight bytes at a time: a byte below 0x20 or 0x7F sets the high bit of its byte in one of the two words.
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighs = 0x8080808080808080ULL;
    auto hasControl = [](quint64 word) {
        const quint64 ascii = ~word & kHighs;
        const quint64 low = (word - kOnes * 0x20) & ascii;
        const quint64 del = word ^ (kOnes * 0x7F);
        return ((low | ((del - kOnes) & ~del)) & ascii) != 0;
    };
    bool control = false;
    const qsizetype n = utf8.size();
    if (n >= 8) {
        qsizetype i = 0;
        for (; i + 8 <= n; i += 8)
            control |= hasControl(qFromLittleEndian<quint64>(utf8.data() + i));
        // The last few bytes as the eight that end the name.
        if (i < n)
            control |= hasControl(qFromLittleEndian<quint64>(utf8.data() + n - 8));
    } else {
        for (qsizetype i = 0; i < n; ++i)
            control |= uchar(utf8[i]) < 0x20 || utf8[i] == 0x7f;
    }
    return !control;
}

QString SiteFile::nameProblem(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return QStringLiteral("the name is empty");
    if (utf8.size() > SiteSettings::kMaxValueBytes)
        return QStringLiteral("the name is longer than %1 bytes").arg(SiteSettings::kMaxValueBytes);
    return isPlainName(utf8) ? QString() : QStringLiteral("the name holds a control character");
}

SiteFile::Format SiteFile::detect(QByteArrayView bytes)
{
    if (!bytes.startsWith(kBom)) {
        // A text file never holds control characters other than white space; the list file's header does.
        for (qsizetype i = 0; i < std::min<qsizetype>(bytes.size(), 5); ++i) {
            const uchar c = uchar(bytes[i]);
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return Format::ListFile;
        }
    }
    const QByteArrayView text = withoutBom(bytes);
    const QByteArrayView trimmed = text.trimmed();
    if (trimmed.startsWith('{'))
        return Format::Json;
    // The first line that is neither blank nor a comment: a header naming name or address makes it CSV.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.contains('\t') || !line.contains(','))
            return Format::Text;
        for (QByteArrayView field : QByteArray(line.toByteArray()).split(',')) {
            QByteArray column = field.trimmed().toByteArray().toLower();
            if (column.startsWith('"') && column.endsWith('"') && column.size() >= 2)
                column = column.mid(1, column.size() - 2);
            if (column == "name" || column == "address")
                return Format::Csv;
        }
        return Format::Text;
    }
    return Format::Text;
}

SiteFile::Contents SiteFile::read(QByteArrayView bytes)
{
    return read(bytes.toByteArray());
}

SiteFile::Contents SiteFile::read(const QByteArray &bytes)
{
    Contents contents;
    contents.format = detect(bytes);
    if (contents.format == Format::ListFile) {
        contents.addProblem(0, QStringLiteral("a binary list file, not a text one"));
        return contents;
    }
    if (bytes.size() > kMaxFileBytes) {
        contents.addProblem(0, QStringLiteral("the file is larger than %1 MiB").arg(kMaxFileBytes / (1024 * 1024)));
        return contents;
    }
    const QByteArrayView text = withoutBom(bytes);
    if (!checkUtf8(text, contents))
        return contents;
    // About a site a line in every format. The texts of CSV and plain text take about the file's size; JSON spends
    // more of its bytes on keys, quotes and braces than on them, and room reserved for it on a guess cost more in a
    // load (fresh memory the allocator gives back each time) than growing the block as the texts come.
    const qsizetype textRoom = contents.format == Format::Json ? 0 : text.size();
    contents.sites.reserve(std::min<size_t>(size_t(kMaxSites), size_t(countLines(text)) + 1), textRoom + 16);
    switch (contents.format) {
    case Format::Json:
        readJson(text, contents);
        break;
    case Format::Csv:
        readCsv(text, contents);
        break;
    case Format::Text:
    case Format::ListFile:
        readText(text, contents);
        break;
    }
    checkParents(contents);
    contents.sites.squeeze();
    return contents;
}

const SiteSettings &SiteFile::Sites::settings(size_t site) const
{
    static const SiteSettings none;
    const quint32 index = m_entries[site].settings;
    return index == 0 ? none : m_settings[index - 1].values;
}

bool SiteFile::Sites::anySetting(const QString &name) const
{
    return std::any_of(
        m_settings.cbegin(), m_settings.cend(), [&name](const Settings &s) { return s.values.contains(name); });
}

const QStringList &SiteFile::Sites::given(size_t site) const
{
    const quint32 index = m_entries[site].settings;
    return index == 0 ? m_givenByAll : m_settings[index - 1].given;
}

SiteFile::Record SiteFile::Sites::operator[](size_t site) const
{
    return Record { name(site).toByteArray(), address(site).toByteArray(), settings(site), given(site), line(site) };
}

namespace {

/// The length of the packed text at \a p (see ListTextCodec::appendPacked()); \a p moves past it.
qsizetype readLength(const char *&p)
{
    qsizetype n = 0;
    int shift = 0;
    for (;;) {
        const auto b = uchar(*p++);
        n |= qsizetype(b & 0x7F) << shift;
        if (b < 0x80)
            return n;
        shift += 7;
    }
}

char *writeLength(char *out, qsizetype n)
{
    while (n >= 0x80) {
        *out++ = char(0x80 | (n & 0x7F));
        n >>= 7;
    }
    *out++ = char(n);
    return out;
}

} // namespace

QByteArrayView SiteFile::Sites::name(size_t site) const
{
    const char *p = m_texts.constData() + m_entries[site].texts;
    const qsizetype size = readLength(p);
    return QByteArrayView(p, size);
}

QByteArrayView SiteFile::Sites::address(size_t site) const
{
    const char *p = m_texts.constData() + m_entries[site].texts;
    p += readLength(p);
    const qsizetype size = readLength(p);
    return QByteArrayView(p, size);
}

void SiteFile::Sites::append(QByteArrayView name, QByteArrayView address, int line)
{
    Q_ASSERT(name.size() <= 0xFFFF && address.size() <= 0xFFFF);
    // Grown by doubling and written in place; a reader reserves about what the file needs.
    auto lengthBytes = [](qsizetype n) { return n < 0x80 ? 1 : n < 0x4000 ? 2 : 3; };
    const qsizetype at = m_texts.size();
    const qsizetype needed = at + lengthBytes(name.size()) + name.size() + lengthBytes(address.size()) + address.size();
    if (m_texts.capacity() < needed)
        m_texts.reserve(std::max<qsizetype>(2 * m_texts.capacity(), needed));
    m_texts.resize(needed);
    char *out = writeLength(m_texts.data() + at, name.size());
    std::memcpy(out, name.data(), size_t(name.size()));
    out = writeLength(out + name.size(), address.size());
    std::memcpy(out, address.data(), size_t(address.size()));
    m_entries.push_back({ quint32(at), line, 0 });
}

void SiteFile::Sites::squeeze()
{
    m_texts.squeeze();
}

void SiteFile::Sites::setSettings(SiteSettings &&settings, const QStringList &given)
{
    m_settings.push_back({ std::move(settings), given });
    m_entries.back().settings = quint32(m_settings.size());
}

QByteArray SiteFile::write(const CompactRows &rows, Format format, QList<Problem> *problems, QByteArrayView jsonTail)
{
    QByteArray out;
    out.reserve(qsizetype(rows.count()) * 64 + 64);
    const int addressText = 2; // sub-item 1, the address
    switch (format) {
    case Format::Json: {
        out.append("{\n  \"version\": 1,\n  \"sites\": [");
        for (int row = 0; row < rows.count(); ++row) {
            out.append(row == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ");
            appendJsonString(out, rows.text(row, 0));
            out.append(", \"address\": ");
            appendJsonString(out, rows.text(row, addressText));
            if (rows.rowsWithSettings() > 0) {
                const SiteSettings &settings = rows.settings(row);
                // Known settings in the order of the table, others after them.
                for (const SiteSettings::Definition &d : SiteSettings::definitions()) {
                    const QString value = settings.value(d.name);
                    if (!value.isEmpty())
                        appendJsonSetting(out, d.name, value);
                }
                for (const auto &[name, value] : settings.values()) {
                    if (!SiteSettings::definition(name))
                        appendJsonSetting(out, name, value);
                }
            }
            out.append('}');
        }
        out.append(rows.count() > 0 ? "\n  ]" : "]");
        out.append(jsonTail);
        out.append("\n}\n");
        break;
    }
    case Format::Csv: {
        const QStringList names = usedSettingNames(rows);
        out.append("name,address");
        for (const QString &name : names) {
            out.append(',');
            out.append(name.toUtf8());
        }
        out.append("\r\n");
        for (int row = 0; row < rows.count(); ++row) {
            appendCsvField(out, rows.text(row, 0));
            out.append(',');
            appendCsvField(out, rows.text(row, addressText));
            if (!names.isEmpty()) {
                const SiteSettings &settings = rows.settings(row);
                for (const QString &name : names) {
                    out.append(',');
                    appendCsvField(out, settings.value(name).toUtf8());
                }
            }
            out.append("\r\n");
        }
        break;
    }
    case Format::Text:
    case Format::ListFile: {
        bool whole = true;
        for (int row = 0; row < rows.count(); ++row) {
            const QByteArrayView name = rows.text(row, 0);
            const QByteArrayView address = rows.text(row, addressText);
            QString why;
            if (!rows.settings(row).isEmpty())
                why = QStringLiteral("plain text carries no settings");
            else if (name.contains('\t') || name.contains('\n') || name.contains('\r'))
                why = QStringLiteral("its name holds a tab or a line break");
            else if (name.trimmed().startsWith('#') || name.trimmed().isEmpty())
                why = QStringLiteral("its name would read as a comment or a blank line");
            else if (address.contains('\t') || address.contains('\n') || address.contains('\r'))
                why = QStringLiteral("its address holds a tab or a line break");
            if (!why.isEmpty()) {
                whole = false;
                if (problems)
                    problems->append({ row + 1,
                        QStringLiteral("the site \"%1\" cannot be written as plain text: %2; use csv or json")
                            .arg(QString::fromUtf8(name), why) });
                continue;
            }
            if (name != address) {
                out.append(name);
                out.append('\t');
            }
            out.append(address);
            out.append('\n');
        }
        if (!whole)
            return QByteArray();
        break;
    }
    }
    return out;
}
