// SPDX-License-Identifier: GPL-3.0-or-later
#include "historyview/SiteHistoryWindow.h"

#include "core/AppError.h"
#include "core/WebTarget.h"
#include "desktop/ErrorBox.h"
#include "history/HistoryCsv.h"
#include "history/HistorySummary.h"
#include "historyview/MaintenanceShade.h"
#include "historyview/RoundTripBand.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScatterSeries>
#include <QShortcut>
#include <QTreeWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shows one site's last 30 days as uptimes, a chart and a list of outages. showSite() reads the 30
// days once into m_history and addCheck() inserts later results; both end in showFigures(), which
// sets the three uptime labels and calls showSpan(). That cuts the chosen span out with
// shownHistory() and hands the copy to the maintenance line, the chart and the outage list, so a
// change of span or palette reads nothing again. The picker does not switch sites itself: it
// passes an id to the caller, who then calls showSite().
constexpr qint64 kHourMs = 3600 * 1000;

QString shortTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// The month is a fixed 30 days. It leaves the switch by break, so that the function also returns a
// length for a value outside the enumeration.
qint64 SiteHistoryWindow::spanLength(Span span)
{
    switch (span) {
    case Span::Day:
        return 24 * kHourMs;
    case Span::Week:
        return 7 * 24 * kHourMs;
    case Span::Month:
        break;
    }
    return 30 * 24 * kHourMs;
}

SiteHistoryWindow::SiteHistoryWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("SiteHistoryWindow"));
    setWindowTitle(QStringLiteral("Site History"));
    // The controls come first because applyPalette() works on the chart and its view, which
    // createControls() makes.
    createControls();
    applyPalette();
    for (const QKeySequence &keys : { QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W) }) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    resize(760, 560);
}

// The label format follows the top of the axis, so that neighbouring ticks do not round to the
// same text: with a top of 0.8 a tick reads 0.25, with a top of 5 it reads 2.5, and from 10 on
// whole numbers are enough.
QString SiteHistoryWindow::roundTripLabelFormat(double top)
{
    if (top < 1)
        return QStringLiteral("%.2f");
    if (top < 10)
        return QStringLiteral("%.1f");
    return QStringLiteral("%d");
}

// Tells whether the site seems to be checked no more: the last check is further back than twice
// the usual gap, and more than five minutes. The times must be in ascending order. With a check
// every 10 minutes the answer turns true after 20 minutes; with one every minute it does so after
// 5, not 2. Without checks it is true.
bool SiteHistoryWindow::checksStopped(const std::vector<qint64> &checks, qint64 now)
{
    constexpr qint64 kLeast = 5 * 60 * 1000;
    if (checks.empty())
        return true;
    // The median of the latest gaps: one late pass, or a check by hand between two, changes it little.
    std::vector<qint64> gaps;
    // The newest 11 checks give at most 10 gaps: of 50 checks, i runs from 40 to 49. A single
    // check starts the loop at 1, past the end, so there is no gap and the five-minute limit alone
    // decides.
    for (std::size_t i = checks.size() - std::min<std::size_t>(checks.size(), 11) + 1; i < checks.size(); ++i)
        gaps.push_back(checks[i] - checks[i - 1]);
    qint64 usual = 0;
    if (!gaps.empty()) {
        // nth_element puts the middle gap in its place without sorting the rest; of an even number
        // it is the upper of the two middle ones.
        std::nth_element(gaps.begin(), gaps.begin() + qsizetype(gaps.size() / 2), gaps.end());
        usual = gaps[gaps.size() / 2];
    }
    return now - checks.back() > std::max(2 * usual, kLeast);
}

SiteHistoryWindow::~SiteHistoryWindow() = default;

void SiteHistoryWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyPalette();
        // The axes and the maintenance shade take their colours from the palette when the chart is
        // filled, and a new theme recolours the series, so the chart is built again.
        showSpan();
    }
}

void SiteHistoryWindow::applyPalette()
{
    // The chart draws itself with its own theme; it follows the window's palette instead, so that a dark style gets a
    // dark chart.
    const QPalette colours = palette();
    const bool dark = colours.color(QPalette::Window).lightness() < 128;
    // The theme has to come first: setting it overwrites the chart's brushes, pens and label
    // colours, which the lines below then take from the palette.
    m_chart->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    m_chart->setBackgroundBrush(colours.brush(QPalette::Base));
    m_chart->setBackgroundPen(QPen(colours.color(QPalette::Mid)));
    m_chart->setPlotAreaBackgroundVisible(false);
    m_chart->setTitleBrush(colours.brush(QPalette::Text));
    m_chart->legend()->setLabelColor(colours.color(QPalette::Text));
    chartView->setBackgroundBrush(colours.brush(QPalette::Window));
}

void SiteHistoryWindow::createPicker(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("&Site:"), this);
    row->addWidget(label);
    siteFilterEdit = new QLineEdit(this);
    siteFilterEdit->setObjectName(QStringLiteral("siteFilterEdit"));
    siteFilterEdit->setPlaceholderText(QStringLiteral("Filter"));
    siteFilterEdit->setClearButtonEnabled(true);
    siteFilterEdit->setMaximumWidth(180);
    label->setBuddy(siteFilterEdit);
    row->addWidget(siteFilterEdit);
    siteComboBox = new QComboBox(this);
    siteComboBox->setObjectName(QStringLiteral("siteComboBox"));
    siteComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    siteComboBox->setMinimumContentsLength(24);
    row->addWidget(siteComboBox, 1);
    layout->addLayout(row);
    connect(siteFilterEdit, &QLineEdit::textChanged, this, &SiteHistoryWindow::fillPicker);
    // Return in the filter shows the first site that matches.
    connect(siteFilterEdit, &QLineEdit::returnPressed, this, [this] { pickSite(0); });
    // activated comes from the user's choice alone, so filling the list or setting its index in
    // code does not pick a site.
    connect(siteComboBox, &QComboBox::activated, this, &SiteHistoryWindow::pickSite);
}

// Updates the picker only; the figures stay those of the last showSite() call.
void SiteHistoryWindow::setSites(const std::vector<SiteChoice> &sites, SiteListModel::RowId shown)
{
    m_sites = sites;
    m_shownSite = shown;
    fillPicker();
}

void SiteHistoryWindow::fillPicker()
{
    const QString filter = siteFilterEdit->text().trimmed();
    // Clearing and refilling would otherwise send index changes for entries that are only passing
    // through.
    const QSignalBlocker blocker(siteComboBox);
    siteComboBox->clear();
    int current = -1;
    for (const SiteChoice &site : m_sites) {
        // A web address's password is neither shown nor matched.
        const QString address = WebTarget::withoutPassword(site.address);
        if (!filter.isEmpty() && !site.name.contains(filter, Qt::CaseInsensitive)
            && !address.contains(filter, Qt::CaseInsensitive))
            continue;
        // The count before addItem() is the index this entry is about to get.
        if (site.id == m_shownSite)
            current = siteComboBox->count();
        siteComboBox->addItem(address.isEmpty() ? site.name : QStringLiteral("%1 (%2)").arg(site.name, address),
            QVariant::fromValue(site.id));
    }
    // A shown site that the filter leaves out is not named as if it were picked.
    siteComboBox->setCurrentIndex(current);
}

// Index counts the filtered entries, not m_sites, so the site is found by the id stored with the
// entry. The range test also covers Return in a filter that matches nothing, which asks for entry
// 0 of an empty list. Picking the site already shown does nothing.
void SiteHistoryWindow::pickSite(int index)
{
    if (index < 0 || index >= siteComboBox->count())
        return;
    const auto id = siteComboBox->itemData(index).value<SiteListModel::RowId>();
    if (id == m_shownSite || !m_choose)
        return;
    // m_shownSite is left as it is; it changes when the caller passes the new site to setSites().
    // The id is a local copy, so it stays valid if the list is refilled during the call.
    m_choose(id);
}

// Builds the widgets from top to bottom in the order they appear. The labels that depend on the
// history start hidden or empty until showSite() fills them.
void SiteHistoryWindow::createControls()
{
    auto *layout = new QVBoxLayout(this);
    createPicker(layout);

    auto *top = new QHBoxLayout;
    siteLabel = new QLabel(this);
    siteLabel->setObjectName(QStringLiteral("siteLabel"));
    // A name that contains markup, such as <b>, is shown as typed.
    siteLabel->setTextFormat(Qt::PlainText);
    top->addWidget(siteLabel, 1);
    spanComboBox = new QComboBox(this);
    spanComboBox->setObjectName(QStringLiteral("spanComboBox"));
    // The order of the entries must match the values of Span, because index and enumeration are
    // cast into each other here and in setSpan().
    spanComboBox->addItems(
        { QStringLiteral("Last 24 hours"), QStringLiteral("Last 7 days"), QStringLiteral("Last 30 days") });
    // Connected after the entries are added: the first one makes itself current, and setSpan()
    // would then fill a chart and an outage list that do not exist yet.
    connect(spanComboBox, &QComboBox::currentIndexChanged, this, [this](int index) { setSpan(Span(index)); });
    top->addWidget(spanComboBox);
    layout->addLayout(top);

    auto *uptimes = new QHBoxLayout;
    auto uptimeLabel = [this, uptimes](const char *name) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        uptimes->addWidget(label);
        return label;
    };
    uptimes->addWidget(new QLabel(QStringLiteral("Uptime:"), this));
    uptimeDayLabel = uptimeLabel("uptimeDayLabel");
    uptimeWeekLabel = uptimeLabel("uptimeWeekLabel");
    uptimeMonthLabel = uptimeLabel("uptimeMonthLabel");
    uptimes->addStretch(1);
    layout->addLayout(uptimes);
    maintenanceLabel = new QLabel(this);
    maintenanceLabel->setObjectName(QStringLiteral("maintenanceLabel"));
    maintenanceLabel->setVisible(false);
    layout->addWidget(maintenanceLabel);
    layout->addWidget(m_qualityLabel = RoundTripBand::createSummaryLabel(this));

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    // The view takes ownership of the chart, which is why m_chart is made without a parent.
    chartView = new QChartView(m_chart, this);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumHeight(260);
    layout->addWidget(chartView, 3);

    layout->addWidget(new QLabel(QStringLiteral("Outages:"), this));
    outagesTreeWidget = new QTreeWidget(this);
    outagesTreeWidget->setObjectName(QStringLiteral("outagesTreeWidget"));
    outagesTreeWidget->setRootIsDecorated(false);
    outagesTreeWidget->setHeaderLabels(
        { QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Length"), QStringLiteral("Reason") });
    outagesTreeWidget->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(outagesTreeWidget, 2);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    exportCsvButton = new QPushButton(QStringLiteral("Export CSV\u2026"), this);
    exportCsvButton->setObjectName(QStringLiteral("exportCsvButton"));
    // exportCsv() throws when the file can't be written, and Qt does not support exceptions that
    // leave a slot, so the call has to stay inside guarded().
    connect(exportCsvButton, &QPushButton::clicked, this, [this] { guarded([this] { exportCsvClicked(); }); });
    bottom->addWidget(exportCsvButton);
    layout->addLayout(bottom);
}

void SiteHistoryWindow::showSite(
    const QString &name, const QString &typedAddress, const Source &source, qint64 now, const QString &note)
{
    // The window and its export show a web address without its password.
    const QString address = WebTarget::withoutPassword(typedAddress);
    m_now = now;
    // The longest span is read whatever span is chosen, since the uptime labels need it and the
    // shorter ones are cut from it. Without a source the history is empty, and the labels and the
    // note still appear. Name, address and limits are set after the read, which replaces the whole
    // object.
    m_history = source ? source(now - spanLength(Span::Month), now) : SiteHistory();
    m_history.name = name;
    m_history.address = address;
    m_history.from = now - spanLength(Span::Month);
    m_history.to = now;
    siteLabel->setText(address.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, address));
    m_note = note;
    showFigures();
}

// Inserts the check in time order, after others of the same time, since a check's duration is
// measured up to the one that follows it.
void SiteHistoryWindow::addCheck(const HistoryCheck &check)
{
    auto at = std::upper_bound(m_history.checks.begin(), m_history.checks.end(), check.at,
        [](qint64 time, const HistoryCheck &other) { return time < other.at; });
    m_history.checks.insert(at, check);
    // A newer check moves the end of the 30 days forward; one that arrives late leaves it alone.
    // Rows that fall out at the start stay in m_history and are left out by the time limits of
    // each figure.
    if (check.at > m_now) {
        m_now = check.at;
        m_history.to = m_now;
        m_history.from = m_now - spanLength(Span::Month);
    }
    showFigures();
}

void SiteHistoryWindow::showFigures()
{
    const qint64 now = m_now;
    const std::pair<QLabel *, Span> labels[]
        = { { uptimeDayLabel, Span::Day }, { uptimeWeekLabel, Span::Week }, { uptimeMonthLabel, Span::Month } };
    static const char *const kNames[] = { "24 h", "7 d", "30 d" };
    for (const auto &[label, span] : labels) {
        const auto uptime = HistorySummary::uptime(m_history, now - spanLength(span), now);
        // kNames is indexed by the value of Span, so Day, Week and Month must stay 0, 1 and 2.
        label->setText(
            QStringLiteral("%1: %2").arg(QLatin1String(kNames[int(span)]), HistorySummary::uptimeText(uptime)));
    }
    // The note is added to text that was set just above, so it does not pile up with repeated
    // calls.
    if (!m_note.isEmpty())
        uptimeMonthLabel->setText(uptimeMonthLabel->text() + QStringLiteral("   ") + m_note);
    RoundTripBand::showSummary(m_qualityLabel, m_history, now);
    showSpan();
}

// Keeps the combo box and m_span the same whichever changes first. A call from code moves the
// combo box, whose signal calls this again with the index already right; returning after that
// avoids filling the chart twice.
void SiteHistoryWindow::setSpan(Span span)
{
    if (spanComboBox->currentIndex() != int(span)) {
        spanComboBox->setCurrentIndex(int(span)); // comes back here
        return;
    }
    m_span = span;
    showSpan();
}

// Copies the part of m_history inside the chosen span, both limits included. An hourly row belongs
// to it when its hour starts inside: for 24 hours up to 14:20, the row of 14:00 the day before is
// left out and that of 15:00 is the first.
SiteHistory SiteHistoryWindow::shownHistory() const
{
    SiteHistory shown;
    shown.name = m_history.name;
    shown.address = m_history.address;
    shown.to = m_now;
    shown.from = m_now - spanLength(m_span);
    for (const HistoryHour &hour : m_history.hours)
        if (hour.hour >= shown.from && hour.hour <= shown.to)
            shown.hours.push_back(hour);
    for (const HistoryCheck &check : m_history.checks)
        if (check.at >= shown.from && check.at <= shown.to)
            shown.checks.push_back(check);
    return shown;
}

void SiteHistoryWindow::showSpan()
{
    const SiteHistory shown = shownHistory();
    showMaintenance(shown);
    fillChart(shown);
    fillOutages(shown);
}

void SiteHistoryWindow::showMaintenance(const SiteHistory &shown)
{
    const QString text = HistorySummary::maintenanceText(HistorySummary::maintenanceMs(shown, shown.from, shown.to));
    // With two hours of maintenance this reads "Uptime leaves out 2 h 0 min of maintenance in the
    // last 24 hours"; without any, the line is hidden.
    maintenanceLabel->setText(
        text.isEmpty() ? text : QStringLiteral("%1 in the %2").arg(text, spanComboBox->currentText().toLower()));
    maintenanceLabel->setVisible(!text.isEmpty());
}

// Builds the chart anew in an order that matters: the round trips and the band settle the highest
// value, that sets the axis, the top of the axis sets the height of the maintenance shade, and the
// axes are attached last.
void SiteHistoryWindow::fillChart(const SiteHistory &shown)
{
    m_chart->removeAllSeries();
    for (QAbstractAxis *axis : m_chart->axes())
        m_chart->removeAxis(axis);

    auto *roundTrips = new QLineSeries;
    roundTrips->setName(QStringLiteral("Round trip (ms)"));
    auto *failures = new QScatterSeries;
    failures->setName(QStringLiteral("Failed"));
    failures->setColor(QColor(0xd0, 0x20, 0x20));
    failures->setBorderColor(QColor(0xd0, 0x20, 0x20));
    failures->setMarkerSize(7);

    QList<QPointF> points;
    QList<QPointF> failed;
    points.reserve(int(shown.hours.size() + shown.checks.size()));
    // Starting at 1 ms keeps the axis from collapsing to a height of 0 when no check succeeded.
    double highest = 1;
    for (const HistoryHour &hour : shown.hours) {
        // As in RoundTripBand, an hourly row is drawn at the middle of its hour, so that the line
        // and the band agree.
        const double middle = double(hour.hour + kHourMs / 2);
        if (hour.meanRoundTripMs >= 0) {
            points.append({ middle, hour.meanRoundTripMs });
            highest = qMax(highest, hour.meanRoundTripMs);
        }
        // An hour gets one mark at the bottom however many of its checks failed.
        if (hour.failures > 0)
            failed.append({ middle, 0 });
    }
    for (const HistoryCheck &check : shown.checks) {
        if (check.success) {
            points.append({ double(check.at), double(check.roundTripMs) });
            highest = qMax(highest, double(check.roundTripMs));
        } else {
            failed.append({ double(check.at), 0 });
        }
    }
    roundTrips->replace(points);
    failures->replace(failed);
    m_chart->addSeries(roundTrips);
    m_chart->addSeries(failures);
    // This may raise highest, so it has to run before the range of the axis is set.
    const QList<QAbstractSeries *> band = RoundTripBand::addTo(m_chart, shown, highest);

    auto *time = new QDateTimeAxis;
    time->setFormat(m_span == Span::Day ? QStringLiteral("HH:mm") : QStringLiteral("MM-dd"));
    time->setRange(QDateTime::fromMSecsSinceEpoch(shown.from), QDateTime::fromMSecsSinceEpoch(shown.to));
    // Ticks include both ends, so 8 of them divide a week into 7 days; 7 divide a day into steps
    // of 4 hours and 30 days into steps of 5 days.
    time->setTickCount(m_span == Span::Week ? 8 : 7);
    auto *ms = new QValueAxis;
    ms->setTitleText(QStringLiteral("ms"));
    // A tenth is left free above the highest point: 200 ms asks for a range up to 220, which the
    // next call may widen to round tick values.
    ms->setRange(0, highest * 1.1);
    ms->applyNiceNumbers();
    ms->setLabelFormat(roundTripLabelFormat(ms->max()));
    const QPalette colours = palette();
    // The shade takes the top of the axis after rounding; taken earlier, it could end below the
    // upper edge of the chart.
    const QList<QAbstractSeries *> shade = MaintenanceShade::addTo(m_chart, shown, ms->max(), colours);
    for (QAbstractAxis *axis : { static_cast<QAbstractAxis *>(time), static_cast<QAbstractAxis *>(ms) }) {
        axis->setLabelsColor(colours.color(QPalette::Text));
        axis->setTitleBrush(colours.brush(QPalette::Text));
        axis->setLinePenColor(colours.color(QPalette::Mid));
        axis->setGridLineColor(colours.color(QPalette::Midlight));
    }
    // An axis must belong to the chart before a series can be attached to it.
    m_chart->addAxis(time, Qt::AlignBottom);
    m_chart->addAxis(ms, Qt::AlignLeft);
    for (QAbstractSeries *series :
        { static_cast<QAbstractSeries *>(roundTrips), static_cast<QAbstractSeries *>(failures) }) {
        series->attachAxis(time);
        series->attachAxis(ms);
    }
    // The band and the shade share the axes of the other series; without them they would not
    // follow the same scale.
    for (QAbstractSeries *series : band + shade) {
        series->attachAxis(time);
        series->attachAxis(ms);
    }
}

void SiteHistoryWindow::fillOutages(const SiteHistory &shown)
{
    outagesTreeWidget->clear();
    QList<QTreeWidgetItem *> items;
    const std::vector<HistorySummary::Outage> outages = HistorySummary::outages(shown);
    // When the site is checked no more (the timer is off, or the program did not run), an ongoing outage is known
    // only up to its last check.
    std::vector<qint64> checks;
    // The times come from the whole m_history, not the shown span, so the usual gap does not
    // depend on the span chosen.
    for (const HistoryHour &hour : m_history.hours)
        if (hour.checks > 0)
            checks.push_back(hour.hour);
    for (const HistoryCheck &check : m_history.checks)
        checks.push_back(check.at);
    // Hourly rows and raw checks are gathered one after the other, and checksStopped() needs them
    // in one ascending order.
    std::sort(checks.begin(), checks.end());
    const bool stopped = checksStopped(checks, shown.to);
    // Newest first: the one the user came to look at is on top.
    for (auto it = outages.rbegin(); it != outages.rend(); ++it) {
        qint64 end = it->end;
        QString endText = end >= 0 ? shortTime(end) : QStringLiteral("ongoing");
        if (end < 0) {
            end = shown.to;
            if (stopped && !checks.empty()) {
                // For an outage since 11:30 last checked at 12:00, the length at 15:00 is 30 min,
                // not 3 h 30 min. While checks go on it runs to the end of the span. The maximum
                // keeps the length from going below 0.
                end = std::max(it->start, checks.back());
                endText = QStringLiteral("ongoing, last checked %1").arg(shortTime(checks.back()));
            }
        }
        items.append(new QTreeWidgetItem(
            { shortTime(it->start), endText, HistorySummary::durationText(end - it->start), it->reason }));
    }
    outagesTreeWidget->addTopLevelItems(items);
}

// Writes the chosen span, not the whole 30 days. QSaveFile writes to a temporary file and replaces
// the target in commit(), which runs only after a complete write, so a failed export leaves an
// existing file as it was.
void SiteHistoryWindow::exportCsv(const QString &path) const
{
    QSaveFile file(path);
    const QByteArray bytes = HistoryCsv::toCsv(shownHistory());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(
            QStringLiteral("Unable to write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

void SiteHistoryWindow::exportCsvClicked()
{
    QString suggested = m_history.name;
    // Each run of other characters becomes one hyphen, so "My site / EU" suggests
    // "My-site-EU-history.csv".
    suggested.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]+")), QStringLiteral("-"));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
        QDir::home().filePath(suggested + QStringLiteral("-history.csv")), QStringLiteral("CSV files (*.csv)"));
    // The path is empty when the user cancels the dialog.
    if (!path.isEmpty())
        exportCsv(path);
}
