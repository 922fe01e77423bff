// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/MetricsRegistry.h"

#include "core/WebTarget.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cstring>

// Gathers check results per site and turns them into Prometheus text on demand. Outcomes arrive in
// record(), which updates m_states; changes to the list reach m_rows through scheduleSync() and
// sync(), or through relabel() when rows merely change their data. What alters the text sets
// m_dirty, and the next snapshot() renders once through renderLocked() and hands out that same
// text until the flag is set again. The model and the timer belong to the object's own thread; all
// that the renderer reads is guarded by m_mutex.
MetricsRegistry::MetricsRegistry(SiteListModel *sites, OutcomeFeed *feed, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
{
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(kSyncDelayMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &MetricsRegistry::sync);
    connect(feed, &OutcomeFeed::checkFinished, this, &MetricsRegistry::record);
    connect(sites, &QAbstractItemModel::rowsInserted, this, &MetricsRegistry::scheduleSync);
    connect(sites, &QAbstractItemModel::rowsRemoved, this, &MetricsRegistry::scheduleSync);
    connect(sites, &QAbstractItemModel::modelReset, this, &MetricsRegistry::scheduleSync);
    // A rename or a new address; a status change lands here too and costs the labels of its one row.
    connect(sites, &QAbstractItemModel::dataChanged, this,
        [this](
            const QModelIndex &topLeft, const QModelIndex &bottomRight) { relabel(topLeft.row(), bottomRight.row()); });
    // Sites already in the list announced themselves before the signals were connected, so they
    // are read here.
    sync();
}

std::shared_ptr<const QByteArray> MetricsRegistry::snapshot() const
{
    // The lock is held through the rendering, so scrapes that arrive together share one text. The
    // returned pointer keeps that text alive for its reader even after a newer one replaces
    // m_snapshot.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_dirty || !m_snapshot) {
        m_snapshot = std::make_shared<const QByteArray>(renderLocked());
        m_dirty = false;
        ++m_renderings;
    }
    return m_snapshot;
}

quint64 MetricsRegistry::renderings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_renderings;
}

void MetricsRegistry::render()
{
    sync();
}

void MetricsRegistry::record(const CheckOutcome &outcome)
{
    // An outcome can arrive after its site was removed; without this check, m_states[] below would
    // create an entry for it again.
    if (outcome.site == SiteListModel::kNoRow || m_sites->rowOf(outcome.site) < 0)
        return;
    const qint64 finishedMs
        = (outcome.finishedAt.isValid() ? outcome.finishedAt : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
    // 0 stands for no certificate date, in which case the date from an earlier check is kept
    // below.
    const qint64 expirySecs = outcome.certificateExpiry.isValid() ? outcome.certificateExpiry.toSecsSinceEpoch() : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    SiteState &state = m_states[outcome.site];
    state.known = true;
    state.up = outcome.success;
    state.roundTripMs = outcome.success ? outcome.roundTripMs : -1;
    // Any other kind of check stores empty figures, so echoes measured by an earlier ping do not
    // linger.
    state.roundTrips = outcome.kind == CheckKind::Ping ? outcome.roundTrips : RoundTripStats();
    // The judge runs with m_mutex held: it must not call snapshot(), renderings() or
    // setRunStatus(), which would lock the same mutex again.
    state.state = m_judge ? m_judge(outcome) : QualityStates::of(outcome);
    state.lastCheckMs = finishedMs;
    if (expirySecs != 0)
        state.certificateExpirySecs = expirySecs;
    if (outcome.success)
        ++state.successes;
    else
        ++state.failures;
    m_dirty = true;
}

void MetricsRegistry::scheduleSync()
{
    // A running timer is not restarted, so a burst of insertions costs one sync, and a steady
    // stream of them cannot put it off for ever.
    if (!m_syncTimer.isActive())
        m_syncTimer.start();
}

QByteArray MetricsRegistry::labelsOf(int row) const
{
    // The password is taken out of the address before it becomes a label. The result carries no
    // braces; Writer::sample() adds the opening one.
    return "site=\"" + escapeLabelValue(m_sites->caption(row)) + "\",address=\""
        + escapeLabelValue(WebTarget::withoutPassword(m_sites->address(row))) + '"';
}

void MetricsRegistry::sync()
{
    // This pass covers whatever was pending. relabel() also reads an active timer as a sign that
    // m_rows is stale.
    m_syncTimer.stop();
    // The labels are built before the lock is taken, so a scrape waits only for the swap and the
    // clean-up below.
    std::vector<Row> rows;
    rows.reserve(size_t(m_sites->count()));
    for (int row = 0; row < m_sites->count(); ++row)
        rows.push_back({ m_sites->idAt(row), labelsOf(row) });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows = std::move(rows);
    // The figures of removed entries go with them.
    for (auto it = m_states.begin(); it != m_states.end();) {
        // erase() returns the next entry; advancing the erased iterator would be undefined.
        if (m_sites->rowOf(it->first) < 0)
            it = m_states.erase(it);
        else
            ++it;
    }
    m_dirty = true;
}

void MetricsRegistry::relabel(int first, int last)
{
    // While the rows are out of step with the list, the next sync reads them all anyway.
    if (m_syncTimer.isActive() || first < 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // With differing counts the row numbers no longer line up with m_rows, and labels could land
    // on another site's entry. scheduleSync() touches only the timer, so it can be called under
    // the lock.
    if (size_t(m_sites->count()) != m_rows.size()) {
        scheduleSync();
        return;
    }
    for (int row = first; row <= last && size_t(row) < m_rows.size(); ++row) {
        QByteArray labels = labelsOf(row);
        // Unchanged labels leave m_dirty alone, so a mere status change in the model does not by
        // itself cause a new rendering.
        if (labels != m_rows[size_t(row)].labels) {
            m_rows[size_t(row)].labels = std::move(labels);
            m_dirty = true;
        }
    }
}

QByteArray MetricsRegistry::escapeLabelValue(const QString &text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    // Working byte by byte is sound in UTF-8: the bytes of a multi-byte character are never equal
    // to one of these ASCII characters.
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

namespace {

/// Writes into one buffer by a cursor, without a temporary or a length count per piece: a scrape of a long list
/// writes tens of thousands of lines, and appending them piece by piece cost more than the rest of a pass.
class Writer
{
public:
    explicit Writer(qsizetype reserve)
    {
        // The buffer is given its full size at once and filled through m_cursor; take() cuts off
        // the unused tail.
        m_out.resize(std::max<qsizetype>(reserve, 4096));
        m_cursor = m_out.data();
        m_end = m_cursor + m_out.size();
    }

    // N counts the literal's closing NUL, which must not reach the output.
    template <size_t N> Writer &text(const char (&literal)[N]) { return put(literal, N - 1); }
    Writer &text(const QByteArray &text) { return put(text.constData(), size_t(text.size())); }
    Writer &number(qint64 value)
    {
        // The longest 64-bit number takes 20 characters, sign included, so to_chars() cannot run
        // out of room and its error code need not be checked.
        room(24);
        m_cursor = std::to_chars(m_cursor, m_cursor + 24, value).ptr;
        return *this;
    }
    Writer &number(quint64 value)
    {
        room(24);
        m_cursor = std::to_chars(m_cursor, m_cursor + 24, value).ptr;
        return *this;
    }
    /// Milliseconds as exact decimal seconds, no rounding through a double: 1234 ms is "1.234".
    Writer &seconds(qint64 ms)
    {
        // Negative values become 0 before the cast, which would otherwise turn -1 into a huge
        // number.
        const quint64 value = quint64(std::max<qint64>(ms, 0));
        number(value / 1000);
        // The three digits are written one by one to keep leading zeros: 1005 ms gives 1 and a
        // fraction of 5, written as "1.005".
        const auto fraction = unsigned(value % 1000);
        room(4);
        *m_cursor++ = '.';
        *m_cursor++ = char('0' + fraction / 100);
        *m_cursor++ = char('0' + fraction / 10 % 10);
        *m_cursor++ = char('0' + fraction % 10);
        return *this;
    }
    /// Microseconds as exact decimal seconds: 12345 us is "0.012345".
    Writer &microseconds(qint64 us)
    {
        const quint64 value = quint64(std::max<qint64>(us, 0));
        number(value / 1000000);
        auto fraction = unsigned(value % 1000000);
        room(7);
        *m_cursor++ = '.';
        // Six rounds, from 100000 down to 1: a fraction of 12345 yields 0, 1, 2, 3, 4, 5.
        for (unsigned digit = 100000; digit > 0; digit /= 10)
            *m_cursor++ = char('0' + fraction / digit % 10);
        return *this;
    }
    /// The start of a sample line: NAME{LABELS (the brace left open for more labels).
    template <size_t N> Writer &sample(const char (&name)[N], const QByteArray &labels, int occurrence)
    {
        text(name).text("{").text(labels);
        if (occurrence > 1)
            text(",duplicate=\"").number(quint64(occurrence)).text("\"");
        return *this;
    }
    template <size_t N, size_t T, size_t H>
    void family(const char (&name)[N], const char (&type)[T], const char (&help)[H])
    {
        // The help text is written unescaped, so it must contain no backslash or line feed.
        text("# HELP ").text(name).text(" ").text(help).text("\n# TYPE ").text(name).text(" ").text(type).text("\n");
    }
    QByteArray take()
    {
        // Call this last: the buffer is moved out, and m_cursor and m_end no longer belong to
        // m_out afterwards.
        m_out.truncate(m_cursor - m_out.constData());
        return std::move(m_out);
    }

private:
    Writer &put(const char *data, size_t length)
    {
        room(length);
        std::memcpy(m_cursor, data, length);
        m_cursor += length;
        return *this;
    }
    void room(size_t length)
    {
        if (size_t(m_end - m_cursor) >= length)
            return;
        // resize() may move the data, so the cursor is saved as an offset and both pointers are
        // set anew. Doubling keeps regrowth rare, and the maximum covers a large piece: with 4000
        // of 4096 bytes used, 5000 more need 9000, not 8192.
        const qsizetype used = m_cursor - m_out.data();
        m_out.resize(std::max<qsizetype>(m_out.size() * 2, used + qsizetype(length)));
        m_cursor = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }

    QByteArray m_out;
    char *m_cursor;
    char *m_end;
};

} // namespace

QByteArray MetricsRegistry::renderLocked() const
{
    // Points into m_rows and m_states, so it is valid only during this call, while the caller
    // holds m_mutex.
    struct Line
    {
        const QByteArray *labels;
        int occurrence;
        const SiteState *state;
    };
    // Shared by the rows that have no outcome yet: known is false, so most families skip them, and
    // both counters read 0.
    static const SiteState kUnchecked;
    std::vector<Line> lines;
    lines.reserve(m_rows.size());
    // How many entries so far had each label set: the later ones are told apart by their count.
    QHash<QByteArray, int> seen;
    seen.reserve(qsizetype(m_rows.size()));
    qsizetype labelBytes = 0;
    for (const Row &row : m_rows) {
        // A missing key starts at 0, so the first entry gets 1 and no extra label. Three identical
        // entries get 1, 2 and 3, and the last two are written with duplicate="2" and
        // duplicate="3".
        const int occurrence = ++seen[row.labels];
        const auto it = m_states.find(row.id);
        lines.push_back({ &row.labels, occurrence, it == m_states.end() ? &kUnchecked : &it->second });
        labelBytes += row.labels.size();
    }

    // Only an estimate, as room() grows the buffer when needed. 1000 sites with 50 label bytes
    // each reserve 300000 + 300000 + 2048 = 602048 bytes.
    Writer out(labelBytes * 6 + qsizetype(lines.size()) * 300 + 2048);
    out.family("velmora_build_info", "gauge", "Velmora's version, always 1.");
    out.text("velmora_build_info{version=\"" VELMORA_VERSION "\"} 1\n");

    out.family("velmora_checking", "gauge", "Whether the check timer runs or a pass is under way (1) or not (0).");
    out.text(m_run.checking ? "velmora_checking 1\n" : "velmora_checking 0\n");
    // Left out until a pass has ended, as a 0 would read as a pass that ended in 1970.
    if (m_run.lastPassEndMs > 0) {
        out.family("velmora_last_pass_end_timestamp_seconds", "gauge",
            "When the last check pass of this run ended, in seconds since 1970 (UTC).");
        out.text("velmora_last_pass_end_timestamp_seconds ").seconds(m_run.lastPassEndMs).text("\n");
    }
    if (m_run.channels) {
        out.family("velmora_notices_pending", "gauge", "Notices in the outbox that no alarm channel has taken yet.");
        out.text("velmora_notices_pending ").number(qint64(m_run.noticesPending)).text("\n");
        out.family(
            "velmora_notices_failed_total", "counter", "Sends of notices to the channel that failed in this run.");
        for (const auto &[channel, failed] : m_run.noticesFailed)
            out.text("velmora_notices_failed_total{channel=\"")
                .text(escapeLabelValue(channel))
                .text("\"} ")
                .number(failed)
                .text("\n");
    }

    out.family("velmora_site_up", "gauge",
        "Whether the site answered its last check of this run (1) or not (0); absent until it was checked.");
    // The text format wants the lines of one metric together, so each family makes its own pass
    // over the lines instead of writing site by site.
    for (const Line &line : lines) {
        if (line.state->known)
            out.sample("velmora_site_up", *line.labels, line.occurrence).text(line.state->up ? "} 1\n" : "} 0\n");
    }
    out.family("velmora_site_rtt_seconds", "gauge", "Round trip of the site's last check, when it was answered.");
    for (const Line &line : lines) {
        if (!line.state->known || !line.state->up)
            continue;
        out.sample("velmora_site_rtt_seconds", *line.labels, line.occurrence).text("} ");
        // An echo's round trip to the microsecond (the median of several); a web check's total in milliseconds.
        const RoundTripStats &r = line.state->roundTrips;
        if (r.anyReply())
            out.microseconds(r.medianUs).text("\n");
        else
            out.seconds(line.state->roundTripMs).text("\n");
    }
    out.family("velmora_site_loss_ratio", "gauge",
        "The share of its echoes the site's last check lost, 0 to 1; pinged sites only.");
    for (const Line &line : lines) {
        const RoundTripStats &r = line.state->roundTrips;
        // Sites without echoes must be skipped before the division by r.sent. The ratio is formed
        // in millionths and written by microseconds(): 3 sent and 1 received gives 2000000 / 3 =
        // 666666, or "0.666666", cut off rather than rounded.
        if (!line.state->known || !r.measured())
            continue;
        // Lost of sent as an exact decimal, to six places: 1 of 3 is 0.333333.
        out.sample("velmora_site_loss_ratio", *line.labels, line.occurrence)
            .text("} ")
            .microseconds(qint64(r.sent - r.received) * 1000000 / r.sent)
            .text("\n");
    }
    out.family("velmora_site_rtt_stddev_seconds", "gauge",
        "The deviation of the round trips of the site's last check, when it was answered; pinged sites only.");
    for (const Line &line : lines) {
        const RoundTripStats &r = line.state->roundTrips;
        // A negative deviation is left out here, since microseconds() would write it as 0 and so
        // claim perfectly even round trips.
        if (line.state->known && r.anyReply() && r.mdevUs >= 0)
            out.sample("velmora_site_rtt_stddev_seconds", *line.labels, line.occurrence)
                .text("} ")
                .microseconds(r.mdevUs)
                .text("\n");
    }
    out.family(
        "velmora_site_state", "gauge", "The site's state after its last check: 1 for that state, 0 for the others.");
    for (const Line &line : lines) {
        if (!line.state->known)
            continue;
        // Every state gets a line, so a state that ends drops to 0 instead of its series
        // vanishing.
        for (const QualityState state : QualityStates::all()) {
            out.sample("velmora_site_state", *line.labels, line.occurrence)
                .text(",state=\"")
                .text(QualityStates::name(state).toLatin1())
                .text(state == line.state->state ? "\"} 1\n" : "\"} 0\n");
        }
    }
    out.family("velmora_site_last_check_timestamp_seconds", "gauge",
        "When the site's last check of this run ended, in seconds since 1970 (UTC).");
    for (const Line &line : lines) {
        if (line.state->known)
            out.sample("velmora_site_last_check_timestamp_seconds", *line.labels, line.occurrence)
                .text("} ")
                .seconds(line.state->lastCheckMs)
                .text("\n");
    }
    out.family("velmora_site_cert_expiry_timestamp_seconds", "gauge",
        "When the certificate the site's web server last showed expires, in seconds since 1970 (UTC).");
    for (const Line &line : lines) {
        // Does not ask whether the last check succeeded: a date once read stays through failed
        // checks.
        if (line.state->certificateExpirySecs != 0)
            out.sample("velmora_site_cert_expiry_timestamp_seconds", *line.labels, line.occurrence)
                .text("} ")
                .number(qint64(line.state->certificateExpirySecs))
                .text("\n");
    }
    out.family("velmora_checks_total", "counter", "Checks of the site ended in this run, by result.");
    // Unchecked sites are written too, so both counters start at a visible 0 and the first check
    // shows up as an increase.
    for (const Line &line : lines) {
        out.sample("velmora_checks_total", *line.labels, line.occurrence)
            .text(",result=\"success\"} ")
            .number(line.state->successes)
            .text("\n");
        out.sample("velmora_checks_total", *line.labels, line.occurrence)
            .text(",result=\"failure\"} ")
            .number(line.state->failures)
            .text("\n");
    }
    return out.take();
}

void MetricsRegistry::setRunStatus(const RunStatus &status)
{
    // The status is replaced as a whole and m_dirty is set even when nothing differs, so a call
    // leads to a new rendering at the next scrape.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_run = status;
    m_dirty = true;
}
