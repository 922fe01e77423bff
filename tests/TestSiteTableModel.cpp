// SPDX-License-Identifier: GPL-3.0-or-later
// The modern window's table over the site list: sorting, "Problems First", the filter and "Only Problems", and how
// rows follow the list's changes while sorted and filtered.
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "sitelist/SiteTableModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

/// Rows written as "name|status|address|tags"; an empty status is "Not yet checked".
void fill(SiteListModel &sites, const QStringList &rows)
{
    for (const QString &row : rows) {
        const QStringList parts = row.split(QLatin1Char('|'));
        const int at = sites.addSite(parts.value(0), parts.value(2, QStringLiteral("192.0.2.1")));
        if (!parts.value(1).isEmpty())
            sites.setStatus(at, parts.value(1));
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
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, SiteTableModel::Name).data().toString();
    return names;
}

/// Every shown row maps to a site and back, and shows that site's name.
void verifyMapping(const SiteTableModel &model, const SiteListModel &sites)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        const int source = model.sourceRow(row);
        QVERIFY(source >= 0 && source < sites.count());
        QCOMPARE(model.rowOfSource(source), row);
        QCOMPARE(model.index(row, SiteTableModel::Name).data().toString(), sites.caption(source));
    }
    int hidden = 0;
    for (int source = 0; source < sites.count(); ++source)
        hidden += model.rowOfSource(source) < 0;
    QCOMPARE(model.rowCount() + hidden, sites.count());
}

const QString kUp = QStringLiteral("Received ping in 4 msecs");
const QString kWebUp = QStringLiteral("Received HTTP 200 in 31 msecs");
const QString kDown = QStringLiteral("Failed");

} // namespace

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
};

void TestSiteTableModel::sorts_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<bool>("problemsFirst");
    QTest::addColumn<QStringList>("expected");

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
    QTest::newRow("status, reversed") << mixed << int(SiteTableModel::Status) << true << false
                                      << QStringList { "delta", "beta", "gamma", "Epsilon", "Alpha" };
    QTest::newRow("problems first, list order")
        << mixed << -1 << false << true << QStringList { "Alpha", "Epsilon", "beta", "gamma", "delta" };
    QTest::newRow("problems first, by name reversed") << mixed << int(SiteTableModel::Name) << true << true
                                                      << QStringList { "Epsilon", "Alpha", "gamma", "delta", "beta" };
    // Equal keys keep the list's order whichever way the column is sorted.
    const QStringList same { "b||10.0.0.1", "a||10.0.0.1", "c||10.0.0.1" };
    QTest::newRow("equal keys, ascending")
        << same << int(SiteTableModel::Address) << false << false << QStringList { "b", "a", "c" };
    QTest::newRow("equal keys, descending")
        << same << int(SiteTableModel::Address) << true << false << QStringList { "b", "a", "c" };
    const QStringList addressed { "one||10.0.0.9|", "two||10.0.0.10|web", "three||example.org|db web" };
    QTest::newRow("address") << addressed << int(SiteTableModel::Address) << false << false
                             << QStringList { "two", "one", "three" };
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
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setProblemsFirst(problemsFirst);
    model.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QCOMPARE(shown(model), expected);
    verifyMapping(model, sites);
    // Back to list order: the rows as the list holds them, down ones first if asked.
    model.sort(-1);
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

    const QStringList rows { "Router|" + kUp + "|192.0.2.1|", "Shop|" + kDown + "|https://shop.example.com/|web",
        "Zürich office|" + kDown + "|zh.example.net|", "Café|" + kUp + "|198.51.100.7|",
        "Mail||mx.example.com|MAIL db" };
    QTest::newRow("everything") << rows << QStringList {} << false
                                << QStringList { "Router", "Shop", "Zürich office", "Café", "Mail" };
    QTest::newRow("name, any case") << rows << QStringList { "r", "ro", "rOU" } << false << QStringList { "Router" };
    QTest::newRow("address") << rows << QStringList { "example" } << false
                             << QStringList { "Shop", "Zürich office", "Mail" };
    QTest::newRow("tags") << rows << QStringList { "db" } << false << QStringList { "Mail" };
    QTest::newRow("a tag in another case") << rows << QStringList { "WEB" } << false << QStringList { "Shop" };
    QTest::newRow("beyond ASCII in the name")
        << rows << QStringList { "zü", "ZÜR" } << false << QStringList { "Zürich office" };
    QTest::newRow("ASCII text, name beyond ASCII") << rows << QStringList { "caf" } << false << QStringList { "Café" };
    QTest::newRow("cut back to a shorter text")
        << rows << QStringList { "o", "of", "o" } << false << QStringList { "Router", "Shop", "Zürich office", "Mail" };
    QTest::newRow("cleared") << rows << QStringList { "x", "xyz", "" } << false
                             << QStringList { "Router", "Shop", "Zürich office", "Café", "Mail" };
    QTest::newRow("nothing matches") << rows << QStringList { "nowhere" } << false << QStringList {};
    QTest::newRow("only problems") << rows << QStringList {} << true << QStringList { "Shop", "Zürich office" };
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
    model.sort(SiteTableModel::Status, Qt::AscendingOrder);
    QCOMPARE(shown(model), (QStringList { "d", "a", "b", "c" }));
    QCOMPARE(model.downCount(), 1);

    // A failure moves the site up among the problems; the persistent index (the view's selection) goes with it.
    QPersistentModelIndex c = model.index(3, 0);
    sites.setStatus(2, kDown);
    QCOMPARE(shown(model), (QStringList { "c", "d", "a", "b" }));
    QCOMPARE(c.row(), 0);
    QCOMPARE(model.downCount(), 2);
    QCOMPARE(model.index(0, 0).data(SiteTableModel::kStateRole).toInt(), int(SiteTableModel::State::Down));

    // A check under way keeps the state it had; its outcome then decides.
    sites.setStatus(2, QStringLiteral("Sending 56 bytes to c"));
    QCOMPARE(shown(model), (QStringList { "c", "d", "a", "b" }));
    QCOMPARE(model.downCount(), 2);
    sites.setStatus(2, kUp);
    QCOMPARE(shown(model), (QStringList { "d", "a", "b", "c" }));
    QCOMPARE(model.downCount(), 1);

    // Only problems: a site shows while it is down, and goes when it answers again.
    model.setOnlyProblems(true);
    QCOMPARE(shown(model), (QStringList { "d" }));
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
    model.setFilterText(QStringLiteral("u"));
    QCOMPARE(shown(model), (QStringList { "zulu" }));
    model.setFilterText(QString());

    // Removing a row before others renumbers them; the rest keep their order.
    SiteListModel::RemovedSite alpha = sites.takeSite(1);
    QCOMPARE(shown(model), (QStringList { "echo", "kilo", "mike", "zulu" }));
    verifyMapping(model, sites);
    SiteListModel::RemovedSite kilo = sites.takeSite(0);
    QCOMPARE(shown(model), (QStringList { "echo", "mike", "zulu" }));
    QCOMPARE(model.downCount(), 1);

    // Undo puts them back in the list where they were, and in the table where the sort wants them.
    QCOMPARE(sites.restoreSite(alpha), 0);
    QCOMPARE(sites.restoreSite(kilo), 0);
    QCOMPARE(shown(model), (QStringList { "alpha", "echo", "kilo", "mike", "zulu" }));
    QCOMPARE(model.downCount(), 2);
    verifyMapping(model, sites);

    // A new site goes to its sorted place, or nowhere while the filter leaves it out.
    model.setFilterText(QStringLiteral("o"));
    QCOMPARE(shown(model), (QStringList { "echo", "kilo" }));
    sites.addSite(QStringLiteral("golf"), QStringLiteral("192.0.2.9"));
    sites.addSite(QStringLiteral("hotel"), QStringLiteral("192.0.2.10"));
    sites.addSite(QStringLiteral("wide"), QStringLiteral("192.0.2.11"));
    QCOMPARE(shown(model), (QStringList { "echo", "golf", "hotel", "kilo" }));
    verifyMapping(model, sites);

    // A list loaded anew starts afresh.
    sites.deleteAll();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.downCount(), 0);
}

void TestSiteTableModel::outcomesGiveStateTimesAndRoundTrip()
{
    SiteListModel sites;
    fill(sites, { "a|", "b|" });
    SiteTableModel model(&sites);
    qint64 now = QDateTime(QDate(2026, 3, 1), QTime(14, 0)).toMSecsSinceEpoch();
    model.setClock([&now] { return now; });
    QCOMPARE(model.index(0, SiteTableModel::Name).data(SiteTableModel::kStateRole).toInt(),
        int(SiteTableModel::State::Unknown));
    QVERIFY(model.index(0, SiteTableModel::LastChecked).data().isNull());

    model.noteOutcome(sites.idAt(1), true, now, 12);
    QCOMPARE(model.index(1, SiteTableModel::RoundTrip).data().toString(), QStringLiteral("12 ms"));
    QCOMPARE(model.index(1, SiteTableModel::LastChecked).data().toString(), QStringLiteral("14:00:00"));
    now += 5 * 60000;
    QCOMPARE(model.index(1, SiteTableModel::StateSince).data().toString(), QStringLiteral("5 min"));
    // The same state again: it began when it first came.
    model.noteOutcome(sites.idAt(1), true, now, 15);
    now += 2 * 3600000;
    QCOMPARE(model.index(1, SiteTableModel::StateSince).data().toString(), QStringLiteral("2 h 5 min"));
    // A failure has no round trip, and starts its own state.
    model.noteOutcome(sites.idAt(1), false, now, -1);
    QVERIFY(model.index(1, SiteTableModel::RoundTrip).data().isNull());
    QCOMPARE(model.index(1, SiteTableModel::StateSince).data().toString(), QStringLiteral("0 s"));
    QCOMPARE(model.downCount(), 1);
    // Each state has its own icon, not only its own tint.
    const QIcon down = model.index(1, SiteTableModel::Name).data(Qt::DecorationRole).value<QIcon>();
    const QIcon unknown = model.index(0, SiteTableModel::Name).data(Qt::DecorationRole).value<QIcon>();
    QVERIFY(!down.isNull() && !unknown.isNull());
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
    QVERIFY(model.setData(model.index(0, SiteTableModel::Name), QStringLiteral("c"), Qt::EditRole));
    QCOMPARE(sites.caption(1), QStringLiteral("c"));
    QCOMPARE(edited.count(), 1);
    // The row keeps its place while the editor that committed closes, and then moves to its sorted place.
    QCOMPARE(shown(model), (QStringList { "c", "b" }));
    QTRY_COMPARE(shown(model), (QStringList { "b", "c" }));
    QVERIFY(!model.setData(model.index(0, SiteTableModel::Status), QStringLiteral("x"), Qt::EditRole));
}

QTEST_MAIN(TestSiteTableModel)
#include "TestSiteTableModel.moc"
