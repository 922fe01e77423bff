// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelist/SiteTableModel.h"

#include "core/SiteSettings.h"
#include "monitor/AlarmPause.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <numeric>

namespace {

// Presents the site list as a filtered and sorted table with extra columns, reading the texts from
// the source model when asked. For each source row m_states holds a small record and m_place its
// shown row, or -1 when hidden; m_order lists the source rows in shown order, and the two must
// stay each other's inverse. Source signals and check outcomes update the record, then settleRow
// puts that one row where it belongs. A new filter or sort goes through rebuild instead, except
// that a narrowed filter just drops rows.
const char *const kColumnKeys[]
    = { "name", "status", "address", "checked", "since", "roundtrip", "uptime", "lastday", "tags" };

QString columnTitle(int column)
{
    switch (column) {
    case SiteTableModel::Name:
        return QStringLiteral("Site Name");
    case SiteTableModel::Status:
        return QStringLiteral("Status of Last Check");
    case SiteTableModel::Address:
        return QStringLiteral("Address");
    case SiteTableModel::LastChecked:
        return QStringLiteral("Last Checked");
    case SiteTableModel::StateSince:
        return QStringLiteral("In This State Since");
    case SiteTableModel::RoundTrip:
        return QStringLiteral("Round Trip");
    case SiteTableModel::Uptime:
        return QStringLiteral("Uptime (24 h)");
    case SiteTableModel::LastDay:
        return QStringLiteral("Last 24 h");
    case SiteTableModel::Tags:
        return QStringLiteral("Tags");
    default:
        return QString();
    }
}

bool startsWith(QByteArrayView text, const char *prefix)
{
    return text.startsWith(QByteArrayView(prefix));
}

bool isAscii(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Independent of the locale, and bytes of 0x80 and above pass through unchanged.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

/// Whether \a text contains \a needle (ASCII, lower case), ignoring the case of ASCII letters. Sets \a plain to false
/// when \a text is not all ASCII, and the answer is then to be found another way.
bool containsAscii(QByteArrayView text, QByteArrayView needle, bool *plain)
{
    const qsizetype n = needle.size();
    const qsizetype size = text.size();
    // The whole text is scanned before the search, because a byte comparison cannot answer for
    // other letters: the Kelvin sign, for one, equals "k" when case is ignored.
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            *plain = false;
            return false;
        }
    *plain = true;
    if (n == 0)
        return true;
    const char first = needle[0];
    // The bound keeps text[i + j] inside the text, and a text shorter than the needle never enters
    // the loop. For "Example" and "amp" the first letter fits at i = 2, and j then runs to 3, a
    // match.
    for (qsizetype i = 0; i + n <= size; ++i) {
        if (lowerAscii(text[i]) != first)
            continue;
        qsizetype j = 1;
        while (j < n && lowerAscii(text[i + j]) == needle[j])
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

/// An icon at 16, 24 and 32 pixels, each drawn by \a draw on a clear, antialiased pixmap of side s.
QIcon drawnIcon(const std::function<void(QPainter &p, qreal s)> &draw)
{
    QIcon icon;
    // The drawing code works mostly in fractions of the side, so one function serves the three
    // sizes.
    for (int size : { 16, 24, 32 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, size);
        // The painter has to let go of the pixmap before the icon shares it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

/// The state icons: a shape for each state, so that the colour is never the only sign.
QIcon stateIcon(SiteTableModel::State state)
{
    // Drawn on first use and kept, with the state's number as index. The array needs a slot for
    // each State, so a new state means a larger array here.
    static QIcon icons[5];
    QIcon &icon = icons[int(state)];
    if (!icon.isNull())
        return icon;
    icon = drawnIcon([state](QPainter &p, qreal s) {
        // The stroke grows with the icon: 2 pixels wide at 16, 4 at 32.
        QPen pen(Qt::white, s / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        switch (state) {
        case SiteTableModel::State::Up: {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x2e, 0x7d, 0x32));
            p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
            p.setPen(pen);
            QPainterPath tick;
            tick.moveTo(s * 0.27, s * 0.52);
            tick.lineTo(s * 0.44, s * 0.69);
            tick.lineTo(s * 0.74, s * 0.34);
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
            break;
        }
        case SiteTableModel::State::Down: {
            // A square stands on its corner: a warning sign, unlike the round ones.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xc6, 0x28, 0x28));
            QPolygonF diamond(
                { QPointF(s / 2, 0.5), QPointF(s - 0.5, s / 2), QPointF(s / 2, s - 0.5), QPointF(0.5, s / 2) });
            p.drawPolygon(diamond);
            p.setPen(pen);
            p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
            p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
            break;
        }
        case SiteTableModel::State::Slow: {
            // A rounded square with a clock's hands: it answers, but late.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xb2, 0x6a, 0x00));
            p.drawRoundedRect(QRectF(1, 1, s - 2, s - 2), s / 5, s / 5);
            p.setPen(pen);
            p.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.25));
            p.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.7, s * 0.62));
            break;
        }
        case SiteTableModel::State::Unstable: {
            // A triangle with a zigzag: down and up again and again.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xd8, 0x43, 0x15));
            p.drawPolygon(QPolygonF({ QPointF(s / 2, 0.5), QPointF(s - 0.5, s - 1.5), QPointF(0.5, s - 1.5) }));
            p.setPen(QPen(Qt::white, s / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath zigzag;
            zigzag.moveTo(s * 0.3, s * 0.72);
            zigzag.lineTo(s * 0.42, s * 0.5);
            zigzag.lineTo(s * 0.58, s * 0.72);
            zigzag.lineTo(s * 0.7, s * 0.5);
            p.setBrush(Qt::NoBrush);
            p.drawPath(zigzag);
            break;
        }
        case SiteTableModel::State::Unknown: {
            // A hollow ring with a bar: nothing known yet. Drawn without text, so that no font is loaded for it.
            p.setPen(QPen(QColor(0x75, 0x75, 0x75), s / 10.0));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
            p.setPen(QPen(QColor(0x75, 0x75, 0x75), s / 8.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(s * 0.33, s / 2), QPointF(s * 0.67, s / 2));
            break;
        }
        }
    });
    return icon;
}

/// The icons of a hold, shown beside the status: two bars for a pause, a spanner's head for maintenance.
QIcon holdIcon(SiteTableModel::Hold hold)
{
    // The slot for None is never drawn, so asking for it gives a null icon.
    static QIcon icons[3];
    QIcon &icon = icons[int(hold)];
    if (!icon.isNull() || hold == SiteTableModel::Hold::None)
        return icon;
    icon = drawnIcon([hold](QPainter &p, qreal s) {
        if (hold == SiteTableModel::Hold::Paused) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x45, 0x5a, 0x64));
            p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(s * 0.33, s * 0.28, s * 0.12, s * 0.44));
            p.drawRect(QRectF(s * 0.55, s * 0.28, s * 0.12, s * 0.44));
        } else {
            // A hexagon with a hole, as the head of a spanner's nut.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x5e, 0x35, 0xb1));
            QPolygonF hexagon;
            for (int i = 0; i < 6; ++i) {
                // The corners lie 60 degrees apart, starting at the right: at size 16 the first is
                // (15.5, 8). The radius is half a pixel short of the edge so that the smoothed
                // outline is not cut off.
                const qreal angle = std::numbers::pi / 3 * i;
                hexagon << QPointF(s / 2 + (s / 2 - 0.5) * std::cos(angle), s / 2 + (s / 2 - 0.5) * std::sin(angle));
            }
            p.drawPolygon(hexagon);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(s / 2, s / 2), s * 0.16, s * 0.16);
        }
    });
    return icon;
}

/// The tints of rows: one for each State, then one for each Hold but None.
enum class Tint { Down, Unstable, Slow, Unknown, Up, Paused, Maintenance, Count };

/// A row's tint: the base colour of the palette mixed with the state's or the hold's colour, so that the text stays
/// readable in light and dark styles alike.
QVariant rowTint(Tint which)
{
    // An invalid value leaves the cell with the view's ordinary background.
    if (which == Tint::Unknown)
        return QVariant();
    // Worked out once per palette: a paint asks for every visible cell.
    static qint64 paletteKey = -1;
    static QVariant tints[int(Tint::Count)];
    const QPalette palette = QApplication::palette();
    // A change of style or colour scheme gives the palette a new key, and the tints mixed from the
    // old base colour are dropped together.
    if (palette.cacheKey() != paletteKey) {
        paletteKey = palette.cacheKey();
        for (QVariant &tint : tints)
            tint = QVariant();
    }
    QVariant &tint = tints[int(which)];
    if (tint.isValid())
        return tint;
    struct Mark
    {
        QColor colour;
        qreal share;
    };
    // Indexed by Tint, so the entries must stand in the order of that enum.
    static const Mark marks[int(Tint::Count)] = {
        { QColor(0xe5, 0x39, 0x35), 0.28 }, // down
        { QColor(0xf4, 0x51, 0x1e), 0.24 }, // unstable
        { QColor(0xff, 0xb3, 0x00), 0.22 }, // slow
        { QColor(), 0 }, // not yet known: none
        { QColor(0x43, 0xa0, 0x47), 0.10 }, // up
        { QColor(0x54, 0x6e, 0x7a), 0.16 }, // paused
        { QColor(0x7e, 0x57, 0xc2), 0.18 }, // maintenance
    };
    const QColor base = palette.color(QPalette::Base);
    const Mark &mark = marks[int(which)];
    const qreal share = mark.share;
    // A weighted mean of each channel. On a white base the tint for Down has red 255 * 0.72 + 229
    // * 0.28, about 248, and comes out near (248, 200, 198).
    tint = QColor::fromRgbF(base.redF() * (1 - share) + mark.colour.redF() * share,
        base.greenF() * (1 - share) + mark.colour.greenF() * share,
        base.blueF() * (1 - share) + mark.colour.blueF() * share);
    return tint;
}

/// "Failed" with " · slow" after it: the first letter of the added text in lower case.
QString joined(const QString &text, const QString &more)
{
    if (more.isEmpty())
        return text;
    // The early return above guarantees a first letter to change. With an empty text the addition
    // stands alone and keeps its capital.
    QString added = more;
    added[0] = added[0].toLower();
    return text.isEmpty() ? more : text + QStringLiteral(" · ") + added;
}

QString durationText(qint64 ms)
{
    // Divisions round down, and the two largest units are shown from an hour on. 93,784,000 ms are
    // 1563 minutes: 1563 / 1440 is 1 day, and 1563 / 60 = 26 hours leave 2, so "1 d 2 h".
    const qint64 minutes = ms / 60000;
    if (minutes < 1)
        return QStringLiteral("%1 s").arg(ms / 1000);
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes < 24 * 60)
        return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    return QStringLiteral("%1 d %2 h").arg(minutes / (24 * 60)).arg(minutes / 60 % 24);
}

} // namespace

SiteTableModel::SiteTableModel(SiteListModel *sites, QObject *parent)
    : QAbstractTableModel(parent)
    , m_sites(sites)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    // The reset is passed on in two halves, with the rows worked out again between them, so that
    // views see the new rows complete when the reset ends.
    connect(sites, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(sites, &QAbstractItemModel::modelReset, this, [this] {
        sourceReset();
        endResetModel();
    });
    connect(sites, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { sourceInserted(first, last); });
    // A removal is handled in two steps: shown rows leave while the source numbers still hold, and
    // the remaining numbers are shifted once the source has dropped its rows.
    connect(sites, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex &, int first, int last) { sourceAboutToBeRemoved(first, last); });
    connect(sites, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int first, int last) { sourceRemoved(first, last); });
    connect(sites, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            sourceChanged(topLeft.row(), bottomRight.row());
        });
    // A changed setting can alter the hold or the tags, so it takes the same way as a changed
    // text.
    connect(sites, &SiteListModel::settingsChanged, this, [this](int row) { sourceChanged(row, row); });
    // No reset signals are needed here, as nothing can be connected to the model during its
    // construction.
    sourceReset();
}

void SiteTableModel::setHistoryColumns(QAbstractItemModel *history, int uptimeColumn, int lastDayColumn, int stripRole)
{
    m_history = history;
    m_uptimeColumn = uptimeColumn;
    m_lastDayColumn = lastDayColumn;
    m_stripRole = stripRole;
    // Rows of the history model are numbered like the source's, so each changed row is translated
    // to its shown place, and hidden ones are skipped.
    connect(history, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            // A change that ends to the left of both history columns touches nothing shown here.
            if (bottomRight.column() < m_uptimeColumn && bottomRight.column() < m_lastDayColumn)
                return;
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                const int shown = rowOfSource(row);
                if (shown >= 0)
                    Q_EMIT dataChanged(index(shown, Uptime), index(shown, LastDay));
            }
        });
    // The cells were empty until now, so those already on screen are announced as changed. The
    // range from Uptime to LastDay relies on these columns standing in that order.
    if (!m_order.empty())
        Q_EMIT dataChanged(index(0, Uptime), index(int(m_order.size()) - 1, LastDay));
}

QString SiteTableModel::columnKey(int column)
{
    // kColumnKeys is indexed by the column number here and in columnOfKey, so its entries must
    // follow the order of the columns.
    return column >= 0 && column < ColumnCount ? QString::fromLatin1(kColumnKeys[column]) : QString();
}

int SiteTableModel::columnOfKey(const QString &key)
{
    for (int column = 0; column < ColumnCount; ++column)
        if (key == QLatin1String(kColumnKeys[column]))
            return column;
    return -1;
}

qint64 SiteTableModel::now() const
{
    return m_clock();
}

SiteTableModel::State SiteTableModel::shownState(const RowState &row)
{
    // Unstable goes before any stored state, Down included, while slow counts just for a site that
    // is up. The stored state itself is not changed by either flag.
    if (row.flags & kUnstableFlag)
        return State::Unstable;
    const State state = State(row.state);
    return state == State::Up && (row.flags & kSlowFlag) ? State::Slow : state;
}

SiteTableModel::Hold SiteTableModel::ownHold(const RowState &row)
{
    if (row.flags & kMaintenanceFlag)
        return Hold::Maintenance;
    return row.flags & kPausedFlag ? Hold::Paused : Hold::None;
}

int SiteTableModel::statusRank(const RowState &row)
{
    // Held rows get a rank of their own right after Slow, and the later states move up by one. In
    // the order that Tint shares with State this gives Down 0, Unstable 1, Slow 2, held 3, not yet
    // known 4 and Up 5.
    const int state = int(shownState(row));
    if (ownHold(row) != Hold::None)
        return int(State::Slow) + 1;
    return state <= int(State::Slow) ? state : state + 1;
}

SiteTableModel::Hold SiteTableModel::hold(int sourceRow) const
{
    // A hold of the site's own goes before the global pause, so a site in maintenance still shows
    // as such while all alarms are paused.
    const Hold own = ownHold(m_states.at(size_t(sourceRow)));
    return own == Hold::None && !m_globalPause.isEmpty() ? Hold::Paused : own;
}

// Updates the flags alone and tells whether they changed. It neither moves the row nor signals
// anything, so a caller with the row on show has to call settleRow afterwards.
bool SiteTableModel::takeHold(int sourceRow)
{
    RowState &row = m_states[size_t(sourceRow)];
    const Hold hold = m_holdOf ? m_holdOf(sourceRow) : Hold::None;
    // Both hold bits are cleared before one is set, so a row has at most one of them. The slow and
    // unstable bits are carried over.
    const quint8 flags = quint8((row.flags & ~kHoldFlags)
        | (hold == Hold::Paused             ? kPausedFlag
                : hold == Hold::Maintenance ? kMaintenanceFlag
                                            : 0));
    if (flags == row.flags)
        return false;
    row.flags = flags;
    return true;
}

void SiteTableModel::setHoldOf(HoldOf holdOf)
{
    m_holdOf = std::move(holdOf);
    // Every row has to be asked, since a new function may hold rows that carry no flag yet.
    refreshHolds(true);
}

void SiteTableModel::refreshHolds(bool everyRow)
{
    const int count = int(m_states.size());
    // Without everyRow just the rows already held are asked, which finds holds that have ended or
    // changed but not ones that begin. The loop counts source rows, so settleRow may reorder
    // m_order meanwhile.
    for (int row = 0; row < count; ++row)
        if ((everyRow || (m_states[size_t(row)].flags & kHoldFlags)) && takeHold(row))
            settleRow(row);
}

void SiteTableModel::setGlobalPause(const QString &text)
{
    if (text == m_globalPause)
        return;
    m_globalPause = text;
    // It holds every site alike: the order and the problems stay as they are, only the looks change.
    if (!m_order.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_order.size()) - 1, ColumnCount - 1));
}

QString SiteTableModel::roundTripText(qint64 us)
{
    if (us < 0)
        return QString();
    // The limits lie where rounding would add a digit: 994 gives "0.99 ms" and 995 "1.0 ms"; 9949
    // gives "9.9 ms" and 9950 "10 ms". Above that, adding 500 rounds to the nearest millisecond.
    if (us < 995)
        return QStringLiteral("%1 ms").arg(double(us) / 1000.0, 0, 'f', 2);
    if (us < 9950)
        return QStringLiteral("%1 ms").arg(double(us) / 1000.0, 0, 'f', 1);
    return QStringLiteral("%1 ms").arg((us + 500) / 1000);
}

QString SiteTableModel::stateText(State state)
{
    switch (state) {
    case State::Down:
        return QStringLiteral("Down");
    case State::Unstable:
        return QStringLiteral("Unstable");
    case State::Slow:
        return QStringLiteral("Slow");
    case State::Up:
        return QStringLiteral("Up");
    case State::Unknown:
        break;
    }
    return QStringLiteral("Not yet known");
}

QString SiteTableModel::pauseText(const QString &value, const QDateTime &now)
{
    // An AlarmPause made for this one call, with its clock fixed at now, turns the stored value
    // into text. When restore() does not accept the value, the result is empty.
    AlarmPause pause([now] { return now; });
    return pause.restore(value) ? pause.toolTip() : QString();
}

QString SiteTableModel::holdText(int sourceRow) const
{
    switch (hold(sourceRow)) {
    case Hold::Maintenance:
        return QStringLiteral("In maintenance");
    case Hold::Paused:
        // The stored pause is looked up just for a row with a paused flag of its own. If it yields
        // no text, the global pause's text is used, or a general one when there is none.
        if (ownHold(m_states[size_t(sourceRow)]) == Hold::Paused && m_sites->rows().rowsWithSettings() > 0) {
            const QString own = pauseText(m_sites->rows().settings(sourceRow).value(SiteSettings::kPausedUntil),
                QDateTime::fromMSecsSinceEpoch(now()));
            if (!own.isEmpty())
                return own;
        }
        return m_globalPause.isEmpty() ? QStringLiteral("Alarms paused") : m_globalPause;
    case Hold::None:
        break;
    }
    return QString();
}

SiteTableModel::State SiteTableModel::stateOfText(QByteArrayView status, State previous)
{
    // The trailing space makes these match a whole first word followed by more text, whereas
    // "Failed" must be the entire status.
    if (startsWith(status, "Received ") || startsWith(status, "Connected "))
        return State::Up;
    if (status == QByteArrayView("Failed"))
        return State::Down;
    // A check under way says nothing new, so the row keeps its state instead of falling back to
    // unknown during each check. After a reset there is no earlier state, and callers pass
    // Unknown.
    if (startsWith(status, "Sending ") || startsWith(status, "Connecting "))
        return previous;
    return State::Unknown;
}

void SiteTableModel::sourceReset()
{
    // While a list loads in the background the site list shows no rows; asking for its rows would wait for them.
    if (m_sites->rowCount() == 0) {
        m_states.clear();
        m_place.clear();
        m_order.clear();
        m_down = 0;
        return;
    }
    const CompactRows &rows = m_sites->rows();
    const int count = rows.count();
    // Fresh records: the times, round trips and quality flags of earlier checks are gone after a
    // reset, and the state is read again from the status text.
    m_states.assign(size_t(count), RowState());
    m_down = 0;
    for (int row = 0; row < count; ++row) {
        const State state = rows.subItemCount(row) > SiteListModel::kStatus
            ? stateOfText(rows.text(row, 1), State::Unknown)
            : State::Unknown;
        m_states[size_t(row)].state = quint8(state);
        m_down += state == State::Down;
        // The result can be ignored because the order is built below; the flags must be in place
        // by then, as sorting by status reads them.
        takeHold(row);
    }
    m_states.shrink_to_fit();
    // Every place starts as hidden, because renumber() writes places just for the rows in m_order.
    m_place.assign(size_t(count), -1);
    m_place.shrink_to_fit();
    m_order.clear();
    m_order.reserve(size_t(count));
    for (int row = 0; row < count; ++row)
        if (accepts(row))
            m_order.push_back(row);
    sortOrder(m_order);
    m_order.shrink_to_fit();
    renumber();
}

void SiteTableModel::renumber(int from, int to)
{
    // The end is inclusive, and a negative one means the end of the list. Rows that have left
    // m_order are not touched, so whoever takes one out must set its place to -1.
    const size_t end = to < 0 ? m_order.size() : std::min(m_order.size(), size_t(to) + 1);
    for (size_t i = size_t(from); i < end; ++i)
        m_place[size_t(m_order[i])] = int(i);
}

bool SiteTableModel::matches(int sourceRow) const
{
    if (m_filter.isEmpty())
        return true;
    const CompactRows &rows = m_sites->rows();
    // The caption counts as one text, so sub-item n is text n + 1. The test below keeps a row
    // without an address from being read past its end.
    const int texts = 1 + rows.subItemCount(sourceRow);
    auto contains = [this](QByteArrayView utf8) {
        bool plain = false;
        // The byte search spares a conversion to QString for each text. It gives an answer just
        // for ASCII text, and anything else falls through to the slower comparison.
        if (m_filterAscii) {
            const bool found = containsAscii(utf8, m_filterUtf8, &plain);
            if (plain)
                return found;
        }
        return QString::fromUtf8(utf8).contains(m_filter, Qt::CaseInsensitive);
    };
    if (contains(rows.text(sourceRow, 0)))
        return true;
    if (texts > SiteListModel::kAddress + 1 && contains(rows.text(sourceRow, SiteListModel::kAddress + 1)))
        return true;
    // Tags live in the settings, so with no settings in the whole list the lookup is skipped.
    if (rows.rowsWithSettings() == 0)
        return false;
    const QString tags = rows.settings(sourceRow).value(SiteSettings::kTags);
    return !tags.isEmpty() && tags.contains(m_filter, Qt::CaseInsensitive);
}

bool SiteTableModel::accepts(int sourceRow) const
{
    if (m_onlyProblems && !problem(m_states[size_t(sourceRow)]))
        return false;
    return matches(sourceRow);
}

SiteTableModel::Key SiteTableModel::keyOf(int sourceRow) const
{
    Key key;
    const RowState &state = m_states[size_t(sourceRow)];
    // With problems first, rank 0 puts them ahead of the rest; otherwise all rows share rank 1 and
    // it decides nothing.
    key.rank = m_problemsFirst && problem(state) ? 0 : 1;
    const CompactRows &rows = m_sites->rows();
    // Texts are case-folded so that the order ignores case, and a text the row does not have sorts
    // as empty.
    auto folded = [&rows, sourceRow](int text) {
        return text <= rows.subItemCount(sourceRow) ? QString::fromUtf8(rows.text(sourceRow, text)).toCaseFolded()
                                                    : QString();
    };
    switch (m_sortColumn) {
    case Name:
        key.text = folded(0);
        break;
    case Status:
        // By state, then by name: a row does not move while its status text changes within its state.
        key.number = statusRank(state);
        key.text = folded(0);
        break;
    case Address:
        key.text = folded(SiteListModel::kAddress + 1);
        break;
    case LastChecked:
        key.number = state.checkedMs;
        break;
    case StateSince:
        // The longest in its state first when ascending: the earliest start.
        key.number = state.sinceMs == 0 ? std::numeric_limits<qint64>::max() : state.sinceMs;
        break;
    case RoundTrip:
        // A missing round trip takes the largest number and so comes last when ascending, not
        // first as -1 would.
        key.number = state.roundTripUs < 0 ? std::numeric_limits<qint64>::max() : state.roundTripUs;
        break;
    case Uptime:
        if (m_history) {
            bool ok = false;
            const double percent = m_history->index(sourceRow, m_uptimeColumn)
                                       .data(Qt::DisplayRole)
                                       .toString()
                                       .remove(QLatin1Char('%'))
                                       .trimmed()
                                       .toDouble(&ok);
            // The shown text is read back as a number: "99.5%" becomes 99500. A text that is no
            // number gives -1, which sorts below 0 %.
            key.number = ok ? qint64(percent * 1000) : -1;
        }
        break;
    // This column has nothing to compare, so its rows stay in list order.
    case LastDay:
        break;
    case Tags:
        if (rows.rowsWithSettings() > 0)
            key.text = rows.settings(sourceRow).value(SiteSettings::kTags).toCaseFolded();
        break;
    default:
        break;
    }
    return key;
}

bool SiteTableModel::before(const Key &a, int rowA, const Key &b, int rowB) const
{
    // Compared before the sort order comes in, so problems stay on top in a descending sort too.
    if (a.rank != b.rank)
        return a.rank < b.rank;
    int order = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    if (order == 0)
        order = a.text.compare(b.text);
    // The source row breaks ties, so two different rows never compare as equal. placeFor and
    // settleRow depend on this to find one exact place for a row.
    if (order == 0)
        return rowA < rowB; // list order among equals, whichever way
    return m_sortOrder == Qt::AscendingOrder ? order < 0 : order > 0;
}

void SiteTableModel::sortOrder(std::vector<int> &rows) const
{
    if (m_sortColumn < 0 && !m_problemsFirst) {
        // List order; the rows are most often in it already (a reset, a filter).
        if (!std::is_sorted(rows.begin(), rows.end()))
            std::sort(rows.begin(), rows.end());
        return;
    }
    // Making a key converts and folds text, so each is made once here and not anew in each
    // comparison.
    std::vector<Key> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        keys[i] = keyOf(rows[i]);
    // Positions are sorted, not the rows, so that a row and its key can be found together. In list
    // order, rows {7, 2, 5} would give positions {1, 2, 0} and so {2, 5, 7}.
    std::vector<int> positions(rows.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::sort(positions.begin(), positions.end(),
        [&](int a, int b) { return before(keys[size_t(a)], rows[size_t(a)], keys[size_t(b)], rows[size_t(b)]); });
    std::vector<int> sorted(rows.size());
    for (size_t i = 0; i < positions.size(); ++i)
        sorted[i] = rows[size_t(positions[i])];
    rows.swap(sorted);
}

int SiteTableModel::placeFor(const Key &key, int sourceRow) const
{
    // A binary search for the number of rows that go before the key. m_order must be sorted and
    // must not hold sourceRow itself. Keys are made as needed, about 10 of them for 1000 rows.
    int low = 0;
    int high = int(m_order.size());
    while (low < high) {
        const int middle = (low + high) / 2;
        const int other = m_order[size_t(middle)];
        if (before(keyOf(other), other, key, sourceRow))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void SiteTableModel::rebuild(bool layoutOnly)
{
    if (layoutOnly) {
        // The set of rows stays the same, so a layout change is enough, and the selection and
        // current cell survive through their persistent indexes.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList persistent = persistentIndexList();
        // The source rows behind the persistent indexes are noted before sorting, since a shown
        // row number means another site afterwards.
        std::vector<int> sources;
        sources.reserve(size_t(persistent.size()));
        for (const QModelIndex &index : persistent)
            sources.push_back(sourceRow(index.row()));
        sortOrder(m_order);
        renumber();
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (qsizetype i = 0; i < persistent.size(); ++i)
            moved.append(index(rowOfSource(sources[size_t(i)]), persistent[i].column()));
        changePersistentIndexList(persistent, moved);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }
    beginResetModel();
    // Cleared first, because renumber() would leave the old place of a row that is no longer
    // accepted.
    std::fill(m_place.begin(), m_place.end(), -1);
    m_order.clear();
    const int count = int(m_states.size());
    for (int row = 0; row < count; ++row)
        if (accepts(row))
            m_order.push_back(row);
    sortOrder(m_order);
    renumber();
    endResetModel();
}

void SiteTableModel::setFilterText(const QString &text)
{
    if (text == m_filter)
        return;
    const QString old = m_filter;
    m_filter = text;
    // Folded to lower case because containsAscii lowers the letters of the text but not those of
    // the needle.
    m_filterUtf8 = text.toCaseFolded().toUtf8();
    m_filterAscii = isAscii(m_filterUtf8);
    // Going from "site" to "my site", a row that matches now also matched before. Rows in m_order
    // have passed the problems filter already, so matches() alone is asked. An empty old filter
    // takes the full way below.
    if (!old.isEmpty() && text.contains(old, Qt::CaseInsensitive)) {
        // A longer text only takes rows away: the others stay where they are, and need not be sorted again.
        beginResetModel();
        std::vector<int> kept;
        kept.reserve(m_order.size());
        for (int row : m_order)
            if (matches(row))
                kept.push_back(row);
            else
                m_place[size_t(row)] = -1;
        m_order.swap(kept);
        renumber();
        endResetModel();
        return;
    }
    rebuild(false);
}

void SiteTableModel::setOnlyProblems(bool on)
{
    if (on == m_onlyProblems)
        return;
    m_onlyProblems = on;
    rebuild(false);
}

void SiteTableModel::setProblemsFirst(bool on)
{
    if (on == m_problemsFirst)
        return;
    m_problemsFirst = on;
    // No row comes or goes by this, so a new layout will do.
    rebuild(true);
}

void SiteTableModel::sort(int column, Qt::SortOrder order)
{
    // Column -1 stands for no sort column: the rows are then in list order, apart from problems
    // first if that is on.
    if (column >= ColumnCount)
        column = -1;
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    rebuild(true);
}

int SiteTableModel::sourceRow(int row) const
{
    return row >= 0 && size_t(row) < m_order.size() ? m_order[size_t(row)] : -1;
}

int SiteTableModel::rowOfSource(int sourceRow) const
{
    return sourceRow >= 0 && size_t(sourceRow) < m_place.size() ? m_place[size_t(sourceRow)] : -1;
}

void SiteTableModel::sourceInserted(int first, int last)
{
    const int added = last - first + 1;
    // The per-row vectors grow before anything else, so that source numbers index them correctly
    // again. The new rows start out hidden.
    m_states.insert(m_states.begin() + first, size_t(added), RowState());
    m_place.insert(m_place.begin() + first, size_t(added), -1);
    // Inserting 2 rows at 3 turns source row 5 into 7. Rows from first on move by the same amount,
    // so their order among themselves is kept.
    for (int &row : m_order)
        if (row >= first)
            row += added;
    renumber();
    const CompactRows &rows = m_sites->rows();
    for (int row = first; row <= last; ++row) {
        const State state
            = rows.subItemCount(row) > 0 ? stateOfText(rows.text(row, 1), State::Unknown) : State::Unknown;
        m_states[size_t(row)].state = quint8(state);
        m_down += state == State::Down;
        takeHold(row);
        // The new rows enter one at a time, each at its own place and with its own insert signal,
        // since a sort may scatter them.
        settleRow(row);
    }
}

void SiteTableModel::sourceAboutToBeRemoved(int first, int last)
{
    // Shown rows that are neighbours in the source may lie far apart here, so each is removed with
    // its own signal. m_states and m_place keep their length until sourceRemoved.
    for (int row = last; row >= first; --row) {
        const int shown = rowOfSource(row);
        if (shown < 0)
            continue;
        beginRemoveRows(QModelIndex(), shown, shown);
        m_order.erase(m_order.begin() + shown);
        m_place[size_t(row)] = -1;
        renumber(shown);
        endRemoveRows();
    }
}

void SiteTableModel::sourceRemoved(int first, int last)
{
    const int removed = last - first + 1;
    // The count of sites that are down is lowered from the stored states, so this has to come
    // before they are erased.
    for (int row = first; row <= last; ++row)
        m_down -= State(m_states[size_t(row)].state) == State::Down;
    m_states.erase(m_states.begin() + first, m_states.begin() + last + 1);
    m_place.erase(m_place.begin() + first, m_place.begin() + last + 1);
    // The removed rows have left m_order by now, so the larger numbers just close the gap: with
    // rows 3 and 4 gone, 6 becomes 4.
    for (int &row : m_order)
        if (row > last)
            row -= removed;
    renumber();
}

void SiteTableModel::sourceChanged(int first, int last)
{
    const CompactRows &rows = m_sites->rows();
    for (int row = first; row <= last && size_t(row) < m_states.size(); ++row) {
        const State previous = State(m_states[size_t(row)].state);
        // The previous state goes in so that a status such as "Sending " leaves it as it is.
        const State state = rows.subItemCount(row) > 0 ? stateOfText(rows.text(row, 1), previous) : State::Unknown;
        if (state != previous)
            setState(row, state, now());
        // Its settings may have changed: its pause among them.
        takeHold(row);
        // While a name is being edited a shown row is merely repainted in place. setData settles
        // it later.
        if (m_editing && rowOfSource(row) >= 0)
            Q_EMIT dataChanged(index(rowOfSource(row), 0), index(rowOfSource(row), ColumnCount - 1));
        else
            settleRow(row);
    }
}

void SiteTableModel::setState(int sourceRow, State state, qint64 atMs)
{
    RowState &row = m_states[size_t(sourceRow)];
    // A repeated result keeps the old start time, so the time in this state goes on counting.
    if (State(row.state) == state)
        return;
    // The difference of the two tests is +1 when going down, -1 when coming out of it and 0
    // otherwise, which keeps m_down right without a recount.
    m_down += (state == State::Down) - (State(row.state) == State::Down);
    row.state = quint8(state);
    row.sinceMs = atMs;
}

void SiteTableModel::noteOutcome(
    SiteListModel::RowId site, bool success, qint64 atMs, qint64 roundTripUs, quint8 quality)
{
    // The site is found by its id, as its row may have changed since the check began. One that is
    // no longer in the list is ignored.
    const int row = m_sites->rowOf(site);
    if (row < 0 || size_t(row) >= m_states.size())
        return;
    if (atMs <= 0)
        atMs = now();
    // The status text may have brought the same state already through sourceChanged. Then this
    // changes nothing, and the start time set there stays.
    setState(row, success ? State::Up : State::Down, atMs);
    RowState &state = m_states[size_t(row)];
    state.checkedMs = atMs;
    // The field has 32 bits, so a longer time is capped at 2,147,483,647 microseconds, roughly 36
    // minutes. A failure, or a success without a measurement, is stored as -1.
    state.roundTripUs
        = success && roundTripUs >= 0 ? qint32(std::min<qint64>(roundTripUs, std::numeric_limits<qint32>::max())) : -1;
    // The quality bits are replaced by those of this outcome, while the hold bits are carried over
    // for takeHold to compare.
    state.flags = quint8((state.flags & kHoldFlags) | ((quality & SlowQuality) ? kSlowFlag : 0)
        | ((quality & UnstableQuality) ? kUnstableFlag : 0));
    takeHold(row);
    settleRow(row);
}

void SiteTableModel::settleRow(int sourceRow)
{
    const int shown = rowOfSource(sourceRow);
    const bool wanted = accepts(sourceRow);
    const bool sorted = m_sortColumn >= 0 || m_problemsFirst;
    if (shown >= 0 && wanted) {
        // In list order a shown row cannot be out of place, as its contents play no part there.
        bool fits = true;
        if (sorted) {
            const Key key = keyOf(sourceRow);
            // Comparing with the two neighbours is enough: the others are in order already, and
            // this row alone is being settled. It spares a search for the many updates that move
            // nothing.
            if (shown > 0) {
                const int previous = m_order[size_t(shown - 1)];
                fits = before(keyOf(previous), previous, key, sourceRow);
            }
            if (fits && size_t(shown + 1) < m_order.size()) {
                const int next = m_order[size_t(shown + 1)];
                fits = before(key, sourceRow, keyOf(next), next);
            }
        }
        if (fits) {
            Q_EMIT dataChanged(index(shown, 0), index(shown, ColumnCount - 1));
            return;
        }
        // Its place has changed: it moves there, keeping its selection.
        m_order.erase(m_order.begin() + shown);
        const int place = placeFor(keyOf(sourceRow), sourceRow);
        // Put back at once, since views must still find the old order when beginMoveRows is
        // called.
        m_order.insert(m_order.begin() + shown, sourceRow);
        if (place != shown) {
            // Qt counts the target in the numbering before the move, with the row still in its old
            // place. From 2 to 3 the target is therefore 4; a target of 3 would mean no move,
            // which Qt refuses.
            beginMoveRows(QModelIndex(), shown, shown, QModelIndex(), place > shown ? place + 1 : place);
            m_order.erase(m_order.begin() + shown);
            m_order.insert(m_order.begin() + place, sourceRow);
            // Only the rows between the two places have moved.
            renumber(std::min(shown, place), std::max(shown, place));
            endMoveRows();
        }
        Q_EMIT dataChanged(index(place, 0), index(place, ColumnCount - 1));
        return;
    }
    if (shown >= 0) {
        beginRemoveRows(QModelIndex(), shown, shown);
        m_order.erase(m_order.begin() + shown);
        // Marked hidden by hand, as renumber() no longer meets this row.
        m_place[size_t(sourceRow)] = -1;
        renumber(shown);
        endRemoveRows();
        return;
    }
    if (!wanted)
        return;
    int place;
    if (sorted) {
        place = placeFor(keyOf(sourceRow), sourceRow);
    } else {
        // In list order m_order holds ascending source numbers, so those are searched directly:
        // for row 6 in {1, 4, 9} the place is 2.
        place = int(std::lower_bound(m_order.begin(), m_order.end(), sourceRow) - m_order.begin());
    }
    beginInsertRows(QModelIndex(), place, place);
    m_order.insert(m_order.begin() + place, sourceRow);
    renumber(place);
    endInsertRows();
}

QString SiteTableModel::uptimeText(int sourceRow) const
{
    if (!m_history)
        return QString();
    return m_history->index(sourceRow, m_uptimeColumn).data(Qt::DisplayRole).toString();
}

qsizetype SiteTableModel::bytesUsed() const
{
    // Counts what the three vectors have reserved, which can be more than they use.
    return qsizetype(
        m_order.capacity() * sizeof(int) + m_place.capacity() * sizeof(int) + m_states.capacity() * sizeof(RowState));
}

int SiteTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

int SiteTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SiteTableModel::data(const QModelIndex &index, int role) const
{
    const int row = sourceRow(index.row());
    // The texts come from the source, so its own row count is checked as well as the place in
    // m_order.
    if (!index.isValid() || row < 0 || row >= m_sites->count())
        return QVariant();
    const RowState &state = m_states[size_t(row)];
    const State shown = shownState(state);
    switch (role) {
    case kStateRole:
        return int(shown);
    case kHoldRole:
        return int(hold(row));
    case kSourceRowRole:
        return row;
    case Qt::BackgroundRole: {
        // A problem keeps its state's colour whatever holds it; the other held rows take their hold's.
        const Hold held = hold(row);
        // The first tints follow the order of State, which is what makes the cast valid.
        if (problem(state) || held == Hold::None)
            return rowTint(Tint(int(shown)));
        return rowTint(held == Hold::Maintenance ? Tint::Maintenance : Tint::Paused);
    }
    case Qt::DecorationRole:
        if (index.column() == Name)
            return stateIcon(shown);
        if (index.column() == Status && hold(row) != Hold::None)
            return holdIcon(hold(row));
        return QVariant();
    case Qt::ToolTipRole:
        if (index.column() == Status && m_toolTip)
            return m_toolTip(m_sites->idAt(row));
        if (index.column() == Name)
            return joined(stateText(shown), holdText(row));
        return QVariant();
    case Qt::AccessibleDescriptionRole:
        return index.column() == Name ? QVariant(joined(stateText(shown), holdText(row))) : QVariant();
    case Qt::TextAlignmentRole:
        if (index.column() == RoundTrip || index.column() == Uptime)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    case Qt::DisplayRole:
    case Qt::EditRole:
        break;
    default:
        // The strip's data is passed on untouched from the history model, and just for this column
        // and role.
        if (index.column() == LastDay && role == m_stripRole && m_history)
            return m_history->index(row, m_lastDayColumn).data(role);
        return QVariant();
    }
    switch (index.column()) {
    case Name:
        return m_sites->caption(row);
    case Status: {
        QString text = m_sites->status(row);
        // The additions are joined one after another, so a failed, unstable site in maintenance
        // reads "Failed · unstable · in maintenance".
        if (shown == State::Slow || shown == State::Unstable)
            text = joined(text, stateText(shown));
        return joined(text, holdText(row));
    }
    case Address:
        return m_sites->address(row);
    case LastChecked: {
        if (state.checkedMs == 0)
            return QVariant();
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(state.checkedMs);
        // Both dates come from local time, so the short form ends at the user's midnight.
        const bool today = at.date() == QDateTime::fromMSecsSinceEpoch(now()).date();
        return at.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    case StateSince:
        // A clock set back would give a negative time, which is shown as 0 s.
        return state.sinceMs == 0 ? QVariant() : QVariant(durationText(std::max<qint64>(0, now() - state.sinceMs)));
    case RoundTrip:
        return state.roundTripUs < 0 ? QVariant() : QVariant(roundTripText(state.roundTripUs));
    case Uptime:
        return uptimeText(row);
    case Tags:
        return m_sites->rows().rowsWithSettings() > 0 ? m_sites->rows().settings(row).value(SiteSettings::kTags)
                                                      : QString();
    default:
        return QVariant();
    }
}

bool SiteTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int row = sourceRow(index.row());
    if (row < 0 || index.column() != Name || role != Qt::EditRole)
        return false;
    // The editor that commits is still open: the row moves to its new place (or leaves the filter) once it has closed.
    m_editing = true;
    // The change signal from the source arrives during this call and finds m_editing set, so the
    // row stays under its editor.
    const bool done = m_sites->setData(m_sites->index(row, 0), value, role);
    m_editing = false;
    // The id is kept for the later call, because the row number may be out of date by then.
    const SiteListModel::RowId id = m_sites->idAt(row);
    // Queued, so it runs once control is back in the event loop. With this as its context, the
    // call is dropped if the model is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            const int edited = m_sites->rowOf(id);
            if (edited >= 0 && size_t(edited) < m_states.size())
                settleRow(edited);
        },
        Qt::QueuedConnection);
    return done;
}

QVariant SiteTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return columnTitle(section);
}

Qt::ItemFlags SiteTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Matches setData, which refuses every other column.
    if (index.isValid() && index.column() == Name)
        flags |= Qt::ItemIsEditable;
    return flags;
}
