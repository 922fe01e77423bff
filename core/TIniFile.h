// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

/// A profile-style initialisation file: sections in square brackets, "name=value" lines.
///
/// Reading follows the classic profile functions: section and key names match without regard to case, the first of
/// two equal sections or keys wins, values are trimmed of surrounding blanks and cut at kMaxValueLength characters,
/// and reading never fails (a file that cannot be read is an empty file). Lines may end in CR LF, LF or CR.
///
/// Writing also follows them: a key written again keeps its line (and the spelling of its name) and only its value
/// changes; a new key goes after the last line of its section; a missing section goes at the end of the file; every
/// other line is kept byte for byte. Unlike QSettings, names with blanks are written as they are. Each write saves the
/// whole file at once through a temporary file and a rename, with LF line ends, and throws AppError
/// "Unable to write to <path>: <the system's reason>" when that fails, also for an existing file the user may not
/// write.
///
/// Texts are UTF-8; a line that is not valid UTF-8 is read as Windows-1252.
///
/// Reading takes time in step with the file's size, and memory of a few times its size: the file's bytes are kept
/// once, each line as 8 bytes of offsets (a run of blank lines as one), and names and values are decoded when asked.
/// A file larger than kMaxFileSize is not read at all: it reads as empty (wasTooLarge() tells), and the first write
/// keeps it as "<path>.bad" before replacing it.
///
/// One object serves one use: it reads the file when it is made and sees no later change made by others.
class TIniFile
{
public:
    /// The longest text a read returns; a longer value is cut there.
    static constexpr int kMaxValueLength = 2047;
    /// The largest file that is read; a real one is well under 1 KiB.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    /// Reads \a path (a missing or unreadable file reads as empty).
    explicit TIniFile(const QString &path);

    /// A file held in memory only, parsed from \a contents; writes to it change only toBytes().
    static TIniFile fromBytes(const QByteArray &contents);

    /// Whether a file (not a folder) exists at \a path.
    static bool exists(const QString &path);

    const QString &fileName() const { return m_path; }

    /// The file was larger than kMaxFileSize and was not read.
    bool wasTooLarge() const { return m_tooLarge; }
    /// Where a file that was too large is kept at the first write: \a path + ".bad".
    static QString keptCopyName(const QString &path);

    /// The value of \a ident, or \a defaultValue when the section or the key is missing. An empty value is the
    /// empty text, not the default.
    QString readString(const QString &section, const QString &ident, const QString &defaultValue) const;
    /// The value as a signed 32-bit integer (see parseInteger()), or \a defaultValue when missing or unreadable.
    int readInteger(const QString &section, const QString &ident, int defaultValue) const;
    /// readInteger() with 1 or 0 as the default; 0 is false, every other integer true.
    bool readBool(const QString &section, const QString &ident, bool defaultValue) const;

    /// Writes \a value unchanged (line breaks in it become blanks, since they would end the line).
    void writeString(const QString &section, const QString &ident, const QString &value);
    /// Writes decimal digits, with a leading "-" when negative.
    void writeInteger(const QString &section, const QString &ident, int value);
    /// Writes "1" or "0".
    void writeBool(const QString &section, const QString &ident, bool value);
    /// Writes several keys of \a section in one save, each as writeString() would, in the order given.
    void writeStrings(const QString &section, const QList<std::pair<QString, QString>> &values);
    /// Removes the first section named \a section with its lines, and saves; nothing when there is none.
    void eraseSection(const QString &section);
    /// The text writeBool() writes.
    static QString boolText(bool value);

    /// The names of the sections, first spelling of each, in file order.
    QStringList sectionNames() const;
    /// The key names of \a section, first spelling of each, in file order.
    QStringList keyNames(const QString &section) const;

    /// The file's contents as the next save would write them.
    QByteArray toBytes() const;

    /// The integer rules: leading blanks, at most one sign, then decimal digits, or hexadecimal digits after "0x",
    /// "0X", "x", "X" or "$". A hexadecimal value fills 32 bits (0xFFFFFFFF is -1); a decimal one must lie in the
    /// signed 32-bit range. Anything else, or nothing, gives no value.
    static std::optional<int> parseInteger(const QString &text);

    /// Decodes \a bytes as UTF-8, or as Windows-1252 when they are not valid UTF-8.
    static QString decodeText(const QByteArray &bytes);

private:
    TIniFile() = default;

    enum class LineKind : quint32 { Other, Blank, Section, Key };
    /// One line of the file, or a run of blank lines (only blanks between their line ends), as a span of m_text.
    struct Line
    {
        quint32 begin;
        quint32 length : 30;
        LineKind kind : 2;
    };
    /// What a line holds, decoded.
    struct Parsed
    {
        LineKind kind = LineKind::Other;
        QString name; ///< section name or key name, trimmed
        QString prefix; ///< for a key: the decoded text up to and including "="
        QString value; ///< for a key: the decoded value, trimmed
    };

    QByteArrayView raw(const Line &line) const { return QByteArrayView(m_text).sliced(line.begin, line.length); }
    /// The decoded text of line \a index (the file's byte-order mark dropped from the first).
    QString lineText(int index) const;
    Parsed parsed(int index) const;
    static Parsed parseText(const QString &text);
    /// Adds \a raw to the kept bytes and returns a line for it.
    Line addLine(const QByteArray &raw);

    void parse(const QByteArray &contents);
    void reload();
    void save() const;
    void setString(const QString &section, const QString &ident, const QString &value);
    /// Index of the first line of the first section named \a section (its header), or -1.
    int findSection(const QString &section) const;
    /// The names of the lines of \a kind from \a first on, up to the next section header when \a kind is Key: each
    /// name once, as first written, in file order.
    QStringList distinctNames(int first, LineKind kind) const;
    /// Index of the first key line named \a ident inside the section whose header is at \a header, or -1.
    int findKey(int header, const QString &ident) const;

    QString m_path;
    /// The file's bytes, followed by those of lines written since.
    QByteArray m_text;
    QList<Line> m_lines;
    bool m_tooLarge = false;
};
