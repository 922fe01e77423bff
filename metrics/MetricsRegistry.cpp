#include "metrics/MetricsRegistry.h"

#include "core/WebTarget.h"

#include <QHash>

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
    sync();
}

std::shared_ptr<const QByteArray> MetricsRegistry::snapshot() const
{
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
    if (outcome.site == SiteListModel::kNoRow || m_sites->rowOf(outcome.site) < 0)
        return;
    const qint64 finishedMs
        = (outcome.finishedAt.isValid() ? outcome.finishedAt : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
    const qint64 expirySecs = outcome.certificateExpiry.isValid() ? outcome.certificateExpiry.toSecsSinceEpoch() : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    SiteState &state = m_states[outcome.site];
    state.known = true;
    state.up = outcome.success;
    state.roundTripMs = outcome.success ? outcome.roundTripMs : -1;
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
    if (!m_syncTimer.isActive())
        m_syncTimer.start();
}

QByteArray MetricsRegistry::labelsOf(int row) const
{
    return "site=\"" + escapeLabelValue(m_sites->caption(row)) + "\",address=\""
        + escapeLabelValue(WebTarget::withoutPassword(m_sites->address(row))) + '"';
}

void MetricsRegistry::sync()
{
    m_syncTimer.stop();
    std::vector<Row> rows;
    rows.reserve(size_t(m_sites->count()));
    for (int row = 0; row < m_sites->count(); ++row)
        rows.push_back({ m_sites->idAt(row), labelsOf(row) });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows = std::move(rows);
    // The figures of removed entries go with them.
    for (auto it = m_states.begin(); it != m_states.end();) {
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
    if (size_t(m_sites->count()) != m_rows.size()) {
        scheduleSync();
        return;
    }
    for (int row = first; row <= last && size_t(row) < m_rows.size(); ++row) {
        QByteArray labels = labelsOf(row);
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

QByteArray seconds(qint64 ms)
{
    // Exact decimal, no rounding through a double: 1234 ms is "1.234".
    const QByteArray whole = QByteArray::number(ms / 1000);
    const QByteArray fraction = QByteArray::number(ms % 1000).rightJustified(3, '0');
    return whole + '.' + fraction;
}

void family(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

} // namespace

QByteArray MetricsRegistry::renderLocked() const
{
    struct Line
    {
        QByteArray labels;
        const SiteState *state;
    };
    static const SiteState kUnchecked;
    std::vector<Line> lines;
    lines.reserve(m_rows.size());
    // How many entries so far had each label set: the later ones are told apart by their count.
    QHash<QByteArray, int> seen;
    seen.reserve(qsizetype(m_rows.size()));
    for (const Row &row : m_rows) {
        const int occurrence = ++seen[row.labels];
        QByteArray labels
            = occurrence == 1 ? row.labels : row.labels + ",duplicate=\"" + QByteArray::number(occurrence) + '"';
        const auto it = m_states.find(row.id);
        lines.push_back({ std::move(labels), it == m_states.end() ? &kUnchecked : &it->second });
    }

    QByteArray out;
    out.reserve(int(lines.size()) * 400 + 512);
    family(out, "velmora_build_info", "gauge", "Velmora's version, always 1.");
    out += "velmora_build_info{version=\"" VELMORA_VERSION "\"} 1\n";

    family(out, "velmora_site_up", "gauge",
        "Whether the site answered its last check of this run (1) or not (0); absent until it was checked.");
    for (const Line &line : lines) {
        if (line.state->known)
            out += "velmora_site_up{" + line.labels + "} " + (line.state->up ? "1\n" : "0\n");
    }
    family(out, "velmora_site_rtt_seconds", "gauge", "Round trip of the site's last check, when it was answered.");
    for (const Line &line : lines) {
        if (line.state->known && line.state->up)
            out += "velmora_site_rtt_seconds{" + line.labels + "} " + seconds(line.state->roundTripMs) + '\n';
    }
    family(out, "velmora_site_last_check_timestamp_seconds", "gauge",
        "When the site's last check of this run ended, in seconds since 1970 (UTC).");
    for (const Line &line : lines) {
        if (line.state->known)
            out += "velmora_site_last_check_timestamp_seconds{" + line.labels + "} " + seconds(line.state->lastCheckMs)
                + '\n';
    }
    family(out, "velmora_site_cert_expiry_timestamp_seconds", "gauge",
        "When the certificate the site's web server last showed expires, in seconds since 1970 (UTC).");
    for (const Line &line : lines) {
        if (line.state->certificateExpirySecs != 0)
            out += "velmora_site_cert_expiry_timestamp_seconds{" + line.labels + "} "
                + QByteArray::number(line.state->certificateExpirySecs) + '\n';
    }
    family(out, "velmora_checks_total", "counter", "Checks of the site ended in this run, by result.");
    for (const Line &line : lines) {
        out += "velmora_checks_total{" + line.labels + ",result=\"success\"} "
            + QByteArray::number(line.state->successes) + '\n';
        out += "velmora_checks_total{" + line.labels + ",result=\"failure\"} "
            + QByteArray::number(line.state->failures) + '\n';
    }

    return out;
}
