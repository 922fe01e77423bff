// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/TIniFile.h"

#include "core/AppError.h"
#include "core/AtomicFile.h"
#include "core/Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <cstdint>
#include <limits>

namespace {

constexpr QLatin1Char kBlank(' ');
constexpr QLatin1Char kTab('\t');

bool isBlank(QChar c)
{
    return c == kBlank || c == kTab;
}

/// Trims spaces and tabs only: other white space (a form feed, a non-breaking space) belongs to the value.
QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

/// Cuts \a text at \a limit UTF-16 units without splitting a surrogate pair.
QString cutAt(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    if (limit > 0 && text.at(limit - 1).isHighSurrogate())
        --limit;
    return text.left(limit);
}

QString decodeCp1252(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        text.append(QChar(fromWindows1252(b)));
    }
    return text;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

bool isBlankByte(char c)
{
    return c == ' ' || c == '\t';
}

/// \a bytes with each line end (CR LF, CR or LF) written as LF.
QByteArray withLfLineEnds(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString withoutLineBreaks(QString value)
{
    value.replace(QLatin1Char('\r'), kBlank);
    value.replace(QLatin1Char('\n'), kBlank);
    return value;
}

} // namespace

TIniFile::TIniFile(const QString &path)
    : m_path(path)
{
    reload();
}

TIniFile TIniFile::fromBytes(const QByteArray &contents)
{
    TIniFile file;
    file.parse(contents);
    return file;
}

bool TIniFile::exists(const QString &path)
{
    return QFileInfo(path).isFile();
}

QString TIniFile::decodeText(const QByteArray &bytes)
{
    // Each line is decoded on its own; a byte-order mark at the start of a line other than the file's first is text
    // like any other (a key may begin with one), so the decoder must not eat it. The file's own mark is dropped by
    // parse().
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return decodeCp1252(bytes);
    return text;
}

QString TIniFile::keptCopyName(const QString &path)
{
    return path + QStringLiteral(".bad");
}

void TIniFile::reload()
{
    if (m_path.isEmpty())
        return;
    m_lines.clear();
    m_text.clear();
    m_tooLarge = false;
    QFile file(m_path);
    // A folder opens as a file on Linux; reading it must behave like a missing file.
    if (!QFileInfo(m_path).isFile() || !file.open(QIODevice::ReadOnly))
        return;
    // One byte more than the cap tells a file that is too large, also one that grew since it was asked.
    QByteArray contents = file.read(kMaxFileSize + 1);
    if (contents.size() > kMaxFileSize || file.size() > kMaxFileSize) {
        m_tooLarge = true;
        return;
    }
    parse(contents);
}

TIniFile::Parsed TIniFile::parseText(const QString &text)
{
    Parsed line;
    qsizetype pos = 0;
    while (pos < text.size() && isBlank(text.at(pos)))
        ++pos;
    if (pos < text.size() && text.at(pos) == QLatin1Char('[')) {
        const qsizetype close = text.indexOf(QLatin1Char(']'), pos + 1);
        line.kind = LineKind::Section;
        line.name = trimBlanks(text.mid(pos + 1, close < 0 ? -1 : close - pos - 1));
    } else if (pos < text.size() && text.at(pos) != QLatin1Char(';')) {
        const qsizetype equals = text.indexOf(QLatin1Char('='), pos);
        if (equals >= 0) {
            line.name = trimBlanks(text.mid(pos, equals - pos));
            if (!line.name.isEmpty()) {
                line.kind = LineKind::Key;
                line.prefix = text.left(equals + 1);
                line.value = trimBlanks(text.mid(equals + 1));
            }
        }
    }
    return line;
}

QString TIniFile::lineText(int index) const
{
    QString text = decodeText(raw(m_lines.at(index)).toByteArray());
    if (index == 0 && text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

TIniFile::Parsed TIniFile::parsed(int index) const
{
    const Line &line = m_lines.at(index);
    if (line.kind == LineKind::Blank || line.kind == LineKind::Other)
        return Parsed { line.kind, {}, {}, {} };
    return parseText(lineText(index));
}

TIniFile::Line TIniFile::addLine(const QByteArray &raw)
{
    // A written line is what a fresh reading of it would make of it (a key named "[x" reads back as a section).
    const Line line { quint32(m_text.size()), quint32(raw.size()), parseText(decodeText(raw)).kind };
    m_text += raw;
    return line;
}

void TIniFile::parse(const QByteArray &contents)
{
    m_lines.clear();
    m_text = contents;
    const qsizetype size = contents.size();
    const char *bytes = contents.constData();
    qsizetype start = 0;
    bool runOpen = false; // the last line is a run of blank lines that the next blank line joins
    while (start < size) {
        qsizetype end = start;
        bool blank = true;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r') {
            blank = blank && isBlankByte(bytes[end]);
            ++end;
        }
        if (blank && runOpen) {
            m_lines.last().length = quint32(end - m_lines.last().begin);
        } else if (blank) {
            m_lines.append(Line { quint32(start), quint32(end - start), LineKind::Blank });
        } else {
            m_lines.append(Line { quint32(start), quint32(end - start), LineKind::Other });
            const Parsed line = parseText(lineText(int(m_lines.size()) - 1));
            m_lines.last().kind = line.kind;
        }
        runOpen = blank;
        if (end >= size)
            break;
        start = end + ((bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n') ? 2 : 1);
    }
    m_lines.squeeze();
}

QByteArray TIniFile::toBytes() const
{
    QByteArray out;
    out.reserve(m_text.size() + m_lines.size());
    for (const Line &line : m_lines) {
        if (line.kind == LineKind::Blank)
            out += withLfLineEnds(raw(line));
        else
            out += raw(line);
        out += '\n';
    }
    return out;
}

int TIniFile::findSection(const QString &section) const
{
    const QString name = trimBlanks(section);
    for (int i = 0; i < m_lines.size(); ++i) {
        if (m_lines.at(i).kind == LineKind::Section && parsed(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int TIniFile::findKey(int header, const QString &ident) const
{
    const QString name = trimBlanks(ident);
    for (int i = header + 1; i < m_lines.size(); ++i) {
        const LineKind kind = m_lines.at(i).kind;
        if (kind == LineKind::Section)
            break;
        if (kind == LineKind::Key && parsed(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TIniFile::readString(const QString &section, const QString &ident, const QString &defaultValue) const
{
    const int header = findSection(section);
    const int key = header < 0 ? -1 : findKey(header, ident);
    return cutAt(key < 0 ? defaultValue : parsed(key).value, kMaxValueLength);
}

int TIniFile::readInteger(const QString &section, const QString &ident, int defaultValue) const
{
    return parseInteger(readString(section, ident, QString())).value_or(defaultValue);
}

bool TIniFile::readBool(const QString &section, const QString &ident, bool defaultValue) const
{
    return readInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

std::optional<int> TIniFile::parseInteger(const QString &text)
{
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size && isBlank(text.at(pos)))
        ++pos;
    bool negative = false;
    if (pos < size && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
        negative = text.at(pos) == QLatin1Char('-');
        ++pos;
    }

    bool hex = false;
    if (pos < size
        && (text.at(pos) == QLatin1Char('$') || text.at(pos) == QLatin1Char('x') || text.at(pos) == QLatin1Char('X'))) {
        hex = true;
        pos += 1;
    } else if (pos + 1 < size && text.at(pos) == QLatin1Char('0')
        && (text.at(pos + 1) == QLatin1Char('x') || text.at(pos + 1) == QLatin1Char('X'))) {
        hex = true;
        pos += 2;
    }
    if (pos >= size)
        return std::nullopt;

    if (hex) {
        std::uint32_t bits = 0;
        for (; pos < size; ++pos) {
            const int digit = hexDigit(text.at(pos));
            if (digit < 0 || bits > 0x0FFFFFFFu)
                return std::nullopt;
            bits = (bits << 4) | static_cast<std::uint32_t>(digit);
        }
        if (negative)
            bits = 0u - bits;
        return static_cast<int>(static_cast<std::int32_t>(bits));
    }

    // Accumulated as a magnitude so that -2147483648 fits.
    const std::int64_t limit
        = negative ? -static_cast<std::int64_t>(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
    std::int64_t magnitude = 0;
    for (; pos < size; ++pos) {
        const char16_t u = text.at(pos).unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (u - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QStringList TIniFile::distinctNames(int first, LineKind kind) const
{
    QStringList names;
    QSet<QString> seen;
    for (int i = first; i < m_lines.size(); ++i) {
        const LineKind lineKind = m_lines.at(i).kind;
        if (kind == LineKind::Key && lineKind == LineKind::Section)
            break;
        if (lineKind != kind)
            continue;
        const QString name = parsed(i).name;
        if (!seen.contains(name.toCaseFolded())) {
            seen.insert(name.toCaseFolded());
            names.append(name);
        }
    }
    return names;
}

QStringList TIniFile::sectionNames() const
{
    return distinctNames(0, LineKind::Section);
}

QStringList TIniFile::keyNames(const QString &section) const
{
    const int header = findSection(section);
    if (header < 0)
        return {};
    return distinctNames(header + 1, LineKind::Key);
}

void TIniFile::setString(const QString &section, const QString &ident, const QString &value)
{
    const QString cleanValue = withoutLineBreaks(value);
    int header = findSection(section);
    if (header < 0) {
        m_lines.append(addLine(QStringLiteral("[%1]").arg(trimBlanks(section)).toUtf8()));
        header = int(m_lines.size()) - 1;
    }

    const int existing = findKey(header, ident);
    if (existing >= 0) {
        m_lines[existing] = addLine((parsed(existing).prefix + cleanValue).toUtf8());
        return;
    }

    // After the section's last line that is not blank, so blank lines before the next section stay where they are.
    int insertAt = header + 1;
    for (int i = header + 1; i < m_lines.size() && m_lines.at(i).kind != LineKind::Section; ++i)
        if (m_lines.at(i).kind != LineKind::Blank)
            insertAt = i + 1;
    const QString name = trimBlanks(ident);
    m_lines.insert(insertAt, addLine((name + QLatin1Char('=') + cleanValue).toUtf8()));
}

void TIniFile::save() const
{
    if (m_path.isEmpty())
        return;
    // AtomicFile refuses to replace a file the user may not write, as the profile functions do; it also sees a
    // read-only mount, which stops even root.
    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());

    AtomicFile file(m_path);
    // A file too large to read is kept aside rather than lost to this write.
    if (m_tooLarge)
        file.keepOldAs(keptCopyName(m_path));
    if (!file.open() || !file.write(toBytes()) || !file.commit()) {
        // The system's reason goes with the path: a full disk and a read-only file want different remedies.
        QString text = QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(m_path));
        if (file.error() != 0)
            text += QStringLiteral(": ") + file.errorString();
        throw AppError(text);
    }
}

void TIniFile::writeString(const QString &section, const QString &ident, const QString &value)
{
    // Like the profile functions, every write starts from the file as it is now.
    reload();
    setString(section, ident, value);
    save();
}

void TIniFile::writeStrings(const QString &section, const QList<std::pair<QString, QString>> &values)
{
    reload();
    for (const auto &[ident, value] : values)
        setString(section, ident, value);
    save();
}

void TIniFile::eraseSection(const QString &section)
{
    reload();
    const int header = findSection(section);
    if (header < 0)
        return;
    int end = header + 1;
    while (end < m_lines.size() && m_lines.at(end).kind != LineKind::Section)
        ++end;
    m_lines.remove(header, end - header);
    save();
}

QString TIniFile::boolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

void TIniFile::writeInteger(const QString &section, const QString &ident, int value)
{
    writeString(section, ident, QString::number(value));
}

void TIniFile::writeBool(const QString &section, const QString &ident, bool value)
{
    writeString(section, ident, boolText(value));
}
