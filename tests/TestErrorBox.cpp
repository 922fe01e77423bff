// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AppError.h"
#include "desktop/ErrorBox.h"
#include "TestSupport.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <stdexcept>

class TestErrorBox : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullStopRule_data();
    void fullStopRule();
    void guardedShowsTheErrorAndReturnsFalse_data();
    void guardedShowsTheErrorAndReturnsFalse();
    void boxLooksAsSpecified();
    void onceReusesTheOpenBox();
    void boxBelongsToTheShownWindow();
};

void TestErrorBox::fullStopRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "abc"
                            << "abc.";
    QTest::newRow("digit") << "abc1"
                           << "abc1.";
    QTest::newRow("full stop") << "abc."
                               << "abc.";
    QTest::newRow("parenthesis sorts before the stop") << "abc)"
                                                       << "abc)";
    QTest::newRow("slash sorts after the stop") << "a/"
                                                << "a/.";
    QTest::newRow("quote sorts before") << "Cannot open \"x\""
                                        << "Cannot open \"x\"";
    QTest::newRow("space sorts before") << "abc "
                                        << "abc ";
    QTest::newRow("non-ASCII sorts after") << QString::fromUtf8("café") << QString::fromUtf8("café.");
    QTest::newRow("empty") << ""
                           << "";
}

void TestErrorBox::fullStopRule()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(errorBoxText(text), shown);
}

void TestErrorBox::guardedShowsTheErrorAndReturnsFalse_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("our error") << 0 << "Velmora|Stream write error.";
    QTest::newRow("standard exception") << 1 << "Velmora|bad thing.";
    QTest::newRow("anything else") << 2 << "Velmora|Unknown error.";
}

void TestErrorBox::guardedShowsTheErrorAndReturnsFalse()
{
    QFETCH(int, kind);
    QFETCH(QString, expected);
    const bool completed = guarded([kind] {
        if (kind == 0)
            throw AppError(QStringLiteral("Stream write error"));
        if (kind == 1)
            throw std::runtime_error("bad thing");
        throw 42;
    });
    QVERIFY(!completed);
    QCOMPARE(TestSupport::takeBoxes(), QStringList { expected });

    QVERIFY(guarded([] {}));
    QVERIFY(TestSupport::openBoxes().isEmpty());
}

void TestErrorBox::boxLooksAsSpecified()
{
    QMessageBox *box = showApplicationError(QStringLiteral("Range check error"));
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("Velmora"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons().first()->text(), QStringLiteral("OK"));
    QVERIFY(box->isModal());
    // Opening the box did not wait for it to close: we got here with it still on screen.
    TestSupport::takeBoxes();

    QMessageBox *input = showInputError(nullptr, QStringLiteral("Please select an entry to remove"));
    QCOMPARE(input->windowTitle(), QStringLiteral("Error"));
    QCOMPARE(input->text(), QStringLiteral("Please select an entry to remove"));
    QCOMPARE(input->icon(), QMessageBox::Critical);
    TestSupport::takeBoxes();
}

void TestErrorBox::onceReusesTheOpenBox()
{
    QPointer<QMessageBox> box;
    showApplicationErrorOnce(box, QStringLiteral("first"));
    showApplicationErrorOnce(box, QStringLiteral("second"));
    QCOMPARE(TestSupport::takeBoxes(), QStringList { QStringLiteral("Velmora|second.") });
    showApplicationErrorOnce(box, QStringLiteral("third"));
    QCOMPARE(TestSupport::takeBoxes(), QStringList { QStringLiteral("Velmora|third.") });
}

void TestErrorBox::boxBelongsToTheShownWindow()
{
    // A box of its own opens wherever the window manager likes, beneath the main window too; one that belongs to the
    // window is kept above it.
    QMainWindow main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QMessageBox *box = showApplicationError(QStringLiteral("Unable to write to settings.ini"));
    QCOMPARE(box->parentWidget(), &main);
    QVERIFY(box->windowHandle());
    QCOMPARE(box->windowHandle()->transientParent(), main.windowHandle());
    TestSupport::takeBoxes();
}

QTEST_MAIN(TestErrorBox)
#include "TestErrorBox.moc"
