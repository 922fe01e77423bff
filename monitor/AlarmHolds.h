// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"
#include "monitor/AlarmPause.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

/// What holds a site's own alarms back while its checks go on: its own pause (the site setting `paused_until`) and
/// its parent (the site setting `parent`) being down. The alarm rules ask downDue() before they raise a site's
/// alarm and upHeld() before they say it answers again, and hand every pass's end to endPass(). With neither hook
/// set nothing is ever held.
///
/// A held alarm is remembered: when the hold ends (the pause ran out or was lifted, the parent answers again) and
/// the site is still down, it alarms then, once; a site that answers while held is silent, as it never alarmed.
///
/// A site with a parent has its alarm decided at the end of the pass, when the parent's own check of that pass has
/// counted whatever the list's order: all of a router's sites behind it then make one notice, "N sites behind
/// <parent> are not responding", once for each outage of the parent.
class AlarmHolds
{
public:
    using RowId = SiteListModel::RowId;
    /// Whether the site's own pause holds now.
    using Paused = std::function<bool(RowId)>;
    /// The row of the site's parent, kNoRow when it has none (or names no site of the list).
    using ParentOf = std::function<RowId(RowId)>;
    /// Whether the site is down by the alarm rules now.
    using IsDown = std::function<bool(RowId)>;
    /// The site's name as its last check gave it.
    using NameOf = std::function<QString(RowId)>;

    enum class Verdict {
        Raise, ///< nothing holds: the alarm goes out now
        Held, ///< the site's pause holds it
        Deferred, ///< the site has a parent: endPass() decides
    };

    /// Sites behind one parent that is down, for its one notice.
    struct Behind
    {
        RowId parent = SiteListModel::kNoRow;
        QString parentName;
        QStringList names; ///< in the list's order
    };

    /// What the end of a pass brings out.
    struct Released
    {
        std::vector<std::pair<RowId, QString>> raise; ///< sites whose alarm goes out now, with their names
        std::vector<Behind> behind; ///< one notice for each parent newly found with sites behind it
    };

    void setPaused(Paused paused) { m_paused = std::move(paused); }
    void setParentOf(ParentOf parentOf) { m_parentOf = std::move(parentOf); }

    /// A check of \a id would raise its alarm now.
    Verdict downDue(RowId id, const QString &name);
    /// Site \a id answers again after an outage: whether its recovery notice is held (its alarm never went out, or
    /// its pause holds). Its hold ends either way.
    bool upHeld(RowId id);
    /// The pass ended: its deferred sites are decided, and holds that have ended release their alarms.
    Released endPass(const IsDown &isDown, const NameOf &nameOf);
    /// Whether the site's alarm waits behind its parent or its pause.
    bool isHeld(RowId id) const { return m_held.count(id) != 0; }
    void forget(RowId id);

    /// "3 sites behind router are not responding"; "1 site behind router is not responding".
    static QString behindText(int count, const QString &parent);

    /// The value of `paused_until` for a pause of \a span from \a now: "forever" for UntilResumed, else its end in
    /// local time with the offset (as [Pause] Until= keeps it).
    static QString pauseValue(AlarmPause::Span span, const QDateTime &now);
    /// The spans of "Pause This Site", with their captions, as those of "Pause Alarms".
    static const std::vector<std::pair<QString, AlarmPause::Span>> &spans();
    /// Pauses the alarms of the site at \a row of \a sites for \a span from \a now, or lifts its pause when
    /// \a span is empty (the setting `paused_until`, saved with the list). Meant for every menu that offers it.
    static void pauseSite(SiteListModel *sites, int row, std::optional<AlarmPause::Span> span,
        const QDateTime &now = QDateTime::currentDateTimeUtc());
    /// The row id of the parent that the site \a id names: the first site of that name, kNoRow when none.
    static RowId parentRow(const SiteListModel *sites, RowId id);
    /// Whether a `paused_until` value holds at \a now: "forever", or an ISO 8601 time with offset still to come.
    static bool pauseHolds(const QString &value, const QDateTime &now);

private:
    enum class Why { Pause, Parent };
    struct Hold
    {
        Why why = Why::Pause;
        RowId parent = SiteListModel::kNoRow;
        QString name;
    };

    bool paused(RowId id) const { return m_paused && m_paused(id); }
    RowId parentOf(RowId id) const { return m_parentOf ? m_parentOf(id) : SiteListModel::kNoRow; }
    /// The site's parent, or kNoRow when it has none or its parents go round back to it.
    RowId holdingParent(RowId id) const;

    /// Further than this, a chain of parents is taken for a cycle.
    static constexpr int kMaxChain = 256;

    Paused m_paused;
    ParentOf m_parentOf;
    std::vector<std::pair<RowId, QString>> m_deferred;
    std::map<RowId, Hold> m_held; ///< by row, which is the list's order
    /// Parents whose notice went out in their present outage.
    std::set<RowId> m_noticed;
};
