// SPDX-License-Identifier: GPL-3.0-or-later
// The Site History window over a store the test fills itself: a site checked every ten minutes for 30 days, with
// outages in the raw and in the rolled-up part. Runs under X (tests/history/run-history-tests.sh) or offscreen.

#include "app/Application.h"
#include "app/HistoryController.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "history/HistoryService.h"
#include "history/HistoryStore.h"
#include "historyview/DayStripDelegate.h"
#include "historyview/HistoryColumnsModel.h"
#include "historyview/SiteHistoryWindow.h"

#include "TestSupport.h"

#include <QAbstractSeries>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QValueAxis>

#include <memory>

namespace {

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
constexpr qint64 kNow = 1780000000000LL - 1780000000000LL % kHour;
const QString kName = QStringLiteral("B\u00fcro, \"main\" gateway");
const QString kAddress = QStringLiteral("gw.example");

struct Row
{
    qint64 at;
    bool ok;
    int rtt;
};

/// Every ten minutes for 30 days; down for half an hour 5 hours ago (raw), for two hours 10 days ago (rolled up),
/// and a single failed check every 97th.
std::vector<Row> fixtureRows()
{
    std::vector<Row> rows;
    int i = 0;
    for (qint64 at = kNow - 30 * kDay; at < kNow; at += 10 * kMinute, ++i) {
        const bool recent = at >= kNow - 5 * kHour && at < kNow - 5 * kHour + 30 * kMinute;
        const bool older = at >= kNow - 10 * kDay && at < kNow - 10 * kDay + 2 * kHour;
        const bool ok = !(recent || older || i % 97 == 0);
        rows.push_back({ at, ok, ok ? 20 + i % 30 : -1 });
    }
    return rows;
}

QString expectedUptime(const std::vector<Row> &rows, qint64 span)
{
    qint64 checks = 0, failures = 0;
    for (const Row &row : rows) {
        if (row.at >= kNow - span && row.at <= kNow) {
            ++checks;
            failures += row.ok ? 0 : 1;
        }
    }
    return QStringLiteral("%1 %").arg(100.0 * double(checks - failures) / double(checks), 0, 'f', 2);
}

// The pictures go where the runner keeps its artifacts, or else into the test's own folder, removed at the end.
QString artifactDir(const QString &scratch)
{
    const QString dir = qEnvironmentVariable("VELMORA_ARTIFACTS", scratch);
    QDir().mkpath(dir);
    return dir;
}

/// A site's raw checks from \a from on, one every \a gap for each mark: "+" a success of \a rtt ms, "-" a failure.
SiteHistoryView::Source checksOf(qint64 from, qint64 gap, const QString &marks, int rtt = 20)
{
    return [=](qint64, qint64) {
        SiteHistory history;
        for (int i = 0; i < marks.size(); ++i) {
            HistoryCheck check;
            check.at = from + i * gap;
            check.success = marks.at(i) == QLatin1Char('+');
            check.roundTripMs = check.success ? rtt : -1;
            check.reason = check.success ? 0 : HistoryReason::fromFailure(FailureReason::NoReply);
            history.checks.push_back(check);
        }
        return history;
    };
}

/// The last 24 hours checked every ten minutes, all up; with \a maintenance, down from 6 to 4 hours ago during a
/// maintenance window.
SiteHistoryView::Source dayWithMaintenance(bool maintenance)
{
    return [=](qint64, qint64) {
        SiteHistory history;
        for (qint64 at = kNow - kDay + 5 * kMinute; at < kNow; at += 10 * kMinute) {
            HistoryCheck check;
            check.at = at;
            check.maintenance = maintenance && at >= kNow - 6 * kHour && at < kNow - 4 * kHour;
            check.success = !check.maintenance;
            check.roundTripMs = check.success ? 20 : -1;
            check.reason = check.success ? 0 : HistoryReason::fromFailure(FailureReason::NoReply);
            history.checks.push_back(check);
        }
        return history;
    };
}

/// The mean colour of the chart's pixels over a small grid of plot points: \a from to \a to hours before kNow, 30 to
/// 60 % of the round-trip axis up.
QColor meanColour(QChart *chart, const QImage &shot, double from, double to)
{
    const auto *axis = qobject_cast<QValueAxis *>(chart->axes(Qt::Vertical).value(0));
    QAbstractSeries *series = chart->series().value(0);
    if (!axis || !series)
        return QColor();
    qint64 r = 0, g = 0, b = 0, n = 0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const double at = double(kNow) - (from + (to - from) * i / 4.0) * double(kHour);
            const double ms = axis->max() * (0.3 + 0.3 * j / 4.0);
            const QPoint where = (chart->mapToPosition({ at, ms }, series) * shot.devicePixelRatio()).toPoint();
            const QColor c = shot.pixelColor(where);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    return QColor(int(r / n), int(g / n), int(b / n));
}

} // namespace

class TestSiteHistoryWindow : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::vector<Row> m_rows;
    qint64 m_clock = kNow;
    std::unique_ptr<HistoryStore> m_store;
    qint64 m_site = 0;

    void fillStore()
    {
        m_rows = fixtureRows();
        m_store
            = std::make_unique<HistoryStore>(m_dir->filePath(QStringLiteral("history.db")), [this] { return m_clock; });
        QCOMPARE(m_store->open(), HistoryStore::OpenResult::Opened);
        for (const Row &row : m_rows) {
            m_clock = row.at;
            HistoryCheck check;
            check.row = 1;
            check.name = kName;
            check.address = kAddress;
            check.at = row.at;
            check.success = row.ok;
            check.roundTripMs = row.rtt;
            check.reason = row.ok ? 0 : HistoryReason::fromFailure(FailureReason::NoReply);
            m_store->add(check);
            if (row.at % kHour == 0)
                m_store->flush();
        }
        m_clock = kNow;
        m_store->flush();
        m_site = m_store->siteFor(1, kName, kAddress);
        QVERIFY(m_site != 0);
    }

    std::unique_ptr<SiteHistoryWindow> openWindow()
    {
        auto window = std::make_unique<SiteHistoryWindow>();
        HistoryStore *store = m_store.get();
        const qint64 site = m_site;
        window->showSite(
            kName, kAddress, [store, site](qint64 from, qint64 to) { return store->history(site, from, to); }, kNow);
        window->show();
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        fillStore();
    }
    void cleanupTestCase()
    {
        m_store.reset();
        m_dir.reset();
    }

    void escapeAndCtrlWClose()
    {
        for (const QKeyCombination keys : { QKeyCombination(Qt::Key_Escape), Qt::CTRL | Qt::Key_W }) {
            SiteHistoryWindow window;
            window.showSite(kName, kAddress, checksOf(kNow - kHour, 10 * kMinute, QStringLiteral("+++")), kNow);
            window.show();
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClick(window.outagesTreeWidget, keys.key(), keys.keyboardModifiers());
            QTRY_VERIFY(!window.isVisible());
        }
    }

    void roundTripAxisLabelsDiffer_data()
    {
        QTest::addColumn<int>("rtt");
        QTest::addColumn<QString>("marks");
        QTest::newRow("no success") << 0 << "---";
        QTest::newRow("0 ms") << 0 << "++-";
        QTest::newRow("3 ms") << 3 << "+++";
        QTest::newRow("40 ms") << 40 << "+++";
        QTest::newRow("1200 ms") << 1200 << "+-+";
    }

    void roundTripAxisLabelsDiffer()
    {
        QFETCH(int, rtt);
        QFETCH(QString, marks);
        SiteHistoryWindow window;
        window.showSite(kName, kAddress, checksOf(kNow - kHour, 10 * kMinute, marks, rtt), kNow);
        QValueAxis *axis = nullptr;
        for (QAbstractAxis *a : window.chartView->chart()->axes(Qt::Vertical))
            axis = qobject_cast<QValueAxis *>(a);
        QVERIFY(axis);
        QVERIFY(axis->max() >= rtt);
        // The labels as the axis writes them: each tick its own text, and whole numbers where they are.
        QStringList labels;
        for (int i = 0; i < axis->tickCount(); ++i) {
            const double value = axis->min() + i * (axis->max() - axis->min()) / (axis->tickCount() - 1);
            const QString format = axis->labelFormat(); // "%d" or "%.Nf"
            labels << (format == QLatin1String("%d") ? QString::number(int(value))
                                                     : QString::number(value, 'f', format.mid(2, 1).toInt()));
        }
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
        QCOMPARE(axis->labelFormat() == QLatin1String("%d"), axis->max() >= 10);
    }

    void anOngoingOutageStopsGrowingWhenChecksStop_data()
    {
        QTest::addColumn<qint64>("lastAgo"); ///< the last (failed) check, before now
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("length");
        const QString last = QDateTime::fromMSecsSinceEpoch(kNow - 50 * kMinute, Qt::LocalTime)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Checked every 10 minutes: 20 minutes after the last check it is still being checked, at 50 no more.
        QTest::newRow("still checked") << 10 * kMinute << "ongoing"
                                       << "20 min 0 s";
        QTest::newRow("checked at the limit") << 20 * kMinute << "ongoing"
                                              << "30 min 0 s";
        QTest::newRow("no longer checked") << 50 * kMinute << "ongoing, last checked " + last << "10 min 0 s";
    }

    void anOngoingOutageStopsGrowingWhenChecksStop()
    {
        QFETCH(qint64, lastAgo);
        QFETCH(QString, end);
        QFETCH(QString, length);
        // Six checks 10 minutes apart, the last two failed: the outage starts 10 minutes before the last check.
        const qint64 first = kNow - lastAgo - 5 * 10 * kMinute;
        SiteHistoryWindow window;
        window.showSite(kName, kAddress, checksOf(first, 10 * kMinute, QStringLiteral("++++--")), kNow);
        QCOMPARE(window.outagesTreeWidget->topLevelItemCount(), 1);
        const QTreeWidgetItem *item = window.outagesTreeWidget->topLevelItem(0);
        QCOMPARE(item->text(1), end);
        QCOMPARE(item->text(2), length);
    }

    void uptimeOfEachSpanMatchesTheRows()
    {
        // Most of the month is rolled up by now; the figures must still count every check.
        const SiteHistory all = m_store->history(m_site, kNow - 30 * kDay, kNow);
        QVERIFY(all.hours.size() > 600);
        QVERIFY(all.checks.size() < 300);
        auto window = openWindow();
        QCOMPARE(window->uptimeDayLabel->text(), QStringLiteral("24 h: ") + expectedUptime(m_rows, kDay));
        QCOMPARE(window->uptimeWeekLabel->text(), QStringLiteral("7 d: ") + expectedUptime(m_rows, 7 * kDay));
        QCOMPARE(window->uptimeMonthLabel->text(), QStringLiteral("30 d: ") + expectedUptime(m_rows, 30 * kDay));
        QVERIFY(window->uptimeDayLabel->text() != window->uptimeMonthLabel->text());
    }

    void outagesOfTheShownSpan()
    {
        auto window = openWindow();
        QTreeWidget *list = window->outagesTreeWidget;
        // 24 hours: the half-hour outage (three checks, back up at the fourth), and the single failures.
        bool found = false;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = list->topLevelItem(i);
            if (item->text(2) == QLatin1String("30 min 0 s")) {
                found = true;
                QCOMPARE(item->text(0),
                    QDateTime::fromMSecsSinceEpoch(kNow - 5 * kHour).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                QCOMPARE(item->text(3), QStringLiteral("No reply"));
            }
        }
        QVERIFY(found);
        const int dayCount = list->topLevelItemCount();
        window->setSpan(SiteHistoryWindow::Span::Month);
        QCOMPARE(window->spanComboBox->currentIndex(), 2);
        QVERIFY(list->topLevelItemCount() > dayCount);
        // The rolled-up outage: two whole hours of failed checks, one entry.
        found = false;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            found = found
                || (list->topLevelItem(i)->text(2) == QLatin1String("2 h 0 min")
                    && list->topLevelItem(i)->text(3) == QLatin1String("Every check failed"));
        QVERIFY(found);
    }

    void theGraphIsDrawnWithItsFailures()
    {
        auto window = openWindow();
        window->setSpan(SiteHistoryWindow::Span::Week);
        // The picker as the program fills it, for the picture.
        window->setSites({ { 1, kName, kAddress }, { 2, QStringLiteral("mail"), QStringLiteral("mail.example") } }, 1);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(100);
        const QImage shot = window->grab().toImage();
        QVERIFY(shot.save(artifactDir(m_dir->path()) + QStringLiteral("/site-history-week.png")));
        const QImage chart = window->chartView->grab().toImage();
        int red = 0, drawn = 0;
        for (int y = 0; y < chart.height(); y += 1)
            for (int x = 0; x < chart.width(); x += 1) {
                const QColor c = chart.pixelColor(x, y);
                red += c.red() > 180 && c.green() < 80 && c.blue() < 80;
                drawn += c != chart.pixelColor(0, 0);
            }
        QVERIFY2(red > 30, qPrintable(QString::number(red)));
        QVERIFY(drawn > chart.width() * 4);
    }

    void maintenanceIsLeftOutOfTheUptimeAndShaded_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("maintenance");
        QTest::newRow("Fusion") << QStringLiteral("Fusion") << true;
        QTest::newRow("Adwaita-Dark") << QStringLiteral("Adwaita-Dark") << true;
        QTest::newRow("without maintenance") << QStringLiteral("Fusion") << false;
    }

    void maintenanceIsLeftOutOfTheUptimeAndShaded()
    {
        QFETCH(QString, style);
        QFETCH(bool, maintenance);
        const QPalette before = QApplication::palette();
        const QString styleBefore = QApplication::style()->name();
        QStyle *chosen = QStyleFactory::create(style);
        QVERIFY2(chosen, qPrintable(style + " is not installed"));
        QApplication::setStyle(chosen);
        QApplication::setPalette(chosen->standardPalette());
        const auto restore = qScopeGuard([&] {
            QApplication::setStyle(styleBefore);
            QApplication::setPalette(before);
        });
        SiteHistoryWindow window;
        window.showSite(kName, kAddress, dayWithMaintenance(maintenance), kNow);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.uptimeDayLabel->text(), QStringLiteral("24 h: 100.00 %"));
        QCOMPARE(window.maintenanceLabel->isVisible(), maintenance);
        if (maintenance)
            QCOMPARE(window.maintenanceLabel->text(),
                QStringLiteral("Uptime leaves out 2 h 0 min of maintenance in the last 24 hours"));
        window.setSpan(SiteHistoryWindow::Span::Week);
        QCOMPARE(window.maintenanceLabel->text().endsWith(QLatin1String("in the last 7 days")), maintenance);
        window.setSpan(SiteHistoryWindow::Span::Day);

        QChart *chart = window.chartView->chart();
        QStringList names;
        for (QAbstractSeries *series : chart->series())
            names << series->name();
        QCOMPARE(names.contains(QStringLiteral("Maintenance")), maintenance);
        QTest::qWait(50);
        const QImage shot = window.chartView->grab().toImage();
        // Inside the window (5.6 to 4.4 hours ago) against the hours before it, where the site was up as well.
        const QColor inside = meanColour(chart, shot, 5.6, 4.4);
        const QColor outside = meanColour(chart, shot, 11.6, 10.4);
        QVERIFY(inside.isValid() && outside.isValid());
        const QString seen = QStringLiteral("inside %1, outside %2").arg(inside.name(), outside.name());
        const int tint = (inside.blue() - inside.green()) - (outside.blue() - outside.green());
        if (maintenance) {
            QVERIFY2(tint > 15, qPrintable(seen));
            // Plain to see: a dark chart gets a clearly lighter shade, a light one a clearly darker.
            const bool dark = window.palette().color(QPalette::Window).lightness() < 128;
            QCOMPARE(dark, style == QLatin1String("Adwaita-Dark"));
            QVERIFY2(
                dark ? inside.lightness() > outside.lightness() + 10 : inside.lightness() < outside.lightness() - 10,
                qPrintable(seen));
            QVERIFY(window.grab().save(
                artifactDir(m_dir->path()) + QStringLiteral("/site-history-maintenance-%1.png").arg(style)));
        } else {
            QVERIFY2(qAbs(tint) < 4 && qAbs(inside.lightness() - outside.lightness()) < 4, qPrintable(seen));
        }
    }

    void theListColumnsLeaveMaintenanceOut()
    {
        SiteListModel sites;
        sites.addSite(QStringLiteral("db"), QStringLiteral("db.example"));
        const qint64 now = kNow + 30 * kMinute;
        HistoryColumnsModel model(
            &sites, [now] { return now; }, [](auto...) { return std::vector<HistoryColumnsModel::Check>(); });
        const SiteListModel::RowId id = sites.idAt(0);
        // Three hours ago up; two hours ago only failures during maintenance; an hour ago both.
        model.addCheck(id, kNow - 3 * kHour + kMinute, true);
        model.addCheck(id, kNow - 2 * kHour + kMinute, false, true);
        model.addCheck(id, kNow - 2 * kHour + 2 * kMinute, false, true);
        model.addCheck(id, kNow - kHour + kMinute, false, true);
        model.addCheck(id, kNow - kHour + 2 * kMinute, true);
        QCOMPARE(model.index(0, HistoryColumnsModel::kUptimeColumn).data().toString(), QStringLiteral("100.00 %"));
        const QVariantList marks
            = model.index(0, HistoryColumnsModel::kLastDayColumn).data(HistoryColumnsModel::kStripRole).toList();
        QCOMPARE(marks.size(), HistoryColumnsModel::kHours);
        QCOMPARE(marks.at(20).toInt(), int(HistoryColumnsModel::Up));
        QCOMPARE(marks.at(21).toInt(), int(HistoryColumnsModel::InMaintenance));
        QCOMPARE(marks.at(22).toInt(), int(HistoryColumnsModel::Up));
        QCOMPARE(marks.at(23).toInt(), int(HistoryColumnsModel::NoChecks));

        // The strip draws the maintenance hour in a colour of its own.
        QTreeView view;
        view.setModel(&model);
        view.setItemDelegateForColumn(HistoryColumnsModel::kLastDayColumn, new DayStripDelegate(&view));
        view.header()->resizeSection(HistoryColumnsModel::kLastDayColumn, HistoryColumnsModel::kHours * 5 + 4);
        view.resize(600, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect cell = view.visualRect(model.index(0, HistoryColumnsModel::kLastDayColumn));
        const QImage strip = view.viewport()->grab(cell).toImage();
        int violet = 0;
        for (int y = 0; y < strip.height(); ++y)
            for (int x = 0; x < strip.width(); ++x)
                violet += strip.pixelColor(x, y) == QColor(0x80, 0x60, 0xc8);
        QVERIFY2(violet >= 4 * (strip.height() / strip.devicePixelRatio() - 6), qPrintable(QString::number(violet)));
    }

    void csvExportParsesBackWithPython()
    {
        auto window = openWindow();
        window->setSpan(SiteHistoryWindow::Span::Month);
        const QString path = m_dir->filePath(QStringLiteral("export.csv"));
        window->exportCsv(path);
        const QString script = QStringLiteral(R"(
import csv, json, sys, datetime
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, strict=True))
header, body = rows[0], rows[1:]
times = [datetime.datetime.fromisoformat(r[0]) for r in body]
print(json.dumps({
    'header': header,
    'widths': sorted(set(len(r) for r in body)),
    'names': sorted(set(r[1] for r in body)),
    'checks': sum(int(r[4]) for r in body),
    'failures': sum(int(r[5]) for r in body),
    'aware': all(t.utcoffset() is not None for t in times),
    'first': times[0].timestamp(), 'last': times[-1].timestamp(),
    'sorted': times == sorted(times),
    'crlf': open(sys.argv[1], 'rb').read().count(b'\r\n') == len(rows) + 0,
}))
)");
        QProcess python;
        python.start(QStringLiteral("python3"), { QStringLiteral("-c"), script, path });
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QJsonObject got = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        QCOMPARE(got.value(QLatin1String("header")).toVariant().toStringList().first(), QStringLiteral("time"));
        QCOMPARE(got.value(QLatin1String("widths")).toVariant().toList(), QVariantList { 19 });
        QCOMPARE(got.value(QLatin1String("names")).toVariant().toStringList(), QStringList { kName });
        qint64 failures = 0;
        for (const Row &row : m_rows)
            failures += row.ok ? 0 : 1;
        QCOMPARE(got.value(QLatin1String("checks")).toInteger(), qint64(m_rows.size()));
        QCOMPARE(got.value(QLatin1String("failures")).toInteger(), failures);
        QVERIFY(got.value(QLatin1String("aware")).toBool());
        QVERIFY(got.value(QLatin1String("sorted")).toBool());
        QVERIFY(got.value(QLatin1String("crlf")).toBool());
        QCOMPARE(qint64(got.value(QLatin1String("first")).toDouble() * 1000), kNow - 30 * kDay);
        QCOMPARE(qint64(got.value(QLatin1String("last")).toDouble() * 1000), m_rows.back().at);
    }

    void aWebPasswordIsShownAndExportedMasked()
    {
        // As the store and the service hand it on, and as a caller might pass it: the window masks either way.
        auto window = std::make_unique<SiteHistoryWindow>();
        HistoryStore *store = m_store.get();
        const qint64 site = m_site;
        window->showSite(
            QStringLiteral("Shop"), QStringLiteral("https://alarm:s3cret@shop.velmora.test/health"),
            [store, site](qint64 from, qint64 to) { return store->history(site, from, to); }, kNow);
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("siteLabel"))->text(),
            QStringLiteral("Shop (https://alarm:***@shop.velmora.test/health)"));
        const QString path = m_dir->filePath(QStringLiteral("masked.csv"));
        window->exportCsv(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray csv = file.readAll();
        QVERIFY(!csv.contains("s3cret"));
        QVERIFY2(csv.contains(",https://alarm:***@shop.velmora.test/health,"), csv.left(300).constData());
    }

    void theViewMenuAndADoubleClickOpenTheSelectedSite()
    {
        QTemporaryDir folder;
        ProgramFolder::initFrom(folder.path());
        configureApplication();
        Application app;
        app.show();
        TForm1 *form = app.form1();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const QList<QAction *> menus = form->MainMenu1->actions();
        QCOMPARE(menus.size(), 4);
        QCOMPARE(menus.at(1)->text(), QStringLiteral("Options"));
        QCOMPARE(menus.at(2)->text(), QStringLiteral("View"));
        QCOMPARE(menus.at(3)->text(), QStringLiteral("Sites"));
        QCOMPARE(app.history()->SiteHistory1->text(), QStringLiteral("Site History"));

        // Nothing selected: the same kind of box as removing a site without a selection.
        app.history()->SiteHistory1->trigger();
        QCOMPARE(
            TestSupport::takeBoxes(), QStringList { QStringLiteral("Error|Please select a site to show its history") });

        form->sites()->addSite(QStringLiteral("one"), QStringLiteral("127.0.0.1"));
        form->sites()->addSite(QStringLiteral("two"), QStringLiteral("127.0.0.2"));
        CheckOutcome outcome;
        outcome.site = form->sites()->idAt(1);
        outcome.name = QStringLiteral("two");
        outcome.address = QStringLiteral("127.0.0.2");
        outcome.success = true;
        outcome.roundTripMs = 7;
        outcome.reason = FailureReason::None;
        outcome.finishedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        form->outcomeFeed()->publish(outcome);
        // Renamed in the list: the window shows the new name with the history of the old one.
        form->sites()->setCaption(1, QStringLiteral("two renamed"));

        const QModelIndex second = form->ListView1->model()->index(1, 0);
        Q_EMIT form->ListView1->doubleClicked(second);
        // The window comes from the window module, loaded now.
        QWidget *window = app.history()->historyWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Site History"));
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("siteLabel"))->text(),
            QStringLiteral("two renamed (127.0.0.2)"));
        QCOMPARE(
            window->findChild<QLabel *>(QStringLiteral("uptimeDayLabel"))->text(), QStringLiteral("24 h: 100.00 %"));
        QCOMPARE(window->findChild<QTreeWidget *>(QStringLiteral("outagesTreeWidget"))->topLevelItemCount(), 0);
        window->close();
    }

    void theTrayIconShowsTheDownSites()
    {
        QTemporaryDir folder;
        ProgramFolder::initFrom(folder.path());
        configureApplication();
        auto app = std::make_unique<Application>();
        app->show();
        TForm1 *form = app->form1();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QSystemTrayIcon *tray = form->CoolTrayIcon1->systemTrayIcon();
        const qint64 plain = tray->icon().cacheKey();
        SiteListModel *sites = form->sites();
        auto publish = [&](int row, bool ok) {
            CheckOutcome outcome;
            outcome.site = sites->idAt(row);
            outcome.name = sites->caption(row);
            outcome.address = sites->address(row);
            outcome.success = ok;
            outcome.roundTripMs = ok ? 3 : -1;
            outcome.reason = ok ? FailureReason::None : FailureReason::NoReply;
            outcome.finishedAt = QDateTime::currentDateTimeUtc();
            form->outcomeFeed()->publish(outcome);
        };
        for (int i = 1; i <= 7; ++i)
            sites->addSite(QStringLiteral("site%1").arg(i), QStringLiteral("127.0.0.%1").arg(i));
        for (int i = 0; i < 7; ++i)
            publish(i, false);
        // Off by default: the icon stays as it is.
        QCOMPARE(tray->icon().cacheKey(), plain);
        QCOMPARE(tray->toolTip(), QString());
        const QImage before = trayShot(tray, QStringLiteral("tray-plain.png"));

        app->history()->DownSitesinTrayIcon1->trigger();
        QCOMPARE(tray->toolTip(), QStringLiteral("Down: site1, site2, site3, site4, site5 and 2 more"));
        QVERIFY(tray->icon().cacheKey() != plain);
        const QImage down = trayShot(tray, QStringLiteral("tray-7-down.png"));
        if (!before.isNull()) {
            QCOMPARE(redPixels(before), 0);
            QVERIFY2(redPixels(down) > 20, qPrintable(QString::number(redPixels(down))));
        }

        publish(0, true);
        sites->removeSite(1); // site2 goes, down or not
        QCOMPARE(tray->toolTip(), QStringLiteral("Down: site3, site4, site5, site6, site7"));
        for (int i = 1; i < sites->count(); ++i)
            publish(i, true);
        QCOMPARE(tray->toolTip(), QString());
        QCOMPARE(tray->icon().cacheKey(), plain);

        // The choice is kept in a section of its own and comes back at the next start.
        const QByteArray ini = TestSupport::readFile(folder.filePath(QStringLiteral("settings.ini")));
        QVERIFY2(ini.contains("[View]\nTray State=1\n"), ini.constData());
        app.reset();
        app = std::make_unique<Application>();
        QVERIFY(app->history()->DownSitesinTrayIcon1->isChecked());
        app->history()->DownSitesinTrayIcon1->trigger();
        QVERIFY(TestSupport::readFile(folder.filePath(QStringLiteral("settings.ini"))).contains("Tray State=0"));
    }

    void theListColumnsAreSwitchedFromTheHeader()
    {
        QTemporaryDir folder;
        ProgramFolder::initFrom(folder.path());
        configureApplication();
        // An earlier run's history of the site: 20 checks in the last day, the 5 of three hours ago failed.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 threeHoursAgo = now - now % kHour - 3 * kHour;
        {
            HistoryStore store(folder.filePath(QStringLiteral("history.db")));
            QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
            for (int i = 0; i < 20; ++i) {
                HistoryCheck check;
                check.row = 1;
                check.name = QStringLiteral("one");
                check.address = QStringLiteral("127.0.0.1");
                check.at = i < 5 ? threeHoursAgo + i * kMinute : now - 20 * kHour + i * kMinute;
                check.success = i >= 5;
                check.roundTripMs = check.success ? 4 : -1;
                check.reason = check.success ? 0 : 5;
                store.add(check);
            }
        }
        auto app = std::make_unique<Application>();
        app->show();
        TForm1 *form = app->form1();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        form->sites()->addSite(QStringLiteral("one"), QStringLiteral("127.0.0.1"));
        // Off by default: the list is the site list itself, as ever.
        QCOMPARE(form->ListView1->model(), form->sites());
        QMenu *menu = app->history()->headerMenu();
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Uptime (24 h)"));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Last 24 h"));
        QCOMPARE(form->ListView1->header()->contextMenuPolicy(), Qt::CustomContextMenu);

        menu->actions().at(0)->trigger();
        QAbstractItemModel *model = form->ListView1->model();
        QCOMPARE(model, app->history()->columns());
        QVERIFY(!form->ListView1->header()->isSectionHidden(HistoryColumnsModel::kUptimeColumn));
        QVERIFY(form->ListView1->header()->isSectionHidden(HistoryColumnsModel::kLastDayColumn));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Uptime (24 h)"));
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("75.00 %"));
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("one"));

        CheckOutcome outcome;
        outcome.site = form->sites()->idAt(0);
        outcome.name = QStringLiteral("one");
        outcome.address = QStringLiteral("127.0.0.1");
        outcome.success = true;
        outcome.roundTripMs = 2;
        outcome.reason = FailureReason::None;
        outcome.finishedAt = QDateTime::currentDateTimeUtc();
        form->outcomeFeed()->publish(outcome);
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("76.19 %"));

        menu->actions().at(1)->trigger();
        QVERIFY(!form->ListView1->header()->isSectionHidden(HistoryColumnsModel::kLastDayColumn));
        const QVariantList marks = model->index(0, 3).data(HistoryColumnsModel::kStripRole).toList();
        QCOMPARE(marks.size(), 24);
        QCOMPARE(marks.at(20).toInt(), int(HistoryColumnsModel::Down));
        QCOMPARE(marks.at(23).toInt(), int(HistoryColumnsModel::Up));
        QCOMPARE(marks.at(0).toInt(), int(HistoryColumnsModel::NoChecks));
        // Renaming and removing still go through to the site list.
        QVERIFY(model->setData(model->index(0, 0), QStringLiteral("renamed"), Qt::EditRole));
        QCOMPARE(form->sites()->caption(0), QStringLiteral("renamed"));
        form->ListView1->scrollTo(model->index(0, 3));
        QVERIFY(form->ListView1->grab().save(artifactDir(m_dir->path()) + QStringLiteral("/list-columns.png")));

        const QByteArray ini = TestSupport::readFile(folder.filePath(QStringLiteral("settings.ini")));
        QVERIFY2(ini.contains("Uptime Column=1") && ini.contains("Last 24 h Column=1"), ini.constData());
        app.reset();
        app = std::make_unique<Application>();
        QCOMPARE(app->form1()->ListView1->model(), app->history()->columns());
        QVERIFY(app->history()->isColumnShown(HistoryColumnsModel::kUptimeColumn));
        app->history()->headerMenu()->actions().at(0)->trigger();
        QVERIFY(!app->history()->isColumnShown(HistoryColumnsModel::kUptimeColumn));
        QVERIFY(app->history()->isColumnShown(HistoryColumnsModel::kLastDayColumn));
    }

private:
    /// The tray icon as the real tray shows it, saved among the artifacts; a null image without a tray.
    QImage trayShot(QSystemTrayIcon *tray, const QString &fileName)
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable() || QGuiApplication::platformName() != QLatin1String("xcb"))
            return QImage();
        QTest::qWait(300); // the tray repaints the docked icon
        const QRect where = tray->geometry();
        if (where.isEmpty())
            return QImage();
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, where.x(), where.y(), where.width(), where.height())
                                .toImage();
        shot.save(artifactDir(m_dir->path()) + QLatin1Char('/') + fileName);
        return shot;
    }

    static int redPixels(const QImage &image)
    {
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 160 && c.green() < 70 && c.blue() < 70;
            }
        return red;
    }
};

QTEST_MAIN(TestSiteHistoryWindow)
#include "TestSiteHistoryWindow.moc"
