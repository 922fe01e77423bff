// SPDX-License-Identifier: GPL-3.0-or-later
// The style that reads the menu bar's extension arrows only when they are used: what a menu bar too narrow for its
// menus draws is the desktop style's own arrow.

#include "desktop/DeferredIconStyle.h"

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <memory>

// Compares DeferredIconStyle with a plain instance of the desktop style it stands in for. The
// style is installed for the whole application before the tests run, so a real menu bar picks it
// up. Icons are compared by their rendered pixels, and the choice of base style is checked through
// QT_STYLE_OVERRIDE.
class TestDeferredIconStyle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void extensionArrowIsTheStylesOwn();
    void otherIconsPassThrough();
    void namedStyleIsTheBase_data();
    void namedStyleIsTheBase();

private:
    QString m_styleName;
};

void TestDeferredIconStyle::initTestCase()
{
    // The name must be read first: setStyle replaces the current style and deletes it, and the
    // later tests build their reference from this name.
    m_styleName = QApplication::style()->name();
    QApplication::setStyle(new DeferredIconStyle);
}

void TestDeferredIconStyle::extensionArrowIsTheStylesOwn()
{
    QWidget window;
    auto *bar = new QMenuBar(&window);
    for (const char *title : { "File", "Options", "View", "Window", "Help", "More" })
        bar->addMenu(QLatin1String(title));
    // Six menus cannot fit into 60 pixels, which forces the bar to show its extension button.
    bar->setGeometry(0, 0, 60, bar->sizeHint().height());
    window.resize(60, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // This is the object name Qt itself gives the button.
    auto *arrow = bar->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
    QVERIFY(arrow);
    QTRY_VERIFY(arrow->isVisible());
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(m_styleName));
    QVERIFY(plain);
    const QIcon expected = plain->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, bar);
    // Without this check, a missing reference icon would leave nothing meaningful to compare.
    QVERIFY(!expected.isNull());
    const QSize size = arrow->iconSize();
    QVERIFY(!arrow->icon().isNull());
    QCOMPARE(arrow->icon().pixmap(size).toImage(), expected.pixmap(size).toImage());
    // Equal pixels at one size could hide a missing resolution, so the offered sizes must match
    // too.
    QCOMPARE(arrow->icon().availableSizes(), expected.availableSizes());
}

void TestDeferredIconStyle::otherIconsPassThrough()
{
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(m_styleName));
    const QSize size(16, 16);
    QCOMPARE(QApplication::style()->standardIcon(QStyle::SP_ArrowDown).pixmap(size).toImage(),
        plain->standardIcon(QStyle::SP_ArrowDown).pixmap(size).toImage());
}

void TestDeferredIconStyle::namedStyleIsTheBase_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("expected");
    // A null string makes the test unset the variable; m_styleName is already filled, as
    // initTestCase runs before the data slots.
    QTest::newRow("none: the desktop's") << QString() << m_styleName;
    QTest::newRow("QT_STYLE_OVERRIDE") << QStringLiteral("Windows") << QStringLiteral("windows");
    QTest::newRow("an unknown name: the desktop's") << QStringLiteral("NoSuchStyle") << m_styleName;
}

void TestDeferredIconStyle::namedStyleIsTheBase()
{
    // A user's QT_STYLE_OVERRIDE=Adwaita-Dark must reach the windows through the program's own style.
    QFETCH(QString, variable);
    QFETCH(QString, expected);
    if (variable.isEmpty())
        qunsetenv("QT_STYLE_OVERRIDE");
    else
        qputenv("QT_STYLE_OVERRIDE", variable.toUtf8());
    const DeferredIconStyle style;
    // Cleared before baseStyle() is asked, so the base must have been settled during construction.
    // It also comes before the comparison, which returns on failure and would otherwise leave the
    // variable set for later rows.
    qunsetenv("QT_STYLE_OVERRIDE");
    QCOMPARE(style.baseStyle()->name().toLower(), expected.toLower());
}

// Widgets and styles need a full QApplication, so the guiless main would not do here.
QTEST_MAIN(TestDeferredIconStyle)
#include "TestDeferredIconStyle.moc"
