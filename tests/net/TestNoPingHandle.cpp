// SPDX-License-Identifier: GPL-3.0-or-later
// Run by run-net-tests.sh as an ordinary user who may open no ICMP socket and finds no privileged ping program.
#include "app/Unit1.h"
#include "core/AppError.h"
#include "desktop/ProgramFolder.h"
#include "net/TPing.h"

#include <QTemporaryDir>
#include <QtTest>

class TestNoPingHandle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mainWindowCannotBeMade();
};

void TestNoPingHandle::mainWindowCannotBeMade()
{
    QTemporaryDir dir;
    ProgramFolder::initFrom(dir.path());
    QString text;
    try {
        TForm1 form;
        QFAIL("the main window was made");
    } catch (const AppError &error) {
        text = error.text();
    }
    QVERIFY2(text.startsWith(QLatin1String("Unable to get ping handle\n")), qPrintable(text));
    // Why, and how to allow ICMP.
    QVERIFY2(text.contains(QLatin1String("net.ipv4.ping_group_range is \"1 0\"")), qPrintable(text));
    QVERIFY(text.contains(QLatin1String("raw ICMP socket: Operation not permitted")));
    QVERIFY(text.contains(QLatin1String("sysctl -w net.ipv4.ping_group_range=")));
}

QTEST_MAIN(TestNoPingHandle)
#include "TestNoPingHandle.moc"
