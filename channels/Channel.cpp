// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/Channel.h"

#include "core/SettingsTable.h"
#include "core/TIniFile.h"

namespace {

// Stores alarm channels as sections of a settings file, reads them back, and decides which notices
// a channel takes. Reading tidies what it finds: most texts are trimmed, blank list items dropped
// and unknown methods replaced. Writing empties the old channel sections first, then fills
// numbered ones in list order with the common keys and those of the channel's kind. Secrets pass
// through in neither direction, so whoever reads the channels must fill them in before sending.
QStringList listOf(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // SkipEmptyParts drops only parts of no length, so blank ones are dropped after trimming:
        // "down, ,up" gives "down" and "up".
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

} // namespace

QString Channel::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Webhook:
        return QStringLiteral("webhook");
    case Kind::Ntfy:
        return QStringLiteral("ntfy");
    case Kind::Gotify:
        return QStringLiteral("gotify");
    case Kind::Command:
        return QStringLiteral("command");
    case Kind::Apprise:
        return QStringLiteral("apprise");
    }
    // Reached only for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind has no name here.
    return {};
}

// Compares with kindName(), so the spelling is kept in one place. A new kind must join this list
// too, or read() skips its sections.
std::optional<Channel::Kind> Channel::kindFromName(const QString &name)
{
    for (Kind kind : { Kind::Webhook, Kind::Ntfy, Kind::Gotify, Kind::Command, Kind::Apprise })
        if (name.compare(kindName(kind), Qt::CaseInsensitive) == 0)
            return kind;
    return std::nullopt;
}

// The kind must match first; after that, a site name or a tag is enough. With sites "Shop" and
// tags "prod", a notice about "Blog" tagged "Prod" passes by its tag. Site names are compared with
// case, kinds and tags without.
bool Channel::wants(const QString &noticeKind, const QString &site, const QStringList &siteTags) const
{
    if (!enabled || !notices.contains(noticeKind, Qt::CaseInsensitive))
        return false;
    if (site.isEmpty() || (sites.isEmpty() && tags.isEmpty()))
        return true;
    if (sites.contains(site))
        return true;
    for (const QString &tag : siteTags)
        if (tags.contains(tag, Qt::CaseInsensitive))
            return true;
    return false;
}

QList<Channel> ChannelSettings::read(const QString &path)
{
    using namespace SettingsTable;
    const TIniFile ini(path);
    QList<Channel> out;
    for (const QString &section : ini.sectionNames()) {
        if (!section.startsWith(kSectionPrefix, Qt::CaseInsensitive))
            continue;
        Channel c;
        c.name = readText(ini, kChannelName, section).trimmed();
        const auto kind = Channel::kindFromName(readText(ini, kChannelKind, section).trimmed());
        // Checked before *kind is taken, which has no defined result when the name was unknown.
        if (c.name.isEmpty() || !kind)
            continue;
        c.kind = *kind;
        c.enabled = readBool(ini, kChannelEnabled, section);
        c.notices = listOf(readText(ini, kChannelNotices, section));
        c.sites = listOf(readText(ini, kChannelSites, section));
        c.tags = listOf(readText(ini, kChannelTags, section));
        c.method = readText(ini, kChannelMethod, section).trimmed().toUpper();
        // Anything but PUT, an empty or misspelt method included, becomes POST.
        if (c.method != QLatin1String("PUT"))
            c.method = QStringLiteral("POST");
        c.preset = readText(ini, kChannelPreset, section).trimmed().toLower();
        // Not trimmed, unlike most texts here: white space at the ends of a template is kept, as
        // it is for the program and its arguments.
        c.body = readText(ini, kChannelBody, section);
        // An empty type is the default one.
        const QString contentType = readText(ini, kChannelContentType, section).trimmed();
        if (!contentType.isEmpty())
            c.contentType = contentType;
        c.server = readText(ini, kChannelServer, section).trimmed();
        c.topic = readText(ini, kChannelTopic, section).trimmed();
        c.ntfyTags = readText(ini, kChannelNtfyTags, section).trimmed();
        c.priorityDown = readText(ini, kChannelPriorityDown, section).trimmed();
        c.priorityUp = readText(ini, kChannelPriorityUp, section).trimmed();
        c.program = readText(ini, kChannelProgram, section);
        // Both numbered lists are read whatever the kind. Gaps close up: with argument 2 empty,
        // arguments 1 and 3 become the first and second of the list.
        for (int i = 1; i <= kMaxNumbered; ++i) {
            const QString argument = readText(ini, kChannelArgument, section, i);
            // An argument emptied by a later save of a shorter list is no argument.
            if (!argument.isEmpty())
                c.arguments.append(argument);
            const QString header = readText(ini, kChannelHeader, section, i);
            const int colon = header.indexOf(QLatin1Char(':'));
            // No colon (-1) or an empty name (0) means no header. Only the first colon splits, so
            // "X-Time: 12:30" keeps the value "12:30".
            if (colon > 0) {
                ChannelHeader h;
                h.name = header.left(colon).trimmed();
                h.secret = readBool(ini, kChannelHeaderSecret, section, i);
                // A value left in the file for a secret header is ignored, not taken as the
                // secret.
                if (!h.secret)
                    h.value = header.mid(colon + 1).trimmed();
                c.headers.append(h);
            }
        }
        out.append(c);
    }
    return out;
}

// Emptying comes before filling, so a shorter list leaves nothing behind: after going from three
// channels to two, the third section has no name and read() skips it. It also clears keys of a
// kind the channel no longer has.
void ChannelSettings::write(const QString &path, const QList<Channel> &channels)
{
    using namespace SettingsTable;
    TIniFile ini(path);
    // Sections of channels that are gone lose their keys; the file keeps only what describes the list.
    for (const QString &section : ini.sectionNames()) {
        if (!section.startsWith(kSectionPrefix, Qt::CaseInsensitive))
            continue;
        QList<std::pair<QString, QString>> emptied;
        for (const QString &key : ini.keyNames(section))
            emptied.append({ key, QString() });
        ini.writeStrings(section, emptied);
    }
    for (int n = 0; n < channels.size(); ++n) {
        const Channel &c = channels[n];
        const QString section = kSectionPrefix + QString::number(n + 1);
        Lines v;
        auto put = [&](const SettingKey &key, const QString &text, int number = 0) {
            add(v, ini, key, text, section, number);
        };
        put(kChannelName, c.name);
        put(kChannelKind, Channel::kindName(c.kind));
        put(kChannelEnabled, boolText(c.enabled));
        put(kChannelNotices, c.notices.join(QLatin1Char(',')));
        put(kChannelSites, c.sites.join(QLatin1Char(',')));
        put(kChannelTags, c.tags.join(QLatin1Char(',')));
        switch (c.kind) {
        case Channel::Kind::Webhook:
            put(kChannelMethod, c.method);
            put(kChannelPreset, c.preset);
            put(kChannelBody, c.body);
            put(kChannelContentType, c.contentType);
            for (int i = 0; i < c.headers.size(); ++i) {
                const ChannelHeader &h = c.headers[i];
                // A secret header is still written with its colon, as "Name: ", since read() drops
                // a header line without one.
                put(kChannelHeader, h.name + QStringLiteral(": ") + (h.secret ? QString() : h.value), i + 1);
                put(kChannelHeaderSecret, boolText(h.secret), i + 1);
            }
            break;
        case Channel::Kind::Ntfy:
            put(kChannelServer, c.server);
            put(kChannelTopic, c.topic);
            put(kChannelNtfyTags, c.ntfyTags);
            put(kChannelPriorityDown, c.priorityDown);
            put(kChannelPriorityUp, c.priorityUp);
            break;
        case Channel::Kind::Gotify:
            put(kChannelServer, c.server);
            put(kChannelPriorityDown, c.priorityDown);
            put(kChannelPriorityUp, c.priorityUp);
            break;
        case Channel::Kind::Command:
            put(kChannelProgram, c.program);
            for (int i = 0; i < c.arguments.size(); ++i)
                put(kChannelArgument, c.arguments[i], i + 1);
            break;
        case Channel::Kind::Apprise:
            // The one setting of its own is the list of URLs, which is secret, so the common keys
            // are all that is written.
            break;
        }
        ini.writeStrings(section, v);
    }
}
