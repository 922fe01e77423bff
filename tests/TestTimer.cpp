// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/TTimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

/// The window-timer rules that QTimer alone does not follow.
class TestTimer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsDisabledAtOneMinute();
    void firstTickComesOneFullIntervalLater();
    void ticksEveryInterval();
    void enablingAnEnabledTimerKeepsItsCountdown();
    void sameIntervalKeepsTheCountdown();
    void otherIntervalRestartsTheCountdown();
    void intervalChangeWhileDisabledStartsNothing();
    void zeroIntervalNeverTicks();
    void disablingStopsTicks();
};

void TestTimer::startsDisabledAtOneMinute()
{
    TTimer timer;
    QVERIFY(!timer.enabled());
    QCOMPARE(timer.interval(), 60000);
    QCOMPARE(timer.remainingTime(), -1);
}

void TestTimer::firstTickComesOneFullIntervalLater()
{
    TTimer timer;
    timer.setInterval(200);
    QSignalSpy ticks(&timer, &TTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    timer.setEnabled(true);
    QVERIFY(ticks.wait(2000));
    QVERIFY2(clock.elapsed() >= 200, qPrintable(QString::number(clock.elapsed())));
}

void TestTimer::ticksEveryInterval()
{
    TTimer timer;
    timer.setInterval(40);
    QSignalSpy ticks(&timer, &TTimer::timeout);
    timer.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 2000);
    QVERIFY(timer.enabled());
}

void TestTimer::enablingAnEnabledTimerKeepsItsCountdown()
{
    TTimer timer;
    timer.setInterval(1000);
    timer.setEnabled(true);
    QTest::qWait(300);
    timer.setEnabled(true);
    QVERIFY2(timer.remainingTime() <= 720, qPrintable(QString::number(timer.remainingTime())));
}

void TestTimer::sameIntervalKeepsTheCountdown()
{
    TTimer timer;
    timer.setInterval(1000);
    timer.setEnabled(true);
    QTest::qWait(300);
    timer.setInterval(1000);
    QVERIFY2(timer.remainingTime() <= 720, qPrintable(QString::number(timer.remainingTime())));
}

void TestTimer::otherIntervalRestartsTheCountdown()
{
    TTimer timer;
    timer.setInterval(1000);
    timer.setEnabled(true);
    QTest::qWait(300);
    timer.setInterval(900);
    QVERIFY2(timer.remainingTime() > 800, qPrintable(QString::number(timer.remainingTime())));
    QVERIFY(timer.enabled());
}

void TestTimer::intervalChangeWhileDisabledStartsNothing()
{
    TTimer timer;
    QSignalSpy ticks(&timer, &TTimer::timeout);
    timer.setInterval(20);
    QTest::qWait(100);
    QCOMPARE(ticks.count(), 0);
    QCOMPARE(timer.remainingTime(), -1);
    timer.setEnabled(false);
    QVERIFY(!timer.enabled());
}

void TestTimer::zeroIntervalNeverTicks()
{
    TTimer timer;
    QSignalSpy ticks(&timer, &TTimer::timeout);
    timer.setInterval(0);
    timer.setEnabled(true);
    QVERIFY(timer.enabled());
    QTest::qWait(150);
    QCOMPARE(ticks.count(), 0);
    QCOMPARE(timer.remainingTime(), -1);
    // A later interval starts the countdown of the enabled timer.
    timer.setInterval(30);
    QVERIFY(ticks.wait(2000));
}

void TestTimer::disablingStopsTicks()
{
    TTimer timer;
    timer.setInterval(30);
    QSignalSpy ticks(&timer, &TTimer::timeout);
    timer.setEnabled(true);
    QVERIFY(ticks.wait(2000));
    timer.setEnabled(false);
    const int seen = ticks.count();
    QTest::qWait(150);
    QCOMPARE(ticks.count(), seen);
}

QTEST_GUILESS_MAIN(TestTimer)
#include "TestTimer.moc"
