// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/TPing.h"

#include "core/AppError.h"
#include "net/IcmpSocketEcho.h"
#include "net/SystemPingEcho.h"

#include <QFile>
#include <QList>
#include <QStandardPaths>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A bit number, not a mask: 1U << 13 gives 0x2000 in the permitted word.
constexpr int kCapNetRaw = 13;

/// Whether \a path is a program we may run that may send ICMP itself: setuid root, or carrying cap_net_raw among
/// its permitted file capabilities.
bool isPrivilegedPing(const QString &path, QString *why)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    // stat() follows symbolic links, so a link to the program is judged by the file it leads to,
    // including its mode and owner.
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = QStringLiteral("%1 not found").arg(path);
        return false;
    }
    if (::access(native.constData(), X_OK) != 0) {
        *why = QStringLiteral("%1 may not be run by this user").arg(path);
        return false;
    }
    // The setuid bit lends the owner's identity, so it counts only when the owner is root.
    if ((info.st_mode & S_ISUID) && info.st_uid == 0)
        return true;
    // struct vfs_cap_data: le32 magic_etc, then pairs of le32 (permitted, inheritable).
    unsigned char caps[24] = {};
    const ssize_t n = ::getxattr(native.constData(), "security.capability", caps, sizeof caps);
    // Twelve bytes hold the magic word and the first pair. Capability 13 lies in that pair's
    // permitted word, bytes 4 to 7, so the second pair is not needed. A file without the attribute
    // makes getxattr() return -1 and fails this test too.
    if (n >= 12) {
        const quint32 permitted
            = quint32(caps[4]) | (quint32(caps[5]) << 8) | (quint32(caps[6]) << 16) | (quint32(caps[7]) << 24);
        if (permitted & (1U << kCapNetRaw))
            return true;
    }
    *why = QStringLiteral("%1 has neither cap_net_raw nor setuid root").arg(path);
    return false;
}

// Takes the first candidate that passes, the one on PATH before the fixed places. On success why
// is left as it was; it is written only when all candidates fail.
QString findPrivilegedPing(QString *why)
{
    QStringList candidates;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ping"));
    if (!onPath.isEmpty())
        candidates << onPath;
    for (const char *fixed : { "/usr/bin/ping", "/bin/ping", "/usr/sbin/ping", "/sbin/ping" }) {
        const QString path = QString::fromLatin1(fixed);
        if (!candidates.contains(path))
            candidates << path;
    }
    QStringList reasons;
    for (const QString &path : candidates) {
        QString reason;
        if (isPrivilegedPing(path, &reason))
            return path;
        // Each path is tried once, and a reason is listed once, so the joined text in the error
        // message stays free of repeats.
        if (!reasons.contains(reason))
            reasons << reason;
    }
    *why = reasons.join(QStringLiteral("; "));
    return QString();
}

// Gives the two bounds as one line: "0\t2147483647\n" becomes "0 2147483647". Empty when the file
// cannot be opened, and the message then quotes an empty range.
QString pingGroupRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).simplified().replace(QLatin1Char('\t'), QLatin1Char(' '));
}

// The error comes in as a value because reading the group range may change errno. The hint on
// groups is added only for a refusal on a ping socket; other errors have nothing to do with that
// setting.
QString socketReason(int error, bool pingSocket)
{
    QString reason = QString::fromLocal8Bit(std::strerror(error));
    if (pingSocket && (error == EACCES || error == EPERM)) {
        reason += QStringLiteral(" (net.ipv4.ping_group_range is \"%1\", which does not include group %2)")
                      .arg(pingGroupRange())
                      .arg(::getgid());
    }
    return reason;
}

TPing::EchoFactory &installedFactory()
{
    // Built at the first call, so a factory may be installed even during static initialization. It
    // is empty until setEchoFactory() fills it.
    static TPing::EchoFactory factory;
    return factory;
}

} // namespace

/// Picks the echo route by trying to open each in turn; no packet is sent.
IcmpEcho *TPing::probeEchoRoute(Route *route, QObject *parent)
{
    // The descriptor only shows that this kind of socket may be opened. It is closed at once, and
    // the echo object is made for the same kind.
    int fd = IcmpSocket::openSocket(IcmpSocket::Kind::PingSocket);
    if (fd >= 0) {
        ::close(fd);
        *route = Route::PingSocket;
        return new IcmpSocketEcho(IcmpSocketEcho::Kind::PingSocket, parent);
    }
    // errno must be read right after the failed open, before another call can overwrite it.
    const QString pingSocketWhy = socketReason(errno, true);

    fd = IcmpSocket::openSocket(IcmpSocket::Kind::RawSocket);
    if (fd >= 0) {
        ::close(fd);
        *route = Route::RawSocket;
        return new IcmpSocketEcho(IcmpSocketEcho::Kind::RawSocket, parent);
    }
    const QString rawSocketWhy = socketReason(errno, false);

    QString programWhy;
    const QString program = findPrivilegedPing(&programWhy);
    if (!program.isEmpty()) {
        *route = Route::SystemPing;
        return new SystemPingEcho(program, parent);
    }

    throw AppError(QStringLiteral("Unable to get ping handle\n\n"
                                  "No way to send ICMP echo requests is open to this user:\n"
                                  "- ICMP ping socket: %1\n"
                                  "- raw ICMP socket: %2\n"
                                  "- system ping program: %3\n\n"
                                  "To allow ICMP, let your group use ping sockets:\n"
                                  "    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
                                  "and keep that setting in a file under /etc/sysctl.d; or install a ping program "
                                  "that may send ICMP (Debian: apt install iputils-ping)")
                       .arg(pingSocketWhy, rawSocketWhy, programWhy));
}

// Objects that already exist keep the factory they were built with, as each holds its own copy in
// m_factory.
void TPing::setEchoFactory(EchoFactory factory)
{
    installedFactory() = std::move(factory);
}

// An empty std::function tests false, which is how an unset or cleared factory leads to the real
// probing.
TPing::TPing(QObject *parent)
    : TPing(installedFactory() ? installedFactory() : EchoFactory(&TPing::probeEchoRoute), parent)
{ }

TPing::TPing(const EchoFactory &factory, QObject *parent)
    : QObject(parent)
    , m_factory(factory)
{
    // The factory has to set m_route: the member has no initial value and is read a few lines
    // below. An AppError thrown here leaves the constructor, so no half-made TPing remains.
    m_echo = factory(&m_route, this);
    m_sampleTimer = new ClockTimer(this);
    connect(m_sampleTimer, &ClockTimer::timeout, this, &TPing::sendSample);
    // The probe engine of the parallel pass runs the same program, one process per echo.
    if (m_route == Route::SystemPing) {
        QString why;
        m_pingProgram = findPrivilegedPing(&why);
    }
    // The main echo reports here in both modes; echoFinished() passes its outcome on as sample 0
    // while a sampled check runs.
    connect(m_echo, &IcmpEcho::finished, this, &TPing::echoFinished);
    m_lookup = new HostLookup(this);
    connect(m_lookup, &HostLookup::finished, this, &TPing::lookupFinished);
}

TPing::~TPing()
{
    // A lookup still pending is dropped without a report: nothing is left to report it to.
    m_lookup->abandon();
    cancelEchoes();
}

bool TPing::parseIpv4(const QString &text, quint32 *address)
{
    const QByteArray bytes = text.toUtf8();
    // inet_aton() reads up to the first zero byte, so text with one inside would be judged by its
    // front part alone.
    if (bytes.isEmpty() || bytes.contains('\0'))
        return false;
    in_addr parsed {};
    if (::inet_aton(bytes.constData(), &parsed) == 0)
        return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

QString TPing::dottedDecimal(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}

QString TPing::routeName(Route route)
{
    switch (route) {
    case Route::PingSocket:
        return QStringLiteral("ping socket");
    case Route::RawSocket:
        return QStringLiteral("raw socket");
    case Route::SystemPing:
        return QStringLiteral("system ping");
    }
    return QString();
}

void TPing::DnsLookup(const QString &host)
{
    m_lookup->abandon();
    m_dnsResult.clear();

    quint32 address = 0;
    EchoTarget literal;
    if (parseIpv4(host, &address) || EchoTarget::parse(host, &literal)) {
        // An address needs no lookup, whatever the address family setting (it decides between a name's addresses).
        m_dnsResult = literal.ipv6 ? literal.text : dottedDecimal(address);
        m_failure = FailureReason::None;
        m_failureDetail.clear();
        Q_EMIT dnsLookupDone(0);
        return;
    }
    const int error = m_lookup->start(host, HostLookup::Family::Any);
    if (error != 0)
        throw AppError(QStringLiteral("%1: can't start DNS lookup, error #%2").arg(host).arg(error));
}

void TPing::lookupFinished(const HostLookup::Result &result)
{
    // Empty after a resolver error and also when the name has no address of the chosen family; the
    // outcome below tells the two apart.
    const QString chosen = result.error == 0 ? chooseAddress(result, m_family) : QString();
    const LookupOutcome outcome = LookupOutcome::of(result.error, !chosen.isEmpty(), wanted(m_family));
    if (outcome.found()) {
        m_dnsResult = chosen;
        m_failure = FailureReason::None;
        m_failureDetail.clear();
        Q_EMIT dnsLookupDone(0);
        return;
    }
    m_failure = outcome.reason;
    m_failureDetail = outcome.detail;
    // A lookup can succeed and still yield no usable address, such as an IPv4-only name under
    // Family::Ipv6. NO_DATA stands in for the 0 then, since 0 would tell the receiver of success.
    Q_EMIT dnsLookupDone(quint16(result.error == 0 ? NO_DATA : result.error));
}

LookupOutcome::Wanted TPing::wanted(Family family)
{
    switch (family) {
    case Family::Ipv4:
        return LookupOutcome::Wanted::Ipv4;
    case Family::Ipv6:
        return LookupOutcome::Wanted::Ipv6;
    case Family::Automatic:
        break;
    }
    return LookupOutcome::Wanted::Any;
}

// value(0) gives an empty string for an empty list, so a missing family needs no check of its own.
QString TPing::chooseAddress(const HostLookup::Result &result, Family family)
{
    switch (family) {
    case Family::Ipv4:
        return result.ipv4.value(0);
    case Family::Ipv6:
        return result.ipv6.value(0);
    case Family::Automatic:
        break;
    }
    // IPv4 first, as always; a name with IPv6 addresses only is reached over ICMPv6.
    return result.ipv4.isEmpty() ? result.ipv6.value(0) : result.ipv4.first();
}

// Only marks the target as unknown; the text is parsed by the next Ping(), which is where a bad
// address throws. Setting the same text again keeps the parsed target.
void TPing::setAddress(const QString &address)
{
    if (address == m_address)
        return;
    m_address = address;
    m_targetKnown = false;
}

void TPing::Ping()
{
    if (!m_targetKnown) {
        EchoTarget target;
        // Parsed into a local first, so that a bad address throws before the stored target is
        // touched or a running echo is cancelled.
        if (!EchoTarget::parse(m_address, &target))
            throw AppError(QStringLiteral("%1: not an IP address").arg(m_address));
        m_echoTarget = target;
        m_target = target.ipv4;
        m_hostName = m_address;
        m_hostIp = target.text;
        m_targetKnown = true;
    }
    cancelEchoes();
    m_roundTrip = 0;
    m_failure = FailureReason::None;
    m_failureDetail.clear();
    m_stats = RoundTripStats();
    // The old results are cleared before this signal, so its receivers don't see the figures of
    // the previous check.
    Q_EMIT echoRequest();
    if (m_samples <= 1) {
        startEcho(m_echo);
        return;
    }
    if (m_sampleEchoes.empty())
        m_sampleEchoes.push_back(m_echo);
    // Echoes are kept from one check to the next and the list only grows. After a check with 5
    // samples, one with 3 uses the first three; m_sampleResults, not this list, says how many take
    // part.
    while (m_sampleEchoes.size() < size_t(m_samples)) {
        // A local copy receives the route, so that an extra echo does not change what route()
        // reports.
        Route route = m_route;
        IcmpEcho *echo = m_factory(&route, this);
        // The slot is captured by value. It stays right for the echo's lifetime because entries
        // are never removed or reordered.
        const size_t index = m_sampleEchoes.size();
        connect(echo, &IcmpEcho::finished, this,
            [this, index](int replies, quint32 roundTripMs) { sampleFinished(index, replies, roundTripMs); });
        m_sampleEchoes.push_back(echo);
    }
    m_sampleResults.assign(size_t(m_samples), Sample());
    m_samplesSent = 0;
    // Must be set before sendSample(), which returns without sending while it is false.
    m_sampling = true;
    sendSample();
}

// The count applies from the next Ping(), as a running check goes by the size of m_sampleResults.
// Out-of-range values are pulled in: setSamples(0, 5) gives one sample and 10 ms.
void TPing::setSamples(int count, int spacingMs)
{
    m_samples = std::clamp(count, 1, kMaxSamples);
    m_spacingMs = std::clamp(spacingMs, kMinSpacingMs, kMaxSpacingMs);
}

void TPing::startEcho(IcmpEcho *echo)
{
    // Only ever a numeric address reaches the echo, also the system ping's command line.
    if (m_echoTarget.ipv6)
        echo->start6(m_echoTarget, kSize, kTtl, kTimeout);
    else
        echo->start(m_target, m_hostIp, kSize, kTtl, kTimeout);
}

void TPing::sendSample()
{
    if (!m_sampling || m_samplesSent >= m_sampleResults.size())
        return;
    // Counted as sent before startEcho(), so that an outcome reported from inside that call
    // already finds the right count in sampleFinished().
    const size_t index = m_samplesSent++;
    // The next send is timed before this one goes out, so that a slow send does not stretch the spacing.
    if (m_samplesSent < m_sampleResults.size())
        m_sampleTimer->start(m_spacingMs);
    startEcho(m_sampleEchoes[index]);
}

bool TPing::echoPending() const
{
    // Between two sends of a sampled check m_echo may already be idle, so m_sampling has to answer
    // for the whole check.
    return m_sampling || m_echo->isPending();
}

// The echo's own measure is used only when it agrees with the reported whole milliseconds: 12345
// us with 12 ms gives 12345, but with 13 ms gives 13000. A negative measure also falls back to the
// milliseconds.
qint64 TPing::replyUs(const IcmpEcho *echo, quint32 roundTripMs)
{
    const qint64 us = echo->roundTripUs();
    return us >= 0 && us / 1000 == qint64(roundTripMs) ? us : qint64(roundTripMs) * 1000;
}

void TPing::echoFinished(int replies, quint32 roundTripMs)
{
    if (m_sampling) {
        sampleFinished(0, replies, roundTripMs);
        return;
    }
    m_roundTrip = replies > 0 ? roundTripMs : 0;
    m_failure = replies > 0 ? FailureReason::None : m_echo->failureReason();
    m_failureDetail = replies > 0 ? QString() : m_echo->failureDetail();
    // An unanswered echo still counts as one sent, with an empty list of round trips.
    m_stats = RoundTripStats::fromSamples(
        1, replies > 0 ? QList<qint64> { replyUs(m_echo, roundTripMs) } : QList<qint64>());
    Q_EMIT echoReply(replies);
}

void TPing::sampleFinished(size_t index, int replies, quint32 roundTripMs)
{
    // Drops outcomes that arrive after the check ended or was cancelled, and a second report for
    // the same slot.
    if (!m_sampling || index >= m_sampleResults.size() || m_sampleResults[index].done)
        return;
    const IcmpEcho *echo = m_sampleEchoes[index];
    Sample &sample = m_sampleResults[index];
    sample.done = true;
    sample.replied = replies > 0;
    if (sample.replied) {
        sample.roundTripUs = replyUs(echo, roundTripMs);
    } else {
        sample.reason = echo->failureReason();
        sample.detail = echo->failureDetail();
    }
    // All echoes sent so far may be done while others still wait for the timer; the check ends
    // only after the last send.
    if (m_samplesSent < m_sampleResults.size())
        return;
    for (const Sample &s : m_sampleResults) {
        if (!s.done)
            return;
    }
    // Cleared before echoReply() goes out, so that a receiver sees echoPending() without this
    // check and may call Ping() again from its slot.
    m_sampling = false;
    QList<qint64> roundTrips;
    FailureReason reason = FailureReason::NoReply;
    QString detail;
    for (const Sample &s : m_sampleResults) {
        if (s.replied) {
            roundTrips.append(s.roundTripUs);
        } else if (reason == FailureReason::NoReply && s.reason != FailureReason::NoReply) {
            // An echo that met an error says more of the failure than one that met silence.
            reason = s.reason;
            detail = s.detail;
        }
    }
    m_stats = RoundTripStats::fromSamples(int(m_sampleResults.size()), roundTrips);
    const bool answered = m_stats.anyReply();
    // Truncated to whole milliseconds: a median of 12999 us is reported as 12.
    m_roundTrip = answered ? quint32(m_stats.medianUs / 1000) : 0;
    m_failure = answered ? FailureReason::None : reason;
    m_failureDetail = answered ? QString() : detail;
    // The status tells whether there was an answer, not how many: three replies out of five still
    // give 1. The counts are in roundTrips().
    Q_EMIT echoReply(answered ? 1 : 0);
}

void TPing::cancelEchoes()
{
    // Cleared first, so that a timer tick or a sample's outcome arriving from here on is dropped
    // by the checks in sendSample() and sampleFinished().
    m_sampling = false;
    m_sampleTimer->stop();
    // Cancelled on its own because m_sampleEchoes stays empty until the first sampled check.
    m_echo->cancel();
    for (IcmpEcho *echo : m_sampleEchoes)
        echo->cancel();
}

// The object stays usable: address, last results and the echoes made so far are kept for the next
// DnsLookup() or Ping().
void TPing::abandon()
{
    m_lookup->abandon();
    cancelEchoes();
}
