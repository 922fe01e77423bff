// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/AlarmPause.h"

#include <QTest>

#include <cstdlib>
#include <ctime>

// Local time is Berlin's for the whole test: the 08:00 rule and the offsets written depend on it, and the spring
// change (29 March 2026) falls inside some of the spans.
static const bool kBerlin = [] {
    qputenv("TZ", "Europe/Berlin");
    tzset();
    return true;
}();

namespace {
// The offset in the text is kept in the result, so the same moment can be written in summer time,
// winter time or UTC. Text that cannot be read gives an invalid QDateTime.
QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}
} // namespace

// Qt Test runs all slots on one object, so m_now keeps its value from one to the next. Each test
// that makes a pause must set it first.
class TestAlarmPause : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void spansEnd_data();
    void spansEnd();
    void holdsUntilItsEndOrAResume();
    void storedValueRoundTrip_data();
    void storedValueRoundTrip();
    void toolTipAndResumedText();

private:
    QDateTime m_now;
    // The callback reads m_now at each call, so moving the field also moves time for pauses made
    // earlier. It captures this, so a pause must not be used after the test object is gone.
    AlarmPause pauseAtNow()
    {
        return AlarmPause([this] { return m_now; });
    }
};

void TestAlarmPause::spansEnd_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("span");
    QTest::addColumn<QDateTime>("end");
    using S = AlarmPause::Span;
    QTest::newRow("30 minutes") << at("2026-03-10T13:00:00+01:00") << int(S::Minutes30)
                                << at("2026-03-10T13:30:00+01:00");
    QTest::newRow("1 hour") << at("2026-03-10T13:00:00+01:00") << int(S::Hour1) << at("2026-03-10T14:00:00+01:00");
    QTest::newRow("4 hours across midnight")
        << at("2026-03-10T22:30:00+01:00") << int(S::Hours4) << at("2026-03-11T02:30:00+01:00");
    // Elapsed time, not the wall clock: four hours over the spring change end at 05:30 summer time.
    QTest::newRow("4 hours across the spring change")
        << at("2026-03-29T00:30:00+01:00") << int(S::Hours4) << at("2026-03-29T05:30:00+02:00");
    QTest::newRow("morning: before 08:00 is today")
        << at("2026-03-10T07:59:00+01:00") << int(S::TomorrowMorning) << at("2026-03-10T08:00:00+01:00");
    // The boundary belongs to the next day. Taking the same day's 08:00 would give a pause that
    // ends the moment it starts.
    QTest::newRow("morning: at 08:00 is tomorrow")
        << at("2026-03-10T08:00:00+01:00") << int(S::TomorrowMorning) << at("2026-03-11T08:00:00+01:00");
    QTest::newRow("morning: late evening")
        << at("2026-03-10T23:50:00+01:00") << int(S::TomorrowMorning) << at("2026-03-11T08:00:00+01:00");
    // The morning is the next 08:00 to come, not one on the following date: five past midnight
    // leads to 08:00 of the same day.
    QTest::newRow("morning: just after midnight")
        << at("2026-03-11T00:05:00+01:00") << int(S::TomorrowMorning) << at("2026-03-11T08:00:00+01:00");
    // The clock gives UTC: 23:30 UTC is already the next day in Berlin.
    QTest::newRow("morning: local date, not UTC's")
        << at("2026-03-10T23:30:00Z") << int(S::TomorrowMorning) << at("2026-03-11T08:00:00+01:00");
    // From 21:00 UTC to 06:00 UTC is nine hours, not the ten the wall clock suggests.
    QTest::newRow("morning: over the spring change")
        << at("2026-03-28T22:00:00+01:00") << int(S::TomorrowMorning) << at("2026-03-29T08:00:00+02:00");
    // An invalid QDateTime stands for "no end".
    QTest::newRow("until resumed has no end") << at("2026-03-10T13:00:00+01:00") << int(S::UntilResumed) << QDateTime();
}

void TestAlarmPause::spansEnd()
{
    QFETCH(QDateTime, now);
    QFETCH(int, span);
    QFETCH(QDateTime, end);
    // The time goes in as UTC, so endOf() has to work out the local date itself before it looks
    // for 08:00.
    const QDateTime got = AlarmPause::endOf(AlarmPause::Span(span), now.toUTC());
    QCOMPARE(got.isValid(), end.isValid());
    // Both sides are brought to UTC so that moments are compared, whatever offset each carries.
    if (end.isValid())
        QCOMPARE(got.toUTC(), end.toUTC());
}

void TestAlarmPause::holdsUntilItsEndOrAResume()
{
    m_now = at("2026-03-10T23:45:00+01:00").toUTC();
    AlarmPause pause = pauseAtNow();
    QVERIFY(!pause.isPaused());
    QVERIFY(!pause.ranOut());
    // Without a pause the time left is -1, not 0.
    QCOMPARE(pause.msLeft(), -1);

    pause.pause(AlarmPause::Span::Minutes30);
    QVERIFY(pause.isPaused());
    QCOMPARE(pause.msLeft(), 30 * 60 * 1000);
    // One second short of the half hour the pause still holds; the next second reaches its end,
    // which is no longer part of it.
    m_now = m_now.addSecs(30 * 60 - 1);
    QVERIFY(pause.isPaused());
    QVERIFY(!pause.ranOut());
    m_now = m_now.addSecs(1);
    QVERIFY(!pause.isPaused());
    // ranOut() reports the end a single time and uses the report up. Calling isPaused() just
    // before does not take it away.
    QVERIFY(pause.ranOut());
    QVERIFY(!pause.ranOut()); // once
    QVERIFY(!pause.resume()); // nothing left to resume

    // By hand, before the end.
    pause.pause(AlarmPause::Span::TomorrowMorning);
    // The clock has moved from 23:45 to 00:15 on 11 March, so the morning meant is that of the
    // same day.
    QCOMPARE(pause.until(), at("2026-03-11T08:00:00+01:00"));
    QVERIFY(pause.resume());
    QVERIFY(!pause.isPaused());
    // A pause ended by hand is not reported as run out, so a caller does not announce the same end
    // twice.
    QVERIFY(!pause.ranOut());

    // Until resumed never runs out; a new span replaces it.
    pause.pause(AlarmPause::Span::UntilResumed);
    m_now = m_now.addYears(1);
    QVERIFY(pause.isPaused());
    QVERIFY(!pause.ranOut());
    // The same -1 as without a pause, so isPaused() is needed to tell the two apart.
    QCOMPARE(pause.msLeft(), -1);
    // The new hour counts from the moved clock, a year on.
    pause.pause(AlarmPause::Span::Hour1);
    QVERIFY(!pause.isForever());
    // Here ranOut() is asked without isPaused() before it, so it must notice the end by itself.
    m_now = m_now.addSecs(3600);
    QVERIFY(pause.ranOut());
}

void TestAlarmPause::storedValueRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    // What restore() returns: whether the text could be read, not whether a pause came of it.
    QTest::addColumn<bool>("good");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("storedAgain");
    // The clock stands at 2026-03-10T12:00:00Z (13:00 in Berlin).
    QTest::newRow("winter time, Berlin's offset")
        << "2026-03-10T14:30:00+01:00" << true << true << "2026-03-10T14:30:00+01:00";
    // 14:30 UTC is 15:30 in Berlin. The moment stays the same and only its written form changes.
    QTest::newRow("another offset is written in local time")
        << "2026-03-10T14:30:00Z" << true << true << "2026-03-10T15:30:00+01:00";
    // The offset written is the one in force at the pause's end, +02:00, although the clock still
    // stands in winter time.
    QTest::newRow("summer time after the change")
        << "2026-03-29T08:00:00+02:00" << true << true << "2026-03-29T08:00:00+02:00";
    QTest::newRow("forever") << "forever" << true << true << "forever";
    QTest::newRow("forever, spaced and capitalised") << " Forever " << true << true << "forever";
    // 12:59 in Berlin is 11:59 UTC, a minute before the clock. The value is readable, but the
    // pause is over and nothing is stored for it.
    QTest::newRow("in the past: not paused") << "2026-03-10T12:59:00+01:00" << true << false << "";
    QTest::newRow("empty: not paused") << "" << true << false << "";
    QTest::newRow("no offset") << "2026-03-10T14:30:00" << false << false << "";
    QTest::newRow("no such day") << "2026-02-30T14:30:00+01:00" << false << false << "";
    QTest::newRow("words") << "tomorrow" << false << false << "";
    QTest::newRow("cut short") << "2026-03-10T14:3" << false << false << "";
    QTest::newRow("trailing junk") << "2026-03-10T14:30:00+01:00x" << false << false << "";
}

void TestAlarmPause::storedValueRoundTrip()
{
    QFETCH(QString, value);
    QFETCH(bool, good);
    QFETCH(bool, paused);
    QFETCH(QString, storedAgain);
    m_now = at("2026-03-10T12:00:00Z");
    AlarmPause pause = pauseAtNow();
    pause.pause(AlarmPause::Span::UntilResumed); // whatever held before is replaced
    // A value that is refused still ends the earlier pause: the rows marked false expect no pause
    // afterwards, not the one without an end set above.
    QCOMPARE(pause.restore(value), good);
    QCOMPARE(pause.isPaused(), paused);
    QCOMPARE(pause.storedValue(), storedAgain);

    // What is written reads back as the same pause.
    AlarmPause again = pauseAtNow();
    // For the rows without a pause the stored value is empty, and reading that must succeed too.
    QVERIFY(again.restore(pause.storedValue()));
    QCOMPARE(again.isPaused(), pause.isPaused());
    QCOMPARE(again.isForever(), pause.isForever());
    QCOMPARE(again.until(), pause.until());
}

void TestAlarmPause::toolTipAndResumedText()
{
    m_now = at("2026-03-10T13:00:00+01:00").toUTC();
    AlarmPause pause = pauseAtNow();
    QCOMPARE(pause.toolTip(), QString());
    pause.pause(AlarmPause::Span::Hour1);
    // An end today shows the time alone, one on the next day adds "tomorrow", and a later one
    // gives the date. Times are local.
    QCOMPARE(pause.toolTip(), QStringLiteral("Alarms paused until 14:00"));
    pause.pause(AlarmPause::Span::TomorrowMorning);
    QCOMPARE(pause.toolTip(), QStringLiteral("Alarms paused until 08:00 tomorrow"));
    QVERIFY(pause.restore(QStringLiteral("2026-03-14T09:15:00+01:00")));
    QCOMPARE(pause.toolTip(), QStringLiteral("Alarms paused until 09:15 on 2026-03-14"));
    pause.pause(AlarmPause::Span::UntilResumed);
    QCOMPARE(pause.toolTip(), QStringLiteral("Alarms paused until resumed"));

    // resumedText() needs no pause object: it words the list of sites it is given, and an empty
    // list has its own sentence.
    QCOMPARE(AlarmPause::resumedText({}), QStringLiteral("Alarms are on again. No site is down."));
    QCOMPARE(AlarmPause::resumedText({ QStringLiteral("alpha"), QStringLiteral("beta") }),
        QStringLiteral("Alarms are on again. Still not responding: alpha, beta"));
}

// The test needs only a QCoreApplication, and the moc output follows because the class is declared
// in this source file.
QTEST_GUILESS_MAIN(TestAlarmPause)
#include "TestAlarmPause.moc"
