// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/ChannelRequest.h"

#include "channels/ChannelSecrets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Turns one channel and one notice into a ready delivery, without sending it. build() picks the
// shape by the channel's kind: a webhook fills templates through render(), ntfy and Gotify
// assemble a JSON object directly, and Command and Apprise become a program with environment
// variables. A channel that lacks something gets a request with error set, which must not be sent.
// The channel's secrets have to be filled in before build() runs, and shown() needs the same
// filled channel, because it finds the secrets by searching the text for their values.
const QByteArray kNoticeIdHeader = QByteArrayLiteral("X-Velmora-Notice-Id");

QString jsonEscaped(const QString &value)
{
    // A JSON string's inside: what QJsonDocument writes between the quotes of a one-element array.
    const QByteArray text = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    // The compact array is ["..."], so two characters go from each end. For a"b the text is
    // ["a\"b"], 8 bytes, and mid(2, 4) leaves a\"b. The quotes are dropped because the templates
    // bring their own.
    return QString::fromUtf8(text.mid(2, text.size() - 4));
}

QString durationText(qint64 seconds)
{
    // A negative length means that there is no outage to tell, and {outage} then becomes empty.
    if (seconds < 0)
        return {};
    if (seconds < 60)
        return QStringLiteral("under 1 min");
    // Whole minutes, the odd seconds dropped: 750 s gives "12 min", 7200 s gives "2 h", and 5400
    // s, which is 90 minutes, gives "1 h 30 min".
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QUrl joined(const QString &server, const QString &path)
{
    QString base = server.trimmed();
    // All trailing slashes go, since the path brings its own: a server ending in "//" and the path
    // "/message" meet in a single slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

} // namespace

QByteArray ChannelRequest::header(const QByteArray &name) const
{
    // The first header of that name wins. An empty value and a missing header look the same to the
    // caller.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool ChannelRequest::isBadNews(const QString &kind)
{
    // In build() these kinds choose the down priority, the warning tag and Apprise's failure type.
    // A certificate counts here, yet the two priority functions give it their lower fallback.
    return kind == QLatin1String("down") || kind == QLatin1String("network") || kind == QLatin1String("certificate");
}

int ChannelRequest::ntfyPriority(const QString &kind, const QString &setting)
{
    static const QStringList names { QStringLiteral("min"), QStringLiteral("low"), QStringLiteral("default"),
        QStringLiteral("high"), QStringLiteral("urgent") };
    const QString s = setting.trimmed().toLower();
    // A number outside 1 to 5 is not clamped: "7" is no name either, so it falls through to the
    // value for the kind.
    bool number = false;
    const int value = s.toInt(&number);
    if (number && value >= 1 && value <= 5)
        return value;
    if (s == QLatin1String("max"))
        return 5;
    // The list is in rising order, so the position plus one is the priority: "low" at index 1
    // gives 2, "urgent" at index 4 gives 5, the same as "max".
    if (names.contains(s))
        return int(names.indexOf(s)) + 1;
    return kind == QLatin1String("down") || kind == QLatin1String("network") ? 4 : 3;
}

int ChannelRequest::gotifyPriority(const QString &kind, const QString &setting)
{
    // Zero is a valid setting here, so the flag has to tell it from text that does not parse. An
    // empty setting, or "12", leads to the fallback by kind.
    bool number = false;
    const int value = setting.trimmed().toInt(&number);
    if (number && value >= 0 && value <= 10)
        return value;
    return kind == QLatin1String("down") || kind == QLatin1String("network") ? 8 : 4;
}

ChannelRequest::Escape ChannelRequest::escapeFor(const QString &contentType)
{
    // Part of the type is enough, so "application/json; charset=utf-8" gives Json. A type that
    // matches neither, such as plain text, gets its values unescaped.
    const QString type = contentType.toLower();
    if (type.contains(QLatin1String("json")))
        return Escape::Json;
    if (type.contains(QLatin1String("x-www-form-urlencoded")))
        return Escape::Form;
    return Escape::None;
}

QString ChannelRequest::render(const QString &text, const ChannelNotice &n, Escape escape)
{
    // Only lower-case letters and underscores between braces match, so the outer brace of a JSON
    // template, which is followed by a quote, is left alone.
    static const QRegularExpression placeholder(QStringLiteral("\\{([a-z_]+)\\}"));
    QString out;
    // The end of what has been copied so far. The template is scanned once and values go straight
    // to the output, so a site named "{text}" appears literally and is not replaced in turn. An
    // unknown name skips the copying and leaves this position alone, so its braces go out with the
    // next piece.
    qsizetype from = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        QString value;
        if (name == QLatin1String("site"))
            value = n.site;
        else if (name == QLatin1String("address"))
            value = n.address;
        else if (name == QLatin1String("state"))
            value = n.state;
        else if (name == QLatin1String("reason"))
            value = n.reason;
        else if (name == QLatin1String("detail"))
            value = n.detail;
        else if (name == QLatin1String("rtt"))
            value = n.roundTripMs >= 0 ? QString::number(n.roundTripMs) : QString();
        else if (name == QLatin1String("time"))
            value = n.time.isValid() ? n.time.toUTC().toString(Qt::ISODate) : QString();
        else if (name == QLatin1String("outage"))
            value = durationText(n.outageSeconds);
        else if (name == QLatin1String("outage_seconds"))
            value = n.outageSeconds >= 0 ? QString::number(n.outageSeconds) : QString();
        else if (name == QLatin1String("title"))
            value = n.title;
        else if (name == QLatin1String("text"))
            value = n.text;
        else if (name == QLatin1String("kind"))
            value = n.kind;
        else if (name == QLatin1String("id"))
            value = n.id;
        else
            continue;
        // Escaping touches the value alone, never the template around it, so the template's own
        // quotes and ampersands keep their meaning.
        switch (escape) {
        case Escape::None:
            break;
        case Escape::Json:
            value = jsonEscaped(value);
            break;
        case Escape::Form:
            value = QString::fromLatin1(QUrl::toPercentEncoding(value));
            break;
        case Escape::Url:
            // Slashes in a value survive here, unlike in a form, so one value can fill several
            // parts of a path: "a b/c" becomes "a%20b/c".
            value = QString::fromLatin1(QUrl::toPercentEncoding(value, "/"));
            break;
        }
        out += QStringView(text).sliced(from, m.capturedStart() - from);
        out += value;
        from = m.capturedEnd();
    }
    // The text after the last placeholder, or the whole template when it has none.
    out += QStringView(text).sliced(from);
    return out;
}

QStringList ChannelRequest::presets()
{
    // presetBody() has to know each of these names, or the preset would get the default body;
    // build() also tests for "matrix".
    return { QStringLiteral("slack"), QStringLiteral("discord"), QStringLiteral("mattermost"), QStringLiteral("teams"),
        QStringLiteral("matrix") };
}

QString ChannelRequest::presetBody(const QString &preset)
{
    // The raw string keeps \n as a backslash and an n, which is JSON's escape for a line break; a
    // real line break inside a JSON string would be invalid. The same goes for discord and
    // mattermost.
    if (preset == QLatin1String("slack"))
        return QStringLiteral(R"({"text":"*{title}*\n{text}"})");
    if (preset == QLatin1String("discord"))
        return QStringLiteral(R"({"content":"**{title}**\n{text}"})");
    if (preset == QLatin1String("mattermost"))
        return QStringLiteral(R"({"text":"#### {title}\n{text}"})");
    if (preset == QLatin1String("teams"))
        return QStringLiteral(R"({"@type":"MessageCard","@context":"https://schema.org/extensions",)"
                              R"("summary":"{title}","title":"{title}","text":"{text}"})");
    if (preset == QLatin1String("matrix"))
        return QStringLiteral(R"({"msgtype":"m.text","body":"{title}: {text}"})");
    // The numbers are quoted too, so an unknown round trip or outage becomes "" and the body stays
    // valid JSON.
    return QStringLiteral(R"({"id":"{id}","kind":"{kind}","title":"{title}","text":"{text}","site":"{site}",)"
                          R"("address":"{address}","state":"{state}","reason":"{reason}","detail":"{detail}",)"
                          R"("rtt_ms":"{rtt}","time":"{time}","outage_seconds":"{outage_seconds}"})");
}

ChannelRequest ChannelRequest::build(const Channel &c, const ChannelNotice &n)
{
    ChannelRequest r;
    const QByteArray id = n.id.toUtf8();
    // Serves ntfy and Gotify, whose bodies are built as objects: QJsonDocument does the escaping
    // and render() is not involved. It adds the content type as well, so the caller must not add
    // another.
    auto json = [&r](const QJsonObject &object) {
        r.headers.append({ QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") });
        r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    switch (c.kind) {
    case Channel::Kind::Webhook: {
        if (c.url.trimmed().isEmpty()) {
            r.error = QStringLiteral("no URL is set");
            return r;
        }
        const bool matrix = c.preset == QLatin1String("matrix");
        // The matrix preset fixes the method whatever the channel says, because the transaction id
        // appended to its path belongs to a PUT.
        r.method = matrix ? QByteArrayLiteral("PUT") : c.method.toUtf8();
        QString url = render(c.url.trimmed(), n, Escape::Url);
        // A room message's transaction id: the notice's, so that the server takes a repeated one only once.
        if (matrix)
            url += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(n.id));
        // Parsed only after rendering, since a placeholder can change the result. QUrl takes text
        // without a scheme as a relative URL, so the scheme is tested as well as the validity.
        r.url = QUrl(url);
        if (!r.url.isValid() || r.url.scheme().isEmpty()) {
            r.error = QStringLiteral("the URL is not valid");
            return r;
        }
        // A preset forces JSON as the type; the channel's own type counts only without one. A body
        // of the channel's own replaces the preset's template, but not this type.
        const QString type = c.preset.isEmpty() ? c.contentType : QStringLiteral("application/json");
        const QString body = !c.body.isEmpty() ? c.body : presetBody(c.preset);
        r.headers.append({ QByteArrayLiteral("Content-Type"), type.toUtf8() });
        r.headers.append({ kNoticeIdHeader, id });
        if (matrix && !c.token.isEmpty())
            r.headers.append({ QByteArrayLiteral("Authorization"), "Bearer " + c.token.toUtf8() });
        for (const ChannelHeader &h : c.headers)
            if (!h.name.isEmpty()) {
                // A value from a placeholder (a site's name) must not end the header and start another.
                QString value = render(h.value, n, Escape::None);
                value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
                r.headers.append({ h.name.toUtf8(), value.toUtf8() });
            }
        // The escaping follows the type already sent in the header, so both have to come from the
        // same variable.
        r.body = render(body, n, escapeFor(type)).toUtf8();
        return r;
    }
    case Channel::Kind::Ntfy: {
        if (c.server.isEmpty() || c.topic.isEmpty()) {
            r.error = QStringLiteral("the server or the topic is not set");
            return r;
        }
        // Published as JSON to the server's root: the title and the text keep any character, which headers would
        // not.
        r.method = QByteArrayLiteral("POST");
        r.url = joined(c.server, QStringLiteral("/"));
        // The kind first picks which of the two settings counts, then serves as the fallback:
        // "certificate" with an empty down setting gives 3.
        QJsonObject o { { QStringLiteral("topic"), c.topic }, { QStringLiteral("title"), n.title },
            { QStringLiteral("message"), n.text },
            { QStringLiteral("priority"), ntfyPriority(n.kind, isBadNews(n.kind) ? c.priorityDown : c.priorityUp) } };
        QStringList tags = c.ntfyTags.split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (QString &tag : tags)
            tag = tag.trimmed();
        // Trimming can leave empty tags, because SkipEmptyParts saw the spaces: "a, ,b" gives "a",
        // "" and "b". If no tag is left, one is chosen by the kind.
        tags.removeAll(QString());
        if (tags.isEmpty())
            tags = QStringList { isBadNews(n.kind) ? QStringLiteral("warning") : QStringLiteral("white_check_mark") };
        o[QStringLiteral("tags")] = QJsonArray::fromStringList(tags);
        json(o);
        r.headers.append({ kNoticeIdHeader, id });
        if (!c.token.isEmpty())
            r.headers.append({ QByteArrayLiteral("Authorization"), "Bearer " + c.token.toUtf8() });
        return r;
    }
    case Channel::Kind::Gotify: {
        if (c.server.isEmpty() || c.token.isEmpty()) {
            r.error = QStringLiteral("the server or the application token is not set");
            return r;
        }
        r.method = QByteArrayLiteral("POST");
        r.url = joined(c.server, QStringLiteral("/message"));
        json({ { QStringLiteral("title"), n.title }, { QStringLiteral("message"), n.text },
            { QStringLiteral("priority"),
                gotifyPriority(n.kind, isBadNews(n.kind) ? c.priorityDown : c.priorityUp) } });
        // Gotify takes the application token in a header of its own, which shown() masks by name.
        r.headers.append({ QByteArrayLiteral("X-Gotify-Key"), c.token.toUtf8() });
        r.headers.append({ kNoticeIdHeader, id });
        return r;
    }
    case Channel::Kind::Command:
    case Channel::Kind::Apprise: {
        r.type = Type::Program;
        // The notice reaches a program through these variables. An unknown number or time is set
        // but empty, so a script still finds the name defined.
        r.environment = QStringList {
            QStringLiteral("VELMORA_NOTICE_ID=") + n.id,
            QStringLiteral("VELMORA_KIND=") + n.kind,
            QStringLiteral("VELMORA_SITE=") + n.site,
            QStringLiteral("VELMORA_ADDRESS=") + n.address,
            QStringLiteral("VELMORA_STATE=") + n.state,
            QStringLiteral("VELMORA_REASON=") + n.reason,
            QStringLiteral("VELMORA_DETAIL=") + n.detail,
            QStringLiteral("VELMORA_RTT_MS=") + (n.roundTripMs >= 0 ? QString::number(n.roundTripMs) : QString()),
            QStringLiteral("VELMORA_TIME=") + (n.time.isValid() ? n.time.toUTC().toString(Qt::ISODate) : QString()),
            QStringLiteral("VELMORA_OUTAGE_SECONDS=")
                + (n.outageSeconds >= 0 ? QString::number(n.outageSeconds) : QString()),
            QStringLiteral("VELMORA_TITLE=") + n.title,
            QStringLiteral("VELMORA_TEXT=") + n.text,
        };
        if (c.kind == Channel::Kind::Command) {
            if (c.program.isEmpty()) {
                r.error = QStringLiteral("no program is set");
                return r;
            }
            r.program = c.program;
            // Arguments go as they stand, without render(), so a placeholder in them is not
            // replaced; a command reads the notice from its environment.
            r.arguments = c.arguments;
            return r;
        }
        if (c.appriseUrls.isEmpty()) {
            r.error = QStringLiteral("no Apprise URL is set");
            return r;
        }
        r.program = QStringLiteral("apprise");
        r.arguments = QStringList { QStringLiteral("-t"), n.title, QStringLiteral("-b"), n.text, QStringLiteral("-n"),
            isBadNews(n.kind) ? QStringLiteral("failure") : QStringLiteral("success") };
        // The service URLs follow the options. They are secrets of the channel, which is why
        // shown() masks the joined command line.
        r.arguments += c.appriseUrls;
        return r;
    }
    }
    return r;
}

QString ChannelRequest::shown(const Channel &c) const
{
    QStringList secrets;
    if (!c.url.isEmpty())
        secrets << c.url;
    if (!c.token.isEmpty())
        secrets << c.token;
    secrets += c.appriseUrls;
    for (const ChannelHeader &h : c.headers)
        if (h.secret && !h.value.isEmpty())
            secrets << h.value;
    // Replaces each collected secret wherever it stands literally in the text. The list is
    // captured by reference, so it has to be complete before the first call.
    auto mask = [&secrets](QString text) {
        for (const QString &s : secrets)
            text.replace(s, ChannelSecrets::masked(s));
        return text;
    };
    QString out;
    if (type == Type::Program) {
        out = mask((QStringList { program } + arguments).join(QLatin1Char(' '))) + QLatin1Char('\n');
        for (const QString &e : environment)
            out += e + QLatin1Char('\n');
        return out;
    }
    // The URL's path and query are shown only for a URL that is not itself a secret.
    out = QString::fromUtf8(method) + QLatin1Char(' ') + mask(url.toString()) + QLatin1Char('\n');
    for (const auto &h : headers) {
        QString value = QString::fromUtf8(h.second);
        // These two are masked whole, before the search for secrets: "Bearer abc" becomes "Bea…".
        // This also covers such a header when the user added it without marking it secret.
        if (h.first.compare("Authorization", Qt::CaseInsensitive) == 0
            || h.first.compare("X-Gotify-Key", Qt::CaseInsensitive) == 0)
            value = ChannelSecrets::masked(value);
        out += QString::fromUtf8(h.first) + QStringLiteral(": ") + mask(value) + QLatin1Char('\n');
    }
    return out + QLatin1Char('\n') + mask(QString::fromUtf8(body));
}
