// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

/// One notice as the alarm channels carry it: what happened, to which site, and the texts a person reads.
///
/// The kind is an open set of short names: "down", "up", "certificate", "network", and whatever later kinds of
/// notice call themselves. A notice that lists several sites (one message per pass) joins their names and
/// addresses with ", " and keeps the other site fields of the first.
struct ChannelNotice
{
    QString id; ///< unique; sent as X-Velmora-Notice-Id so a far end can drop a repeated delivery
    QString kind;
    QString title;
    QString text;
    QString site;
    QString address;
    QString state; ///< "down", "up" or empty
    QString reason;
    QString detail;
    int roundTripMs = -1;
    QDateTime time; ///< UTC
    qint64 outageSeconds = -1; ///< how long the site was down; -1 when not known
    QStringList tags; ///< the site's own tags

    QJsonObject toJson() const;
    static ChannelNotice fromJson(const QJsonObject &object);
    /// A new random notice id.
    static QString newId();
};
