// SPDX-License-Identifier: GPL-3.0-or-later
// Every window of the program on a 1280×800 screen (an offscreen screen of that size, with a panel at the top), at the
// scale factor the test runs with (QT_SCALE_FACTOR, 1 or 2), in every style: wholly inside the available area, with
// no label or button whose text is cut.
#include "app/Application.h"
#include "app/Unit1.h"
#include "desktop/ProgramFolder.h"
#include "desktop/ScreenFit.h"
#include "historyview/SiteHistoryWindow.h"
#include "settings/AlarmRulesWindow.h"
#include "settings/MailServerWindow.h"
#include "settings/RecommendedSettingsDialog.h"
#include "settings/SignalQualityWindow.h"
#include "settings/Unit3.h"
#include "sitelist/EditSiteWindow.h"
#include "sitelist/Unit2.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

/// The styles a user of this system meets; each must be installed where the tests run.
const QStringList kStyles = { QStringLiteral("Fusion"), QStringLiteral("Windows"), QStringLiteral("Adwaita"),
    QStringLiteral("Adwaita-Dark") };

/// Why a text of \a window is cut, or nothing: a label or check box smaller than its size hint, a push button
/// narrower than its text, or any of them sticking out of the widget that holds it.
QString clippedText(QWidget *window)
{
    // findChildren goes down the whole tree, so texts nested in group boxes or scroll areas are
    // measured too. The first cut text ends the search.
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // isVisibleTo asks whether the widget would show together with its window, so a child that
        // is hidden, or stands on a hidden page, is left out.
        if (!widget->isVisibleTo(window))
            continue;
        QString text;
        QSize needed;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            text = label->text();
            // A wrapping label is tested for height alone: its present width is taken as given,
            // and heightForWidth tells how tall the text becomes at that width. Without wrapping
            // the label needs its full size hint both ways.
            needed
                = label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width())) : label->sizeHint();
        } else if (auto *push = qobject_cast<QPushButton *>(widget)) {
            text = push->text();
            // The height of 0 leaves only the width to be checked. TextShowMnemonic measures the
            // text as drawn, so "&Ok" takes the room of "Ok".
            needed = QSize(push->fontMetrics().size(Qt::TextShowMnemonic, text).width(), 0);
        } else if (qobject_cast<QCheckBox *>(widget) || qobject_cast<QRadioButton *>(widget)) {
            text = static_cast<QAbstractButton *>(widget)->text();
            needed = widget->sizeHint();
        } else {
            continue;
        }
        if (text.isEmpty())
            continue;
        const QString name = QStringLiteral("%1 \"%2\" of %3").arg(widget->objectName(), text, window->windowTitle());
        if (widget->width() < needed.width() || widget->height() < needed.height())
            return QStringLiteral("%1 is %2x%3, needs %4x%5")
                .arg(name)
                .arg(widget->width())
                .arg(widget->height())
                .arg(needed.width())
                .arg(needed.height());
        // geometry() and the parent's rect() are both in the parent's coordinates, so they compare
        // directly. The content of a scroll area, a child of its viewport, may be larger than the
        // viewport because it scrolls; widgets inside that content are still held to their own
        // parent.
        const QWidget *parent = widget->parentWidget();
        if (parent && !qobject_cast<const QScrollArea *>(parent->parentWidget())
            && !parent->rect().contains(widget->geometry()))
            return QStringLiteral("%1 sticks out of %2").arg(name, parent->objectName());
    }
    return {};
}

} // namespace

class TestScreenFit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void placed_data();
    void placed();
    void everyWindowInsideTheScreenWithWholeTexts_data();
    void everyWindowInsideTheScreenWithWholeTexts();
    void tooTallContentScrollsAndKeepsItsButtons();
    void fixedWindowKeepsItsGeometryWhereTextsFit();

private:
    // Builds a new application and the windows outside it. The pointers stay owned by m_app and
    // m_own and hold only until cleanup().
    QList<QWidget *> everyWindow();

    // The members are destroyed in reverse order, as cleanup() does it: the separate windows, then
    // the application, then the folder it was built on.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Application> m_app;
    std::vector<std::unique_ptr<QWidget>> m_own;
};

void TestScreenFit::initTestCase()
{
    configureApplication();
    ScreenFit::install();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const qreal scale
        = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1;
    // Qt reports the screen in scaled units: at a factor of 2 the 1280x800 screen must appear as
    // 640x400. A failure here keeps the tests from running on a screen that their numbers do not
    // fit.
    QCOMPARE(screen.size(), QSize(qRound(1280 / scale), qRound(800 / scale)));
    for (const QString &style : kStyles)
        QVERIFY2(QStyleFactory::keys().contains(style, Qt::CaseInsensitive), qPrintable(style + " is not installed"));
}

void TestScreenFit::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Runs before each function and each data row, ahead of the Application that the test builds,
    // so that a row starts from an empty folder and not from what an earlier one stored.
    ProgramFolder::initFrom(m_dir->path());
}

void TestScreenFit::cleanup()
{
    TestSupport::takeBoxes();
    // The edit window was built on the sites of the application's main form, so these windows go
    // before the application does.
    m_own.clear();
    m_app.reset();
    m_dir.reset();
    // The style belongs to the whole process; without this the last style of the data rows would
    // carry over into the next test.
    QApplication::setStyle(QStringLiteral("Fusion"));
}

void TestScreenFit::placed_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("least");
    QTest::addColumn<QRect>("expected");
    // The area of a 1280x800 screen at scale 2: 640x400 less the panel leaves 376 rows, from 24 to
    // 400.
    const QRect screen(0, 24, 640, 376); // a panel of 24 at the top
    QTest::newRow("inside stays") << QRect(100, 100, 200, 100) << screen << QSize() << QRect(100, 100, 200, 100);
    QTest::newRow("at the edges stays") << QRect(0, 24, 640, 376) << screen << QSize() << QRect(0, 24, 640, 376);
    // Moved, not shrunk, since it fits: the right edge 450 + 403 = 853 passes 640, so x becomes
    // 640 - 403 = 237; the bottom 384 + 240 = 624 passes 400, so y becomes 400 - 240 = 160.
    QTest::newRow("off the bottom right comes back")
        << QRect(450, 384, 403, 240) << screen << QSize() << QRect(237, 160, 403, 240);
    QTest::newRow("under the panel moves down")
        << QRect(10, 0, 100, 100) << screen << QSize() << QRect(10, 24, 100, 100);
    QTest::newRow("left of the screen") << QRect(-50, 50, 100, 100) << screen << QSize() << QRect(0, 50, 100, 100);
    QTest::newRow("too tall shrinks to the area")
        << QRect(50, 30, 546, 760) << screen << QSize() << QRect(50, 24, 546, 376);
    QTest::newRow("too large both ways") << QRect(5, 5, 900, 900) << screen << QSize() << QRect(0, 24, 640, 376);
    // The least size wins over the area: 700x420 does not fit into 640x376, so the frame goes to
    // the top left corner, where its start stays in view, and runs over at the right and the
    // bottom.
    QTest::newRow("cannot shrink below least: top left")
        << QRect(300, 300, 700, 500) << screen << QSize(700, 420) << QRect(0, 24, 700, 420);
    // The area need not begin at 0: x stays, as 1500 + 300 is below 1280 + 1024, and y becomes 768
    // - 200 = 568.
    QTest::newRow("second screen to the right")
        << QRect(1500, 700, 300, 200) << QRect(1280, 0, 1024, 768) << QSize() << QRect(1500, 568, 300, 200);
}

void TestScreenFit::placed()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QSize, least);
    QFETCH(QRect, expected);
    QCOMPARE(ScreenFit::placed(frame, available, least), expected);
}

QList<QWidget *> TestScreenFit::everyWindow()
{
    m_app = std::make_unique<Application>();
    QList<QWidget *> windows = { m_app->form1(), m_app->form2(), m_app->form3(), m_app->mailServerWindow(),
        m_app->form1()->alarmRulesWindow(), m_app->form1()->signalQualityWindow() };
    m_own.push_back(std::make_unique<RecommendedSettingsDialog>());
    m_own.push_back(std::make_unique<EditSiteWindow>(m_app->form1()->sites()));
    auto history = std::make_unique<SiteHistoryWindow>();
    history->showSite(QStringLiteral("example"), QStringLiteral("192.0.2.1"), {}, 1'700'000'000'000);
    m_own.push_back(std::move(history));
    for (const auto &own : m_own)
        windows.append(own.get());
    return windows;
}

void TestScreenFit::everyWindowInsideTheScreenWithWholeTexts_data()
{
    QTest::addColumn<QString>("style");
    for (const QString &style : kStyles)
        QTest::newRow(qPrintable(style)) << style;
}

void TestScreenFit::everyWindowInsideTheScreenWithWholeTexts()
{
    QFETCH(QString, style);
    // Set before everyWindow() builds the windows, so that they are created and laid out in the
    // style under test.
    QApplication::setStyle(style);
    for (QWidget *window : everyWindow()) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect available = window->screen()->availableGeometry();
        const QString where = QStringLiteral("%1 at %2,%3 %4x%5 (frame), screen %6x%7")
                                  .arg(window->windowTitle())
                                  .arg(window->frameGeometry().x())
                                  .arg(window->frameGeometry().y())
                                  .arg(window->frameGeometry().width())
                                  .arg(window->frameGeometry().height())
                                  .arg(available.width())
                                  .arg(available.height());
        // frameGeometry() includes the title bar and borders, which must be on the screen as well;
        // it is read after the window is exposed, when the frame is known.
        QVERIFY2(available.contains(window->frameGeometry()), qPrintable(where));
        const QString clipped = clippedText(window);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        window->hide();
    }
}

void TestScreenFit::tooTallContentScrollsAndKeepsItsButtons()
{
    // The Mail Server window asks for 730 pixels: on 800 at scale 2 its content scrolls, and its Ok and Cancel are
    // still in it and still answer.
    m_app = std::make_unique<Application>();
    MailServerWindow *window = m_app->mailServerWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->screen()->availableGeometry().contains(window->frameGeometry()));
    auto *area = window->findChild<QScrollArea *>(QStringLiteral("screenFitScrollArea"));
    // At scale 1 the 800 rows less the panel still hold 730, so no scroll area may have been put
    // in; at scale 2 there are fewer than 400 and the rest of the test applies.
    if (window->screen()->availableGeometry().height() >= 730) {
        QVERIFY(!area);
        return;
    }
    QVERIFY(area);
    auto *ok = window->findChild<QPushButton *>(QStringLiteral("okButton"));
    QVERIFY(ok);
    QVERIFY(area->widget()->isAncestorOf(ok));
    // The window may close only after further events, so its hiding is waited for and not read at
    // once.
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());
}

void TestScreenFit::fixedWindowKeepsItsGeometryWhereTextsFit()
{
    // The Options window is placed at 450,384 with a client area of 397x212: on a 1280x800 screen at scale 1 it stays
    // so in the style its texts fit; at scale 2 it moves onto the screen with its size.
    m_app = std::make_unique<Application>();
    QApplication::setStyle(QStringLiteral("Fusion"));
    TForm3 *options = m_app->form3();
    options->show();
    QVERIFY(QTest::qWaitForWindowExposed(options));
    QCOMPARE(options->size(), QSize(397, 212));
    // A height of 800 means scale 1, where 450 + 397 and 384 + 212 lie well within the screen. At
    // scale 2 the right edge at 847 would pass 640, so only being inside the area is asked. pos()
    // is the corner of the frame, while size() above leaves the frame out.
    if (options->screen()->geometry().height() == 800)
        QCOMPARE(options->pos(), QPoint(450, 384));
    else
        QVERIFY(options->screen()->availableGeometry().contains(options->frameGeometry()));
}

QTEST_MAIN(TestScreenFit)
#include "TestScreenFit.moc"
