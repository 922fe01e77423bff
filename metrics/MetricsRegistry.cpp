#include "metrics/MetricsRegistry.h"

#include <QSet>

MetricsRegistry::MetricsRegistry(SiteListModel *sites, OutcomeFeed *feed, QObject *parent)
    : QObject(parent)
    , m_sites(sites)
{
    m_renderTimer.setSingleShot(true);
    m_renderTimer.setInterval(kRenderDelayMs);
    connect(&m_renderTimer, &QTimer::timeout, this, &MetricsRegistry::render);
    connect(feed, &OutcomeFeed::checkFinished, this, &MetricsRegistry::record);
    connect(sites, &QAbstractItemModel::rowsInserted, this, &MetricsRegistry::scheduleRender);
    connect(sites, &QAbstractItemModel::rowsRemoved, this, [this] {
        forgetRemoved();
        scheduleRender();
    });
    connect(sites, &QAbstractItemModel::modelReset, this, [this] {
        forgetRemoved();
        scheduleRender();
    });
    // Renames; a status change also lands here and costs one rendering at most per delay.
    connect(sites, &QAbstractItemModel::dataChanged, this, &MetricsRegistry::scheduleRender);
    render();
}

std::shared_ptr<const QByteArray> MetricsRegistry::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot;
}

void MetricsRegistry::record(const CheckOutcome &outcome)
{
    if (outcome.site == SiteListModel::kNoRow || m_sites->rowOf(outcome.site) < 0)
        return;
    SiteState &state = m_states[outcome.site];
    state.known = true;
    state.up = outcome.success;
    state.roundTripMs = outcome.success ? outcome.roundTripMs : -1;
    state.lastCheckMs
        = (outcome.finishedAt.isValid() ? outcome.finishedAt : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
    if (outcome.success)
        ++state.successes;
    else
        ++state.failures;
    scheduleRender();
}

void MetricsRegistry::scheduleRender()
{
    if (!m_renderTimer.isActive())
        m_renderTimer.start();
}

void MetricsRegistry::forgetRemoved()
{
    for (auto it = m_states.begin(); it != m_states.end();) {
        if (m_sites->rowOf(it->first) < 0)
            it = m_states.erase(it);
        else
            ++it;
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

void MetricsRegistry::render()
{
    m_renderTimer.stop();
    struct Line
    {
        QByteArray labels;
        const SiteState *state;
    };
    static const SiteState kUnchecked;
    std::vector<Line> lines;
    lines.reserve(size_t(m_sites->count()));
    QSet<QByteArray> seen;
    for (int row = 0; row < m_sites->count(); ++row) {
        QByteArray labels = "site=\"" + escapeLabelValue(m_sites->caption(row)) + "\",address=\""
            + escapeLabelValue(m_sites->address(row)) + '"';
        if (seen.contains(labels))
            continue;
        seen.insert(labels);
        const auto it = m_states.find(m_sites->idAt(row));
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
    family(out, "velmora_checks_total", "counter", "Checks of the site ended in this run, by result.");
    for (const Line &line : lines) {
        out += "velmora_checks_total{" + line.labels + ",result=\"success\"} "
            + QByteArray::number(line.state->successes) + '\n';
        out += "velmora_checks_total{" + line.labels + ",result=\"failure\"} "
            + QByteArray::number(line.state->failures) + '\n';
    }

    auto snapshot = std::make_shared<const QByteArray>(std::move(out));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot = std::move(snapshot);
}
