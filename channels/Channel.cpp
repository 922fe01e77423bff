// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/Channel.h"

#include "core/TIniFile.h"

namespace {

const QString kName = QStringLiteral("Name");
const QString kKind = QStringLiteral("Kind");
const QString kEnabled = QStringLiteral("Enabled");
const QString kNotices = QStringLiteral("Notices");
const QString kSites = QStringLiteral("Sites");
const QString kTags = QStringLiteral("Tags");
const QString kMethod = QStringLiteral("Method");
const QString kPreset = QStringLiteral("Preset");
const QString kBody = QStringLiteral("Body");
const QString kContentType = QStringLiteral("Content type");
const QString kServer = QStringLiteral("Server");
const QString kTopic = QStringLiteral("Topic");
const QString kNtfyTags = QStringLiteral("Ntfy tags");
const QString kPriorityDown = QStringLiteral("Priority down");
const QString kPriorityUp = QStringLiteral("Priority up");
const QString kProgram = QStringLiteral("Program");
const QString kArgument = QStringLiteral("Argument %1");
const QString kHeader = QStringLiteral("Header %1");
const QString kHeaderSecret = QStringLiteral("Header %1 secret");
constexpr int kMaxNumbered = 64;

QStringList listOf(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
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
    return {};
}

std::optional<Channel::Kind> Channel::kindFromName(const QString &name)
{
    for (Kind kind : { Kind::Webhook, Kind::Ntfy, Kind::Gotify, Kind::Command, Kind::Apprise })
        if (name.compare(kindName(kind), Qt::CaseInsensitive) == 0)
            return kind;
    return std::nullopt;
}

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
    const TIniFile ini(path);
    QList<Channel> out;
    for (const QString &section : ini.sectionNames()) {
        if (!section.startsWith(kSectionPrefix, Qt::CaseInsensitive))
            continue;
        Channel c;
        c.name = ini.readString(section, kName, QString()).trimmed();
        const auto kind = Channel::kindFromName(ini.readString(section, kKind, QString()).trimmed());
        if (c.name.isEmpty() || !kind)
            continue;
        c.kind = *kind;
        c.enabled = ini.readBool(section, kEnabled, true);
        c.notices = listOf(ini.readString(section, kNotices, c.notices.join(QLatin1Char(','))));
        c.sites = listOf(ini.readString(section, kSites, QString()));
        c.tags = listOf(ini.readString(section, kTags, QString()));
        c.method = ini.readString(section, kMethod, c.method).trimmed().toUpper();
        if (c.method != QLatin1String("PUT"))
            c.method = QStringLiteral("POST");
        c.preset = ini.readString(section, kPreset, QString()).trimmed().toLower();
        c.body = ini.readString(section, kBody, QString());
        const QString contentType = ini.readString(section, kContentType, QString()).trimmed();
        if (!contentType.isEmpty())
            c.contentType = contentType;
        c.server = ini.readString(section, kServer, QString()).trimmed();
        c.topic = ini.readString(section, kTopic, QString()).trimmed();
        c.ntfyTags = ini.readString(section, kNtfyTags, QString()).trimmed();
        c.priorityDown = ini.readString(section, kPriorityDown, QString()).trimmed();
        c.priorityUp = ini.readString(section, kPriorityUp, QString()).trimmed();
        c.program = ini.readString(section, kProgram, QString());
        for (int i = 1; i <= kMaxNumbered; ++i) {
            const QString argument = ini.readString(section, kArgument.arg(i), QString());
            // An argument emptied by a later save of a shorter list is no argument.
            if (!argument.isEmpty())
                c.arguments.append(argument);
            const QString header = ini.readString(section, kHeader.arg(i), QString());
            const int colon = header.indexOf(QLatin1Char(':'));
            if (colon > 0) {
                ChannelHeader h;
                h.name = header.left(colon).trimmed();
                h.secret = ini.readBool(section, kHeaderSecret.arg(i), false);
                if (!h.secret)
                    h.value = header.mid(colon + 1).trimmed();
                c.headers.append(h);
            }
        }
        out.append(c);
    }
    return out;
}

void ChannelSettings::write(const QString &path, const QList<Channel> &channels)
{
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
        QList<std::pair<QString, QString>> v {
            { kName, c.name },
            { kKind, Channel::kindName(c.kind) },
            { kEnabled, TIniFile::boolText(c.enabled) },
            { kNotices, c.notices.join(QLatin1Char(',')) },
            { kSites, c.sites.join(QLatin1Char(',')) },
            { kTags, c.tags.join(QLatin1Char(',')) },
        };
        switch (c.kind) {
        case Channel::Kind::Webhook:
            v.append(
                { { kMethod, c.method }, { kPreset, c.preset }, { kBody, c.body }, { kContentType, c.contentType } });
            for (int i = 0; i < c.headers.size(); ++i) {
                const ChannelHeader &h = c.headers[i];
                v.append({ kHeader.arg(i + 1), h.name + QStringLiteral(": ") + (h.secret ? QString() : h.value) });
                v.append({ kHeaderSecret.arg(i + 1), TIniFile::boolText(h.secret) });
            }
            break;
        case Channel::Kind::Ntfy:
            v.append({ { kServer, c.server }, { kTopic, c.topic }, { kNtfyTags, c.ntfyTags },
                { kPriorityDown, c.priorityDown }, { kPriorityUp, c.priorityUp } });
            break;
        case Channel::Kind::Gotify:
            v.append({ { kServer, c.server }, { kPriorityDown, c.priorityDown }, { kPriorityUp, c.priorityUp } });
            break;
        case Channel::Kind::Command:
            v.append({ kProgram, c.program });
            for (int i = 0; i < c.arguments.size(); ++i)
                v.append({ kArgument.arg(i + 1), c.arguments[i] });
            break;
        case Channel::Kind::Apprise:
            break;
        }
        ini.writeStrings(kSectionPrefix + QString::number(n + 1), v);
    }
}
