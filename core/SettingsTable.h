// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <climits>
#include <span>
#include <utility>

class TIniFile;

/// One key of settings.ini: its section, its name, what it holds, its default and its bounds, and when a store
/// writes it. Every key the program knows is one entry of SettingsTable; the settings structs read and write their
/// keys through it.
struct SettingKey
{
    enum class Type { Bool, Integer, Text };

    /// What a read makes of a whole number outside [minimum, maximum].
    enum class Bounds {
        None, ///< the number as it stands: its reader judges it
        Clamp, ///< the nearer bound
        Default, ///< the key's default
    };

    /// When a store writes the key.
    enum class Write {
        Always, ///< at every store
        WhenChanged, ///< only when the value differs from the one the file holds, so an untouched file keeps its lines
        OnceSet, ///< only when the value is not the default or the file holds one that is not
    };

    /// A fixed section, or for a section of the user's naming the start of its name ("Channel ", "Maintenance: ").
    const char *section;
    /// "%1" stands for the number of a numbered key ("Argument %1").
    const char *name;
    Type type;
    /// The default of a Bool (0 or 1) or an Integer.
    int defaultNumber = 0;
    /// The default of a Text.
    const char *defaultText = "";
    int minimum = INT_MIN;
    int maximum = INT_MAX;
    Bounds bounds = Bounds::None;
    Write write = Write::Always;
    /// The section is one of many whose names the user chooses: section + a name or number.
    bool sectionKind = false;

    /// The fixed section's name; for a section kind the start of each section's name.
    QString sectionName() const { return QString::fromLatin1(section); }
    /// The key's name, with \a number in place of "%1" in a numbered key.
    QString keyName(int number = 0) const;
    /// The default as a store writes it.
    QString defaultValue() const;
    /// Whether \a value lies within the key's bounds.
    bool inBounds(int value) const { return value >= minimum && value <= maximum; }
    /// \a value as a read takes it, by the key's Bounds.
    int bounded(int value) const;
};

/// Every key of settings.ini that the program knows, read and written through the functions below.
///
/// The section [Settings] holds the Options window's keys and the check interval as they have always been: their
/// names, defaults and the order they are first written in stay as they are.
namespace SettingsTable {

using Type = SettingKey::Type;
using Bounds = SettingKey::Bounds;
using Write = SettingKey::Write;

// The forms of the entries below.

constexpr SettingKey flag(const char *section, const char *name, bool byDefault)
{
    return { section, name, Type::Bool, byDefault ? 1 : 0 };
}
constexpr SettingKey number(const char *section, const char *name, int byDefault)
{
    return { section, name, Type::Integer, byDefault };
}
/// A number whose value out of [minimum, maximum] is the nearer bound (or, with Bounds::Default, the default).
constexpr SettingKey bounded(
    const char *section, const char *name, int byDefault, int minimum, int maximum, Bounds bounds = Bounds::Clamp)
{
    return { section, name, Type::Integer, byDefault, "", minimum, maximum, bounds };
}
constexpr SettingKey text(const char *section, const char *name, const char *byDefault = "")
{
    return { section, name, Type::Text, 0, byDefault };
}
constexpr SettingKey writtenWhen(SettingKey key, Write write)
{
    key.write = write;
    return key;
}
/// A key of each section whose name starts with the key's section.
constexpr SettingKey ofKind(SettingKey key)
{
    key.sectionKind = true;
    return key;
}

// [Settings]: the check interval (in milliseconds, despite its name) and the Options window.
inline constexpr SettingKey kMins = number("Settings", "mins", 60000);
inline constexpr SettingKey kShowBalloon = flag("Settings", "Show Balloon", true);
inline constexpr SettingKey kOpenMain = flag("Settings", "Open Main", true);
inline constexpr SettingKey kSendEmail = flag("Settings", "Send Email", false);
inline constexpr SettingKey kLoadOnStart = flag("Settings", "Load on start", false);
// Both placeholders lie in a domain reserved for examples, so no alarm can reach a real party by accident.
inline constexpr SettingKey kEmail = text("Settings", "email", "alarm@example.com");
inline constexpr SettingKey kSmtp = text("Settings", "smtp", "smtp.example.com");

// [Mail]: the mail server beyond its host. A port outside 1-65535 is the default.
inline constexpr SettingKey kMailPort = bounded("Mail", "Port", 25, 1, 65535, Bounds::Default);
inline constexpr SettingKey kMailSecurity = text("Mail", "Security");
inline constexpr SettingKey kMailUser = text("Mail", "User");
inline constexpr SettingKey kMailSender = text("Mail", "Sender");
inline constexpr SettingKey kMailCaFile = text("Mail", "CA file");

// [Checks]
inline constexpr SettingKey kParallel = flag("Checks", "Parallel", false);
inline constexpr SettingKey kAddressFamily = text("Checks", "Address family", "auto");
inline constexpr SettingKey kStartTimer = writtenWhen(flag("Checks", "Start timer", false), Write::WhenChanged);
inline constexpr SettingKey kSendsPerSecond = bounded("Checks", "Sends per second", 1000, 1, 20000);
inline constexpr SettingKey kWebChecksAtOnce = bounded("Checks", "Web checks at once", 64, 1, 512);

// [View]: what the main window shows beyond its fixed look.
inline constexpr SettingKey kCloseToTray = writtenWhen(flag("View", "Close to tray", false), Write::WhenChanged);
inline constexpr SettingKey kTrayState = flag("View", "Tray State", false);
inline constexpr SettingKey kUptimeColumn = flag("View", "Uptime Column", false);
inline constexpr SettingKey kLastDayColumn = flag("View", "Last 24 h Column", false);
inline constexpr SettingKey kLayout = text("View", "Layout", "classic");
inline constexpr SettingKey kModernGeometry = text("View", "Modern Geometry");
inline constexpr SettingKey kModernColumns = text("View", "Modern Columns");
inline constexpr SettingKey kModernSort = text("View", "Modern Sort");
inline constexpr SettingKey kProblemsFirst = flag("View", "Problems First", false);

// [Notices]: the desktop notices' own buttons.
inline constexpr SettingKey kNoticeActions = flag("Notices", "Actions", false);

// [Alarms]: the alarm rules.
inline constexpr SettingKey kEchoesPerCheck = bounded("Alarms", "Echoes per check", 1, 1, 10);
inline constexpr SettingKey kFailuresBeforeAlarm = bounded("Alarms", "Failures before alarm", 1, 1, 10);
inline constexpr SettingKey kRepeat = bounded("Alarms", "Repeat", 0, 0, 1);
inline constexpr SettingKey kReminderHours = bounded("Alarms", "Reminder hours", 0, 0, 168);
inline constexpr SettingKey kRecoveryNotice = flag("Alarms", "Recovery notice", false);
inline constexpr SettingKey kNetworkGuard = flag("Alarms", "Network guard", false);
inline constexpr SettingKey kWitness = text("Alarms", "Witness");
// A file that never had a second witness keeps the lines it always had.
inline constexpr SettingKey kInternetWitness = writtenWhen(text("Alarms", "Internet witness"), Write::OnceSet);
inline constexpr SettingKey kOneMailPerPass = flag("Alarms", "One mail per pass", false);

// [Quality]: the quality rules, then how much a check measures.
inline constexpr SettingKey kSlowAboveMs = bounded("Quality", "Slow above ms", 0, 0, 60000);
inline constexpr SettingKey kSlowFactor = bounded("Quality", "Slow factor", 0, 0, 100);
inline constexpr SettingKey kSlowChecks = bounded("Quality", "Slow checks", 3, 1, 10);
inline constexpr SettingKey kLossAbovePercent = bounded("Quality", "Loss above percent", 0, 0, 99);
inline constexpr SettingKey kFlapChangesPerHour = bounded("Quality", "Flap changes per hour", 0, 0, 60);
inline constexpr SettingKey kStableMinutes = bounded("Quality", "Stable minutes", 30, 1, 1440);
inline constexpr SettingKey kSuccessesBeforeUp = bounded("Quality", "Successes before up", 1, 1, 10);
inline constexpr SettingKey kSamplesPerCheck = bounded("Quality", "Samples per check", 1, 1, 20);
inline constexpr SettingKey kSampleSpacingMs = bounded("Quality", "Sample spacing ms", 100, 10, 1000);

// [Pause]: "forever", the end of the pause as an ISO 8601 time with its offset, or empty.
inline constexpr SettingKey kPauseUntil = text("Pause", "Until");

// [Metrics]
inline constexpr SettingKey kMetricsEnabled = flag("Metrics", "Enabled", false);
inline constexpr SettingKey kMetricsListen = text("Metrics", "Listen");
inline constexpr SettingKey kMetricsWebConfig = text("Metrics", "Web config");

// [Heartbeat]
inline constexpr SettingKey kHeartbeatUrl = text("Heartbeat", "URL");
inline constexpr SettingKey kHeartbeatFailUrl = text("Heartbeat", "Fail URL");
inline constexpr SettingKey kHeartbeatStopUrl = text("Heartbeat", "Stop URL");

// [Maintenance: <name>], one section per window. A length outside 1-10080 leaves the window out; its reader says so.
inline constexpr SettingKey kMaintenanceDays = ofKind(text("Maintenance: ", "Days"));
inline constexpr SettingKey kMaintenanceStart = ofKind(text("Maintenance: ", "Start"));
inline constexpr SettingKey kMaintenanceEnd = ofKind(text("Maintenance: ", "End"));
inline constexpr SettingKey kMaintenanceLength
    = ofKind(bounded("Maintenance: ", "Length", 0, 1, 7 * 24 * 60, Bounds::None));
inline constexpr SettingKey kMaintenanceSites = ofKind(text("Maintenance: ", "Sites"));
inline constexpr SettingKey kMaintenanceTag = ofKind(text("Maintenance: ", "Tag"));

// [Channel <n>], one section per alarm channel, numbered from 1. Numbered keys run from 1 to kMaxNumbered.
inline constexpr int kMaxNumbered = 64;
inline constexpr SettingKey kChannelName = ofKind(text("Channel ", "Name"));
inline constexpr SettingKey kChannelKind = ofKind(text("Channel ", "Kind"));
inline constexpr SettingKey kChannelEnabled = ofKind(flag("Channel ", "Enabled", true));
inline constexpr SettingKey kChannelNotices = ofKind(text("Channel ", "Notices", "down,up"));
inline constexpr SettingKey kChannelSites = ofKind(text("Channel ", "Sites"));
inline constexpr SettingKey kChannelTags = ofKind(text("Channel ", "Tags"));
inline constexpr SettingKey kChannelMethod = ofKind(text("Channel ", "Method", "POST"));
inline constexpr SettingKey kChannelPreset = ofKind(text("Channel ", "Preset"));
inline constexpr SettingKey kChannelBody = ofKind(text("Channel ", "Body"));
inline constexpr SettingKey kChannelContentType = ofKind(text("Channel ", "Content type", "application/json"));
inline constexpr SettingKey kChannelServer = ofKind(text("Channel ", "Server"));
inline constexpr SettingKey kChannelTopic = ofKind(text("Channel ", "Topic"));
inline constexpr SettingKey kChannelNtfyTags = ofKind(text("Channel ", "Ntfy tags"));
inline constexpr SettingKey kChannelPriorityDown = ofKind(text("Channel ", "Priority down"));
inline constexpr SettingKey kChannelPriorityUp = ofKind(text("Channel ", "Priority up"));
inline constexpr SettingKey kChannelProgram = ofKind(text("Channel ", "Program"));
inline constexpr SettingKey kChannelArgument = ofKind(text("Channel ", "Argument %1"));
inline constexpr SettingKey kChannelHeader = ofKind(text("Channel ", "Header %1"));
inline constexpr SettingKey kChannelHeaderSecret = ofKind(flag("Channel ", "Header %1 secret", false));

/// Every key above, section by section.
std::span<const SettingKey *const> all();

/// The entry for key \a name of section \a section as they stand in a file (names matched without regard to case,
/// a section of the user's naming by the start of its name, a numbered key by its number); null when none.
const SettingKey *find(const QString &section, const QString &name);

// Reading. \a section is the full name of a section of the user's naming; empty for a fixed section.
// A missing key, or a value that cannot be read as its type, is the key's default.

bool readBool(const TIniFile &ini, const SettingKey &key, const QString &section = QString(), int number = 0);
/// The number within the key's bounds, as its Bounds say.
int readInteger(const TIniFile &ini, const SettingKey &key, const QString &section = QString(), int number = 0);
/// The text as it stands: an empty value is the empty text, not the default.
QString readText(const TIniFile &ini, const SettingKey &key, const QString &section = QString(), int number = 0);
/// The value as readBool(), readInteger() or readText() takes it, in the form a store writes it.
QString readValue(const TIniFile &ini, const SettingKey &key, const QString &section = QString(), int number = 0);

// Writing: the texts a store writes, and the lines of one save.

QString boolText(bool value);
QString integerText(int value);

using Lines = QList<std::pair<QString, QString>>;

/// Adds \a text as the value of \a key to \a lines, when the key's Write rule wants it given what \a ini holds.
void add(Lines &lines, const TIniFile &ini, const SettingKey &key, const QString &text,
    const QString &section = QString(), int number = 0);
/// Writes \a text as the value of \a key in one save, when the key's Write rule wants it. Throws AppError when the
/// file cannot be written.
void write(TIniFile &ini, const SettingKey &key, const QString &text, const QString &section = QString());

} // namespace SettingsTable
