/*
 * Turns a comma-separated list of HTTP statuses into inclusive ranges, tests a status against them
 * and writes them back as text. Parsing splits the list and passes both ends of each item through
 * one check of digits and limits; the first fault ends it with a message and no set. A single code
 * is kept as a range with equal ends, which is how the text form knows to write it without a dash.
 */
#include "core/HttpStatusSet.h"

#include <QStringList>

#include <algorithm>

namespace {

/// A code of three digits in range, or nothing.
std::optional<int> code(const QString &text, QString *error)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // Only plain digits: toInt() would also take "+200" and " 200".
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    // Both tests are needed: 99999999999 is all digits but overflows an int, so only ok turns it
    // down.
    if (!ok || !digits) {
        if (error)
            *error = QStringLiteral("not a status: \"%1\"").arg(text);
        return std::nullopt;
    }
    if (value < HttpStatusSet::kLowest || value > HttpStatusSet::kHighest) {
        if (error)
            *error = QStringLiteral("a status lies between %1 and %2: %3")
                         .arg(HttpStatusSet::kLowest)
                         .arg(HttpStatusSet::kHighest)
                         .arg(text);
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<HttpStatusSet> HttpStatusSet::parse(const QString &text, QString *error)
{
    HttpStatusSet set;
    if (text.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("no status given");
        return std::nullopt;
    }
    // Empty parts are kept by split(), so "200,,301" and a trailing comma reach the empty-item
    // error.
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString item = part.trimmed();
        if (item.isEmpty()) {
            if (error)
                *error = QStringLiteral("an empty item between commas");
            return std::nullopt;
        }
        const qsizetype dash = item.indexOf(QLatin1Char('-'));
        // "200-299" gives "200" and "299". "-299" and "200-" leave one end empty, and
        // "200-299-300" leaves "299-300" as the last; code() refuses each.
        const QString first = dash < 0 ? item : item.left(dash).trimmed();
        const QString last = dash < 0 ? item : item.mid(dash + 1).trimmed();
        const auto low = code(first, error);
        if (!low)
            return std::nullopt;
        const auto high = code(last, error);
        if (!high)
            return std::nullopt;
        if (*high < *low) {
            if (error)
                *error = QStringLiteral("a range goes from the lower status to the higher: %1").arg(item);
            return std::nullopt;
        }
        // Ranges stay in the order given and are not merged, so "200,201" and "200-201" accept the
        // same statuses but compare unequal.
        set.m_ranges.emplace_back(*low, *high);
    }
    return set;
}

bool HttpStatusSet::contains(int status) const
{
    for (const auto &[low, high] : m_ranges)
        if (status >= low && status <= high)
            return true;
    return false;
}

QString HttpStatusSet::text() const
{
    QStringList items;
    for (const auto &[low, high] : m_ranges)
        items << (low == high ? QString::number(low) : QStringLiteral("%1-%2").arg(low).arg(high));
    return items.join(QLatin1Char(','));
}
