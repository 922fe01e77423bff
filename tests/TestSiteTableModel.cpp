// SPDX-License-Identifier: GPL-3.0-or-later
// The modern window's table over the site list: sorting, "Problems First", the filter and "Only Problems", and how
// rows follow the list's changes while sorted and filtered.
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "monitor/AlarmHolds.h"
#include "sitelist/SiteTableModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

/// Rows written as "name|status|address|tags"; an empty status is "Not yet checked".
void fill(SiteListModel &sites, const QStringList &rows)
{
    // A row may leave out trailing fields, because value() past the end gives an empty string:
    // "gamma|" becomes a name with no status and no tags, and "Mail||mx.example.com|MAIL db" skips
    // the status but keeps the rest.
    for (const QString &row : rows) {
        const QStringList parts = row.split(QLatin1Char('|'));
        const int at = sites.addSite(parts.value(0), parts.value(2, QStringLiteral("192.0.2.1")));
        if (!parts.value(1).isEmpty())
            sites.setStatus(at, parts.value(1));
        // Tags go in through the site's settings, so rows without any never call setSettings and
        // keep what addSite gave them.
        if (!parts.value(3).isEmpty()) {
            SiteSettings settings;
            settings.setValue(SiteSettings::kTags, parts.value(3));
            sites.setSettings(at, settings);
        }
    }
}

/// The names in the order the table shows them.
QStringList shown(const SiteTableModel &model)
{
    // Reads through index() and data() as a view would, so the result reflects sorting and
    // filtering together and not the list beneath.
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, SiteTableModel::Name).data().toString();
    return names;
}

/// Every shown row maps to a site and back, and shows that site's name.
void verifyMapping(const SiteTableModel &model, const SiteListModel &sites)
{
    // Going from row to site and back to the same row also proves that no site is shown twice: two
    // rows with one source could not both get their own number back. A failed check returns from
    // this helper alone, so the caller runs on, though the test still counts as failed.
    for (int row = 0; row < model.rowCount(); ++row) {
        const int source = model.sourceRow(row);
        QVERIFY(source >= 0 && source < sites.count());
        QCOMPARE(model.rowOfSource(source), row);
        QCOMPARE(model.index(row, SiteTableModel::Name).data().toString(), sites.caption(source));
    }
    // A site the filter leaves out has a negative row. Shown rows plus hidden sites must add up to
    // the whole list, which catches a site that is lost from the table yet still claims a row.
    int hidden = 0;
    for (int source = 0; source < sites.count(); ++source)
        hidden += model.rowOfSource(source) < 0;
    QCOMPARE(model.rowCount() + hidden, sites.count());
}

// Tests that never call noteOutcome rely on the table working out a site's state from these texts:
// the two "Received" ones count as up, "Failed" as down. Changing the wording can therefore change
// the expected order.
const QString kUp = QStringLiteral("Received ping in 4 msecs");
const QString kWebUp = QStringLiteral("Received HTTP 200 in 31 msecs");
const QString kDown = QStringLiteral("Failed");

} // namespace

// QtTest runs each private slot as a test, and runs a slot once per row of the slot of the same
// name ending in _data. The tests share no state beyond the constant texts above: each that needs
// a list and a table builds its own, the list first, since the table keeps working from it and has
// to be destroyed before it.
class TestSiteTableModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sorts_data();
    void sorts();
    void filters_data();
    void filters();
    void rowsFollowStatusChangesWhileSorted();
    void rowsFollowAddRemoveAndRestore();
    void outcomesGiveStateTimesAndRoundTrip();
    void editingTheNameRenamesTheSite();
    void statesAndHoldsShowAsIconColourAndText();
    void holdsFollowPausesAndTheirEnd();
    void roundTripText_data();
    void roundTripText();
};

void TestSiteTableModel::sorts_data()
{
    // The values streamed into a row must match these columns in order and type, which is why the
    // enum columns below are cast to int. A column of -1 stands for no sorting, the list's own
    // order.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<bool>("problemsFirst");
    QTest::addColumn<QStringList>("expected");

    // Two sites are up, two down and one unchecked, with mixed capitals, so that list order, name
    // order and status order all differ and none can pass for another.
    const QStringList mixed { "beta|" + kUp, "Alpha|" + kDown, "gamma|", "delta|" + kWebUp, "Epsilon|" + kDown };
    QTest::newRow("list order") << mixed << -1 << false << false
                                << QStringList { "beta", "Alpha", "gamma", "delta", "Epsilon" };
    QTest::newRow("name, case ignored") << mixed << int(SiteTableModel::Name) << false << false
                                        << QStringList { "Alpha", "beta", "delta", "Epsilon", "gamma" };
    QTest::newRow("name, reversed") << mixed << int(SiteTableModel::Name) << true << false
                                    << QStringList { "gamma", "Epsilon", "delta", "beta", "Alpha" };
    // Down, then not yet known, then up; the same state by name.
    QTest::newRow("status") << mixed << int(SiteTableModel::Status) << false << false
                            << QStringList { "Alpha", "Epsilon", "gamma", "beta", "delta" };
    // Reversing turns the tie-break by name around as well: within the up group delta now comes
    // before beta, and within the down group Epsilon before Alpha.
    QTest::newRow("status, reversed") << mixed << int(SiteTableModel::Status) << true << false
                                      << QStringList { "delta", "beta", "gamma", "Epsilon", "Alpha" };
    // The unchecked gamma is no problem, so it stays between beta and delta. Within each of the
    // two groups the list's order holds.
    QTest::newRow("problems first, list order")
        << mixed << -1 << false << true << QStringList { "Alpha", "Epsilon", "beta", "gamma", "delta" };
    // The descending order applies inside each group and not to the grouping: the problems stay on
    // top as Epsilon, Alpha, and the rest follow as gamma, delta, beta.
    QTest::newRow("problems first, by name reversed") << mixed << int(SiteTableModel::Name) << true << true
                                                      << QStringList { "Epsilon", "Alpha", "gamma", "delta", "beta" };
    // Equal keys keep the list's order whichever way the column is sorted.
    const QStringList same { "b||10.0.0.1", "a||10.0.0.1", "c||10.0.0.1" };
    // All three share one address, so a tie-break by name would give a, b, c here. The expected b,
    // a, c shows that this column falls back on list position, unlike the status column.
    QTest::newRow("equal keys, ascending")
        << same << int(SiteTableModel::Address) << false << false << QStringList { "b", "a", "c" };
    QTest::newRow("equal keys, descending")
        << same << int(SiteTableModel::Address) << true << false << QStringList { "b", "a", "c" };
    const QStringList addressed { "one||10.0.0.9|", "two||10.0.0.10|web", "three||example.org|db web" };
    QTest::newRow("address") << addressed << int(SiteTableModel::Address) << false << false
                             << QStringList { "two", "one", "three" };
    // Tags compare as one string, so the empty text comes first, then "db web", then "web".
    QTest::newRow("tags, none first") << addressed << int(SiteTableModel::Tags) << false << false
                                      << QStringList { "one", "three", "two" };
}

void TestSiteTableModel::sorts()
{
    QFETCH(QStringList, rows);
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(bool, problemsFirst);
    QFETCH(QStringList, expected);

    SiteListModel sites;
    fill(sites, rows);
    SiteTableModel model(&sites);
    // Attached before the first sort, the tester checks the model's signals and indexes on every
    // later change and reports a breach as a failure of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Set before sort(), so the sort runs with the grouping already on; the reset below goes the
    // other way round, and both orders of calls have to work.
    model.setProblemsFirst(problemsFirst);
    model.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QCOMPARE(shown(model), expected);
    verifyMapping(model, sites);
    // Back to list order: the rows as the list holds them, down ones first if asked.
    model.sort(-1);
    // Clearing the column is not enough, since the grouping is a separate setting: with it still
    // on, "mixed" would show Alpha and Epsilon ahead of beta.
    model.setProblemsFirst(false);
    QStringList listOrder;
    for (int row = 0; row < sites.count(); ++row)
        listOrder << sites.caption(row);
    QCOMPARE(shown(model), listOrder);
}

void TestSiteTableModel::filters_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("typed"); // the filter box's text after each keystroke
    QTest::addColumn<bool>("onlyProblems");
    QTest::addColumn<QStringList>("expected");

    // Each filter below has to find its text in a name, an address or the tags. The rows mix upper
    // and lower case and letters beyond ASCII, and Mail has no status, so it is neither up nor
    // down.
    const QStringList rows { "Router|" + kUp + "|192.0.2.1|", "Shop|" + kDown + "|https://shop.example.com/|web",
        "Zürich office|" + kDown + "|zh.example.net|", "Café|" + kUp + "|198.51.100.7|",
        "Mail||mx.example.com|MAIL db" };
    QTest::newRow("everything") << rows << QStringList {} << false
                                << QStringList { "Router", "Shop", "Zürich office", "Café", "Mail" };
    QTest::newRow("name, any case") << rows << QStringList { "r", "ro", "rOU" } << false << QStringList { "Router" };
    // The match may sit anywhere in the address: shop.example.com, zh.example.net and
    // mx.example.com all contain the text, though none of the three names do.
    QTest::newRow("address") << rows << QStringList { "example" } << false
                             << QStringList { "Shop", "Zürich office", "Mail" };
    QTest::newRow("tags") << rows << QStringList { "db" } << false << QStringList { "Mail" };
    QTest::newRow("a tag in another case") << rows << QStringList { "WEB" } << false << QStringList { "Shop" };
    // Case folding has to cover "ü" and "Ü" too. A comparison that folds plain ASCII letters alone
    // would lose this row at the second text.
    QTest::newRow("beyond ASCII in the name")
        << rows << QStringList { "zü", "ZÜR" } << false << QStringList { "Zürich office" };
    QTest::newRow("ASCII text, name beyond ASCII") << rows << QStringList { "caf" } << false << QStringList { "Café" };
    // "of" leaves Zürich office alone, and going back to "o" must bring the other three in again,
    // so a shorter text cannot be answered by searching just the rows still shown. Mail matches
    // through the "com" of its address.
    QTest::newRow("cut back to a shorter text")
        << rows << QStringList { "o", "of", "o" } << false << QStringList { "Router", "Shop", "Zürich office", "Mail" };
    // No row contains "xyz", so the table is empty before the text is cleared; an empty text must
    // then let every site back in.
    QTest::newRow("cleared") << rows << QStringList { "x", "xyz", "" } << false
                             << QStringList { "Router", "Shop", "Zürich office", "Café", "Mail" };
    QTest::newRow("nothing matches") << rows << QStringList { "nowhere" } << false << QStringList {};
    // Mail is left out because a site that was never checked does not count as a problem.
    QTest::newRow("only problems") << rows << QStringList {} << true << QStringList { "Shop", "Zürich office" };
    // A row must pass both conditions: Zürich office is down but does not match the text.
    QTest::newRow("only problems and a filter") << rows << QStringList { "shop" } << true << QStringList { "Shop" };
}

void TestSiteTableModel::filters()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, typed);
    QFETCH(bool, onlyProblems);
    QFETCH(QStringList, expected);

    SiteListModel sites;
    fill(sites, rows);
    SiteTableModel model(&sites);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setOnlyProblems(onlyProblems);
    // The texts are applied one after another to the same model, as typing would do. The result is
    // compared after the last one, while the tester watches the steps between.
    for (const QString &text : typed)
        model.setFilterText(text);
    QCOMPARE(shown(model), expected);
    verifyMapping(model, sites);
}

void TestSiteTableModel::rowsFollowStatusChangesWhileSorted()
{
    SiteListModel sites;
    fill(sites, { "a|" + kUp, "b|" + kUp, "c|" + kUp, "d|" + kDown });
    SiteTableModel model(&sites);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // With a column set, the table has to keep itself sorted from here on; the test never calls
    // sort() again.
    model.sort(SiteTableModel::Status, Qt::AscendingOrder);
    QCOMPARE(shown(model), (QStringList { "d", "a", "b", "c" }));
    QCOMPARE(model.downCount(), 1);

    // A failure moves the site up among the problems; the persistent index (the view's selection) goes with it.
    QPersistentModelIndex c = model.index(3, 0);
    // The 2 is the site's place in the list, not a table row: c is the third site but was shown in
    // row 3. It lands above d because both are now down and equal states go by name.
    sites.setStatus(2, kDown);
    QCOMPARE(shown(model), (QStringList { "c", "d", "a", "b" }));
    QCOMPARE(c.row(), 0);
    QCOMPARE(model.downCount(), 2);
    QCOMPARE(model.index(0, 0).data(SiteTableModel::kStateRole).toInt(), int(SiteTableModel::State::Down));

    // A check under way keeps the state it had; its outcome then decides.
    sites.setStatus(2, QStringLiteral("Sending 56 bytes to c"));
    // Neither "Received" nor "Failed", this text must not count as an outcome. Treated as unknown,
    // it would drop c below d and lower the count of sites down to 1.
    QCOMPARE(shown(model), (QStringList { "c", "d", "a", "b" }));
    QCOMPARE(model.downCount(), 2);
    sites.setStatus(2, kUp);
    QCOMPARE(shown(model), (QStringList { "d", "a", "b", "c" }));
    QCOMPARE(model.downCount(), 1);

    // Only problems: a site shows while it is down, and goes when it answers again.
    model.setOnlyProblems(true);
    QCOMPARE(shown(model), (QStringList { "d" }));
    // A site that was hidden has to be inserted at its sorted place, not appended: a goes above d,
    // since both are down and a comes first by name.
    sites.setStatus(0, kDown);
    QCOMPARE(shown(model), (QStringList { "a", "d" }));
    sites.setStatus(3, kUp);
    QCOMPARE(shown(model), (QStringList { "a" }));
    verifyMapping(model, sites);
}

void TestSiteTableModel::rowsFollowAddRemoveAndRestore()
{
    SiteListModel sites;
    fill(sites, { "kilo|" + kUp, "alpha|" + kDown, "mike|", "echo|" + kUp, "zulu|" + kDown });
    SiteTableModel model(&sites);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.sort(SiteTableModel::Name, Qt::AscendingOrder);
    // Of the five names just "zulu" contains a "u". Clearing the text afterwards must leave all
    // rows in name order, which the next comparisons depend on.
    model.setFilterText(QStringLiteral("u"));
    QCOMPARE(shown(model), (QStringList { "zulu" }));
    model.setFilterText(QString());

    // Removing a row before others renumbers them; the rest keep their order.
    SiteListModel::RemovedSite alpha = sites.takeSite(1);
    QCOMPARE(shown(model), (QStringList { "echo", "kilo", "mike", "zulu" }));
    verifyMapping(model, sites);
    // With alpha gone the list is kilo, mike, echo, zulu, so place 0 is kilo, although the table
    // shows echo in its first row.
    SiteListModel::RemovedSite kilo = sites.takeSite(0);
    QCOMPARE(shown(model), (QStringList { "echo", "mike", "zulu" }));
    // Taking alpha out also took it out of the count; zulu is the one site still down.
    QCOMPARE(model.downCount(), 1);

    // Undo puts them back in the list where they were, and in the table where the sort wants them.
    QCOMPARE(sites.restoreSite(alpha), 0);
    // alpha was taken from place 1 but comes back at 0, because kilo, which stood before it, was
    // still missing. kilo then returns to 0 and pushes alpha to 1, which restores the original
    // order.
    QCOMPARE(sites.restoreSite(kilo), 0);
    QCOMPARE(shown(model), (QStringList { "alpha", "echo", "kilo", "mike", "zulu" }));
    QCOMPARE(model.downCount(), 2);
    verifyMapping(model, sites);

    // A new site goes to its sorted place, or nowhere while the filter leaves it out.
    model.setFilterText(QStringLiteral("o"));
    QCOMPARE(shown(model), (QStringList { "echo", "kilo" }));
    // golf and hotel contain the filter's "o" and must slot in between echo and kilo. wide does
    // not, so it joins the list without a row, and the mapping check counts it as hidden.
    sites.addSite(QStringLiteral("golf"), QStringLiteral("192.0.2.9"));
    sites.addSite(QStringLiteral("hotel"), QStringLiteral("192.0.2.10"));
    sites.addSite(QStringLiteral("wide"), QStringLiteral("192.0.2.11"));
    QCOMPARE(shown(model), (QStringList { "echo", "golf", "hotel", "kilo" }));
    verifyMapping(model, sites);

    // A list loaded anew starts afresh.
    sites.deleteAll();
    // The filter "o" is still set here, so an empty table alone would not prove much; the count of
    // sites down shows that the state kept for the old sites went as well.
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.downCount(), 0);
}

void TestSiteTableModel::outcomesGiveStateTimesAndRoundTrip()
{
    SiteListModel sites;
    fill(sites, { "a|", "b|" });
    SiteTableModel model(&sites);
    // The clock is read through a reference, so moving the variable moves the model's time without
    // any call. Building it from local time makes the expected "14:00:00" the same in every time
    // zone.
    qint64 now = QDateTime(QDate(2026, 3, 1), QTime(14, 0)).toMSecsSinceEpoch();
    model.setClock([&now] { return now; });
    QCOMPARE(model.index(0, SiteTableModel::Name).data(SiteTableModel::kStateRole).toInt(),
        int(SiteTableModel::State::Unknown));
    QVERIFY(model.index(0, SiteTableModel::LastChecked).data().isNull());

    // The outcome is addressed by the site's id, not its row, and carries the time in milliseconds
    // and the round trip in microseconds: 12000 becomes "12 ms".
    model.noteOutcome(sites.idAt(1), true, now, 12000);
    QCOMPARE(model.index(1, SiteTableModel::RoundTrip).data().toString(), QStringLiteral("12 ms"));
    QCOMPARE(model.index(1, SiteTableModel::LastChecked).data().toString(), QStringLiteral("14:00:00"));
    now += 5 * 60000;
    QCOMPARE(model.index(1, SiteTableModel::StateSince).data().toString(), QStringLiteral("5 min"));
    // The same state again: it began when it first came.
    model.noteOutcome(sites.idAt(1), true, now, 15000);
    // The state began at 14:00, so 5 minutes plus 2 hours give "2 h 5 min". Had the second success
    // restarted it, the text would lack the 5 minutes.
    now += 2 * 3600000;
    QCOMPARE(model.index(1, SiteTableModel::StateSince).data().toString(), QStringLiteral("2 h 5 min"));
    // A failure has no round trip, and starts its own state.
    model.noteOutcome(sites.idAt(1), false, now, -1);
    QVERIFY(model.index(1, SiteTableModel::RoundTrip).data().isNull());
    QCOMPARE(model.index(1, SiteTableModel::StateSince).data().toString(), QStringLiteral("0 s"));
    // The status text was never set in this test, so this count comes from the outcome alone.
    QCOMPARE(model.downCount(), 1);
    // Each state has its own icon, not only its own tint.
    const QIcon down = model.index(1, SiteTableModel::Name).data(Qt::DecorationRole).value<QIcon>();
    const QIcon unknown = model.index(0, SiteTableModel::Name).data(Qt::DecorationRole).value<QIcon>();
    QVERIFY(!down.isNull() && !unknown.isNull());
    // QIcon has no comparison of its own, so both are drawn at the same size and compared pixel by
    // pixel.
    QVERIFY(down.pixmap(16).toImage() != unknown.pixmap(16).toImage());
    QVERIFY(model.index(1, SiteTableModel::Status).data(Qt::BackgroundRole).isValid());
}

void TestSiteTableModel::editingTheNameRenamesTheSite()
{
    SiteListModel sites;
    fill(sites, { "b|", "a|" });
    SiteTableModel model(&sites);
    model.sort(SiteTableModel::Name, Qt::AscendingOrder);
    QSignalSpy edited(&sites, &SiteListModel::editedByUser);
    // Row 0 shows "a", which is the second site in the list, so the new name has to arrive at
    // place 1.
    QVERIFY(model.setData(model.index(0, SiteTableModel::Name), QStringLiteral("c"), Qt::EditRole));
    QCOMPARE(sites.caption(1), QStringLiteral("c"));
    QCOMPARE(edited.count(), 1);
    // The row keeps its place while the editor that committed closes, and then moves to its sorted place.
    QCOMPARE(shown(model), (QStringList { "c", "b" }));
    // The move happens later, from the event loop. QTRY_COMPARE keeps that loop running until the
    // order matches or its time is up; a plain comparison would still see c before b.
    QTRY_COMPARE(shown(model), (QStringList { "b", "c" }));
    // The status cannot be edited, and setData must say so by returning false.
    QVERIFY(!model.setData(model.index(0, SiteTableModel::Status), QStringLiteral("x"), Qt::EditRole));
}

namespace {

/// A pause's end as `paused_until` keeps it: local time with its offset.
QString localIso(const QDateTime &local)
{
    // Qt writes no offset for a plain local time in ISO format. Converting to the fixed offset
    // keeps the same instant and puts the offset into the text, so it can be read back without
    // assuming a time zone.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

// An index without an icon gives a null image here, which the callers test for before they
// compare.
QImage iconImage(const QModelIndex &index)
{
    return index.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
}

} // namespace

void TestSiteTableModel::statesAndHoldsShowAsIconColourAndText()
{
    using State = SiteTableModel::State;
    using Hold = SiteTableModel::Hold;
    // A fixed 14:00 makes the expected texts exact: 1800 seconds later is 14:30, and one day on
    // less six hours is 08:00 tomorrow.
    const QDateTime now(QDate(2026, 3, 1), QTime(14, 0));
    // What each row was told, and how it must look: its state, its hold, the texts, whether it is a problem, and the
    // name of its tint (rows of one tint name share a colour, rows of different ones do not).
    struct Case
    {
        // The first five fields are what goes in, the other six what must come out. Keep the order
        // of the fields, since the cases below fill them by position.
        const char *name;
        const char *outcome; // "up", "down" or "" (not checked)
        quint8 quality;
        QString pausedUntil;
        bool maintenance;
        State state;
        Hold hold;
        QString status;
        QString toolTip;
        bool problem;
        const char *tint;
    };
    const QString received = QStringLiteral("Received ping in 4 msecs");
    // A case's position is also its site's place in the list, and later checks pick 0, 1, 6 and 9
    // by number, so a new case belongs at the end. The leading letters make name order equal list
    // order. A held site is never a problem here, even when it is down or slow.
    const Case cases[] = {
        { "a up", "up", 0, {}, false, State::Up, Hold::None, received, "Up", false, "up" },
        { "b down", "down", 0, {}, false, State::Down, Hold::None, "Failed", "Down", true, "down" },
        { "c slow", "up", SiteTableModel::SlowQuality, {}, false, State::Slow, Hold::None, received + " · slow", "Slow",
            true, "slow" },
        { "d unstable", "down", SiteTableModel::UnstableQuality, {}, false, State::Unstable, Hold::None,
            "Failed · unstable", "Unstable", true, "unstable" },
        // Slow is a state of a site that answers: a failure is down.
        { "e failed, was slow", "down", SiteTableModel::SlowQuality, {}, false, State::Down, Hold::None, "Failed",
            "Down", true, "down" },
        { "f new", "", 0, {}, false, State::Unknown, Hold::None, "Not yet checked", "Not yet known", false, "none" },
        { "g paused, down", "down", 0, localIso(now.addSecs(1800)), false, State::Down, Hold::Paused,
            "Failed · alarms paused until 14:30", "Down · alarms paused until 14:30", false, "paused" },
        { "h paused until resumed", "up", 0, QStringLiteral("forever"), false, State::Up, Hold::Paused,
            received + " · alarms paused until resumed", "Up · alarms paused until resumed", false, "paused" },
        { "i pause ran out", "down", 0, localIso(now.addSecs(-60)), false, State::Down, Hold::None, "Failed", "Down",
            true, "down" },
        { "j maintenance, slow", "up", SiteTableModel::SlowQuality, {}, true, State::Slow, Hold::Maintenance,
            received + " · slow · in maintenance", "Slow · in maintenance", false, "maintenance" },
        { "k paused till tomorrow", "up", 0, localIso(now.addDays(1).addSecs(-6 * 3600)), false, State::Up,
            Hold::Paused, received + " · alarms paused until 08:00 tomorrow", "Up · alarms paused until 08:00 tomorrow",
            false, "paused" },
    };

    SiteListModel sites;
    QSet<QString> inMaintenance;
    for (const Case &c : cases) {
        const int row = sites.addSite(QString::fromUtf8(c.name), QStringLiteral("192.0.2.1"));
        if (!c.pausedUntil.isEmpty()) {
            SiteSettings settings;
            settings.setValue(SiteSettings::kPausedUntil, c.pausedUntil);
            sites.setSettings(row, settings);
        }
        if (c.maintenance)
            inMaintenance.insert(QString::fromUtf8(c.name));
    }
    SiteTableModel model(&sites);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setClock([&now] { return now.toMSecsSinceEpoch(); });
    // The model asks this for a hold by list place, not by table row. Maintenance is tested first,
    // so it would win over a pause of the same site. Everything the function refers to is declared
    // before the model and outlives it.
    model.setHoldOf([&](int row) {
        if (inMaintenance.contains(sites.caption(row)))
            return Hold::Maintenance;
        return AlarmHolds::pauseHolds(sites.settings(row).pausedUntil(), now) ? Hold::Paused : Hold::None;
    });
    for (int row = 0; row < sites.count(); ++row) {
        const Case &c = cases[row];
        // Leaving this site without status or outcome is what makes it unknown, with the text "Not
        // yet checked".
        if (*c.outcome == 0)
            continue;
        const bool up = QByteArray(c.outcome) == "up";
        sites.setStatus(row, up ? received : QStringLiteral("Failed"));
        // The text and the outcome describe the same check: the status supplies the words, the
        // outcome the state, with the quality deciding between up and slow or between down and
        // unstable. A failure passes -1 for the round trip.
        model.noteOutcome(sites.idAt(row), up, now.toMSecsSinceEpoch(), up ? 4000 : -1, c.quality);
    }

    // Both collect what earlier rows showed, so each new row is compared with every kind seen
    // before it and in the end all pairs have been compared.
    QHash<QString, QColor> tints;
    QHash<int, QImage> stateIcons;
    for (int row = 0; row < sites.count(); ++row) {
        const Case &c = cases[row];
        const QString name = QString::fromUtf8(c.name);
        // Expected values are held by list place, so the row is looked up for each site instead of
        // assuming that the two numbers agree.
        const QModelIndex nameCell = model.index(model.rowOfSource(row), SiteTableModel::Name);
        const QModelIndex statusCell = model.index(model.rowOfSource(row), SiteTableModel::Status);
        QCOMPARE(nameCell.data().toString(), name);
        QCOMPARE(State(nameCell.data(SiteTableModel::kStateRole).toInt()), c.state);
        QCOMPARE(Hold(nameCell.data(SiteTableModel::kHoldRole).toInt()), c.hold);
        QCOMPARE(statusCell.data().toString(), c.status);
        QCOMPARE(nameCell.data(Qt::ToolTipRole).toString(), c.toolTip);
        QCOMPARE(model.isProblem(row), c.problem);
        // The state's icon beside the name; the hold's beside the status, only while one holds.
        const QImage icon = iconImage(nameCell);
        QVERIFY2(!icon.isNull(), c.name);
        // A hold must not alter the state's icon: "j maintenance, slow" has to show the same one
        // as "c slow".
        if (stateIcons.contains(int(c.state)))
            QVERIFY2(stateIcons.value(int(c.state)) == icon, c.name);
        for (auto it = stateIcons.cbegin(); it != stateIcons.cend(); ++it)
            if (it.key() != int(c.state))
                QVERIFY2(it.value() != icon, c.name);
        stateIcons.insert(int(c.state), icon);
        QCOMPARE(statusCell.data(Qt::DecorationRole).isValid(), c.hold != Hold::None);
        // The whole row has the tint.
        const QColor tint = statusCell.data(Qt::BackgroundRole).value<QColor>();
        QCOMPARE(nameCell.data(Qt::BackgroundRole).value<QColor>(), tint);
        const QString tintName = QString::fromUtf8(c.tint);
        if (tints.contains(tintName))
            QVERIFY2(tints.value(tintName) == tint, c.name);
        // A background that is absent reads as an invalid QColor, which differs from any real
        // colour, so the "none" tint can take part in this comparison too.
        for (auto it = tints.cbegin(); it != tints.cend(); ++it)
            if (it.key() != tintName)
                QVERIFY2(it.value() != tint, qPrintable(name + QStringLiteral(" as ") + it.key()));
        tints.insert(tintName, tint);
    }
    // Up, down, slow, unstable and unknown each occurred at least once; without this a state
    // missing from the cases would go unnoticed.
    QCOMPARE(stateIcons.size(), 5);
    const QImage paused = iconImage(model.index(model.rowOfSource(6), SiteTableModel::Status));
    const QImage maintenance = iconImage(model.index(model.rowOfSource(9), SiteTableModel::Status));
    QVERIFY(!paused.isNull() && !maintenance.isNull() && paused != maintenance);

    // The problems: only they, and first of all.
    model.setOnlyProblems(true);
    // g is down as well but paused, so it is missing here, while i is back because its pause ended
    // a minute ago.
    QCOMPARE(shown(model), (QStringList { "b down", "c slow", "d unstable", "e failed, was slow", "i pause ran out" }));
    model.setOnlyProblems(false);
    model.sort(SiteTableModel::Name, Qt::DescendingOrder);
    model.setProblemsFirst(true);
    // Six names are enough to show the boundary: the five problems in reverse, then k, the last
    // name among the others.
    QCOMPARE(shown(model).mid(0, 6),
        (QStringList {
            "i pause ran out", "e failed, was slow", "d unstable", "c slow", "b down", "k paused till tomorrow" }));
    // By status: down, unstable, slow, then the held ones, the ones not yet known, and the ones up.
    model.setProblemsFirst(false);
    model.sort(SiteTableModel::Status, Qt::AscendingOrder);
    // A held site ranks by its hold and not by its state: g is down, h and k are up and j is slow,
    // yet the four stand together in name order.
    QCOMPARE(shown(model),
        (QStringList { "b down", "e failed, was slow", "i pause ran out", "d unstable", "c slow", "g paused, down",
            "h paused until resumed", "j maintenance, slow", "k paused till tomorrow", "f new", "a up" }));

    // The global pause shows on every row, the site's own pause before it; it changes neither problems nor order.
    const QStringList byStatus = shown(model);
    model.setGlobalPause(QStringLiteral("Alarms paused until 15:00"));
    QCOMPARE(shown(model), byStatus);
    // The table is now sorted by status, so places no longer equal rows: site 0, "a up", is shown
    // last, in row 10.
    auto cell = [&model](int source, int column) { return model.index(model.rowOfSource(source), column); };
    QCOMPARE(cell(0, SiteTableModel::Status).data().toString(), received + " · alarms paused until 15:00");
    QCOMPARE(Hold(cell(0, 0).data(SiteTableModel::kHoldRole).toInt()), Hold::Paused);
    // The global pause tints a site that is up, but a site that is down keeps its own colour, so
    // that failures stay visible while alarms are paused.
    QCOMPARE(cell(0, 0).data(Qt::BackgroundRole).value<QColor>(), tints.value(QStringLiteral("paused")));
    QCOMPARE(cell(1, SiteTableModel::Status).data().toString(), QStringLiteral("Failed · alarms paused until 15:00"));
    QCOMPARE(cell(1, 0).data(Qt::BackgroundRole).value<QColor>(), tints.value(QStringLiteral("down")));
    QVERIFY(model.isProblem(1));
    // The site's own pause until 14:30 is shown in place of the global one until 15:00.
    QCOMPARE(cell(6, SiteTableModel::Status).data().toString(), QStringLiteral("Failed · alarms paused until 14:30"));
    // An empty text ends the global pause, and the rows must return to what they showed before it.
    model.setGlobalPause(QString());
    QCOMPARE(cell(0, SiteTableModel::Status).data().toString(), received);
    QCOMPARE(Hold(cell(0, 0).data(SiteTableModel::kHoldRole).toInt()), Hold::None);
    verifyMapping(model, sites);
}

void TestSiteTableModel::holdsFollowPausesAndTheirEnd()
{
    QDateTime now = QDateTime::currentDateTimeUtc();
    SiteListModel sites;
    fill(sites, { "a|" + kDown, "b|" + kDown, "c|" + kUp });
    SiteTableModel model(&sites);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The function reads the test's own time by reference. Moving that time changes its answer but
    // tells the model nothing, which is why refreshHolds is called further down.
    model.setHoldOf([&](int row) {
        return AlarmHolds::pauseHolds(sites.settings(row).pausedUntil(), now) ? SiteTableModel::Hold::Paused
                                                                              : SiteTableModel::Hold::None;
    });
    model.setOnlyProblems(true);
    QCOMPARE(shown(model), (QStringList { "a", "b" }));

    // Paused as from the row menu: it leaves the problems at once, and the rest stay.
    AlarmHolds::pauseSite(&sites, 1, AlarmPause::Span::Minutes30, now);
    QCOMPARE(shown(model), (QStringList { "a" }));
    // With both sites that are down now paused and c up, no problem is left and the table is
    // empty.
    AlarmHolds::pauseSite(&sites, 0, AlarmPause::Span::UntilResumed, now);
    QCOMPARE(model.rowCount(), 0);
    model.setOnlyProblems(false);
    QCOMPARE(model.hold(0), SiteTableModel::Hold::Paused);

    // Its time runs out: the next look at the held rows brings it back among the problems.
    model.setOnlyProblems(true);
    // 31 minutes is just past the half hour given to b. The pause on a has no end, so it has to
    // survive the refresh.
    now = now.addSecs(31 * 60);
    model.refreshHolds(false);
    QCOMPARE(shown(model), (QStringList { "b" }));
    // Resumed by hand.
    AlarmHolds::pauseSite(&sites, 0, std::nullopt, now);
    // Passing no span lifts the pause, and a returns above b without a call to refreshHolds, since
    // the change goes through the list itself.
    QCOMPARE(shown(model), (QStringList { "a", "b" }));
    QCOMPARE(model.hold(0), SiteTableModel::Hold::None);
    verifyMapping(model, sites);
}

void TestSiteTableModel::roundTripText_data()
{
    QTest::addColumn<qint64>("us");
    QTest::addColumn<QString>("expected");
    // A negative time means there was no answer and gives an empty text. The casts matter, because
    // a row's value must have exactly the column's type.
    QTest::newRow("none") << qint64(-1) << QString();
    QTest::newRow("loopback") << qint64(32) << "0.03 ms";
    QTest::newRow("below 1 ms") << qint64(994) << "0.99 ms";
    // 995 microseconds would round to 1.00 with two decimals, so the change to one decimal comes
    // here and not at 1000: 994 still gives "0.99 ms".
    QTest::newRow("rounds up to 1 ms") << qint64(995) << "1.0 ms";
    QTest::newRow("below 10 ms") << qint64(4540) << "4.5 ms";
    QTest::newRow("just below 10 ms") << qint64(9949) << "9.9 ms";
    // 9950 would round to 10.0 with one decimal, so whole numbers begin here: 9949 still gives
    // "9.9 ms".
    QTest::newRow("10 ms") << qint64(9950) << "10 ms";
    QTest::newRow("whole") << qint64(240499) << "240 ms";
}

void TestSiteTableModel::roundTripText()
{
    QFETCH(qint64, us);
    QFETCH(QString, expected);
    // Called on the class itself, so the text can be checked without a list or a table.
    QCOMPARE(SiteTableModel::roundTripText(us), expected);
}

// Supplies main() with an application object, which the icons need before they can be drawn as
// pixmaps. The moc output is included below because the Q_OBJECT class is declared in a source
// file, and it has to come after that class.
QTEST_MAIN(TestSiteTableModel)
#include "TestSiteTableModel.moc"
