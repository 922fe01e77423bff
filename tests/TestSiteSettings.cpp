// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"

#include <QSignalSpy>
#include <QTest>

/// Per-site settings: the vetting of their values and how the site list carries them per row.
class TestSiteSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with check() by the _data suffix: it fills a table, and check() then runs
    // once per row of it. Renaming one without the other breaks the pairing.
    void check_data();
    void check();
    void expectStatus();
    void followsRow();
    void removeAndUndo();
};

namespace {

// Sets the pairs in the order given, so a name given twice is set twice. The outcome of setValue
// is not looked at here; pass values that the vetting accepts, or a test compares against settings
// other than the ones it spells out.
SiteSettings make(std::initializer_list<std::pair<QString, QString>> values)
{
    SiteSettings s;
    for (const auto &[name, value] : values)
        s.setValue(name, value);
    return s;
}

} // namespace

void TestSiteSettings::check_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // The normalised text that check() must hand back. It is left empty in the refused rows, where
    // it is not compared.
    QTest::addColumn<QString>("normal"); // when good
    // Doubles as the switch between the two outcomes: empty means the value must be accepted,
    // anything else means it must be refused with a message that starts so.
    QTest::addColumn<QString>("problem"); // the start of the message when not

    // The leading space and zero go, and the digits count as decimal: " 015" becomes "15", not 13
    // as an octal reading would give.
    QTest::newRow("interval") << "interval"
                              << " 015"
                              << "15"
                              << "";
    // The upper bound belongs to the range: 1440 minutes, one day, passes, and 1441 further down
    // does not.
    QTest::newRow("interval top") << "interval"
                                  << "1440"
                                  << "1440"
                                  << "";
    // Zero does not stand for "off" here; it is refused like any number below 1. An interval is
    // unset with an empty value instead.
    QTest::newRow("interval 0") << "interval"
                                << "0"
                                << ""
                                << "interval must be a whole number of minutes from 1";
    QTest::newRow("interval above") << "interval"
                                    << "1441"
                                    << ""
                                    << "interval must be a whole number";
    QTest::newRow("interval sign") << "interval"
                                   << "-5"
                                   << ""
                                   << "interval must be a whole number";
    QTest::newRow("echoes 11") << "echoes"
                               << "11"
                               << ""
                               << "echoes must be a whole number from 1 to 10";
    QTest::newRow("failures") << "failures"
                              << "3"
                              << "3"
                              << "";
    // Both expectations are empty, so this row takes the accepting branch of check(): no message,
    // and the output overwritten with an empty string.
    QTest::newRow("empty is unset") << "failures"
                                    << ""
                                    << ""
                                    << "";
    // Spaces and tabs at the ends are dropped and each run between tags shrinks to one space, so
    // equal tag lists compare equal as text.
    QTest::newRow("tags") << "tags"
                          << "  core \t lab  "
                          << "core lab"
                          << "";
    QTest::newRow("notes") << "notes"
                           << "rack 4, ask Pat"
                           << "rack 4, ask Pat"
                           << "";
    QTest::newRow("notes line break") << "notes"
                                      << "a\nb"
                                      << ""
                                      << "notes must not hold line breaks";
    // 256 characters, one more than the 255 allowed. The value is refused, not cut to fit.
    QTest::newRow("long text") << "keyword" << QString(256, QLatin1Char('k')) << ""
                               << "keyword is longer than 255";
    // The space after the comma is dropped in the normal form, while the order of the parts stays
    // as typed.
    QTest::newRow("status list") << "expect_status"
                                 << "200-299, 301"
                                 << "200-299,301"
                                 << "";
    // A range has to run upwards; its ends are not swapped to make it valid.
    QTest::newRow("status reversed") << "expect_status"
                                     << "299-200"
                                     << ""
                                     << "expect_status must list";
    QTest::newRow("status 600") << "expect_status"
                                << "600"
                                << ""
                                << "expect_status must list";
    // An empty part between two commas spoils the whole list, though 200 and 301 are good by
    // themselves.
    QTest::newRow("status empty part") << "expect_status"
                                       << "200,,301"
                                       << ""
                                       << "expect_status must list";
    // Case does not matter, and words and digits both end up as "true" or "false", so just two
    // spellings are handed back.
    QTest::newRow("bool yes") << "keyword_absent"
                              << "Yes"
                              << "true"
                              << "";
    QTest::newRow("bool 0") << "keyword_absent"
                            << "0"
                            << "false"
                            << "";
    QTest::newRow("bool other") << "keyword_absent"
                                << "maybe"
                                << ""
                                << "keyword_absent must be true or false";
    QTest::newRow("samples at the top") << "samples_per_check"
                                        << "20"
                                        << "20"
                                        << "";
    QTest::newRow("samples above") << "samples_per_check"
                                   << "21"
                                   << ""
                                   << "samples_per_check must be a whole number from 1 to 20";
    QTest::newRow("spacing below") << "sample_spacing_ms"
                                   << "9"
                                   << ""
                                   << "sample_spacing_ms must be a whole number from 10 to 1000";
    // A name that is not known is an error of its own, quoted in the message, whatever the value.
    QTest::newRow("unknown") << "colour"
                             << "red"
                             << ""
                             << "unknown setting \"colour\"";
}

void TestSiteSettings::check()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, normal);
    QFETCH(QString, problem);
    // A marker that matches no expected value. If check() accepted a value without writing its
    // output, the comparison with the normal form would fail, even for the row that expects an
    // empty string.
    QString got = QStringLiteral("untouched");
    const QString message = SiteSettings::check(name, value, &got);
    if (problem.isEmpty()) {
        QCOMPARE(message, QString());
        QCOMPARE(got, normal);
    } else {
        // Compares the start alone, so the table can leave out the rest of a message, such as the
        // upper bound of the interval. The full message is printed on failure.
        QVERIFY2(message.startsWith(problem), qPrintable(message));
    }
}

// Three answers are possible: no value when no list is set, true when the code is listed, false
// when a list is set and the code is not in it.
void TestSiteSettings::expectStatus()
{
    const SiteSettings none;
    QVERIFY(!none.expectsStatus(200).has_value());
    const SiteSettings s = make({ { SiteSettings::kExpectStatus, QStringLiteral("200-299,301") } });
    // Compared with a full optional, since an optional holding false also converts to true when
    // tested by itself. 200 and 299 show that both ends of a range are included.
    QCOMPARE(s.expectsStatus(200), std::optional<bool>(true));
    QCOMPARE(s.expectsStatus(299), std::optional<bool>(true));
    QCOMPARE(s.expectsStatus(301), std::optional<bool>(true));
    // 300 falls in the gap between the range's end and the single 301, and 302 lies just past the
    // last part.
    QCOMPARE(s.expectsStatus(300), std::optional<bool>(false));
    QCOMPARE(s.expectsStatus(302), std::optional<bool>(false));
}

void TestSiteSettings::followsRow()
{
    SiteListModel sites;
    sites.addSite(QStringLiteral("a"), QStringLiteral("a.example"));
    sites.addSite(QStringLiteral("b"), QStringLiteral("b.example"));
    sites.addSite(QStringLiteral("c"), QStringLiteral("c.example"));
    const SiteSettings forB = make(
        { { SiteSettings::kInterval, QStringLiteral("5") }, { SiteSettings::kTags, QStringLiteral("core lab") } });
    // The spies start after the rows are added, so the counts below cover just the edits from here
    // on.
    QSignalSpy edited(&sites, &SiteListModel::editedByUser);
    QSignalSpy moved(&sites, &SiteListModel::addressChanged);
    sites.setSettings(1, forB);
    QCOMPARE(edited.count(), 1);
    sites.setSettings(1, forB); // the same again: no change
    QCOMPARE(edited.count(), 1);
    QCOMPARE(sites.settings(1).interval(), std::optional<int>(5));
    QCOMPARE(sites.settings(1).tags(), QStringList({ "core", "lab" }));

    // A rename and an address edit keep them; removing a row before it moves them along.
    sites.setData(sites.index(1, 0), QStringLiteral("b renamed"), Qt::EditRole);
    sites.setAddress(1, QStringLiteral("b2.example"));
    // The rename gave no address signal and the address edit gave one. Its first argument is the
    // row's id, not its position.
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.at(0).at(0).value<SiteListModel::RowId>(), sites.idAt(1));
    QCOMPARE(sites.status(1), QStringLiteral("Not yet checked"));
    sites.removeSite(0);
    // With "a" gone, "b" moves from row 1 to row 0 and "c" to row 1. Settings kept by position
    // would now show up on "c", which the last check of this group rules out.
    QCOMPARE(sites.address(0), QStringLiteral("b2.example"));
    QCOMPARE(sites.settings(0), forB);
    QVERIFY(sites.settings(1).isEmpty());

    // The snapshot a save takes carries them.
    const CompactRows snapshot = sites.snapshot();
    QCOMPARE(snapshot.settings(0), forB);
    QCOMPARE(snapshot.rowsWithSettings(), 1);

    // A site added later does not inherit settings of a removed one.
    sites.removeSite(0);
    // Same name and address as the site just removed, and it lands on row 1 behind "c". Neither
    // the text nor the position may bring the old settings back.
    sites.addSite(QStringLiteral("b renamed"), QStringLiteral("b2.example"));
    QVERIFY(sites.settings(1).isEmpty());
    // Storing empty settings counts as having none, so the row is not counted in the snapshot.
    sites.setSettings(1, SiteSettings());
    QCOMPARE(sites.snapshot().rowsWithSettings(), 0);
}

void TestSiteSettings::removeAndUndo()
{
    SiteListModel sites;
    for (const char *name : { "a", "b", "c", "d" })
        sites.addSite(QString::fromLatin1(name), QString::fromLatin1(name) + QStringLiteral(".example"));
    const SiteSettings forB = make({ { SiteSettings::kNotes, QStringLiteral("keep me") } });
    const SiteSettings forC = make({ { SiteSettings::kEchoes, QStringLiteral("3") } });
    sites.setSettings(1, forB);
    sites.setSettings(2, forC);
    sites.setStatus(1, QStringLiteral("Failed"));
    const SiteListModel::RowId idB = sites.idAt(1);

    // Taking row 1 twice removes "b" and then "c", because "c" moves up into the gap. The list is
    // now "a", "d", and each returned value holds what is needed to put its site back.
    const SiteListModel::RemovedSite b = sites.takeSite(1);
    const SiteListModel::RemovedSite c = sites.takeSite(1);
    QCOMPARE(sites.count(), 2);
    QCOMPARE(sites.snapshot().rowsWithSettings(), 0);
    sites.addSite(QStringLiteral("e"), QStringLiteral("e.example"));

    // Undone in the other order: each goes back between its old neighbours, before the site added since.
    QCOMPARE(sites.restoreSite(b), 1);
    // With "b" back the list reads a, b, d, e, so "c" belongs at row 2, between "b" and "d". Had
    // the old neighbours been ignored, it could have ended up behind "e".
    QCOMPARE(sites.restoreSite(c), 2);
    QCOMPARE(sites.restoreSite(c), -1); // a second undo of the same
    QStringList names;
    for (int row = 0; row < sites.count(); ++row)
        names << sites.caption(row);
    QCOMPARE(names, QStringList({ "a", "b", "c", "d", "e" }));
    // The restored row keeps its old id, so whoever held the id before the removal finds the row
    // again through rowOf.
    QCOMPARE(sites.idAt(1), idB);
    QCOMPARE(sites.rowOf(idB), 1);
    QCOMPARE(sites.status(1), QStringLiteral("Failed"));
    QCOMPARE(sites.address(1), QStringLiteral("b.example"));
    QCOMPARE(sites.settings(1), forB);
    QCOMPARE(sites.settings(2), forC);
    // Row 4 is "e", added while "b" and "c" were out; it took over nothing from them.
    QVERIFY(sites.settings(4).isEmpty());
}

QTEST_GUILESS_MAIN(TestSiteSettings)
#include "TestSiteSettings.moc"
