// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/OutcomeReport.h"

#include "core/WebTarget.h"
#include "monitor/QualityState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Turns a finished check into text: a tab-separated line, a JSON object, or the name and wording
// of a failure reason. Reasons are looked up in one constant table that both line formats share,
// and both strip the password from the address before writing it. The JSON line has two routes to
// the same object, a direct writer for printable ASCII and Qt's JSON classes for other text, so a
// key added or changed in one must be changed in the other too. Nothing here keeps state between
// calls.
struct ReasonNames
{
    FailureReason reason;
    const char *name;
    const char *text;
};

// The second column is what scripts match on, so changing it breaks them; the third is wording for
// people and need not be unique, as "failed" shows. The Unknown entry must stay second, because
// names() falls back to it by index.
constexpr ReasonNames kReasons[] = {
    { FailureReason::None, "none", "answered" },
    { FailureReason::Unknown, "unknown", "failed" },
    { FailureReason::NoAddress, "no_address", "no address" },
    { FailureReason::NameNotFound, "name_not_found", "name not found" },
    { FailureReason::LookupTimedOut, "lookup_timed_out", "name lookup timed out" },
    { FailureReason::NameServerFailure, "name_server_failure", "name server failure" },
    { FailureReason::NoReply, "no_reply", "no reply" },
    { FailureReason::HostUnreachable, "host_unreachable", "host unreachable" },
    { FailureReason::NetworkUnreachable, "network_unreachable", "network unreachable" },
    { FailureReason::NotPermitted, "not_permitted", "sending not permitted" },
    { FailureReason::ConnectionRefused, "connection_refused", "connection refused" },
    { FailureReason::TlsError, "tls_error", "TLS error" },
    { FailureReason::HttpStatus, "http_status", "HTTP status" },
    { FailureReason::TooManyRedirects, "too_many_redirects", "too many redirects" },
    { FailureReason::Other, "other", "failed" },
};

const ReasonNames &names(FailureReason reason)
{
    for (const ReasonNames &entry : kReasons) {
        if (entry.reason == reason)
            return entry;
    }
    // A reason without an entry in the table reads as "unknown" and "failed", so a lookup cannot
    // fail.
    return kReasons[1];
}

// Works on the UTF-8 bytes, so letters beyond ASCII pass through unchanged. The backslash is
// escaped as well, so that a literal backslash followed by t in a name stays distinct from a tab.
QByteArray escaped(const QString &text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below
        // 0x20; the unsigned copy keeps them out of the control character branch.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                static const char hex[] = "0123456789abcdef";
                out += "\\x";
                // The high half of the byte comes first: 0x1b gives 1 and then 11, which is 'b',
                // so the output is \x1b.
                out += hex[byte >> 4];
                out += hex[byte & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

// A port check counts as a web check here too: every kind but Ping does.
bool isWebCheck(const CheckOutcome &outcome)
{
    return outcome.kind != CheckKind::Ping;
}

// Converting to UTC first makes the text end in Z and independent of the machine's time zone:
// 22:00 at +02:00 becomes 20:00:00Z.
QString expiryText(const QDateTime &expiry)
{
    return expiry.toUTC().toString(Qt::ISODate);
}

} // namespace

QString OutcomeReport::reasonName(FailureReason reason)
{
    return QString::fromLatin1(names(reason).name);
}

QString OutcomeReport::reasonText(FailureReason reason)
{
    return QString::fromLatin1(names(reason).text);
}

QByteArray OutcomeReport::plainLine(const CheckOutcome &outcome)
{
    // The tabs added here are the only raw ones in the line, since those inside the name and
    // address are escaped; a reader can therefore split on tabs.
    QByteArray line = escaped(outcome.name) + '\t' + escaped(WebTarget::withoutPassword(outcome.address)) + '\t';
    if (outcome.success) {
        line += "up\t";
        if (outcome.kind == CheckKind::Http)
            line += "HTTP " + QByteArray::number(outcome.httpCode) + " in ";
        else if (outcome.kind == CheckKind::Tcp)
            line += "connected in ";
        line += QByteArray::number(outcome.roundTripMs) + " ms";
    } else {
        line += "down\t" + escaped(reasonText(outcome.reason));
        if (!outcome.detail.isEmpty())
            line += ": " + escaped(outcome.detail);
    }
    // Added for failures as well as successes, so a page that is down still shows the expiry date
    // if the certificate was read.
    if (isWebCheck(outcome) && outcome.certificateExpiry.isValid())
        line += ", certificate expires " + expiryText(outcome.certificateExpiry).toLatin1();
    const RoundTripStats &r = outcome.roundTrips;
    // Four sent and three received adds the loss; one sent and none received does not, because
    // "down" already says it.
    if (!isWebCheck(outcome) && r.sent > 1 && r.received < r.sent)
        line += ", loss " + QByteArray::number(r.lossPercent()) + '%';
    return line;
}

// Integer arithmetic keeps the three decimals exact: 12005 gives 12, then 5 padded to "005", so
// "12.005".
QByteArray OutcomeReport::millisecondsText(qint64 us)
{
    // The sign is taken off first because the remainder of a negative number is negative, and a
    // value such as -5 would lose its sign in the whole part; this way it gives "-0.005".
    const QByteArray sign = us < 0 ? "-" : "";
    const qint64 magnitude = us < 0 ? -us : us;
    return sign + QByteArray::number(magnitude / 1000) + '.'
        + QByteArray::number(magnitude % 1000).rightJustified(3, '0');
}

namespace {

/// One line's members, written as QJsonDocument writes a compact object: in the order of their keys, strings with
/// its escapes, numbers in the shortest form that reads back the same.
class JsonMembers
{
public:
    // The value must already be valid JSON text, with its quotes if it is a string; it is written
    // out as given.
    void add(const char *key, QByteArray value) { m_members.push_back({ key, std::move(value) }); }
    /// False for a text this writer leaves to QJsonDocument: anything outside printable ASCII.
    bool addString(const char *key, const QString &text)
    {
        QByteArray value;
        value.reserve(text.size() + 2);
        value += '"';
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            // Returning here adds no member, so the caller must give up the whole object and not
            // just this key.
            if (u < 0x20 || u >= 0x7f)
                return false;
            // Within printable ASCII only the quote and the backslash need an escape in JSON.
            if (u == '"' || u == '\\')
                value += '\\';
            value += char(u);
        }
        value += '"';
        add(key, value);
        return true;
    }
    void addNumber(const char *key, double value)
    {
        add(key, QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    }
    // Sorts the members in place and joins them, so the order of the add calls does not matter.
    // Duplicate keys are not merged: each key must be added once.
    QByteArray object()
    {
        std::sort(m_members.begin(), m_members.end(),
            [](const Member &a, const Member &b) { return std::strcmp(a.key, b.key) < 0; });
        QByteArray out;
        out.reserve(384);
        out += '{';
        for (const Member &m : m_members) {
            // The opening brace makes the size 1, so the comma is left out before the first member
            // only.
            if (out.size() > 1)
                out += ',';
            out += '"';
            out += m.key;
            out += "\":";
            out += m.value;
        }
        out += '}';
        return out;
    }

private:
    struct Member
    {
        // Only the pointer is kept and the key is written without escaping, so it must outlive
        // this object and hold no quote or backslash; string literals do.
        const char *key;
        QByteArray value;
    };
    std::vector<Member> m_members;
};

} // namespace

// A result of the fast route is returned only if every text was accepted; otherwise the members
// gathered so far are dropped and the object is built again from the outcome.
QByteArray OutcomeReport::jsonLine(const CheckOutcome &outcome, bool measured, bool slow)
{
    // Written directly: a run over thousands of sites writes a line for each, and an object of QJsonObject costs
    // several times as much. A text beyond printable ASCII goes the general way.
    JsonMembers members;
    const QByteArray null("null");
    // The chain stops at the first text that is refused. From then on the else branches below may
    // add nulls that are wrong for this outcome, which does no harm because those members are
    // never written.
    bool plain = members.addString("name", outcome.name)
        && members.addString("address", WebTarget::withoutPassword(outcome.address))
        && members.addString("detail", outcome.detail);
    if (plain && !outcome.resolved.isEmpty())
        plain = members.addString("resolved", outcome.resolved);
    else
        members.add("resolved", null);
    if (plain && !outcome.success)
        plain = members.addString("reason", reasonName(outcome.reason));
    else
        members.add("reason", null);
    if (plain && outcome.certificateExpiry.isValid())
        plain = members.addString("cert_expiry", expiryText(outcome.certificateExpiry));
    else
        members.add("cert_expiry", null);
    // The state is the last text that could be refused, so it is added before the decision below;
    // sorting puts it in its place later.
    if (plain && measured)
        plain = members.addString("state", QualityStates::name(QualityStates::of(outcome, slow)));
    if (plain) {
        members.add("up", outcome.success ? "true" : "false");
        // A failed check gets null and not 0, which a reader could take for a very fast reply.
        members.add("rtt_ms", outcome.success ? QByteArray::number(outcome.roundTripMs) : null);
        members.add("finished", '"' + outcome.finishedAt.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '"');
        members.add("check",
            !isWebCheck(outcome)                  ? "\"ping\""
                : outcome.kind == CheckKind::Http ? "\"http\""
                                                  : "\"tcp\"");
        members.add("http_code", outcome.httpCode > 0 ? QByteArray::number(outcome.httpCode) : null);
        if (measured) {
            const RoundTripStats &r = outcome.roundTrips;
            if (r.measured())
                members.addNumber("loss", r.loss());
            else
                members.add("loss", null);
            // Statistics are null without a reply or when the value is negative; otherwise 1234
            // microseconds become 1.234.
            const auto ms = [&](const char *key, qint64 us) {
                if (r.anyReply() && us >= 0)
                    members.addNumber(key, double(us) / 1000.0);
                else
                    members.add(key, null);
            };
            ms("rtt_min_ms", r.minUs);
            ms("rtt_median_ms", r.medianUs);
            ms("rtt_max_ms", r.maxUs);
            ms("rtt_mdev_ms", r.mdevUs);
        }
        return members.object();
    }

    // The general route: QJsonObject sorts its keys and QJsonDocument does the escaping, and the
    // direct writer above has to match both.
    QJsonObject object;
    object.insert(QStringLiteral("name"), outcome.name);
    object.insert(QStringLiteral("address"), WebTarget::withoutPassword(outcome.address));
    object.insert(
        QStringLiteral("resolved"), outcome.resolved.isEmpty() ? QJsonValue(QJsonValue::Null) : outcome.resolved);
    object.insert(QStringLiteral("up"), outcome.success);
    object.insert(QStringLiteral("rtt_ms"), outcome.success ? QJsonValue(outcome.roundTripMs) : QJsonValue());
    object.insert(QStringLiteral("reason"), outcome.success ? QJsonValue() : QJsonValue(reasonName(outcome.reason)));
    object.insert(QStringLiteral("detail"), outcome.detail);
    object.insert(QStringLiteral("finished"), outcome.finishedAt.toUTC().toString(Qt::ISODateWithMs));
    // Every line has every key, so that a reader needs one schema: a ping has no status and no certificate.
    object.insert(QStringLiteral("check"),
        !isWebCheck(outcome)                  ? "ping"
            : outcome.kind == CheckKind::Http ? "http"
                                              : "tcp");
    object.insert(QStringLiteral("http_code"), outcome.httpCode > 0 ? QJsonValue(outcome.httpCode) : QJsonValue());
    object.insert(QStringLiteral("cert_expiry"),
        outcome.certificateExpiry.isValid() ? QJsonValue(expiryText(outcome.certificateExpiry)) : QJsonValue());
    if (measured) {
        const RoundTripStats &r = outcome.roundTrips;
        object.insert(QStringLiteral("loss"), r.measured() ? QJsonValue(r.loss()) : QJsonValue());
        // Microseconds as decimal milliseconds: a double holds them exactly enough for the three decimals.
        auto ms = [&](qint64 us) { return r.anyReply() && us >= 0 ? QJsonValue(double(us) / 1000.0) : QJsonValue(); };
        object.insert(QStringLiteral("rtt_min_ms"), ms(r.minUs));
        object.insert(QStringLiteral("rtt_median_ms"), ms(r.medianUs));
        object.insert(QStringLiteral("rtt_max_ms"), ms(r.maxUs));
        object.insert(QStringLiteral("rtt_mdev_ms"), ms(r.mdevUs));
        object.insert(QStringLiteral("state"), QualityStates::name(QualityStates::of(outcome, slow)));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
