// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/AlarmRules.h"

#include "core/Clock.h"

#include <algorithm>

// Turns the outcome of each site check into the notices the user should get. A pass runs from
// beginPass() through checkFinished() for each outcome to endPass(). An outcome goes through
// apply(), which moves the site between its states and asks the quality rules and the holds before
// raiseDown() or raiseUp() builds a notice. With the network guard on, failures wait in m_held
// until a success or the pass's end decides whether they count. Balloon counts and mail lines
// gather over the pass and are summed up at its end, while site states and the network outage
// outlast it.
const QString AlarmRules::kDownTitle = QStringLiteral("Website Down");
const QString AlarmRules::kDownSubject = QStringLiteral("A Site Failed To Respond");
const QString AlarmRules::kDownSubjectMany = QStringLiteral("Sites Failed To Respond");
const QString AlarmRules::kUpTitle = QStringLiteral("Website Up");
const QString AlarmRules::kUpSubject = QStringLiteral("A Site Is Responding Again");
const QString AlarmRules::kUpSubjectMany = QStringLiteral("Sites Are Responding Again");
const QString AlarmRules::kNetworkDownTitle = QStringLiteral("Network Down");
const QString AlarmRules::kNetworkBackTitle = QStringLiteral("Network Back");
const QString AlarmRules::kInternetDownTitle = QStringLiteral("Internet Down");
const QString AlarmRules::kInternetBackTitle = QStringLiteral("Internet Back");

namespace {

/// Balloons of one kind a pass shows before the rest are summed up in one.
constexpr int kBalloonsPerPass = 3;

} // namespace

AlarmRules::AlarmRules(Clock clock, Ticks ticks)
    : m_clock(std::move(clock))
    , m_ticks(std::move(ticks))
{ }

QDateTime AlarmRules::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// Times everything that is subtracted: outages, reminders and the network outage. The value is in
// milliseconds whichever source is used.
qint64 AlarmRules::ticks() const
{
    if (m_ticks)
        return m_ticks();
    if (m_clock)
        return m_clock().toMSecsSinceEpoch();
    // The leading :: is needed because Clock inside this class means the function alias.
    // Nanoseconds become milliseconds here.
    return ::Clock::current()->nowNs() / 1000000;
}

void AlarmRules::setSettings(const AlarmRuleSettings &settings)
{
    m_settings = settings.clamped();
}

// A site's own count wins when it is above 0 and is cut to kMaxFailures, so 25 counts as 10. Zero,
// a negative number or no hook at all gives the settings' value, which setSettings() has already
// clamped to at least 1.
int AlarmRules::failuresBeforeAlarm(SiteListModel::RowId id) const
{
    const int own = m_siteFailures ? m_siteFailures(id) : 0;
    return own > 0 ? std::min(own, AlarmRuleSettings::kMaxFailures) : m_settings.failuresBeforeAlarm;
}

// Resets only what belongs to one pass. m_sites and m_networkDown stay, so failure runs and a
// network outage carry over from pass to pass. The guard setting is copied into m_holding here, so
// switching it during a pass takes effect at the next one.
void AlarmRules::beginPass()
{
    m_inPass = true;
    m_checked = 0;
    m_failed = 0;
    m_unreachableSeen = false;
    m_holding = m_settings.networkGuard;
    m_held.clear();
    m_downMails.clear();
    m_upMails.clear();
    m_downBalloons = 0;
    m_upBalloons = 0;
}

std::vector<AlarmNotice> AlarmRules::checkFinished(const CheckOutcome &outcome)
{
    std::vector<AlarmNotice> out;
    if (outcome.site == SiteListModel::kNoRow)
        return out;
    // A check outside a pass gets a pass of its own. beginPass() sets m_inPass, so the inner call
    // does not come back here. With the guard on, a lone failure is held and then released by
    // endPass(), because a network verdict needs two checks.
    if (!m_inPass) {
        beginPass();
        out = checkFinished(outcome);
        for (AlarmNotice &notice : endPass(false))
            out.push_back(std::move(notice));
        return out;
    }

    // The arrival time is stored with the outcome, so a failure that is held and applied later
    // still counts from the moment it came.
    Timed timed { outcome, ticks() };
    CheckOutcome &o = timed.outcome;
    o.finishedAt = now();
    // Recorded before the guard decides, so the tooltip shows a failure even when it is later
    // dropped as a network fault. Only apply() changes the state and the failure count.
    noteReason(m_sites[o.site], o);
    m_sites[o.site].name = o.name;
    ++m_checked;
    if (!o.success)
        ++m_failed;
    if (o.reason == FailureReason::NetworkUnreachable)
        m_unreachableSeen = true;

    if (m_holding) {
        if (!o.success) {
            // o refers into timed, so it must not be used after this move; the function returns at
            // once.
            m_held.push_back(std::move(timed));
            return out;
        }
        // A site answered: the network is there, and what was held counts as usual.
        m_holding = false;
        // The network's return is told first, then the alarms of the held failures, then the
        // effect of this success.
        if (m_networkDown)
            networkBack(out);
        flushHeld(out);
    } else if (o.success && m_networkDown) {
        // Reached when a pass started with the guard off while a network outage was still on
        // record.
        networkBack(out);
    }
    apply(timed, out);
    return out;
}

bool AlarmRules::networkVerdictNeeded() const
{
    // Five checks with five failures ask for a verdict; a single failed check does not. The first
    // success ends the holding, and with it the question.
    return m_inPass && m_holding && m_checked >= 2 && m_failed == m_checked;
}

bool AlarmRules::outcomesShowNetworkGone() const
{
    return m_unreachableSeen;
}

std::vector<AlarmNotice> AlarmRules::endPass(Verdict verdict)
{
    std::vector<AlarmNotice> out;
    if (!m_inPass)
        return out;
    if (m_holding) {
        // Any verdict other than Reachable counts only if it was needed. Otherwise the held
        // failures are applied as ordinary ones in the branch below.
        if (networkVerdictNeeded() && verdict != Verdict::Reachable) {
            // The held failures say nothing about the sites: they are dropped, and one notice stands for them.
            m_held.clear();
            // Only the first dead pass of an outage raises the notice; later ones drop their
            // failures silently. Whether it is called a network or an Internet outage is also
            // fixed here, until networkBack() clears it. No mail subject is set, so this notice
            // asks for no e-mail.
            if (!m_networkDown) {
                m_networkDown = true;
                m_networkDownSinceMs = ticks();
                AlarmNotice notice;
                notice.kind = AlarmNotice::Kind::NetworkDown;
                m_internetDown = verdict == Verdict::InternetGone;
                notice.balloonTitle = m_internetDown ? kInternetDownTitle : kNetworkDownTitle;
                notice.balloonText = m_internetDown
                    ? QStringLiteral("No site answers and the Internet does not answer beyond the local network; "
                                     "site alarms wait until it is back")
                    : QStringLiteral("No site answers and this computer's network is unreachable; site alarms wait "
                                     "until it is back");
                notice.window = true;
                out.push_back(notice);
            }
        } else {
            flushHeld(out);
        }
        m_holding = false;
    }
    // Must come before the summaries below, since released alarms still add to the balloon counts
    // and mail lines of this pass.
    releaseHolds(out);

    // Only one e-mail per pass holds the balloons back after the third: otherwise every site had its own.
    auto more = [&](int shown, const QString &what) {
        // The counters include sites whose balloon was left out. With 5 sites down, three balloons
        // show and this one says "2 more sites are down".
        if (!m_settings.oneMailPerPass || shown <= kBalloonsPerPass)
            return;
        AlarmNotice notice;
        notice.kind = AlarmNotice::Kind::MoreSites;
        notice.balloonTitle = what == QLatin1String("down") ? kDownTitle : kUpTitle;
        const int rest = shown - kBalloonsPerPass;
        notice.balloonText = rest == 1 ? QStringLiteral("1 more site is %1").arg(what)
                                       : QStringLiteral("%1 more sites are %2").arg(rest).arg(what);
        out.push_back(notice);
    };
    more(m_downBalloons, QStringLiteral("down"));
    more(m_upBalloons, QStringLiteral("responding again"));

    auto mail = [&](std::vector<Raised> &raised, const QString &one, const QString &many) {
        if (raised.empty())
            return;
        // Row ids grow in list order and rows never move, so this is the list's order.
        std::stable_sort(
            raised.begin(), raised.end(), [](const Raised &a, const Raised &b) { return a.site < b.site; });
        QStringList lines;
        for (const Raised &r : raised)
            lines << r.text;
        AlarmNotice notice;
        notice.kind = AlarmNotice::Kind::PassMail;
        notice.mailSubject = raised.size() == 1 ? one : many;
        notice.mailBody = lines.join(QLatin1Char('\n'));
        out.push_back(notice);
        raised.clear();
    };
    mail(m_downMails, kDownSubject, kDownSubjectMany);
    mail(m_upMails, kUpSubject, kUpSubjectMany);

    m_inPass = false;
    return out;
}

void AlarmRules::flushHeld(std::vector<AlarmNotice> &out)
{
    // Swapping moves the failures out and leaves m_held empty, so none can be applied twice.
    std::vector<Timed> held;
    held.swap(m_held);
    for (const Timed &timed : held)
        apply(timed, out);
}

// A success leaves the last failure's reason and time in place, so the tooltip can show both.
void AlarmRules::noteReason(Site &site, const CheckOutcome &o)
{
    if (o.success) {
        site.lastSuccess = o.finishedAt;
    } else {
        site.lastFailure = o.finishedAt;
        site.lastReason = o.reason;
        site.lastDetail = o.detail;
        site.lastKind = o.kind;
    }
}

void AlarmRules::apply(const Timed &timed, std::vector<AlarmNotice> &out)
{
    const CheckOutcome &o = timed.outcome;
    Site &site = m_sites[o.site];
    const qint64 at = timed.ticks;
    // A site that settles says where it ended; that notice stands for this check's own alarm.
    const bool settled = m_quality.settle(o.site, o.name, site.state == State::Down, at, out);
    if (o.success) {
        ++site.successes;
        site.failures = 0;
        if (site.state == State::Down) {
            // The site stays Down until enough successes have come in a row. Needing 3, it is
            // silent on the first two, and a failure in between sets the count back to 0.
            if (site.successes < m_quality.settingsFor(o.site).successesBeforeUp) {
                m_quality.checkFinished(o, at, out);
                return;
            }
            // Both are asked: each keeps its own record of the outage that ends here.
            const bool unstable = m_quality.stateChanged(o.site, o.name, false, at, out);
            const bool held = m_holds.upHeld(o.site);
            if (!unstable && !held && m_settings.recoveryNotice)
                raiseUp(o.site, o.name, std::max<qint64>(0, at - site.downSinceMs) / 1000, out);
        }
        site.state = State::Up;
        site.downSinceMs = 0;
        site.acknowledged = false;
        m_quality.checkFinished(o, at, out);
        return;
    }

    site.successes = 0;
    m_quality.checkFinished(o, at, out);
    // The outage starts at the first failure of the run, not at the alarm. With two failures
    // needed, at 0 s and 60 s, and an answer at 600 s, the recovery notice says 10 min. Once the
    // site is Down, the start is left alone even if single successes reset the failure count.
    if (++site.failures == 1 && site.state != State::Down)
        site.downSinceMs = at;
    if (site.state != State::Down) {
        if (site.failures < failuresBeforeAlarm(o.site))
            return;
        // Only a change from Up to Down is reported to the quality rules; a site that was never
        // seen up goes straight on to its alarm.
        const bool wasUp = site.state == State::Up;
        site.state = State::Down;
        if (wasUp && m_quality.stateChanged(o.site, o.name, true, at, out)) {
            // The notice is withheld, but the time is noted, so the next reminder is measured from
            // here.
            site.lastAlarmMs = at;
            return;
        }
    } else if (settled || m_quality.holding(o.site) || site.acknowledged) {
        return;
    } else if (m_settings.repeat == AlarmRuleSettings::Repeat::OncePerOutage) {
        // With 24 hours, a failed check stays silent until 86,400,000 ms have passed since
        // lastAlarmMs; with 0 there is no reminder. EveryFailedCheck skips this branch and goes on
        // to alarm.
        if (m_settings.reminderHours <= 0 || at - site.lastAlarmMs < qint64(m_settings.reminderHours) * 3600 * 1000)
            return;
    }
    // Set before the holds are asked, so an alarm they keep back also restarts the reminder
    // interval.
    site.lastAlarmMs = at;
    if (m_holds.downDue(o.site, o.name) != AlarmHolds::Verdict::Raise)
        return;
    raiseDown(o.site, o.name, out);
}

void AlarmRules::releaseHolds(std::vector<AlarmNotice> &out)
{
    // The holds keep no site state of their own for this: the two callbacks let them ask whether a
    // site is still down and what it is called. An unknown id answers "not down" and an empty
    // name.
    const AlarmHolds::Released released = m_holds.endPass(
        [this](SiteListModel::RowId id) {
            const Site *s = site(id);
            return s && s->state == State::Down;
        },
        [this](SiteListModel::RowId id) {
            const Site *s = site(id);
            return s ? s->name : QString();
        });
    for (const auto &[id, name] : released.raise) {
        const auto it = m_sites.find(id);
        // The site may have been forgotten, or its outage acknowledged, since the alarm was held
        // back.
        if (it == m_sites.end() || it->second.acknowledged)
            continue;
        it->second.lastAlarmMs = ticks();
        raiseDown(id, name, out);
    }
    for (const AlarmHolds::Behind &group : released.behind) {
        AlarmNotice notice;
        notice.kind = AlarmNotice::Kind::SitesBehind;
        notice.site = group.parent;
        const QString text = AlarmHolds::behindText(int(group.names.size()), group.parentName);
        notice.balloonTitle = kDownTitle;
        notice.balloonText = text;
        notice.window = true;
        // The e-mail names them: "3 sites behind router are not responding: A, B, C".
        const QString listed = text + QStringLiteral(": ") + group.names.join(QStringLiteral(", "));
        // Filed under the parent's id, so the sorted pass mail puts this line where the parent
        // stands in the list.
        if (m_settings.oneMailPerPass) {
            m_downMails.push_back({ group.parent, listed });
        } else {
            notice.mailSubject = kDownSubjectMany;
            notice.mailBody = listed;
        }
        out.push_back(notice);
    }
}

void AlarmRules::raiseDown(SiteListModel::RowId id, const QString &name, std::vector<AlarmNotice> &out)
{
    AlarmNotice notice;
    notice.kind = AlarmNotice::Kind::SiteDown;
    notice.site = id;
    const QString text = downText(name);
    // From the fourth down site of a one-mail pass on, the notice has no balloon but still asks
    // for the window and adds its mail line.
    if (!m_settings.oneMailPerPass || m_downBalloons < kBalloonsPerPass) {
        notice.balloonTitle = kDownTitle;
        notice.balloonText = text;
        if (const Site *s = site(id))
            notice.noticeText = downNoticeText(name, s->lastKind, s->lastReason, s->lastDetail);
    }
    ++m_downBalloons;
    notice.window = true;
    if (m_settings.oneMailPerPass) {
        m_downMails.push_back({ id, text });
    } else {
        notice.mailSubject = kDownSubject;
        notice.mailBody = text;
    }
    out.push_back(notice);
}

void AlarmRules::raiseUp(SiteListModel::RowId id, const QString &name, qint64 seconds, std::vector<AlarmNotice> &out)
{
    AlarmNotice notice;
    notice.kind = AlarmNotice::Kind::SiteUp;
    notice.site = id;
    const QString text = upText(name, seconds);
    if (!m_settings.oneMailPerPass || m_upBalloons < kBalloonsPerPass) {
        notice.balloonTitle = kUpTitle;
        notice.balloonText = text;
    }
    ++m_upBalloons;
    notice.window = true;
    if (m_settings.oneMailPerPass) {
        m_upMails.push_back({ id, text });
    } else {
        notice.mailSubject = kUpSubject;
        notice.mailBody = text;
    }
    out.push_back(notice);
}

// m_internetDown chooses the wording, so it is cleared only after the texts are built. This notice
// carries its own e-mail whatever oneMailPerPass says.
void AlarmRules::networkBack(std::vector<AlarmNotice> &out)
{
    m_networkDown = false;
    AlarmNotice notice;
    notice.kind = AlarmNotice::Kind::NetworkBack;
    const QString after = durationText(std::max<qint64>(0, ticks() - m_networkDownSinceMs) / 1000);
    notice.balloonTitle = m_internetDown ? kInternetBackTitle : kNetworkBackTitle;
    notice.balloonText = m_internetDown ? QStringLiteral("The Internet is back after %1").arg(after)
                                        : QStringLiteral("The network is back after %1").arg(after);
    m_internetDown = false;
    notice.mailSubject = notice.balloonTitle;
    notice.mailBody = notice.balloonText;
    out.push_back(notice);
}

// The pointer leads into m_sites and must not be kept across forget() or retain(), which can
// destroy the entry.
const AlarmRules::Site *AlarmRules::site(SiteListModel::RowId id) const
{
    const auto it = m_sites.find(id);
    return it == m_sites.end() ? nullptr : &it->second;
}

bool AlarmRules::acknowledge(SiteListModel::RowId id)
{
    const auto it = m_sites.find(id);
    if (it == m_sites.end() || it->second.state != State::Down)
        return false;
    // apply() clears the flag when the site comes up, so it covers this outage only.
    it->second.acknowledged = true;
    return true;
}

void AlarmRules::forget(SiteListModel::RowId id)
{
    m_sites.erase(id);
    m_quality.forget(id);
    m_holds.forget(id);
    // A held failure left behind would bring the site back, because apply() creates a missing
    // entry.
    std::erase_if(m_held, [id](const Timed &t) { return t.outcome.site == id; });
}

void AlarmRules::retain(const std::vector<SiteListModel::RowId> &ids)
{
    std::unordered_map<SiteListModel::RowId, Site> kept;
    for (SiteListModel::RowId id : ids)
        if (auto it = m_sites.find(id); it != m_sites.end())
            kept.emplace(id, it->second);
    m_sites.swap(kept);
    m_quality.retain(ids);
    // Relies on m_sites already being the reduced map, so it must follow the swap.
    std::erase_if(m_held, [this](const Timed &t) { return !m_sites.count(t.outcome.site); });
}

QString AlarmRules::toolTip(SiteListModel::RowId id) const
{
    const Site *s = site(id);
    if (!s)
        return QString();
    auto time = [](const QDateTime &t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); };
    QStringList lines;
    if (s->lastFailure.isValid())
        lines << QStringLiteral("Last failure: %1, %2")
                     .arg(reasonText(s->lastReason, s->lastDetail), time(s->lastFailure));
    if (s->lastSuccess.isValid())
        lines << QStringLiteral("Last success: %1").arg(time(s->lastSuccess));
    else if (s->lastFailure.isValid())
        lines << QStringLiteral("No success since the program started");
    return lines.join(QLatin1Char('\n'));
}

// Whole minutes, rounded down: 11,100 s is 185 minutes and reads "3 h 5 min"; 7,200 s reads "2 h".
QString AlarmRules::durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("under 1 min");
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (hours == 0)
        return QStringLiteral("%1 min").arg(minutes);
    if (rest == 0)
        return QStringLiteral("%1 h").arg(hours);
    return QStringLiteral("%1 h %2 min").arg(hours).arg(rest);
}

// None gives an empty text even when there is a detail, and Other gives the detail alone. The
// remaining reasons put the detail in brackets after their own words.
QString AlarmRules::reasonText(FailureReason reason, const QString &detail)
{
    QString text;
    switch (reason) {
    case FailureReason::None:
        return QString();
    case FailureReason::Unknown:
        text = QStringLiteral("the check failed");
        break;
    case FailureReason::NoAddress:
        text = QStringLiteral("no address");
        break;
    case FailureReason::NameNotFound:
        text = QStringLiteral("name not found");
        break;
    case FailureReason::LookupTimedOut:
        text = QStringLiteral("name lookup timed out");
        break;
    case FailureReason::NameServerFailure:
        text = QStringLiteral("name server failure");
        break;
    case FailureReason::NoReply:
        text = QStringLiteral("no reply within the time limit");
        break;
    case FailureReason::HostUnreachable:
        text = QStringLiteral("host unreachable");
        break;
    case FailureReason::NetworkUnreachable:
        text = QStringLiteral("network unreachable");
        break;
    case FailureReason::NotPermitted:
        text = QStringLiteral("not permitted to send");
        break;
    case FailureReason::ConnectionRefused:
        text = QStringLiteral("refused");
        break;
    case FailureReason::TlsError:
        text = QStringLiteral("TLS error");
        break;
    case FailureReason::HttpStatus:
        text = QStringLiteral("HTTP error status");
        break;
    case FailureReason::TooManyRedirects:
        text = QStringLiteral("too many redirects");
        break;
    case FailureReason::Other:
        return detail.isEmpty() ? QStringLiteral("the check failed") : detail;
    }
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

QString AlarmRules::downText(const QString &name)
{
    return QStringLiteral("The site ") + name + QStringLiteral(" is not responding");
}

QString AlarmRules::downNoticeText(const QString &name, CheckKind kind, FailureReason reason, const QString &detail)
{
    // A web page or a port that answers with an error is not silent: it fails.
    const QString verb = kind == CheckKind::Ping ? QStringLiteral(" is not responding") : QStringLiteral(" is failing");
    // The web check's detail of a status already reads "HTTP 500"; the reason's own words would only repeat it.
    const QString why = reason == FailureReason::HttpStatus && !detail.isEmpty() ? detail : reasonText(reason, detail);
    QString text = QStringLiteral("The site ") + name + verb;
    // Without a reason the sentence ends after the verb, with no stray colon.
    if (!why.isEmpty())
        text += QStringLiteral(": ") + why;
    return text;
}

QString AlarmRules::upText(const QString &name, qint64 downSeconds)
{
    return QStringLiteral("The site ") + name + QStringLiteral(" is responding again after ")
        + durationText(downSeconds);
}
