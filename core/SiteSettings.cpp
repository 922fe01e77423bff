// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteSettings.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Vets the text of a setting against a table of kinds and ranges, and keeps the set values of one
// site in a list sorted by name. check() looks up the table row, then builds the normal form
// according to its kind. setValue() stores its text without vetting it, so the typed reads parse
// the stored text again and yield nothing when it does not fit. value() and setValue() both use a
// binary search, which works only while the list stays sorted.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

/// A whole number of ASCII digits, at most 9 of them; nothing otherwise.
std::optional<int> parseDecimal(QStringView text)
{
    // Nine digits give at most 999999999, so the sum below cannot overflow an int. Empty text must
    // be refused here, as the loop would turn it into 0.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        // Digits of other scripts are refused along with signs and spaces: subtracting '0' gives
        // the right number only for ASCII digits.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

/// One status or range of a status list: "200" or "200-299"; nothing when it is not one.
std::optional<std::pair<int, int>> parseStatusRange(QStringView part)
{
    // Without a dash the one number is both ends: "301" gives 301 to 301. A second dash stays in
    // the right part, where parseDecimal() refuses it, as it refuses the empty side of "200-".
    const qsizetype dash = part.indexOf(QLatin1Char('-'));
    const auto low = parseDecimal(dash < 0 ? part : part.left(dash));
    const auto high = dash < 0 ? low : parseDecimal(part.mid(dash + 1));
    if (!low || !high || *low < 100 || *high > 599 || *low > *high)
        return std::nullopt;
    return std::pair { *low, *high };
}

bool hasControl(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        // The line and paragraph separators have Unicode categories of their own, so the test for
        // control characters alone would let them through.
        return c != QLatin1Char('\t')
            && (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator);
    });
}

} // namespace

const QList<SiteSettings::Definition> &SiteSettings::definitions()
{
    // Built on the first call and constant from then on, so the pointers that definition() returns
    // stay valid. Rows without bounds keep 0 and 0, which check() reads only for integers.
    static const QList<Definition> table = {
        { kInterval, Kind::Integer, 1, kMaxIntervalMinutes },
        { kEchoes, Kind::Integer, 1, kMaxEchoes },
        { kFailures, Kind::Integer, 1, kMaxFailures },
        { kTags, Kind::Words },
        { kNotes, Kind::Text },
        { kExpectStatus, Kind::StatusList },
        { kKeyword, Kind::Text },
        { kKeywordAbsent, Kind::Boolean },
        { kSamplesPerCheck, Kind::Integer, 1, kMaxSamples },
        { kSampleSpacingMs, Kind::Integer, kMinSampleSpacingMs, kMaxSampleSpacingMs },
        // The bounds of QualityRuleSettings, which the monitor keeps beside the global values.
        { kSlowAboveMs, Kind::Integer, 0, 60000 },
        { kSlowFactor, Kind::Integer, 0, 100 },
        { kSlowChecks, Kind::Integer, 1, 10 },
        { kLossAbovePercent, Kind::Integer, 0, 99 },
        { kFlapChangesPerHour, Kind::Integer, 0, 60 },
        { kStableMinutes, Kind::Integer, 1, 1440 },
        { kSuccessesBeforeUp, Kind::Integer, 1, 10 },
        { kPausedUntil, Kind::Text },
        { kParent, Kind::Text },
    };
    return table;
}

const SiteSettings::Definition *SiteSettings::definition(QStringView name)
{
    for (const Definition &d : definitions()) {
        if (d.name == name)
            return &d;
    }
    return nullptr;
}

QString SiteSettings::check(QStringView name, QStringView value, QString *normal)
{
    // The name is looked up before the value is looked at, so an unknown name is refused even with
    // an empty value.
    const Definition *d = definition(name);
    if (!d)
        return QStringLiteral("unknown setting \"%1\"").arg(name);
    QString result;
    // Every successful path ends here, with result filled in beforehand. On an error the caller's
    // normal is left as it was.
    auto good = [&]() {
        if (normal)
            *normal = result;
        return QString();
    };
    if (value.isEmpty())
        return good();
    // A UTF-16 unit takes at most three bytes in UTF-8: short values need no count.
    if (value.size() > kMaxValueBytes / 3 && value.toUtf8().size() > kMaxValueBytes)
        return QStringLiteral("%1 is longer than %2 bytes").arg(name).arg(kMaxValueBytes);

    // The table lists this setting as plain text, so its stricter form has to be enforced before
    // the switch. The pattern checks the shape and the date, the calendar: 2026-02-30T10:00Z fits
    // the pattern but is no valid date.
    if (name == kPausedUntil) {
        // A time without an offset would be read in whatever zone the program runs in.
        static const QRegularExpression form(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d+)?)?(Z|[+-]\\d{2}:\\d{2})$"));
        const QString v = value.trimmed().toString();
        if (v.compare(QLatin1String("forever"), Qt::CaseInsensitive) == 0)
            result = QStringLiteral("forever");
        else if (form.match(v).hasMatch() && QDateTime::fromString(v, Qt::ISODate).isValid())
            result = v;
        else
            return QStringLiteral("%1 must be \"forever\" or a time with its offset, as 2026-03-02T14:30:00+01:00")
                .arg(name);
        return good();
    }
    // A parent of nothing but white space counts as not set. Any other parent goes on to the text
    // case, which keeps its outer spaces.
    if (name == kParent && value.trimmed().isEmpty())
        return good();

    switch (d->kind) {
    case Kind::Integer: {
        const auto number = parseDecimal(value.trimmed());
        if (!number || *number < d->minimum || *number > d->maximum) {
            const QString unit = name == kInterval ? QStringLiteral(" of minutes") : QString();
            return QStringLiteral("%1 must be a whole number%2 from %3 to %4")
                .arg(name, unit)
                .arg(d->minimum)
                .arg(d->maximum);
        }
        // Printing the parsed number gives the normal form: " 007 " is stored as "7".
        result = QString::number(*number);
        return good();
    }
    case Kind::Boolean: {
        const QString v = value.trimmed().toString().toLower();
        if (v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("yes"))
            result = QStringLiteral("true");
        else if (v == QLatin1String("false") || v == QLatin1String("0") || v == QLatin1String("no"))
            result = QStringLiteral("false");
        else
            return QStringLiteral("%1 must be true or false").arg(name);
        return good();
    }
    case Kind::Words: {
        // Printable ASCII words with one space between them are in their normal form already.
        const bool plain
            = std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; })
            && !value.startsWith(QLatin1Char(' ')) && !value.endsWith(QLatin1Char(' '))
            && !value.contains(QLatin1String("  "));
        if (plain) {
            result = value.toString();
            return good();
        }
        // Controls are refused before the split, so a line break is reported as an error and not
        // taken for a separator.
        if (hasControl(value.toString().remove(QLatin1Char('\t'))))
            return QStringLiteral("%1 must not hold control characters").arg(name);
        QStringList words;
        // Skipping empty parts at both levels folds mixed runs of spaces and tabs: "a \t b"
        // becomes "a b". A value of only blanks leaves no words, so its normal form is empty and
        // means not set.
        for (const QString &word : value.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            for (const QString &w : word.split(QLatin1Char('\t'), Qt::SkipEmptyParts))
                words.append(w);
        }
        result = words.join(QLatin1Char(' '));
        return good();
    }
    case Kind::Text:
        if (hasControl(value))
            return QStringLiteral("%1 must not hold line breaks or control characters").arg(name);
        // Text is kept exactly as given, outer spaces included, because they may matter in a
        // keyword.
        result = value.toString();
        return good();
    case Kind::StatusList: {
        QStringList parts;
        // Empty parts are kept by this split and then fail as statuses, so "200,,301" and a
        // trailing comma are refused.
        for (QStringView part : value.split(QLatin1Char(','))) {
            part = part.trimmed();
            QString compact;
            // Blanks inside a part go too, so "200 - 299" is stored as "200-299".
            for (const QChar c : part) {
                if (!isBlank(c))
                    compact.append(c);
            }
            if (!parseStatusRange(compact))
                return QStringLiteral("%1 must list HTTP statuses from 100 to 599 or ranges of them, as "
                                      "200-299,301; \"%2\" is not one")
                    .arg(name, part);
            parts.append(compact);
        }
        result = parts.join(QLatin1Char(','));
        return good();
    }
    }
    // Each kind returns inside its own case; this return only serves a value outside the
    // enumeration.
    return good();
}

QString SiteSettings::value(QStringView name) const
{
    const auto it = std::lower_bound(m_values.cbegin(), m_values.cend(), name,
        [](const std::pair<QString, QString> &entry, QStringView wanted) { return QStringView(entry.first) < wanted; });
    // The search yields the first name not less than the wanted one, which may be another name or
    // the end, so both are tested.
    return it != m_values.cend() && it->first == name ? it->second : QString();
}

void SiteSettings::setValue(const QString &name, const QString &value)
{
    // The position found is either the entry itself or the place where a new one belongs.
    // Inserting there keeps the list sorted and each name in it once.
    const auto it = std::lower_bound(m_values.begin(), m_values.end(), name,
        [](const std::pair<QString, QString> &entry, const QString &wanted) { return entry.first < wanted; });
    const bool found = it != m_values.end() && it->first == name;
    // An empty value is removed instead of stored, so size() and names() cover only settings that
    // are set.
    if (value.isEmpty()) {
        if (found)
            m_values.erase(it);
    } else if (found) {
        it->second = value;
    } else {
        m_values.insert(it, { name, value });
    }
}

QStringList SiteSettings::names() const
{
    QStringList names;
    names.reserve(m_values.size());
    for (const auto &entry : m_values)
        names.append(entry.first);
    return names;
}

std::optional<int> SiteSettings::integer(QStringView name) const
{
    // A name the table does not know has no bounds here: any number parseDecimal() accepts is
    // returned.
    const Definition *d = definition(name);
    const auto number = parseDecimal(value(name));
    if (!number || (d && (*number < d->minimum || *number > d->maximum)))
        return std::nullopt;
    return number;
}

QStringList SiteSettings::tags() const
{
    // Skipping empty parts makes an unset value an empty list instead of a list with one empty
    // tag.
    return value(kTags).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

std::optional<bool> SiteSettings::expectsStatus(int status) const
{
    const QString list = expectStatus();
    if (list.isEmpty())
        return std::nullopt;
    return statusListContains(list, status);
}

bool SiteSettings::statusListContains(QStringView list, int status)
{
    // A part that does not parse matches nothing and the search goes on: in "200-299,x,301" the
    // status 301 is still found. Both ends of a range belong to it.
    for (QStringView part : list.split(QLatin1Char(','))) {
        const auto range = parseStatusRange(part.trimmed());
        if (range && status >= range->first && status <= range->second)
            return true;
    }
    return false;
}
