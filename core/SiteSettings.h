// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

/// The settings of one site beyond its name, status and address. Every setting is a name and a text; a setting that
/// is not set (an empty text) means the global value. A site with no setting costs nothing: the stores keep a
/// SiteSettings only for the sites that have one.
///
/// The names this version knows are listed by definitions(), each with its kind and range; check() vets a value
/// against them and gives its normal form, and the readers of the import formats refuse names it does not know.
/// The settings file itself keeps any name it finds (a newer program may have written it), so a new setting needs
/// nothing but a new row in the table of definitions.
///
/// Values are kept in their normal form: integers in decimal without sign or leading zeros, booleans as "true" or
/// "false", tags as words separated by one space, status lists as "200-299,301".
class SiteSettings
{
public:
    /// Minutes: the site is checked at most this often (1 to kMaxIntervalMinutes).
    static inline const QString kInterval = QStringLiteral("interval");
    /// Echoes per check (1 to kMaxEchoes).
    static inline const QString kEchoes = QStringLiteral("echoes");
    /// Failed checks before an alarm (1 to kMaxFailures).
    static inline const QString kFailures = QStringLiteral("failures");
    /// Words separated by white space.
    static inline const QString kTags = QStringLiteral("tags");
    /// Free text.
    static inline const QString kNotes = QStringLiteral("notes");
    /// Web pages: the HTTP statuses that count as up, "200-299,301".
    static inline const QString kExpectStatus = QStringLiteral("expect_status");
    /// Web pages: text that must appear in the first kKeywordWindow bytes of the page.
    static inline const QString kKeyword = QStringLiteral("keyword");
    /// Web pages: "true" when the keyword must not appear.
    static inline const QString kKeywordAbsent = QStringLiteral("keyword_absent");
    /// Hosts to ping: echoes per check, for loss and round-trip figures (1 to kMaxSamples).
    static inline const QString kSamplesPerCheck = QStringLiteral("samples_per_check");
    /// Hosts to ping: milliseconds between those echoes (kMinSampleSpacingMs to kMaxSampleSpacingMs).
    static inline const QString kSampleSpacingMs = QStringLiteral("sample_spacing_ms");
    /// Round trip in milliseconds above which a check is slow (0: off).
    static inline const QString kSlowAboveMs = QStringLiteral("slow_above_ms");
    /// A check is slow above this many times the site's usual round trip (0: off).
    static inline const QString kSlowFactor = QStringLiteral("slow_factor");
    /// Slow (or lossy) checks in a row before the site is slow, and normal ones before it is normal again.
    static inline const QString kSlowChecks = QStringLiteral("slow_checks");
    /// Share of echoes lost, in percent, above which a check loses packets (0: off).
    static inline const QString kLossAbovePercent = QStringLiteral("loss_above_percent");
    /// Changes between up and down in an hour above which the site is unstable (0: off).
    static inline const QString kFlapChangesPerHour = QStringLiteral("flap_changes_per_hour");
    /// Minutes in one state that make an unstable site stable again.
    static inline const QString kStableMinutes = QStringLiteral("stable_minutes");
    /// Successful checks in a row before a down site is up again.
    static inline const QString kSuccessesBeforeUp = QStringLiteral("successes_before_up");
    /// The site's own alarms are held until then: "forever" or an ISO 8601 time with its offset.
    static inline const QString kPausedUntil = QStringLiteral("paused_until");
    /// The name of the site this one is reached through: while that one is down, this one raises no alarm.
    static inline const QString kParent = QStringLiteral("parent");

    static constexpr int kMaxIntervalMinutes = 1440;
    static constexpr int kMaxEchoes = 10;
    static constexpr int kMaxFailures = 10;
    static constexpr int kMaxSamples = 20;
    static constexpr int kMinSampleSpacingMs = 10;
    static constexpr int kMaxSampleSpacingMs = 1000;
    /// The most bytes of UTF-8 a value keeps, as the list file's texts.
    static constexpr int kMaxValueBytes = 255;
    /// The most settings one site keeps (the settings file's bound).
    static constexpr int kMaxSettings = 64;
    /// How much of a page the keyword is looked for in.
    static constexpr int kKeywordWindow = 64 * 1024;

    enum class Kind {
        Integer, ///< decimal, between minimum and maximum
        Boolean, ///< "true" or "false" (also read: 1, 0, yes, no)
        Words, ///< words without white space, separated by white space
        Text, ///< any text without control characters other than tab
        StatusList, ///< comma-separated HTTP statuses (100-599) or ranges of them
    };

    struct Definition
    {
        QString name;
        Kind kind;
        int minimum = 0;
        int maximum = 0;
    };

    /// The settings this version knows, in the order of the export formats' columns.
    static const QList<Definition> &definitions();
    /// The definition of \a name, or nullptr when this version does not know it.
    static const Definition *definition(QStringView name);
    /// Vets \a value for setting \a name. Returns an empty text when it is good (then \a normal, when given, holds
    /// its normal form; an empty value is good and means "not set"), otherwise what is wrong, e.g. "interval must be
    /// a whole number of minutes from 1 to 1440" or "unknown setting \"colour\"".
    static QString check(QStringView name, QStringView value, QString *normal = nullptr);

    /// Whether no setting is set.
    bool isEmpty() const { return m_values.isEmpty(); }
    int size() const { return int(m_values.size()); }
    /// The value of \a name, or an empty text when it is not set.
    QString value(QStringView name) const;
    bool contains(QStringView name) const { return !value(name).isEmpty(); }
    /// Sets \a name to \a value as it is (see check() to vet it first); an empty value removes the setting.
    void setValue(const QString &name, const QString &value);
    /// The names that are set, sorted.
    QStringList names() const;
    /// The settings that are set, sorted by name.
    const QList<std::pair<QString, QString>> &values() const { return m_values; }

    // Typed reads of the settings of this version; nothing (or an empty text) when not set or not valid.
    std::optional<int> integer(QStringView name) const;
    std::optional<int> interval() const { return integer(kInterval); }
    std::optional<int> echoes() const { return integer(kEchoes); }
    std::optional<int> failures() const { return integer(kFailures); }
    QStringList tags() const;
    QString notes() const { return value(kNotes); }
    QString expectStatus() const { return value(kExpectStatus); }
    QString keyword() const { return value(kKeyword); }
    bool keywordAbsent() const { return value(kKeywordAbsent) == QLatin1String("true"); }
    QString pausedUntil() const { return value(kPausedUntil); }
    QString parent() const { return value(kParent); }

    /// Whether HTTP status \a status is one expect_status names; nothing when expect_status is not set (the web
    /// check's own rule applies then).
    std::optional<bool> expectsStatus(int status) const;
    /// Whether \a status is one of the status list \a list ("200-299,301"); false for a list that is not valid.
    static bool statusListContains(QStringView list, int status);

    bool operator==(const SiteSettings &) const = default;

private:
    QList<std::pair<QString, QString>> m_values;
};
