#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

/// The HTTP statuses a web page may end with, written as single codes and ranges joined by commas: "200-299,301".
/// Spaces around the items are allowed; every code lies between 100 and 599.
class HttpStatusSet
{
public:
    static constexpr int kLowest = 100;
    static constexpr int kHighest = 599;

    /// The set \a text names, or nothing when it names none; then \a error (if given) says what is wrong, for example
    /// "not a status: \"2xx\"".
    static std::optional<HttpStatusSet> parse(const QString &text, QString *error = nullptr);

    bool contains(int status) const;
    bool isEmpty() const { return m_ranges.empty(); }
    /// The set as parse() reads it, without spaces: "200-299,301".
    QString text() const;

    bool operator==(const HttpStatusSet &other) const = default;

private:
    std::vector<std::pair<int, int>> m_ranges;
};
