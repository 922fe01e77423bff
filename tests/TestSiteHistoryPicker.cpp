// SPDX-License-Identifier: GPL-3.0-or-later
// The Site History window opened from the program: picking another site in it (with the filter), a check of the shown
// site appearing while it is open, and a chart in the colours of the palette (a picture of it under the dark style
// goes to VELMORA_ARTIFACTS). Runs offscreen, and under X in tests/history/run-history-tests.sh.
#include "app/Application.h"
#include "app/HistoryController.h"
#include "app/Unit1.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "history/HistoryService.h"
#include "settings/SettingsKeys.h"
#include "TestSupport.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QScatterSeries>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include <memory>

namespace {

QStringList comboTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

/// The window's parts, found by name: the window comes from the window module, whose classes are its own.
struct Shown
{
    explicit Shown(QWidget *shown)
        : window(shown)
        , combo(shown ? shown->findChild<QComboBox *>(QStringLiteral("siteComboBox")) : nullptr)
        , filter(shown ? shown->findChild<QLineEdit *>(QStringLiteral("siteFilterEdit")) : nullptr)
        , site(shown ? shown->findChild<QLabel *>(QStringLiteral("siteLabel")) : nullptr)
        , uptimeDay(shown ? shown->findChild<QLabel *>(QStringLiteral("uptimeDayLabel")) : nullptr)
        , chartView(shown ? shown->findChild<QChartView *>(QStringLiteral("chartView")) : nullptr)
    { }
    bool complete() const { return window && combo && filter && site && uptimeDay && chartView; }
    qsizetype roundTrips() const { return qobject_cast<QLineSeries *>(chartView->chart()->series().at(0))->count(); }
    qsizetype failures() const { return qobject_cast<QScatterSeries *>(chartView->chart()->series().at(1))->count(); }

    QWidget *window;
    QComboBox *combo;
    QLineEdit *filter;
    QLabel *site;
    QLabel *uptimeDay;
    QChartView *chartView;
};

} // namespace

class TestSiteHistoryPicker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { configureApplication(); }
    void init();
    void cleanup();

    void theFilterNarrowsThePickerAndAPickShowsThatSite();
    void aCheckOfTheShownSiteAppearsWhileOpen();
    void aCheckDuringMaintenanceIsStoredMarked();
    void theChartFollowsThePalette_data();
    void theChartFollowsThePalette();

private:
    Shown open(int row);
    void publish(int row, bool success, int roundTripMs = 7);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Application> m_app;
};

void TestSiteHistoryPicker::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    ProgramFolder::initFrom(m_dir->path());
    m_app = std::make_unique<Application>();
    SiteListModel *sites = m_app->form1()->sites();
    sites->addSite(QStringLiteral("alpha"), QStringLiteral("127.0.0.1"));
    sites->addSite(QStringLiteral("beta"), QStringLiteral("127.0.0.2"));
    sites->addSite(QStringLiteral("Gamma shop"), QStringLiteral("https://user:secret@shop.example/"));
}

void TestSiteHistoryPicker::cleanup()
{
    TestSupport::takeBoxes();
    m_app.reset();
    m_dir.reset();
}

Shown TestSiteHistoryPicker::open(int row)
{
    m_app->history()->openHistory(row);
    return Shown(m_app->history()->historyWindow());
}

void TestSiteHistoryPicker::publish(int row, bool success, int roundTripMs)
{
    SiteListModel *sites = m_app->form1()->sites();
    CheckOutcome outcome;
    outcome.site = sites->idAt(row);
    outcome.name = sites->caption(row);
    outcome.address = sites->address(row);
    outcome.success = success;
    outcome.roundTripMs = success ? roundTripMs : -1;
    outcome.reason = success ? FailureReason::None : FailureReason::NoReply;
    outcome.finishedAt = QDateTime::currentDateTimeUtc();
    m_app->form1()->outcomeFeed()->publish(outcome);
}

void TestSiteHistoryPicker::theFilterNarrowsThePickerAndAPickShowsThatSite()
{
    Shown window = open(0);
    QVERIFY(window.complete());
    QVERIFY(QTest::qWaitForWindowExposed(window.window));
    QCOMPARE(comboTexts(window.combo),
        QStringList({ QStringLiteral("alpha (127.0.0.1)"), QStringLiteral("beta (127.0.0.2)"),
            QStringLiteral("Gamma shop (https://user:***@shop.example/)") }));
    QCOMPARE(window.combo->currentIndex(), 0);

    // By address; the shown site is left out, so nothing reads as picked.
    QTest::keyClicks(window.filter, QStringLiteral("0.0.2"));
    QCOMPARE(comboTexts(window.combo), QStringList { QStringLiteral("beta (127.0.0.2)") });
    QCOMPARE(window.combo->currentIndex(), -1);
    QCOMPARE(window.site->text(), QStringLiteral("alpha (127.0.0.1)"));
    // Return shows the first match.
    QTest::keyClick(window.filter, Qt::Key_Return);
    QCOMPARE(window.site->text(), QStringLiteral("beta (127.0.0.2)"));
    QCOMPARE(window.combo->currentText(), QStringLiteral("beta (127.0.0.2)"));

    // By name, in any case; a password in the address matches nothing and shows masked.
    window.filter->clear();
    QTest::keyClicks(window.filter, QStringLiteral("gAMMA"));
    QCOMPARE(comboTexts(window.combo).size(), 1);
    window.filter->setText(QStringLiteral("secret"));
    QCOMPARE(window.combo->count(), 0);

    // Picked from the whole list.
    window.filter->clear();
    QCOMPARE(window.combo->count(), 3);
    Q_EMIT window.combo->activated(2);
    QCOMPARE(window.site->text(), QStringLiteral("Gamma shop (https://user:***@shop.example/)"));

    // The picker follows the list while the window is open.
    m_app->form1()->sites()->addSite(QStringLiteral("delta"), QStringLiteral("127.0.0.4"));
    QCOMPARE(window.combo->count(), 4);
    QCOMPARE(window.combo->currentIndex(), 2);
    m_app->form1()->sites()->removeSite(0);
    QCOMPARE(window.combo->itemText(0), QStringLiteral("beta (127.0.0.2)"));
    QCOMPARE(window.combo->currentIndex(), 1);
}

void TestSiteHistoryPicker::aCheckOfTheShownSiteAppearsWhileOpen()
{
    Shown window = open(0);
    QVERIFY(window.complete());
    QVERIFY(QTest::qWaitForWindowExposed(window.window));
    const QString before = window.uptimeDay->text();
    QCOMPARE(window.roundTrips(), 0);

    publish(0, true, 12);
    QCOMPARE(window.uptimeDay->text(), QStringLiteral("24 h: 100.00 %"));
    QCOMPARE(window.roundTrips(), 1);
    publish(0, false);
    QCOMPARE(window.uptimeDay->text(), QStringLiteral("24 h: 50.00 %"));
    QCOMPARE(window.failures(), 1);
    // Another site's check changes nothing here.
    publish(1, false);
    QCOMPARE(window.uptimeDay->text(), QStringLiteral("24 h: 50.00 %"));
    QCOMPARE(window.failures(), 1);
    QVERIFY(before != window.uptimeDay->text());

    // Reopened, it reads the same checks back from the history file: none twice.
    window.window->close();
    window = open(0);
    QCOMPARE(window.uptimeDay->text(), QStringLiteral("24 h: 50.00 %"));
    QCOMPARE(window.roundTrips() + window.failures(), 2);
}

void TestSiteHistoryPicker::aCheckDuringMaintenanceIsStoredMarked()
{
    // A window over beta alone, holding now; the program reads it when it starts.
    m_app.reset();
    {
        TIniFile ini(SettingsKeys::filePath());
        const QString section = QStringLiteral("Maintenance: Rack move");
        ini.writeString(section, QStringLiteral("Start"), QStringLiteral("2000-01-01T00:00"));
        ini.writeString(section, QStringLiteral("End"), QStringLiteral("2100-01-01T00:00"));
        ini.writeString(section, QStringLiteral("Sites"), QStringLiteral("beta"));
    }
    m_app = std::make_unique<Application>();
    SiteListModel *sites = m_app->form1()->sites();
    sites->addSite(QStringLiteral("alpha"), QStringLiteral("127.0.0.1"));
    sites->addSite(QStringLiteral("beta"), QStringLiteral("127.0.0.2"));
    publish(0, true);
    publish(0, false);
    publish(1, false);
    publish(1, true);
    HistoryService *service = m_app->history()->service();
    QVERIFY(service);
    const qint64 now = QDateTime::currentMSecsSinceEpoch() + 60 * 1000;
    for (int row : { 0, 1 }) {
        const SiteHistory h = service->siteHistory(sites->idAt(row), sites->caption(row), sites->address(row), 0, now);
        QCOMPARE(h.checks.size(), size_t(2));
        for (const HistoryCheck &check : h.checks)
            QCOMPARE(check.maintenance, row == 1);
    }
    // The window leaves beta's checks out of its uptime and says so (its last check stands until the window opens).
    QTest::qWait(20);
    Shown window = open(1);
    QVERIFY(window.complete());
    QCOMPARE(window.uptimeDay->text(), QStringLiteral("24 h: \u2013"));
    QLabel *note = window.window->findChild<QLabel *>(QStringLiteral("maintenanceLabel"));
    QVERIFY(note);
    QVERIFY2(note->text().startsWith(QLatin1String("Uptime leaves out ")), qPrintable(note->text()));
    window = open(0);
    QCOMPARE(window.uptimeDay->text(), QStringLiteral("24 h: 50.00 %"));
    QVERIFY(note->text().isEmpty());
}

void TestSiteHistoryPicker::theChartFollowsThePalette_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("dark");
    QTest::newRow("Fusion") << QStringLiteral("Fusion") << false;
    QTest::newRow("Adwaita-Dark") << QStringLiteral("Adwaita-Dark") << true;
}

void TestSiteHistoryPicker::theChartFollowsThePalette()
{
    QFETCH(QString, style);
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    QStyle *chosen = QStyleFactory::create(style);
    QVERIFY2(chosen, qPrintable(style + " is not installed"));
    QApplication::setStyle(chosen);
    QApplication::setPalette(chosen->standardPalette());
    publish(0, true, 12);
    publish(0, false);
    Shown window = open(0);
    QVERIFY(window.complete());
    QVERIFY(QTest::qWaitForWindowExposed(window.window));
    QChart *chart = window.chartView->chart();

    const auto isDark = [](const QColor &colour) { return colour.lightness() < 128; };
    QCOMPARE(isDark(window.window->palette().color(QPalette::Window)), dark);
    QCOMPARE(isDark(chart->backgroundBrush().color()), dark);
    QCOMPARE(isDark(chart->legend()->labelColor()), !dark);
    for (QAbstractAxis *axis : chart->axes())
        QCOMPARE(isDark(axis->labelsColor()), !dark);
    // The failures keep their red whatever the theme.
    QCOMPARE(qobject_cast<QScatterSeries *>(chart->series().at(1))->color(), QColor(0xd0, 0x20, 0x20));
    // What the screen shows: the middle of the plot area is the palette's, not the chart theme's white.
    const QImage shot = window.chartView->grab().toImage();
    const QPoint middle = chart->plotArea().center().toPoint() * shot.devicePixelRatio();
    QCOMPARE(isDark(shot.pixelColor(middle)), dark);

    if (dark) {
        const QString dir = qEnvironmentVariable("VELMORA_ARTIFACTS", m_dir->path());
        QDir().mkpath(dir);
        QVERIFY(window.window->grab().save(dir + QStringLiteral("/site-history-dark.png")));
    }
    window.window->close();
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(before);
}

QTEST_MAIN(TestSiteHistoryPicker)
#include "TestSiteHistoryPicker.moc"
