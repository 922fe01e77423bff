// SPDX-License-Identifier: GPL-3.0-or-later
// The modern table's cell painter: every state's and hold's cell drawn as the style's own item path draws it (icon,
// tint, text, its elision and alignment, a selected row and the current cell), under each style the desktop may
// bring, light and dark.
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "sitelist/SiteCellDelegate.h"
#include "sitelist/SiteTableModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QScopeGuard>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// The status given to each site that is up. The sites that are down get "Failed" instead.
const QString kReceived = QStringLiteral("Received ping in 4 msecs");

/// A site in each state and hold the table shows, as the modern window fills them in.
struct Fixture
{
    // The order of these members matters. The model takes the address of the list, and the view is
    // handed the model, so they are built in this order and destroyed in the reverse one, the view
    // first.
    SiteListModel sites;
    SiteTableModel model { &sites };
    QTableView view;

    // Fills the list, then the model's holds and outcomes, and lastly sets up the view. Both
    // delegates are drawn from this one state, so a difference in the pictures can only come from
    // the delegate.
    Fixture()
    {
        struct Row
        {
            const char *name;
            const char *outcome; // "up", "down" or "" (not checked)
            quint8 quality;
            SiteTableModel::Hold hold;
        };
        using Hold = SiteTableModel::Hold;
        const Row rows[] = {
            { "up", "up", SiteTableModel::Normal, Hold::None },
            { "down", "down", SiteTableModel::Normal, Hold::None },
            { "slow", "up", SiteTableModel::SlowQuality, Hold::None },
            { "unstable", "down", SiteTableModel::UnstableQuality, Hold::None },
            { "not yet checked", "", SiteTableModel::Normal, Hold::None },
            { "paused", "up", SiteTableModel::Normal, Hold::Paused },
            { "down and paused", "down", SiteTableModel::Normal, Hold::Paused },
            { "in maintenance", "up", SiteTableModel::Normal, Hold::Maintenance },
            { "a name far too long for its narrow column, cut short with an ellipsis", "up", SiteTableModel::Normal,
                Hold::None },
        };
        // The holds are gathered by row, as the list grows, because the callback below is asked by
        // row number.
        std::vector<Hold> holds;
        for (const Row &row : rows) {
            const int at = sites.addSite(QString::fromUtf8(row.name), QStringLiteral("192.0.2.1"));
            SiteSettings settings;
            settings.setValue(SiteSettings::kTags, QStringLiteral("office"));
            sites.setSettings(at, settings);
            holds.push_back(row.hold);
        }
        // The lambda keeps its own copy of the holds, since the local vector is gone once the
        // constructor returns and the model asks later, while painting.
        model.setHoldOf([holds](int row) { return holds.at(size_t(row)); });
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The sites were added in the order of the table, so the same index serves for the row,
        // the site and the hold.
        for (int at = 0; at < sites.count(); ++at) {
            const Row &row = rows[at];
            // An empty outcome leaves the site without a status or an outcome, which is how the
            // row "not yet checked" comes about.
            if (*row.outcome == 0)
                continue;
            const bool up = QByteArray(row.outcome) == "up";
            sites.setStatus(at, up ? kReceived : QStringLiteral("Failed"));
            // A site that is down has no round trip, and -1 is passed in its place.
            model.noteOutcome(sites.idAt(at), up, now, up ? 4500 : -1, row.quality);
        }
        view.setModel(&model);
        view.setShowGrid(false);
        view.setWordWrap(false);
        view.verticalHeader()->hide();
        view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 8);
        view.setColumnHidden(SiteTableModel::Uptime, true);
        view.setColumnHidden(SiteTableModel::LastDay, true);
        // 150 pixels is too narrow for the last site's name, so that its ellipsis is compared as
        // well.
        view.setColumnWidth(SiteTableModel::Name, 150);
        view.setColumnWidth(SiteTableModel::Status, 320);
        view.setColumnWidth(SiteTableModel::RoundTrip, 90);
        view.resize(1000, 300);
        // A selected row and a current cell, which the style draws with its highlight and focus frame.
        view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current cell without touching the selection. Row 1 stays the selected
        // one, and row 3 shows the focus on an unselected row.
        view.selectionModel()->setCurrentIndex(model.index(3, SiteTableModel::Status), QItemSelectionModel::NoUpdate);
    }

    // Draws the viewport, without the headers, through the given delegate. The view does not own
    // the delegate, so the caller has to keep it alive for as long as it is set.
    QImage drawnBy(QAbstractItemDelegate *delegate)
    {
        view.setItemDelegate(delegate);
        return view.viewport()->grab().toImage();
    }
};

} // namespace

class TestSiteCellDelegate : public QObject
{
    Q_OBJECT
private slots:
    void cellsLookAsTheStyleDrawsThem_data();
    void cellsLookAsTheStyleDrawsThem();
};

// Two rows for each style that Qt finds on the machine, one light and one dark, so the number of
// rows depends on the installed style plugins.
void TestSiteCellDelegate::cellsLookAsTheStyleDrawsThem_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("dark");
    const QStringList styles = QStyleFactory::keys();
    for (const QString &style : styles) {
        QTest::newRow(qPrintable(style)) << style << false;
        QTest::newRow(qPrintable(style + QStringLiteral(", dark"))) << style << true;
    }
}

void TestSiteCellDelegate::cellsLookAsTheStyleDrawsThem()
{
    QFETCH(QString, style);
    QFETCH(bool, dark);
    // Declared before the fixture so that it is destroyed after it: setStyle() does not take
    // ownership, and the view must not outlive its style.
    std::unique_ptr<QStyle> owned(QStyleFactory::create(style));
    QVERIFY(owned);
    Fixture fixture;
    fixture.view.setStyle(owned.get());
    // The application's palette, as a dark desktop sets it: the rows' tints follow it.
    const QPalette before = QApplication::palette();
    QPalette palette = owned->standardPalette();
    // Only these four colours are replaced. The others, the highlight among them, stay those of
    // the style's standard palette.
    if (dark) {
        palette.setColor(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
        palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    }
    QApplication::setPalette(palette);
    // QVERIFY, QCOMPARE and QFAIL return from the method when they fail. The guard restores the
    // palette on those ways out too, so the next row does not start with this one's colours.
    const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
    fixture.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.view));

    // The plain Qt delegate gives the reference picture and SiteCellDelegate the one judged
    // against it.
    QStyledItemDelegate full;
    SiteCellDelegate direct;
    const QImage expected = fixture.drawnBy(&full);
    const QImage drawn = fixture.drawnBy(&direct);
    // Both delegates are locals that go before the fixture does, so the view lets go of them here.
    fixture.view.setItemDelegate(nullptr);
    // The loops below read both pictures at the same coordinates, which needs equal sizes.
    QCOMPARE(drawn.size(), expected.size());
    if (drawn != expected) {
        int differ = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixel(x, y) != expected.pixel(x, y)) {
                    // The scan goes line by line from the top, so the kept point is the leftmost
                    // difference on the highest line that has one. The count goes on for the
                    // message.
                    if (differ++ == 0)
                        first = QPoint(x, y);
                }
        // A point outside the cells gives an invalid index, which prints as row -1, column -1 and
        // an empty text.
        const QModelIndex cell = fixture.view.indexAt(first);
        QFAIL(qPrintable(QStringLiteral("%1 pixels differ, the first at %2,%3 in the cell of row %4, column %5 (%6)")
                             .arg(differ)
                             .arg(first.x())
                             .arg(first.y())
                             .arg(cell.row())
                             .arg(cell.column())
                             .arg(cell.data().toString())));
    }
}

QTEST_MAIN(TestSiteCellDelegate)
#include "TestSiteCellDelegate.moc"
