// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/WebConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <utility>
#include <vector>

namespace {

// Loads the settings for serving metrics from a small YAML file into a WebConfig. load() reads the
// file and hands its bytes to parse(), where a Reader cuts the text into lines and builds a tree
// of Nodes from their indentation; parse() then walks that tree and refuses keys it does not know.
// The certificate and the key are read last, by readPem(), once both names are known. A failure
// comes back as false with a message, which names the line where the fault lies in the YAML. The
// size limit below holds for the configuration and for each PEM file.
constexpr qint64 kMaxFileBytes = 1 << 20;

/// The part of YAML these files use: block mappings and sequences by indentation, plain and quoted scalars,
/// comments, and the empty flow forms {} and []. Anything else is an error with its line, never a guess.
struct Entry;
// One value of the tree. The kind says which member counts: scalar for Scalar, map for Map, seq
// for Seq. The others stay empty, and a Null has none.
struct Node
{
    enum class Kind { Null, Scalar, Map, Seq };
    Kind kind = Kind::Null;
    QString scalar;
    // Entry is still incomplete here, which std::vector allows as long as the type is complete
    // before the vector's members are used. Keys keep the order of the file.
    std::vector<Entry> map;
    std::vector<Node> seq;
    // Counted from 1. For a nested block it is the block's first line, not the key's; 0 means not
    // set, which the mapping loop in node() replaces with the key's line.
    int line = 0;
    int keyLine = 0; ///< the line of the key whose value this is
};

/// One key of a mapping with its value (a struct rather than a pair: a pair needs its node complete).
struct Entry
{
    QString key;
    Node value;
};

// A line that holds something, without its comment, indentation and trailing blanks. The number is
// that of the file, so messages stay right although blank lines were dropped.
struct Line
{
    int number;
    int indent;
    QString text;
};

// Recursive descent over the lines: node() reads blocks and calls itself for nested ones, scalar()
// reads what stands on one line. Errors do not unwind the calls; they set m_error, which the loops
// test before each further line.
class Reader
{
public:
    // The splitting can already fail (a tab in the indentation); the constructor cannot say so,
    // read() does.
    explicit Reader(const QString &text) { split(text); }

    // On false, root may hold part of a tree and must not be used; error() has the reason.
    bool read(Node *root)
    {
        if (!m_error.isEmpty())
            return false;
        // One position is shared by all the nested calls, each leaving it at the first line it did
        // not take. The parent of -1 lets a block at indentation 0 count as deeper than its
        // parent.
        size_t pos = 0;
        *root = node(pos, -1);
        // Lines are left over when the first key is indented and a later one is not: with keys at
        // 2 and then 0, the block ends at the second, and no outer block exists to take it.
        if (m_error.isEmpty() && pos < m_lines.size())
            fail(m_lines[pos].number, QStringLiteral("the indentation does not match the lines above"));
        return m_error.isEmpty();
    }

    QString error() const { return m_error; }

private:
    void fail(int line, const QString &why)
    {
        // The first error wins, since later ones may only follow from it. The reason is put in
        // after the line number, so that a percent sign and digit quoted from the file are not
        // taken for a placeholder.
        if (m_error.isEmpty())
            m_error = QStringLiteral("line %1: %2").arg(line).arg(why);
    }

    /// Drops comments and blank lines; a '#' starts a comment at the line's start or after a blank, outside quotes.
    void split(const QString &text)
    {
        const QStringList raw = text.split(QLatin1Char('\n'));
        for (int i = 0; i < raw.size(); ++i) {
            QString line = raw.at(i);
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            // The quote state starts afresh on each line, so a quoted value cannot run over
            // several lines; scalar() refuses the one left open.
            QChar quote;
            qsizetype cut = line.size();
            for (qsizetype c = 0; c < line.size(); ++c) {
                const QChar ch = line.at(c);
                // Only a quote or '#' after a blank has a meaning, so a '#' or an apostrophe
                // inside a word stays part of it: "a#b" is kept whole, "a #b" becomes "a".
                const bool afterBlank
                    = c == 0 || line.at(c - 1) == QLatin1Char(' ') || line.at(c - 1) == QLatin1Char('\t');
                if (!quote.isNull()) {
                    if (quote == QLatin1Char('"') && ch == QLatin1Char('\\'))
                        ++c;
                    else if (ch == quote)
                        quote = QChar();
                } else if (ch == QLatin1Char('#') && afterBlank) {
                    cut = c;
                    break;
                } else if ((ch == QLatin1Char('"') || ch == QLatin1Char('\'')) && afterBlank) {
                    quote = ch;
                }
            }
            line.truncate(cut);
            while (line.endsWith(QLatin1Char(' ')) || line.endsWith(QLatin1Char('\t')))
                line.chop(1);
            // Past this point the line has at least one character that is not a blank, so the
            // content stored below is never empty.
            if (line.isEmpty())
                continue;
            int indent = 0;
            while (indent < line.size() && line.at(indent) == QLatin1Char(' '))
                ++indent;
            if (indent < line.size() && line.at(indent) == QLatin1Char('\t')) {
                fail(i + 1, QStringLiteral("a tab in the indentation (YAML indents with spaces)"));
                return;
            }
            const QString content = line.mid(indent);
            // A document marker is skipped only before the first content. A later one is stored
            // like any line and then fails to parse, so a second document is not merged into the
            // first.
            if (indent == 0 && content == QLatin1String("---") && m_lines.empty())
                continue;
            // The end marker stops the reading; whatever follows it is not even checked.
            if (indent == 0 && content == QLatin1String("..."))
                break;
            m_lines.push_back({ i + 1, indent, content });
        }
    }

    // The dash must stand alone or have a space after it, so "-5" and "---" are no items.
    static bool isItem(const QString &text)
    {
        return text == QLatin1String("-") || text.startsWith(QLatin1String("- "));
    }

    /// The block that starts at \a pos, indented deeper than \a parent; a key's value may also be a sequence at
    /// the key's own indentation.
    Node node(size_t &pos, int parent, bool sequenceAtParent = false)
    {
        Node result;
        if (pos >= m_lines.size())
            return result;
        const Line &first = m_lines[pos];
        const bool item = isItem(first.text);
        if (first.indent < parent || (first.indent == parent && !(sequenceAtParent && item)))
            return result;
        const int indent = first.indent;
        result.line = first.number;
        if (item) {
            result.kind = Node::Kind::Seq;
            while (m_error.isEmpty() && pos < m_lines.size() && m_lines[pos].indent == indent
                && isItem(m_lines[pos].text)) {
                // The position moves past the dash before any nested block is read. The reference
                // stays valid because m_lines does not change after the constructor.
                const Line &line = m_lines[pos++];
                const QString rest = line.text.mid(1).trimmed();
                // A lone dash takes the deeper block below it. Without sequenceAtParent, another
                // dash at the same indentation is the next item, and this one becomes Null.
                if (rest.isEmpty())
                    result.seq.push_back(node(pos, indent));
                else if (keyEnd(rest) >= 0)
                    fail(line.number, QStringLiteral("a mapping inside a list is not supported here"));
                else
                    result.seq.push_back(scalar(rest, line.number));
            }
            return result;
        }
        result.kind = Node::Kind::Map;
        // Deeper lines are let in only to be reported. A shallower line ends the mapping and is
        // left to the caller.
        while (m_error.isEmpty() && pos < m_lines.size() && m_lines[pos].indent >= indent) {
            const Line &line = m_lines[pos];
            if (line.indent > indent) {
                fail(line.number, QStringLiteral("unexpected indentation"));
                break;
            }
            if (isItem(line.text)) {
                // This mapping is itself a key's value, indented deeper than that key. The item is
                // left unread, and the caller's loop reports it as unexpected indentation.
                if (sequenceAtParent)
                    break;
                fail(line.number, QStringLiteral("a list item where a key was expected"));
                break;
            }
            ++pos;
            const qsizetype end = keyEnd(line.text);
            if (end < 0) {
                fail(line.number, QStringLiteral("expected \"key: value\""));
                break;
            }
            const Node keyNode = scalar(line.text.left(end).trimmed(), line.number);
            // scalar() gives null, ~, {} and [] other kinds, and a quoted key may be empty; none
            // of these can name a setting.
            if (keyNode.kind != Node::Kind::Scalar || keyNode.scalar.isEmpty()) {
                fail(line.number, QStringLiteral("a key must be a plain name"));
                break;
            }
            // Keys are compared after unquoting, so a and "a" count as the same one. Without this
            // check the later value would silently replace the earlier one in parse().
            for (const auto &[existing, value] : result.map) {
                if (existing == keyNode.scalar)
                    fail(line.number, QStringLiteral("\"%1\" is given twice").arg(keyNode.scalar));
            }
            const QString rest = line.text.mid(end + 1).trimmed();
            // With nothing after the colon the value is the block below. For "tls_server_config:"
            // at 0 and "  cert_file: a.pem" at 2, node() gets parent 0 and returns a mapping of
            // indentation 2, which ends at the next key at 0.
            Node value = rest.isEmpty() ? node(pos, indent, true) : scalar(rest, line.number);
            // An empty value has no line of its own, so messages about it point to its key.
            if (value.line == 0)
                value.line = line.number;
            value.keyLine = line.number;
            result.map.push_back(Entry { keyNode.scalar, std::move(value) });
        }
        return result;
    }

    /// Where the key of "key: value" ends (the colon), or -1. A quoted key may hold colons of its own.
    static qsizetype keyEnd(const QString &text)
    {
        qsizetype from = 0;
        if (text.startsWith(QLatin1Char('"')) || text.startsWith(QLatin1Char('\''))) {
            const qsizetype close = text.indexOf(text.at(0), 1);
            if (close < 0)
                return -1;
            from = close + 1;
        }
        // The colon must end the text or have a space after it, so paths and addresses with colons
        // are not split. For "min_version: TLS12" the result is 11, and the value starts after it.
        for (qsizetype c = from; c < text.size(); ++c) {
            if (text.at(c) == QLatin1Char(':') && (c + 1 == text.size() || text.at(c + 1) == QLatin1Char(' ')))
                return c;
        }
        return -1;
    }

    // Turns the text after a colon or dash, or a key, into a node. Errors are recorded by fail()
    // and a node is still returned, so the result counts only while m_error is empty.
    Node scalar(const QString &text, int line)
    {
        Node n;
        n.line = line;
        if (text == QLatin1String("{}")) {
            n.kind = Node::Kind::Map;
            return n;
        }
        if (text == QLatin1String("[]")) {
            n.kind = Node::Kind::Seq;
            return n;
        }
        // Only the unquoted words mean no value; in quotes they go on below and become text.
        if (text == QLatin1String("~") || text == QLatin1String("null"))
            return n;
        n.kind = Node::Kind::Scalar;
        const QChar first = text.at(0);
        if (first == QLatin1Char('\'')) {
            QString out;
            qsizetype c = 1;
            for (; c < text.size(); ++c) {
                if (text.at(c) == QLatin1Char('\'')) {
                    // Two single quotes in a row stand for one: 'it''s' gives it's.
                    if (c + 1 < text.size() && text.at(c + 1) == QLatin1Char('\'')) {
                        out += QLatin1Char('\'');
                        ++c;
                        continue;
                    }
                    break;
                }
                out += text.at(c);
            }
            // The loop stops at the closing quote, or at the size when there is none. Either way,
            // only a quote that is the last character passes: 'a' b stops at 2 of a last index 4
            // and fails.
            if (c != text.size() - 1)
                fail(line, QStringLiteral("a quoted value must end with its quote"));
            n.scalar = out;
            return n;
        }
        if (first == QLatin1Char('"')) {
            QString out;
            qsizetype c = 1;
            for (; c < text.size(); ++c) {
                const QChar ch = text.at(c);
                if (ch == QLatin1Char('"'))
                    break;
                if (ch == QLatin1Char('\\') && c + 1 < text.size()) {
                    // Stepping over the escaped character here keeps \" from ending the value.
                    const QChar next = text.at(++c);
                    if (next == QLatin1Char('n'))
                        out += QLatin1Char('\n');
                    else if (next == QLatin1Char('t'))
                        out += QLatin1Char('\t');
                    else if (next == QLatin1Char('\\') || next == QLatin1Char('"') || next == QLatin1Char('/'))
                        out += next;
                    else
                        fail(line, QStringLiteral("the escape \\%1 is not supported").arg(next));
                    continue;
                }
                out += ch;
            }
            if (c != text.size() - 1)
                fail(line, QStringLiteral("a quoted value must end with its quote"));
            n.scalar = out;
            return n;
        }
        static const QString kUnsupported = QStringLiteral("{[&*!|>%@`");
        // The empty {} and [] were handled above, so a bracket here opens a flow form with
        // content. Quoted values returned earlier and may begin with any of these characters.
        if (kUnsupported.contains(first))
            fail(line,
                QStringLiteral(
                    "\"%1\" is not understood: flow style, anchors, tags and block scalars are not supported")
                    .arg(text));
        n.scalar = text;
        return n;
    }

    // Filled by split() alone; node() holds references into it, so nothing may be added while
    // reading.
    std::vector<Line> m_lines;
    // Empty means no error so far. It is both the message and the signal that stops the loops.
    QString m_error;
};

// Worded to end the message of wrongKind(), as in "must be a mapping, not a list".
QString kindName(Node::Kind kind)
{
    switch (kind) {
    case Node::Kind::Null:
        return QStringLiteral("nothing");
    case Node::Kind::Scalar:
        return QStringLiteral("a single value");
    case Node::Kind::Map:
        return QStringLiteral("a mapping");
    case Node::Kind::Seq:
        return QStringLiteral("a list");
    }
    return {};
}

/// Reads a PEM file of \a key, relative to \a folder.
bool readPem(const QString &key, const QString &name, const QString &folder, const char *marker, QString *resolved,
    QByteArray *out, QString *error)
{
    *resolved = QDir(folder).absoluteFilePath(name);
    // An absolute name was kept as it is; a relative one now starts at the folder. The resolved
    // path is handed out even on failure, and the messages show it.
    QFile file(*resolved);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 \"%2\" cannot be read: %3").arg(key, *resolved, file.errorString());
        return false;
    }
    *out = file.read(kMaxFileBytes + 1);
    // One byte more than the limit was asked for, so a file of exactly 1 MiB passes and a larger
    // one is noticed without being read whole.
    if (out->size() > kMaxFileBytes) {
        *error = QStringLiteral("%1 \"%2\" is larger than 1 MiB").arg(key, *resolved);
        return false;
    }
    // Only the presence of the marker is checked. Whether the content is valid, and whether key
    // and certificate belong together, shows when MetricsServer::start() starts the daemon.
    if (!out->contains(marker)) {
        *error = QStringLiteral("%1 \"%2\" holds no PEM %3")
                     .arg(key, *resolved,
                         QString::fromLatin1(marker).contains(QLatin1String("KEY")) ? QStringLiteral("private key")
                                                                                    : QStringLiteral("certificate"));
        return false;
    }
    return true;
}

} // namespace

// Adds the file's path to the reason given by parse(). The folder passed on is the configuration
// file's own, so relative PEM names do not depend on the directory the program was started in.
bool WebConfig::load(const QString &path, WebConfig *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The web configuration file \"%1\" cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray text = file.read(kMaxFileBytes + 1);
    QString why;
    if (text.size() > kMaxFileBytes)
        why = QStringLiteral("it is larger than 1 MiB");
    else if (parse(text, QFileInfo(path).absolutePath(), out, &why))
        return true;
    *error = QStringLiteral("The web configuration file \"%1\" is not used: %2").arg(path, why);
    return false;
}

bool WebConfig::parse(const QByteArray &text, const QString &folder, WebConfig *out, QString *error)
{
    QString decoded = QString::fromUtf8(text);
    // Decoding replaces invalid bytes instead of failing, so the text is encoded again and
    // compared: a lone byte E9 comes back as EF BF BD and is refused.
    if (decoded.toUtf8() != text) {
        *error = QStringLiteral("it is not UTF-8 text");
        return false;
    }
    if (decoded.startsWith(QChar(0xfeff)))
        decoded.remove(0, 1);
    Reader reader(decoded);
    Node root;
    if (!reader.read(&root)) {
        *error = reader.error();
        return false;
    }
    // Always returns false, so that a caller can set the error and leave in one statement.
    auto wrongKind = [&](const QString &key, const Node &node, const QString &wanted) {
        *error = QStringLiteral("line %1: %2 must be %3, not %4").arg(node.line).arg(key, wanted, kindName(node.kind));
        return false;
    };
    // A file that is empty or holds only comments is valid and sets nothing.
    if (root.kind == Node::Kind::Null)
        root.kind = Node::Kind::Map;
    if (root.kind != Node::Kind::Map)
        return wrongKind(QStringLiteral("the file"), root, QStringLiteral("a mapping"));

    // Filled apart from out and moved there at the very end, so a refused file leaves the caller's
    // configuration as it was.
    WebConfig config;
    QString certName;
    QString keyName;
    // Checks the form of a hash: the version, two digits of cost, then 53 characters, of which 22
    // are the salt and 31 the hash itself.
    static const QRegularExpression kBcrypt(QStringLiteral("^\\$2[aby]\\$[0-9]{2}\\$[./A-Za-z0-9]{53}$"));
    for (const auto &[key, value] : root.map) {
        if (key == QLatin1String("tls_server_config")) {
            // A section whose key has nothing below it counts as left out.
            if (value.kind == Node::Kind::Null)
                continue;
            if (value.kind != Node::Kind::Map)
                return wrongKind(key, value, QStringLiteral("a mapping"));
            for (const auto &[tlsKey, tlsValue] : value.map) {
                const QString name = key + QLatin1Char('.') + tlsKey;
                const bool known = tlsKey == QLatin1String("cert_file") || tlsKey == QLatin1String("key_file")
                    || tlsKey == QLatin1String("min_version") || tlsKey == QLatin1String("client_auth_type");
                if (!known) {
                    *error
                        = QStringLiteral("line %1: %2 is not supported by this listener").arg(tlsValue.line).arg(name);
                    return false;
                }
                if (tlsValue.kind == Node::Kind::Null)
                    continue;
                if (tlsValue.kind != Node::Kind::Scalar)
                    return wrongKind(name, tlsValue, QStringLiteral("a single value"));
                const QString v = tlsValue.scalar;
                if (tlsKey == QLatin1String("cert_file")) {
                    // Only the name is noted here: the keys may come in any order, so the pair is
                    // checked and read after the loop.
                    certName = v;
                } else if (tlsKey == QLatin1String("key_file")) {
                    keyName = v;
                } else if (tlsKey == QLatin1String("min_version")) {
                    if (v != QLatin1String("TLS12") && v != QLatin1String("TLS13")) {
                        *error = QStringLiteral("line %1: %2 \"%3\" is not offered (TLS12 or TLS13)")
                                     .arg(tlsValue.line)
                                     .arg(name, v);
                        return false;
                    }
                    // TLS12 is a lower bound that still allows 1.3; TLS13 makes
                    // MetricsServer::start() offer 1.3 alone.
                    config.tls13Only = v == QLatin1String("TLS13");
                } else if (v != QLatin1String("NoClientCert")) {
                    *error = QStringLiteral("line %1: %2 \"%3\" is not supported by this listener (only NoClientCert)")
                                 .arg(tlsValue.line)
                                 .arg(name, v);
                    return false;
                }
            }
        } else if (key == QLatin1String("http_server_config")) {
            if (value.kind == Node::Kind::Null)
                continue;
            if (value.kind != Node::Kind::Map)
                return wrongKind(key, value, QStringLiteral("a mapping"));
            for (const auto &[httpKey, httpValue] : value.map) {
                // http2 is accepted and checked, but its value is not stored: true and false give
                // the same configuration.
                if (httpKey != QLatin1String("http2")) {
                    *error = QStringLiteral("line %1: %2.%3 is not supported by this listener")
                                 .arg(httpValue.keyLine)
                                 .arg(key, httpKey);
                    return false;
                }
                // Unlike the TLS options, http2 with no value is an error, because a Null is not a
                // Scalar.
                if (httpValue.kind != Node::Kind::Scalar
                    || (httpValue.scalar != QLatin1String("true") && httpValue.scalar != QLatin1String("false"))) {
                    *error = QStringLiteral("line %1: %2.http2 must be true or false").arg(httpValue.line).arg(key);
                    return false;
                }
            }
        } else if (key == QLatin1String("basic_auth_users")) {
            if (value.kind == Node::Kind::Null)
                continue;
            if (value.kind != Node::Kind::Map)
                return wrongKind(key, value, QStringLiteral("a mapping of user names to bcrypt hashes"));
            for (const auto &[user, hash] : value.map) {
                // Basic authentication sends "user:password" and the first colon ends the name, so
                // such a user could never log in.
                if (user.contains(QLatin1Char(':'))) {
                    *error = QStringLiteral("line %1: the user name \"%2\" holds a colon, which basic authentication "
                                            "cannot carry")
                                 .arg(hash.keyLine)
                                 .arg(user);
                    return false;
                }
                // The message names the user but does not repeat the value, which may be a
                // password typed in plain by mistake.
                if (hash.kind != Node::Kind::Scalar || !kBcrypt.match(hash.scalar).hasMatch()) {
                    *error = QStringLiteral("line %1: the password of \"%2\" is not a bcrypt hash ($2y$, $2b$ or "
                                            "$2a$ and 53 characters)")
                                 .arg(hash.keyLine)
                                 .arg(user);
                    return false;
                }
                // Names are kept as UTF-8, the charset the server announces in its challenge. The
                // pattern lets only ASCII through, so the conversion of the hash loses nothing.
                config.users[user.toUtf8()] = hash.scalar.toLatin1();
            }
        } else {
            *error = QStringLiteral("line %1: unknown key \"%2\" (tls_server_config, http_server_config, "
                                    "basic_auth_users)")
                         .arg(value.keyLine)
                         .arg(key);
            return false;
        }
    }
    // Both or neither: one file without the other cannot serve TLS, and going on would mean plain
    // HTTP where TLS was asked for.
    if (certName.isEmpty() != keyName.isEmpty()) {
        *error = QStringLiteral("tls_server_config needs both cert_file and key_file");
        return false;
    }
    if (!certName.isEmpty()) {
        // The key is read only after the certificate passed. Its marker leaves out the start of
        // the header, so that "BEGIN PRIVATE KEY", "BEGIN RSA PRIVATE KEY" and "BEGIN EC PRIVATE
        // KEY" all match.
        if (!readPem(QStringLiteral("cert_file"), certName, folder, "-----BEGIN CERTIFICATE-----", &config.certFile,
                &config.certPem, error)
            || !readPem(QStringLiteral("key_file"), keyName, folder, "PRIVATE KEY-----", &config.keyFile,
                &config.keyPem, error))
            return false;
    }
    *out = std::move(config);
    return true;
}
