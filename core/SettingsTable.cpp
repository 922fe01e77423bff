// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SettingsTable.h"

#include "core/TIniFile.h"

#include <algorithm>
#include <array>

// A name without "%1" ignores the number, so callers can pass one for any key. "Argument %1" with
// 3 becomes "Argument 3".
QString SettingKey::keyName(int number) const
{
    const QString text = QString::fromLatin1(name);
    return text.contains(QLatin1String("%1")) ? text.arg(number) : text;
}

QString SettingKey::defaultValue() const
{
    return type == Type::Text ? QString::fromLatin1(defaultText) : QString::number(defaultNumber);
}

// With 70000, kMailPort falls back to 25, while kSendsPerSecond is cut to 20000. A number under
// Bounds::None passes through even when inBounds() is false, as the default 0 of
// kMaintenanceLength does.
int SettingKey::bounded(int value) const
{
    switch (bounds) {
    case Bounds::Clamp:
        return std::clamp(value, minimum, maximum);
    case Bounds::Default:
        return inBounds(value) ? value : defaultNumber;
    case Bounds::None:
        break;
    }
    return value;
}

namespace SettingsTable {

namespace {

// find() walks this list in order and returns the first match. A key left out can still be read
// and written through its constant, but find() will not know it.
constexpr std::array kAll {
    &kMins,
    &kShowBalloon,
    &kOpenMain,
    &kSendEmail,
    &kLoadOnStart,
    &kEmail,
    &kSmtp,
    &kMailPort,
    &kMailSecurity,
    &kMailUser,
    &kMailSender,
    &kMailCaFile,
    &kParallel,
    &kAddressFamily,
    &kStartTimer,
    &kSendsPerSecond,
    &kWebChecksAtOnce,
    &kCloseToTray,
    &kTrayState,
    &kUptimeColumn,
    &kLastDayColumn,
    &kLayout,
    &kModernGeometry,
    &kModernColumns,
    &kModernSort,
    &kProblemsFirst,
    &kNoticeActions,
    &kEchoesPerCheck,
    &kFailuresBeforeAlarm,
    &kRepeat,
    &kReminderHours,
    &kRecoveryNotice,
    &kNetworkGuard,
    &kWitness,
    &kInternetWitness,
    &kOneMailPerPass,
    &kSlowAboveMs,
    &kSlowFactor,
    &kSlowChecks,
    &kLossAbovePercent,
    &kFlapChangesPerHour,
    &kStableMinutes,
    &kSuccessesBeforeUp,
    &kSamplesPerCheck,
    &kSampleSpacingMs,
    &kPauseUntil,
    &kMetricsEnabled,
    &kMetricsListen,
    &kMetricsWebConfig,
    &kHeartbeatUrl,
    &kHeartbeatFailUrl,
    &kHeartbeatStopUrl,
    &kMaintenanceDays,
    &kMaintenanceStart,
    &kMaintenanceEnd,
    &kMaintenanceLength,
    &kMaintenanceSites,
    &kMaintenanceTag,
    &kChannelName,
    &kChannelKind,
    &kChannelEnabled,
    &kChannelNotices,
    &kChannelSites,
    &kChannelTags,
    &kChannelMethod,
    &kChannelPreset,
    &kChannelBody,
    &kChannelContentType,
    &kChannelServer,
    &kChannelTopic,
    &kChannelNtfyTags,
    &kChannelPriorityDown,
    &kChannelPriorityUp,
    &kChannelProgram,
    &kChannelArgument,
    &kChannelHeader,
    &kChannelHeaderSecret,
};

// A fixed key must come with an empty section and a key of a section kind with the full section
// name, such as "Channel 2". The assertion catches a mix-up in debug builds only.
QString sectionOf(const SettingKey &key, const QString &section)
{
    Q_ASSERT(key.sectionKind != section.isEmpty());
    return section.isEmpty() ? key.sectionName() : section;
}

/// Whether \a name is the name of \a key, or of one of its numbers for a numbered key.
bool namedBy(const SettingKey &key, const QString &name)
{
    const QString pattern = QString::fromLatin1(key.name);
    const qsizetype hole = pattern.indexOf(QLatin1String("%1"));
    if (hole < 0)
        return name.compare(pattern, Qt::CaseInsensitive) == 0;
    const QString head = pattern.left(hole);
    const QString tail = pattern.mid(hole + 2);
    // The name must be longer than both fixed parts together, which leaves at least one character
    // for the number. Without this, "Header secret" would match both ends of "Header %1 secret"
    // through the one space they share.
    if (name.size() <= head.size() + tail.size() || !name.startsWith(head, Qt::CaseInsensitive)
        || !name.endsWith(tail, Qt::CaseInsensitive))
        return false;
    bool ok = false;
    // The whole middle must parse as a number. "Header 2 secret" therefore fails against "Header
    // %1", whose middle would be "2 secret", and goes on to match the entry for the secret flag.
    const int number = name.mid(head.size(), name.size() - head.size() - tail.size()).toInt(&ok);
    return ok && number >= 1 && number <= kMaxNumbered;
}

} // namespace

std::span<const SettingKey *const> all()
{
    return kAll;
}

const SettingKey *find(const QString &section, const QString &name)
{
    const QString trimmedSection = section.trimmed();
    const QString trimmedName = name.trimmed();
    for (const SettingKey *key : kAll) {
        const QString start = key->sectionName();
        // A section kind needs something after its start: "Channel 1" matches, but a bare "Channel
        // " does not, as trimming makes it shorter than the start.
        const bool inSection = key->sectionKind
            ? trimmedSection.size() > start.size() && trimmedSection.startsWith(start, Qt::CaseInsensitive)
            : trimmedSection.compare(start, Qt::CaseInsensitive) == 0;
        if (inSection && namedBy(*key, trimmedName))
            return key;
    }
    return nullptr;
}

bool readBool(const TIniFile &ini, const SettingKey &key, const QString &section, int number)
{
    Q_ASSERT(key.type == Type::Bool);
    return ini.readBool(sectionOf(key, section), key.keyName(number), key.defaultNumber != 0);
}

int readInteger(const TIniFile &ini, const SettingKey &key, const QString &section, int number)
{
    Q_ASSERT(key.type == Type::Integer);
    // The default passes through bounded() too, so a missing key and a stored number follow the
    // same path.
    return key.bounded(ini.readInteger(sectionOf(key, section), key.keyName(number), key.defaultNumber));
}

QString readText(const TIniFile &ini, const SettingKey &key, const QString &section, int number)
{
    Q_ASSERT(key.type == Type::Text);
    return ini.readString(sectionOf(key, section), key.keyName(number), key.defaultValue());
}

// Goes through the typed readers, so defaults and bounds are already applied and the result can be
// compared with a text about to be stored.
QString readValue(const TIniFile &ini, const SettingKey &key, const QString &section, int number)
{
    switch (key.type) {
    case Type::Bool:
        return boolText(readBool(ini, key, section, number));
    case Type::Integer:
        return integerText(readInteger(ini, key, section, number));
    case Type::Text:
        break;
    }
    return readText(ini, key, section, number);
}

QString boolText(bool value)
{
    return TIniFile::boolText(value);
}

QString integerText(int value)
{
    return QString::number(value);
}

namespace {

// Decides for both add() and write() whether a key is stored. It compares with what the file holds
// at that moment, so it must run before the new value is written.
bool wanted(const TIniFile &ini, const SettingKey &key, const QString &text, const QString &section, int number)
{
    switch (key.write) {
    case Write::Always:
        break;
    case Write::WhenChanged:
        // A missing key reads as its default, so storing the default then adds no line:
        // kStartTimer appears in the file only once it is turned on.
        return readValue(ini, key, section, number) != text;
    case Write::OnceSet:
        // The second test lets a return to the default replace another value already in the file;
        // with the first alone, the old value would survive. A missing key reads as the default
        // and stays missing.
        return text != key.defaultValue()
            || ini.readString(sectionOf(key, section), key.keyName(number), key.defaultValue()) != key.defaultValue();
    }
    return true;
}

} // namespace

// Only collects: the file is not touched here, and the lines keep the order of the calls.
void add(
    Lines &lines, const TIniFile &ini, const SettingKey &key, const QString &text, const QString &section, int number)
{
    if (wanted(ini, key, text, section, number))
        lines.append({ key.keyName(number), text });
}

// Has no number parameter and uses 0 for the name, so it serves keys without "%1"; numbered keys
// go through add().
void write(TIniFile &ini, const SettingKey &key, const QString &text, const QString &section)
{
    if (wanted(ini, key, text, section, 0))
        ini.writeString(sectionOf(key, section), key.keyName(), text);
}

} // namespace SettingsTable
