// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteSettings.h"
#include "core/TIniFile.h"
#include "monitor/MeasureSettings.h"

#include <QTest>

// Checks how measuring settings are read and which of several values applies. fromFile() reads
// whole settings texts and compares the result with a struct built by with(), covering defaults
// and limits. aSiteOwnValuesWin() sets global, site and run values side by side and checks the
// order between them: the run first, then the site, then the global value.
class TestMeasureSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fromFile_data();
    void fromFile();
    void aSiteOwnValuesWin_data();
    void aSiteOwnValuesWin();
};

// Lets a MeasureSettings be stored in a QVariant, which the column "expected" needs. It has to
// stand at global scope and before the first addColumn of the type.
Q_DECLARE_METATYPE(MeasureSettings)

namespace {

// The arguments are samples per check, spacing in ms, sends per second and web checks at once.
// runSamples keeps its default.
MeasureSettings with(int samples, int spacing, int sends, int web)
{
    MeasureSettings s;
    s.samplesPerCheck = samples;
    s.sampleSpacingMs = spacing;
    s.sendsPerSecond = sends;
    s.webChecksAtOnce = web;
    return s;
}

} // namespace

void TestMeasureSettings::fromFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<MeasureSettings>("expected");

    // [Checks] is there, but with none of the keys read here, so all four values are defaults.
    QTest::newRow("nothing set: one echo, 1,000 sends a second, 64 web checks")
        << QByteArray("[Checks]\nParallel=1\n") << with(1, 100, 1000, 64);
    QTest::newRow("every key") << QByteArray("[Quality]\nSamples per check=5\nSample spacing ms=20\n"
                                             "[Checks]\nSends per second=10000\nWeb checks at once=256\n")
                               << with(5, 20, 10000, 256);
    // Each number is one past its limit: 21 becomes 20, 1001 becomes 1000, 20001 becomes 20000 and
    // 513 becomes 512.
    QTest::newRow("above the range: the upper bound")
        << QByteArray("[Quality]\nSamples per check=21\nSample spacing ms=1001\n"
                      "[Checks]\nSends per second=20001\nWeb checks at once=513\n")
        << with(20, 1000, 20000, 512);
    // The lower limits are 1, 10, 1 and 1; a negative number is raised as well.
    QTest::newRow("below the range: the lower bound")
        << QByteArray("[Quality]\nSamples per check=0\nSample spacing ms=9\n"
                      "[Checks]\nSends per second=0\nWeb checks at once=-4\n")
        << with(1, 10, 1, 1);
    // An empty number is not taken for 0: that would give 1 send a second, not 1,000.
    QTest::newRow("unreadable numbers are the default")
        << QByteArray("[Quality]\nSamples per check=five\n[Checks]\nSends per second=\n") << with(1, 100, 1000, 64);
}

void TestMeasureSettings::fromFile()
{
    QFETCH(QByteArray, file);
    QFETCH(MeasureSettings, expected);
    QCOMPARE(MeasureSettings::read(TIniFile::fromBytes(file)), expected);
}

void TestMeasureSettings::aSiteOwnValuesWin_data()
{
    QTest::addColumn<QString>("samples"); // the site's own samples_per_check; empty when not set
    QTest::addColumn<QString>("spacing");
    QTest::addColumn<int>("runSamples"); // --samples; 0 when not given
    QTest::addColumn<int>("expectedSamples");
    QTest::addColumn<int>("expectedSpacing");

    QTest::newRow("the global values") << ""
                                       << "" << 0 << 3 << 200;
    QTest::newRow("the site's own") << "7"
                                    << "50" << 0 << 7 << 50;
    QTest::newRow("the site asks for one echo") << "1"
                                                << "" << 0 << 1 << 200;
    // Only the samples have a value for the run. The spacing is not set on the site either, so it
    // stays at the global 200.
    QTest::newRow("the run's samples win over the site's") << "7"
                                                           << "" << 2 << 2 << 200;
}

void TestMeasureSettings::aSiteOwnValuesWin()
{
    QFETCH(QString, samples);
    QFETCH(QString, spacing);
    QFETCH(int, runSamples);
    QFETCH(int, expectedSamples);
    QFETCH(int, expectedSpacing);

    // All global values differ from the defaults, so a result of 3 or 200 can only come from here.
    MeasureSettings global = with(3, 200, 1000, 64);
    global.runSamples = runSamples;
    SiteSettings site;
    for (const auto &[name, value] : { std::pair { SiteSettings::kSamplesPerCheck, samples },
             std::pair { SiteSettings::kSampleSpacingMs, spacing } }) {
        QString normal;
        // check() returns the error text, empty when the value is good, and puts the form to store
        // into normal. An empty value, meaning not set, passes too.
        QVERIFY(SiteSettings::check(name, value, &normal).isEmpty());
        site.setValue(name, normal);
    }
    QCOMPARE(global.samplesFor(site), expectedSamples);
    QCOMPARE(global.spacingFor(site), expectedSpacing);
}

QTEST_GUILESS_MAIN(TestMeasureSettings)
#include "TestMeasureSettings.moc"
