// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CarriedSetup.h"

#include "channels/ChannelSecrets.h"
#include "core/TIniFile.h"

#include <QSet>

namespace {

using Value = JsonScanner::Value;
using Field = SiteFile::CarriedEntry::Field;

// Turns maintenance windows and alarm channels into the last members of a site file's JSON, and
// such members back into settings. Reading goes entry by entry through an EntryReader, which
// records each problem with its line in the file's Contents; an entry with a problem is left out
// of the Setup. A Setup can then be described by planLines() and stored by apply(), which match
// names to the existing settings without regard to case. Secrets travel only as the names of their
// fields, never as values.
constexpr const char *kDateTimeFormat = "yyyy-MM-ddTHH:mm";

void appendString(QByteArray &out, const QString &text)
{
    SiteFile::appendJsonString(out, text.toUtf8());
}

// Starts with a comma, so the object must already hold a member; both entry writers put "name"
// first for that. The key is written unescaped and must be a plain literal. An empty text is still
// written, unlike in appendText().
void appendMember(QByteArray &out, const char *key, const QString &text)
{
    out.append(", \"");
    out.append(key);
    out.append("\": ");
    appendString(out, text);
}

// An empty list is written as [], which says something else than a missing key where the reader
// asks has().
void appendArray(QByteArray &out, const char *key, const QStringList &items)
{
    out.append(", \"");
    out.append(key);
    out.append("\": [");
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.append(", ");
        appendString(out, items[i]);
    }
    out.append(']');
}

// Leaving out an empty text loses nothing: EntryReader::text() gives an empty string for a missing
// key.
void appendText(QByteArray &out, const char *key, const QString &text)
{
    if (!text.isEmpty())
        appendMember(out, key, text);
}

void appendList(QByteArray &out, const char *key, const QStringList &items)
{
    if (!items.isEmpty())
        appendArray(out, key, items);
}

/// The secret fields a channel of its kind uses: what the importing machine must enter again. A webhook's token
/// serves the Matrix preset alone; ntfy's token is optional but named all the same, since the file cannot tell
/// whether one was set.
QStringList secretFields(const Channel &c)
{
    QStringList fields = ChannelSecrets::fields(c);
    if (c.kind == Channel::Kind::Webhook && c.preset != QLatin1String("matrix"))
        fields.removeAll(QStringLiteral("Token"));
    // One list serves three uses: the export's "secrets", the check of that key on import, and the
    // fields planLines() tells the user to enter again.
    return fields;
}

QByteArray windowJson(const MaintenanceWindow &w)
{
    QByteArray out("{\"name\": ");
    appendString(out, w.name);
    // A window that runs once has a date and time at both ends, to the minute. A recurring one has
    // days, a time of day and a length: 22:00 for an hour and a half becomes "start": "22:00",
    // "length": 90.
    if (w.once) {
        appendMember(out, "start", w.from.toString(QLatin1String(kDateTimeFormat)));
        appendMember(out, "end", w.to.toString(QLatin1String(kDateTimeFormat)));
    } else {
        appendList(out, "days", MaintenanceWindow::daysText(w.days).split(QLatin1Char(' '), Qt::SkipEmptyParts));
        appendMember(out, "start", w.start.toString(QStringLiteral("HH:mm")));
        out.append(", \"length\": ");
        out.append(QByteArray::number(w.lengthMinutes));
    }
    appendList(out, "sites", w.sites);
    appendText(out, "tag", w.tag);
    out.append('}');
    return out;
}

// The keys written for each kind must be among those readChannel() knows for it. A key added only
// here would make the program refuse its own files as holding an unknown key.
QByteArray channelJson(const Channel &c)
{
    QByteArray out("{\"name\": ");
    appendString(out, c.name);
    appendMember(out, "kind", Channel::kindName(c.kind));
    // Written only when off, since the reader takes a missing "enabled" as true.
    if (!c.enabled)
        out.append(", \"enabled\": false");
    // Written even when empty: without the key the reader would keep a new Channel's default
    // notices instead of none.
    appendArray(out, "notices", c.notices);
    appendList(out, "sites", c.sites);
    appendList(out, "tags", c.tags);
    switch (c.kind) {
    case Channel::Kind::Webhook: {
        appendMember(out, "method", c.method);
        appendText(out, "preset", c.preset);
        appendText(out, "body", c.body);
        appendMember(out, "content_type", c.contentType);
        QStringList headers;
        // A secret header keeps its name and its place but loses its value, as in "Authorization:
        // ". The place matters, because the reader finds out by number which headers are secret.
        for (const ChannelHeader &h : c.headers)
            headers << h.name + QStringLiteral(": ") + (h.secret ? QString() : h.value);
        appendList(out, "headers", headers);
        break;
    }
    case Channel::Kind::Ntfy:
        appendText(out, "server", c.server);
        appendText(out, "topic", c.topic);
        appendText(out, "ntfy_tags", c.ntfyTags);
        appendText(out, "priority_down", c.priorityDown);
        appendText(out, "priority_up", c.priorityUp);
        break;
    case Channel::Kind::Gotify:
        appendText(out, "server", c.server);
        appendText(out, "priority_down", c.priorityDown);
        appendText(out, "priority_up", c.priorityUp);
        break;
    case Channel::Kind::Command:
        appendText(out, "program", c.program);
        appendList(out, "arguments", c.arguments);
        break;
    // Has no fields of its own to write; what must be entered again is named under "secrets"
    // below.
    case Channel::Kind::Apprise:
        break;
    }
    appendList(out, "secrets", secretFields(c));
    out.append('}');
    return out;
}

// Builds one array member of the file's outer object, with each(i) giving the JSON of entry i. It
// begins with a comma, so it must follow another member, and closing the object is left to the
// caller. With no entries it gives nothing at all, not even the key.
template <typename Each> QByteArray member(const char *key, qsizetype count, Each each)
{
    QByteArray out;
    if (count == 0)
        return out;
    out.append(",\n  \"");
    out.append(key);
    out.append("\": [");
    for (qsizetype i = 0; i < count; ++i) {
        out.append(i == 0 ? "\n    " : ",\n    ");
        out.append(each(i));
    }
    out.append("\n  ]");
    return out;
}

// Reading ---------------------------------------------------------------------------------------------------------

/// Reads the fields of one entry, saying each problem with its line; false when any was bad.
class EntryReader
{
public:
    // Keeps references to both the contents and the entry, so it must not outlive them.
    EntryReader(SiteFile::Contents &contents, const SiteFile::CarriedEntry &entry, const char *what)
        : m_contents(contents)
        , m_entry(entry)
        , m_what(QLatin1String(what))
    { }

    // Once false it stays false. The getters go on with empty values after a problem, so that one
    // reading reports as many of an entry's problems as it can; their results count only if this
    // still holds at the end.
    bool good() const { return m_good; }
    // True for a key given as null too, although the getters treat null as missing. So "notices":
    // null replaces the default with an empty list, and "method": null is refused.
    bool has(const char *key) const { return find(key) != nullptr; }

    void problem(int line, const QString &text)
    {
        m_contents.addProblem(line, text);
        m_good = false;
    }
    // A missing key has no line of its own, so the problem is reported at the entry's line.
    int lineOf(const char *key) const
    {
        const Field *f = find(key);
        return f ? f->line : m_entry.line;
    }

    QString text(const char *key)
    {
        const Field *f = find(key);
        if (!f || f->value.type == Value::Type::Null)
            return {};
        if (f->value.type != Value::Type::String) {
            problem(f->line, QStringLiteral("\"%1\" must be a string").arg(f->key));
            return {};
        }
        return QString::fromUtf8(f->value.text);
    }

    /// An array of strings, or one string of items separated by \a separator.
    QStringList list(const char *key, QChar separator = QLatin1Char(','))
    {
        const Field *f = find(key);
        QStringList out;
        if (!f || f->value.type == Value::Type::Null)
            return out;
        // The string form is trimmed and loses its empty items: "a, b,,c" gives a, b and c. The
        // items of an array, below, are kept exactly as written.
        if (f->value.type == Value::Type::String) {
            for (const QString &item : QString::fromUtf8(f->value.text).split(separator, Qt::SkipEmptyParts))
                if (!item.trimmed().isEmpty())
                    out << item.trimmed();
            return out;
        }
        if (f->value.type != Value::Type::Array) {
            problem(f->line, QStringLiteral("\"%1\" must be an array of strings").arg(f->key));
            return out;
        }
        for (const Value &item : f->value.items) {
            if (item.type != Value::Type::String) {
                problem(f->line, QStringLiteral("\"%1\" must be an array of strings").arg(f->key));
                // One item of another type drops the whole list, not just that item.
                return {};
            }
            out << QString::fromUtf8(item.text);
        }
        return out;
    }

    std::optional<int> integer(const char *key)
    {
        const Field *f = find(key);
        if (!f || f->value.type == Value::Type::Null)
            return std::nullopt;
        bool ok = false;
        // For anything but a number ok stays false. A fraction such as 1.5, or a number too large
        // for an int, fails in toInt() and gets the same message.
        const int n = f->value.type == Value::Type::Number ? f->value.text.toInt(&ok) : 0;
        if (!ok) {
            problem(f->line, QStringLiteral("\"%1\" must be a whole number").arg(f->key));
            return std::nullopt;
        }
        return n;
    }

    // No value, rather than false, for a missing key: the caller picks the default.
    std::optional<bool> boolean(const char *key)
    {
        const Field *f = find(key);
        if (!f || f->value.type == Value::Type::Null)
            return std::nullopt;
        if (f->value.type != Value::Type::Boolean) {
            problem(f->line, QStringLiteral("\"%1\" must be true or false").arg(f->key));
            return std::nullopt;
        }
        return f->value.text == "true";
    }

    /// Refuses the keys not in \a known.
    void onlyKeys(const QStringList &known, const QString &whose)
    {
        // Goes through all the fields, so that each unknown key is reported at its own line.
        for (const Field &f : m_entry.fields)
            if (!known.contains(f.key))
                problem(f.line, QStringLiteral("unknown key \"%1\" for %2").arg(f.key, whose));
    }

    /// The entry's name: a string without line breaks or "]", not given by an earlier entry.
    QString name(QSet<QString> &seen)
    {
        const QString name = text("name").trimmed();
        if (name.isEmpty()) {
            // The name becomes part of an ini section name, where a line break or "]" would break
            // the header. At most one of these problems is reported for a name.
            problem(lineOf("name"), QStringLiteral("a %1 without \"name\"").arg(m_what));
        } else if (name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'))
            || name.contains(QLatin1Char(']'))) {
            problem(lineOf("name"), QStringLiteral("the name of a %1 cannot hold a line break or \"]\"").arg(m_what));
        } else if (seen.contains(name.toCaseFolded())) {
            problem(lineOf("name"), QStringLiteral("the %1 \"%2\" is given twice").arg(m_what, name));
        }
        // Folded, because settings are matched without regard to case: "Night" and "NIGHT" are the
        // same name. A refused entry claims its name as well.
        seen.insert(name.toCaseFolded());
        return name;
    }

private:
    const Field *find(const char *key) const
    {
        // The first field with the key wins. The pointer leads into the entry's own list and is
        // good only as long as that is unchanged.
        for (const Field &f : m_entry.fields)
            if (f.key == QLatin1String(key))
                return &f;
        return nullptr;
    }

    SiteFile::Contents &m_contents;
    const SiteFile::CarriedEntry &m_entry;
    QString m_what;
    bool m_good = true;
};

// Reads the JSON fields, writes them as an ini section in memory and lets
// MaintenanceWindow::readAll() decide, so that files and settings follow the same rules for days,
// times and lengths.
std::optional<MaintenanceWindow> readWindow(
    SiteFile::Contents &contents, const SiteFile::CarriedEntry &entry, QSet<QString> &seen)
{
    EntryReader r(contents, entry, "maintenance window");
    r.onlyKeys({ QStringLiteral("name"), QStringLiteral("days"), QStringLiteral("start"), QStringLiteral("length"),
                   QStringLiteral("end"), QStringLiteral("sites"), QStringLiteral("tag") },
        QStringLiteral("a maintenance window"));
    const QString name = r.name(seen);
    // As one string the days are separated by spaces, as in the settings; the sites below are
    // separated by commas.
    const QStringList days = r.list("days", QLatin1Char(' '));
    const QString start = r.text("start");
    const std::optional<int> length = r.integer("length");
    const QString end = r.text("end");
    const QStringList sites = r.list("sites");
    const QString tag = r.text("tag");
    // Checked only after all the fields were read, so that their type errors are reported
    // together, and before the section is built from values that may be empty because of an error.
    if (!r.good())
        return std::nullopt;
    // The window's own reader judges it, as it judges a section written by hand.
    TIniFile ini = TIniFile::fromBytes(QByteArray());
    const QString section = MaintenanceWindow::kSectionPrefix + name;
    // Days given as an array are joined with spaces, and a length of 90 becomes "90". A field not
    // given becomes an empty value, which the window's reader has to judge.
    ini.writeStrings(section,
        { { QStringLiteral("Days"), days.join(QLatin1Char(' ')) }, { QStringLiteral("Start"), start },
            { QStringLiteral("Length"), length ? QString::number(*length) : QString() }, { QStringLiteral("End"), end },
            { QStringLiteral("Sites"), sites.join(QStringLiteral(", ")) }, { QStringLiteral("Tag"), tag } });
    QStringList problems;
    const QList<MaintenanceWindow> windows = MaintenanceWindow::readAll(ini, &problems);
    // The ini holds just this one section, so anything but one window means it was refused. The
    // reader knows nothing of the JSON's lines, so its first problem is reported at the entry's
    // line.
    if (windows.size() != 1) {
        r.problem(entry.line, problems.value(0, QStringLiteral("not a maintenance window")));
        return std::nullopt;
    }
    return windows.first();
}

std::optional<CarriedSetup::ImportedChannel> readChannel(
    SiteFile::Contents &contents, const SiteFile::CarriedEntry &entry, QSet<QString> &seen)
{
    EntryReader r(contents, entry, "channel");
    const QString name = r.name(seen);
    const QString kindText = r.text("kind");
    const std::optional<Channel::Kind> kind = Channel::kindFromName(kindText);
    // The only early return for a problem: without a kind there is no telling which keys are
    // allowed.
    if (!kind) {
        r.problem(r.lineOf("kind"),
            QStringLiteral("the channel \"%1\" needs a \"kind\": webhook, ntfy, gotify, command or apprise").arg(name));
        return std::nullopt;
    }
    QStringList known { QStringLiteral("name"), QStringLiteral("kind"), QStringLiteral("enabled"),
        QStringLiteral("notices"), QStringLiteral("sites"), QStringLiteral("tags"), QStringLiteral("secrets") };
    switch (*kind) {
    case Channel::Kind::Webhook:
        known << QStringLiteral("method") << QStringLiteral("preset") << QStringLiteral("body")
              << QStringLiteral("content_type") << QStringLiteral("headers");
        break;
    case Channel::Kind::Ntfy:
        known << QStringLiteral("server") << QStringLiteral("topic") << QStringLiteral("ntfy_tags")
              << QStringLiteral("priority_down") << QStringLiteral("priority_up");
        break;
    case Channel::Kind::Gotify:
        known << QStringLiteral("server") << QStringLiteral("priority_down") << QStringLiteral("priority_up");
        break;
    case Channel::Kind::Command:
        known << QStringLiteral("program") << QStringLiteral("arguments");
        break;
    case Channel::Kind::Apprise:
        break;
    }
    // A secret under any other key (a "url", a "token") is refused with the rest: files never carry them.
    r.onlyKeys(known, QStringLiteral("a %1 channel").arg(Channel::kindName(*kind)));

    CarriedSetup::ImportedChannel imported;
    Channel &c = imported.channel;
    c.name = name;
    c.kind = *kind;
    c.enabled = r.boolean("enabled").value_or(true);
    // Asks has() first, so that a missing key keeps the default a new Channel comes with; an empty
    // list means no notices.
    if (r.has("notices"))
        c.notices = r.list("notices");
    c.sites = r.list("sites");
    c.tags = r.list("tags");
    if (r.has("method")) {
        // Case and outer spaces are forgiven: " put " becomes "PUT". An empty method is refused
        // when the key is there.
        c.method = r.text("method").trimmed().toUpper();
        if (c.method != QLatin1String("POST") && c.method != QLatin1String("PUT"))
            r.problem(r.lineOf("method"), QStringLiteral("\"method\" must be POST or PUT"));
    }
    // Lower case is needed, not just tidy: secretFields() compares the preset with "matrix"
    // exactly, and would otherwise drop the token of a "Matrix" channel.
    c.preset = r.text("preset").trimmed().toLower();
    c.body = r.text("body");
    if (r.has("content_type"))
        c.contentType = r.text("content_type").trimmed();
    // Read whatever the kind is. A key that belongs to another kind was already refused by
    // onlyKeys(), so its value never leaves this function.
    c.server = r.text("server").trimmed();
    c.topic = r.text("topic").trimmed();
    c.ntfyTags = r.text("ntfy_tags").trimmed();
    c.priorityDown = r.text("priority_down").trimmed();
    c.priorityUp = r.text("priority_up").trimmed();
    c.program = r.text("program");
    // A null separator keeps a plain string in one piece, since an argument may hold commas: "a,b"
    // is one argument. The headers below are read in the same way.
    c.arguments = r.list("arguments", QChar());
    // Must be read before the headers, which look up in it whether they are secret.
    const QStringList secrets = r.list("secrets");
    for (const QString &header : r.list("headers", QChar())) {
        const int colon = header.indexOf(QLatin1Char(':'));
        // Refuses a header without a colon and one with nothing before it. Only the first colon
        // separates: "X-Env: a:b" gives the name X-Env and the value a:b.
        if (colon <= 0) {
            r.problem(r.lineOf("headers"), QStringLiteral("a header must be \"Name: value\", not \"%1\"").arg(header));
            continue;
        }
        ChannelHeader h;
        h.name = header.left(colon).trimmed();
        // Counted from 1 and before the header is appended, so the second header is secret if
        // "secrets" holds "Header 2".
        h.secret = secrets.contains(QStringLiteral("Header %1").arg(c.headers.size() + 1));
        h.value = header.mid(colon + 1).trimmed();
        if (h.secret && !h.value.isEmpty())
            r.problem(r.lineOf("headers"),
                QStringLiteral("the header \"%1\" is secret: its value is entered in the Alarm Channels window, never "
                               "carried in a file")
                    .arg(h.name));
        c.headers.append(h);
    }
    // Only now are the kind, the preset and the headers set, on which the channel's secret fields
    // depend.
    const QStringList fields = secretFields(c);
    for (const QString &secret : secrets)
        if (!fields.contains(secret))
            r.problem(r.lineOf("secrets"),
                QStringLiteral("\"%1\" is not a secret of the channel \"%2\" (it has %3)")
                    .arg(secret, name,
                        fields.isEmpty()
                            ? QStringLiteral("none")
                            : QLatin1Char('"') + fields.join(QStringLiteral("\", \"")) + QLatin1Char('"')));
    // Takes the fields worked out from the channel, not the file's list. A secret the file failed
    // to name is no problem and is still listed for the user.
    imported.secrets = fields;
    if (!r.good())
        return std::nullopt;
    return imported;
}

// Looks only for a section of that name, whether or not it holds a readable window, just as
// apply() does when it erases.
bool holdsWindow(const TIniFile &ini, const QString &name)
{
    return ini.sectionNames().contains(MaintenanceWindow::kSectionPrefix + name, Qt::CaseInsensitive);
}

// The index of the first channel with that name, in whatever case, or -1.
qsizetype channelIndex(const QList<Channel> &channels, const QString &name)
{
    for (qsizetype i = 0; i < channels.size(); ++i)
        if (channels[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

QByteArray CarriedSetup::jsonTail(const QString &settingsPath)
{
    return jsonTail(MaintenanceWindow::readAll(TIniFile(settingsPath)), ChannelSettings::read(settingsPath));
}

QByteArray CarriedSetup::jsonTail(const QList<MaintenanceWindow> &windows, const QList<Channel> &channels)
{
    // Each member brings its own leading comma, so either may be missing. With no windows and no
    // channels the result is empty, and the file is as it would be without them.
    return member("maintenance", windows.size(), [&](qsizetype i) { return windowJson(windows[i]); })
        + member("channels", channels.size(), [&](qsizetype i) { return channelJson(channels[i]); });
}

// Takes the contents to change, since problems are added to them. The Setup may hold good entries
// next to refused ones, so a caller that wants all or nothing must look at the problems before
// apply().
CarriedSetup::Setup CarriedSetup::read(SiteFile::Contents &contents)
{
    Setup setup;
    QSet<QString> seen;
    for (const SiteFile::CarriedEntry &entry : std::as_const(contents.maintenance))
        if (std::optional<MaintenanceWindow> w = readWindow(contents, entry, seen))
            setup.windows.append(*w);
    // Names must differ only within their own sort: a window and a channel may share one.
    seen.clear();
    for (const SiteFile::CarriedEntry &entry : std::as_const(contents.channels))
        if (std::optional<ImportedChannel> c = readChannel(contents, entry, seen))
            setup.channels.append(*c);
    return setup;
}

// Changes nothing. Its "add" and "update" hold only as long as it matches names the way apply()
// does, so the two must be changed together.
QStringList CarriedSetup::planLines(const Setup &setup, const QString &settingsPath)
{
    QStringList lines;
    const TIniFile ini(settingsPath);
    for (const MaintenanceWindow &w : setup.windows)
        lines << QStringLiteral("%1 maintenance \"%2\"")
                     .arg(holdsWindow(ini, w.name) ? QStringLiteral("update") : QStringLiteral("add"), w.name);
    const QList<Channel> existing = ChannelSettings::read(settingsPath);
    for (const ImportedChannel &c : setup.channels) {
        QString line
            = QStringLiteral("%1 channel \"%2\"")
                  .arg(channelIndex(existing, c.channel.name) >= 0 ? QStringLiteral("update") : QStringLiteral("add"),
                      c.channel.name);
        // Imported channels come without their secret values, so the line names the fields still
        // to be filled in.
        if (!c.secrets.isEmpty())
            line += QStringLiteral(" (enter again in Options > Alarm Channels: %1)")
                        .arg(c.secrets.join(QStringLiteral(", ")));
        lines << line;
    }
    return lines;
}

void CarriedSetup::apply(const Setup &setup, const QString &settingsPath)
{
    // The ini object lives only in this block and is gone before the channels are read from the
    // same file below. With no windows to store it is not opened at all.
    if (!setup.windows.isEmpty()) {
        TIniFile ini(settingsPath);
        for (const MaintenanceWindow &w : setup.windows) {
            // Replaced whole: a recurring window that becomes a window that runs once keeps no Days or Length.
            for (const QString &section : ini.sectionNames())
                if (section.compare(MaintenanceWindow::kSectionPrefix + w.name, Qt::CaseInsensitive) == 0)
                    ini.eraseSection(section);
            w.write(ini);
        }
    }
    if (!setup.channels.isEmpty()) {
        QList<Channel> channels = ChannelSettings::read(settingsPath);
        for (const ImportedChannel &c : setup.channels) {
            // A known channel is replaced at its place, with nothing merged from the old one, and
            // a new one goes to the end. Existing channels that the file doesn't name stay as they
            // are.
            const qsizetype at = channelIndex(channels, c.channel.name);
            if (at >= 0)
                channels[at] = c.channel;
            else
                channels.append(c.channel);
        }
        // Written once, after all the changes, as the whole list.
        ChannelSettings::write(settingsPath, channels);
    }
}
