// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/WakeTimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

/// The wake-up to the microsecond, in a real event loop: when it fires, how often, and what replaces or stops it.
class TestWakeTimer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firesOnceAndNeverEarly_data();
    void firesOnceAndNeverEarly();
    void restartReplacesTheWake();
    void stopKeepsItSilent();
};

namespace {

/// A wake-up with a count of its firings and the time of the last one, from a clock started with the watch.
struct WatchedWake
{
    WakeTimer timer;
    QSignalSpy fired { &timer, &WakeTimer::timeout };
    QElapsedTimer clock;
    qint64 firedAfterNs = -1;

    WatchedWake()
    {
        QObject::connect(&timer, &WakeTimer::timeout, [this] { firedAfterNs = clock.nsecsElapsed(); });
        clock.start();
    }
};

} // namespace

void TestWakeTimer::firesOnceAndNeverEarly_data()
{
    QTest::addColumn<qint64>("waitNs");
    QTest::newRow("at the next turn") << qint64(0);
    QTest::newRow("350 us") << qint64(350000);
    // Between two whole milliseconds, where a timer of the event loop would end at the second one or later.
    QTest::newRow("1.2 ms") << qint64(1200000);
    QTest::newRow("20 ms") << qint64(20000000);
}

void TestWakeTimer::firesOnceAndNeverEarly()
{
    QFETCH(qint64, waitNs);
    WatchedWake wake;
    WakeTimer &timer = wake.timer;
    QSignalSpy &fired = wake.fired;
    timer.start(waitNs);
    QVERIFY(timer.isActive());
    // Never inside the call.
    QCOMPARE(fired.count(), 0);
    QTRY_COMPARE(fired.count(), 1);
    QVERIFY(!timer.isActive());
    QVERIFY2(wake.firedAfterNs >= waitNs, qPrintable(QString::number(wake.firedAfterNs)));
    // Single-shot: nothing more comes.
    QTest::qWait(30);
    QCOMPARE(fired.count(), 1);
}

void TestWakeTimer::restartReplacesTheWake()
{
    WatchedWake wake;
    WakeTimer &timer = wake.timer;
    QSignalSpy &fired = wake.fired;
    timer.start(0);
    timer.start(30000000);
    QTRY_COMPARE(fired.count(), 1);
    QVERIFY2(wake.firedAfterNs >= 30000000, qPrintable(QString::number(wake.firedAfterNs)));
    // A wake that came due while the loop was busy elsewhere, then replaced: only the new one fires.
    timer.start(1000);
    QThread::msleep(5);
    wake.clock.restart();
    timer.start(10000000);
    QTRY_COMPARE(fired.count(), 2);
    QVERIFY2(wake.firedAfterNs >= 10000000, qPrintable(QString::number(wake.firedAfterNs)));
    QTest::qWait(30);
    QCOMPARE(fired.count(), 2);
}

void TestWakeTimer::stopKeepsItSilent()
{
    WakeTimer timer;
    QSignalSpy fired(&timer, &WakeTimer::timeout);
    timer.start(1000);
    // Due before the loop looks at it, and stopped first.
    QThread::msleep(5);
    timer.stop();
    QVERIFY(!timer.isActive());
    QTest::qWait(30);
    QCOMPARE(fired.count(), 0);
    timer.start(0);
    QTRY_COMPARE(fired.count(), 1);
}

QTEST_GUILESS_MAIN(TestWakeTimer)
#include "TestWakeTimer.moc"
