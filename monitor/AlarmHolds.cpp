// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/AlarmHolds.h"

#include "core/SiteSettings.h"

#include <algorithm>
#include <map>

// Decides whether a site's alarm goes out at once, waits, or joins one notice for a parent that is
// down. During a pass downDue() puts paused sites in m_held and other sites with a parent in
// m_deferred, while upHeld() takes a site out of both. endPass() must follow each pass: it empties
// m_deferred, moves sites behind a down parent into m_held and releases the holds that have ended.
// The static helpers deal with the site settings and texts behind these holds.
AlarmHolds::Verdict AlarmHolds::downDue(RowId id, const QString &name)
{
    if (paused(id)) {
        m_held[id] = { Why::Pause, SiteListModel::kNoRow, name };
        return Verdict::Held;
    }
    if (parentOf(id) != SiteListModel::kNoRow) {
        const auto same = [id](const auto &entry) { return entry.first == id; };
        // A second call in the same pass keeps the first entry, so endPass() cannot raise the site
        // twice.
        if (std::none_of(m_deferred.begin(), m_deferred.end(), same))
            m_deferred.emplace_back(id, name);
        return Verdict::Deferred;
    }
    // An alarm that goes out ends whatever held it before.
    m_held.erase(id);
    return Verdict::Raise;
}

bool AlarmHolds::upHeld(RowId id)
{
    // Without this, endPass() would still decide on an alarm for a site that has just answered.
    std::erase_if(m_deferred, [id](const auto &entry) { return entry.first == id; });
    const bool held = m_held.erase(id) != 0;
    return held || paused(id);
}

AlarmHolds::Released AlarmHolds::endPass(const IsDown &isDown, const NameOf &nameOf)
{
    Released out;
    std::vector<std::pair<RowId, QString>> deferred;
    deferred.swap(m_deferred);
    for (const auto &[id, name] : deferred) {
        const RowId parent = holdingParent(id);
        if (parent != SiteListModel::kNoRow && isDown(parent)) {
            // The loop below meets this new hold as well and groups it with the older ones behind
            // the same parent.
            m_held[id] = { Why::Parent, parent, name };
        } else {
            m_held.erase(id);
            out.raise.emplace_back(id, name);
        }
    }

    std::map<RowId, Behind> behind; // by parent, in the list's order
    for (auto it = m_held.begin(); it != m_held.end();) {
        const RowId id = it->first;
        Hold &hold = it->second;
        bool ended = false;
        if (hold.why == Why::Pause) {
            ended = !paused(id);
        } else if (paused(id)) {
            // A pause set while the site waits behind its parent takes the hold over: the site
            // leaves the parent's group, and the parent's return no longer releases it.
            hold = { Why::Pause, SiteListModel::kNoRow, hold.name };
        } else {
            // The site may have been given another parent, or none, since.
            const RowId parent = holdingParent(id);
            ended = parent == SiteListModel::kNoRow || !isDown(parent);
            hold.parent = parent;
        }
        if (ended) {
            // The hold is dropped either way, but only a site that is still down alarms.
            if (isDown(id))
                out.raise.emplace_back(id, hold.name);
            it = m_held.erase(it);
            continue;
        }
        if (hold.why == Why::Parent) {
            Behind &group = behind[hold.parent];
            group.parent = hold.parent;
            group.names.append(hold.name);
        }
        ++it;
    }
    // Both loops append to the list, so a deferred site 7 followed by a released site 3 comes out
    // as 3, 7.
    std::sort(out.raise.begin(), out.raise.end());

    // A parent that answers again may have its sites fail behind it once more later: a notice of its own then.
    std::erase_if(m_noticed, [&](RowId parent) { return !behind.count(parent); });
    for (auto &[parent, group] : behind) {
        // insert() reports false for a parent already noticed. With two sites behind a router in
        // one pass and a third in the next, the one notice names two and the third joins silently.
        if (!m_noticed.insert(parent).second)
            continue;
        group.parentName = nameOf(parent);
        out.behind.push_back(std::move(group));
    }
    return out;
}

AlarmHolds::RowId AlarmHolds::holdingParent(RowId id) const
{
    const RowId parent = parentOf(id);
    // Parents that lead back to the site (a list edited by hand) hold nothing: its alarms go out as without one.
    RowId at = parent;
    // The step limit ends the walk when the ancestors loop among themselves without meeting the
    // site, as in 1 to 2 to 3 to 2, which would otherwise go round forever.
    for (int step = 0; at != SiteListModel::kNoRow && step < kMaxChain; ++step) {
        if (at == id)
            return SiteListModel::kNoRow;
        at = parentOf(at);
    }
    return parent;
}

void AlarmHolds::forget(RowId id)
{
    std::erase_if(m_deferred, [id](const auto &entry) { return entry.first == id; });
    m_held.erase(id);
    m_noticed.erase(id);
}

QString AlarmHolds::behindText(int count, const QString &parent)
{
    if (count == 1)
        return QStringLiteral("1 site behind %1 is not responding").arg(parent);
    // The count goes in first: a parent whose name contains "%1" would otherwise have the number
    // put into its name.
    return QStringLiteral("%1 sites behind %2 are not responding").arg(count).arg(parent);
}

QString AlarmHolds::pauseValue(AlarmPause::Span span, const QDateTime &now)
{
    if (span == AlarmPause::Span::UntilResumed)
        return AlarmPause::kForever;
    const QDateTime local = AlarmPause::endOf(span, now).toLocalTime();
    // With a fixed offset the ISO text ends in it, as in T14:30:00+02:00; plain local time would
    // be written without one.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

bool AlarmHolds::pauseHolds(const QString &value, const QDateTime &now)
{
    if (value.isEmpty())
        return false;
    if (value.compare(AlarmPause::kForever, Qt::CaseInsensitive) == 0)
        return true;
    const QDateTime until = QDateTime::fromString(value, Qt::ISODate);
    return until.isValid() && now < until;
}

const std::vector<std::pair<QString, AlarmPause::Span>> &AlarmHolds::spans()
{
    static const std::vector<std::pair<QString, AlarmPause::Span>> list {
        { QStringLiteral("30 Minutes"), AlarmPause::Span::Minutes30 },
        { QStringLiteral("1 Hour"), AlarmPause::Span::Hour1 },
        { QStringLiteral("4 Hours"), AlarmPause::Span::Hours4 },
        { QStringLiteral("Until Tomorrow Morning"), AlarmPause::Span::TomorrowMorning },
        { QStringLiteral("Until I Resume"), AlarmPause::Span::UntilResumed },
    };
    return list;
}

void AlarmHolds::pauseSite(SiteListModel *sites, int row, std::optional<AlarmPause::Span> span, const QDateTime &now)
{
    if (!sites || row < 0 || row >= sites->count())
        return;
    SiteSettings settings = sites->settings(row);
    settings.setValue(SiteSettings::kPausedUntil, span ? pauseValue(*span, now) : QString());
    sites->setSettings(row, settings);
}

AlarmHolds::RowId AlarmHolds::parentRow(const SiteListModel *sites, RowId id)
{
    const int row = sites->rowOf(id);
    if (row < 0)
        return SiteListModel::kNoRow;
    const QString parent = sites->settings(row).parent();
    if (parent.isEmpty())
        return SiteListModel::kNoRow;
    for (int r = 0; r < sites->count(); ++r) {
        // The caption must match exactly, case included, and the first match wins. A site that
        // names itself gets its own id here, which holdingParent() turns into no parent.
        if (sites->caption(r) == parent)
            return sites->idAt(r);
    }
    return SiteListModel::kNoRow;
}
