// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/ChannelNotice.h"

#include <QJsonArray>
#include <QUuid>

// Converts a notice to a JSON object and back, and makes the ids that tell notices apart. Both
// directions must use the same keys, some of them shorter than the field names, such as "rtt" and
// "outage". Reading does not fail on missing keys: texts come out empty, the time invalid and the
// two numbers -1.
QJsonObject ChannelNotice::toJson() const
{
    QJsonObject o;
    o[QStringLiteral("id")] = id;
    o[QStringLiteral("kind")] = kind;
    o[QStringLiteral("title")] = title;
    o[QStringLiteral("text")] = text;
    o[QStringLiteral("site")] = site;
    o[QStringLiteral("address")] = address;
    o[QStringLiteral("state")] = state;
    o[QStringLiteral("reason")] = reason;
    o[QStringLiteral("detail")] = detail;
    o[QStringLiteral("rtt")] = roundTripMs;
    // Written in UTC with milliseconds, so 14:00 at +02:00 becomes 12:00:00.000Z and reads back as
    // the same instant.
    o[QStringLiteral("time")] = time.toUTC().toString(Qt::ISODateWithMs);
    // A JSON number as a double holds whole seconds exactly up to 2^53.
    o[QStringLiteral("outage")] = double(outageSeconds);
    o[QStringLiteral("tags")] = QJsonArray::fromStringList(tags);
    return o;
}

ChannelNotice ChannelNotice::fromJson(const QJsonObject &o)
{
    ChannelNotice n;
    n.id = o.value(QStringLiteral("id")).toString();
    n.kind = o.value(QStringLiteral("kind")).toString();
    n.title = o.value(QStringLiteral("title")).toString();
    n.text = o.value(QStringLiteral("text")).toString();
    n.site = o.value(QStringLiteral("site")).toString();
    n.address = o.value(QStringLiteral("address")).toString();
    n.state = o.value(QStringLiteral("state")).toString();
    n.reason = o.value(QStringLiteral("reason")).toString();
    n.detail = o.value(QStringLiteral("detail")).toString();
    // The default matters: 0 would read as a measured round trip, while -1 is the field's own
    // starting value.
    n.roundTripMs = o.value(QStringLiteral("rtt")).toInt(-1);
    n.time = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    n.outageSeconds = qint64(o.value(QStringLiteral("outage")).toDouble(-1));
    for (const QJsonValue &tag : o.value(QStringLiteral("tags")).toArray())
        n.tags.append(tag.toString());
    return n;
}

QString ChannelNotice::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
