// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/Channel.h"
#include "channels/Heartbeat.h"
#include "core/SettingsTable.h"
#include "core/TIniFile.h"
#include "monitor/AlarmRuleSettings.h"
#include "monitor/CheckOptions.h"
#include "monitor/Maintenance.h"
#include "monitor/MeasureSettings.h"
#include "monitor/QualityRuleSettings.h"
#include "settings/EverydaySettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks the settings table from two sides. One test sends whole settings objects through their
// stores and compares the file byte for byte; the others look up single keys in the table and
// compare them with a list kept here, which covers names, defaults, bounds and which defaults are
// left out of the file.
class TestSettingsTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyStoreWritesTheBytesItAlwaysHasAndReadsThemBack();
    void everyKey_data();
    void everyKey();
    void theTableHoldsNoKeyBeyondThese();
    void numbersOutOfBoundsAndMalformed_data();
    void numbersOutOfBoundsAndMalformed();
};

namespace {

// A file that cannot be opened gives a text of its own, so that a failed comparison shows a
// missing file apart from an empty one.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// A file as a user may have it: a comment, a key and a section of no Velmora's, a value with blanks around "=",
/// one key of [Alarms] already there, and the measuring keys that nothing writes.
const QByteArray kBefore = "; kept as it is\n"
                           "[Alarms]\n"
                           "Echoes per check = 2\n"
                           "Later key=kept\n"
                           "\n"
                           "[Somebody else's]\n"
                           "Key = value with blanks\n"
                           "[Quality]\n"
                           "Samples per check=5\n"
                           "[Heartbeat]\n"
                           "URL= https://hc.example.org/ping/abc \n"
                           "[Checks]\n"
                           "Sends per second=500\n";

// Each field differs from the default that kExpected gives for its key, so a field that is not
// written, or not read back, shows in the comparison. The same function supplies the values to
// write and the values expected on reading.
AlarmRuleSettings alarms()
{
    AlarmRuleSettings a;
    a.echoesPerCheck = 3;
    a.failuresBeforeAlarm = 4;
    a.repeat = AlarmRuleSettings::Repeat::OncePerOutage;
    a.reminderHours = 12;
    a.recoveryNotice = true;
    a.networkGuard = true;
    a.witness = QStringLiteral("192.0.2.1");
    a.internetWitness = QStringLiteral("198.51.100.7");
    a.oneMailPerPass = true;
    return a;
}

// As with alarms(), no field holds its default: slowChecks is 2 where a file without the key reads
// 3, and stableMinutes is 15 where it reads 30.
QualityRuleSettings quality()
{
    QualityRuleSettings q;
    q.slowAboveMs = 250;
    q.slowFactor = 3;
    q.slowChecks = 2;
    q.lossAbovePercent = 20;
    q.flapChangesPerHour = 6;
    q.stableMinutes = 15;
    q.successesBeforeUp = 2;
    return q;
}

// One window of each form: a weekly one with days, a start time and a length, and a single one
// with two full dates. They store different keys, so both are needed to cover the section.
QList<MaintenanceWindow> maintenance()
{
    MaintenanceWindow nightly;
    nightly.name = QStringLiteral("Nightly");
    // One bit for each day, with the day's number as the bit: 1 is Monday and 5 is Friday, giving
    // 2 + 32 = 34, which the file holds as "Mon Fri".
    nightly.days = (1 << 1) | (1 << 5);
    nightly.start = QTime(23, 30);
    // From 23:30 for 90 minutes, so the window runs past midnight and ends at 01:00; the length is
    // stored and not an end time.
    nightly.lengthMinutes = 90;
    nightly.sites = QStringList { QStringLiteral("db"), QStringLiteral("files") };
    nightly.tag = QStringLiteral("backup");
    MaintenanceWindow move;
    move.name = QStringLiteral("Move");
    // With once set, the file gets Start and End as date and time, and neither Days nor Length.
    move.once = true;
    move.from = QDateTime(QDate(2026, 4, 1), QTime(22, 0));
    move.to = QDateTime(QDate(2026, 4, 2), QTime(2, 0));
    return { nightly, move };
}

// One channel of each of three kinds, since the kind decides which keys are written: server and
// topic for the first, method and headers for the second, program and arguments for the third. The
// order matters too, as the place in the list gives the section its number.
QList<Channel> channels()
{
    Channel ntfy;
    ntfy.name = QStringLiteral("Phone");
    ntfy.kind = Channel::Kind::Ntfy;
    ntfy.enabled = false;
    ntfy.notices = QStringList { QStringLiteral("down") };
    ntfy.tags = QStringList { QStringLiteral("core") };
    ntfy.server = QStringLiteral("https://ntfy.example.org");
    ntfy.topic = QStringLiteral("alarms");
    ntfy.priorityDown = QStringLiteral("urgent");
    Channel hook;
    // The kind is left at its default, which the file must name as "webhook"; enabled and the
    // notices stay at their defaults as well and are still written.
    hook.name = QStringLiteral("Hook");
    hook.method = QStringLiteral("PUT");
    hook.preset = QStringLiteral("slack");
    hook.contentType = QStringLiteral("text/plain");
    // Each header is a name, a value and a secret mark. The second has no value, which must still
    // store the name with its colon and the mark, and read back as the same header.
    hook.headers = { { QStringLiteral("X-Team"), QStringLiteral("ops"), false },
        { QStringLiteral("Authorization"), QString(), true } };
    // Last in the list on purpose: the second write in the test drops it, and its two arguments
    // show that numbered keys are emptied as well.
    Channel command;
    command.name = QStringLiteral("Script");
    command.kind = Channel::Kind::Command;
    command.program = QStringLiteral("/usr/local/bin/notify");
    command.arguments = QStringList { QStringLiteral("--site"), QStringLiteral("{site}") };
    return { ntfy, hook, command };
}

/// Every key of the file as a user meets it: where it stands, what a file without it reads as, and a value other
/// than that. Kept apart from the table on purpose, so that a key moved, renamed or given another default there
/// shows here.
struct Expected
{
    // For sections that a user names or numbers, one example stands for them all: "Channel 2" for
    // the channels, "Maintenance: Nightly backup" for the windows.
    const char *section;
    const char *name;
    int number; ///< of a numbered key
    // Both values are the text that readValue gives, so a switch is "0" or "1" and a number is in
    // decimal. The second must be a value the key accepts unchanged, since it has to come back as
    // it went in.
    const char *byDefault;
    const char *other;
    // False for a key that stays out of the file until it has held something else; such a key is
    // not added to a file merely because its settings were stored.
    bool writtenWhenDefault;
};

// The rows feed everyKey() one at a time, and their number is compared with the size of the table.
// A new key in the table therefore needs a row here, and a row without a key fails in the lookup.
const Expected kExpected[] = {
    { "Settings", "mins", 0, "60000", "1800000", true },
    { "Settings", "Show Balloon", 0, "1", "0", true },
    { "Settings", "Open Main", 0, "1", "0", true },
    { "Settings", "Send Email", 0, "0", "1", true },
    { "Settings", "Load on start", 0, "0", "1", true },
    { "Settings", "email", 0, "alarm@example.com", "ops@example.org", true },
    { "Settings", "smtp", 0, "smtp.example.com", "mail.example.org", true },
    { "Mail", "Port", 0, "25", "587", true },
    { "Mail", "Security", 0, "", "starttls", true },
    { "Mail", "User", 0, "", "monitor", true },
    { "Mail", "Sender", 0, "", "velmora@example.org", true },
    { "Mail", "CA file", 0, "", "ca.pem", true },
    { "Checks", "Parallel", 0, "0", "1", true },
    { "Checks", "Address family", 0, "auto", "ipv6", true },
    { "Checks", "Start timer", 0, "0", "1", false },
    { "Checks", "Sends per second", 0, "1000", "500", true },
    { "Checks", "Web checks at once", 0, "64", "128", true },
    { "View", "Close to tray", 0, "0", "1", false },
    { "View", "Tray State", 0, "0", "1", true },
    { "View", "Uptime Column", 0, "0", "1", true },
    { "View", "Last 24 h Column", 0, "0", "1", true },
    { "View", "Layout", 0, "classic", "modern", true },
    { "View", "Modern Geometry", 0, "", "10 20 960 600", true },
    { "View", "Modern Columns", 0, "", "name:220 status:260", true },
    { "View", "Modern Sort", 0, "", "name:descending", true },
    { "View", "Problems First", 0, "0", "1", true },
    { "Notices", "Actions", 0, "0", "1", true },
    { "Alarms", "Echoes per check", 0, "1", "3", true },
    { "Alarms", "Failures before alarm", 0, "1", "2", true },
    { "Alarms", "Repeat", 0, "0", "1", true },
    { "Alarms", "Reminder hours", 0, "0", "24", true },
    { "Alarms", "Recovery notice", 0, "0", "1", true },
    { "Alarms", "Network guard", 0, "0", "1", true },
    { "Alarms", "Witness", 0, "", "192.0.2.1", true },
    { "Alarms", "Internet witness", 0, "", "198.51.100.7", false },
    { "Alarms", "One mail per pass", 0, "0", "1", true },
    { "Quality", "Slow above ms", 0, "0", "250", true },
    { "Quality", "Slow factor", 0, "0", "3", true },
    { "Quality", "Slow checks", 0, "3", "5", true },
    { "Quality", "Loss above percent", 0, "0", "20", true },
    { "Quality", "Flap changes per hour", 0, "0", "6", true },
    { "Quality", "Stable minutes", 0, "30", "15", true },
    { "Quality", "Successes before up", 0, "1", "2", true },
    { "Quality", "Samples per check", 0, "1", "5", true },
    { "Quality", "Sample spacing ms", 0, "100", "50", true },
    { "Pause", "Until", 0, "", "forever", true },
    { "Metrics", "Enabled", 0, "0", "1", true },
    { "Metrics", "Listen", 0, "", "127.0.0.1:9115", true },
    { "Metrics", "Web config", 0, "", "web.yml", true },
    { "Heartbeat", "URL", 0, "", "https://hc.example.org/ping/abc", true },
    { "Heartbeat", "Fail URL", 0, "", "https://hc.example.org/ping/abc/fail", true },
    { "Heartbeat", "Stop URL", 0, "", "https://hc.example.org/ping/abc/stop", true },
    { "Maintenance: Nightly backup", "Days", 0, "", "Mon Tue", true },
    { "Maintenance: Nightly backup", "Start", 0, "", "23:30", true },
    { "Maintenance: Nightly backup", "End", 0, "", "2026-04-02T02:00", true },
    { "Maintenance: Nightly backup", "Length", 0, "0", "90", true },
    { "Maintenance: Nightly backup", "Sites", 0, "", "db, files", true },
    { "Maintenance: Nightly backup", "Tag", 0, "", "backup", true },
    { "Channel 2", "Name", 0, "", "Phone", true },
    { "Channel 2", "Kind", 0, "", "ntfy", true },
    { "Channel 2", "Enabled", 0, "1", "0", true },
    { "Channel 2", "Notices", 0, "down,up", "down", true },
    { "Channel 2", "Sites", 0, "", "db,files", true },
    { "Channel 2", "Tags", 0, "", "core", true },
    { "Channel 2", "Method", 0, "POST", "PUT", true },
    { "Channel 2", "Preset", 0, "", "slack", true },
    { "Channel 2", "Body", 0, "", "{message}", true },
    { "Channel 2", "Content type", 0, "application/json", "text/plain", true },
    { "Channel 2", "Server", 0, "", "https://ntfy.example.org", true },
    { "Channel 2", "Topic", 0, "", "alarms", true },
    { "Channel 2", "Ntfy tags", 0, "", "warning", true },
    { "Channel 2", "Priority down", 0, "", "urgent", true },
    { "Channel 2", "Priority up", 0, "", "low", true },
    { "Channel 2", "Program", 0, "", "/usr/local/bin/notify", true },
    { "Channel 2", "Argument 3", 3, "", "{site}", true },
    { "Channel 2", "Header 2", 2, "", "X-Team: ops", true },
    { "Channel 2", "Header 2 secret", 2, "0", "1", true },
};

/// The section argument of the table's functions: the section's own name for a section of the user's naming.
QString ownSection(const SettingKey &key, const QString &section)
{
    // A fixed section such as "Settings" is known from the key itself, so nothing is passed. For
    // "Channel 2" the key alone does not tell which channel is meant, and the name must be given.
    return key.sectionKind ? section : QString();
}

} // namespace

void TestSettingsTable::everyStoreWritesTheBytesItAlwaysHasAndReadsThemBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kBefore);
    // Closed before the stores open the path, so that the text is in the file and not still in the
    // buffer of QFile.
    file.close();

    {
        // The stores share one TIniFile inside this block. It is gone before
        // ChannelSettings::write works on the same path by itself, so that no older copy of the
        // file is still held.
        TIniFile ini(path);
        alarms().write(ini);
        quality().write(ini);
        // Only Parallel and Address family are expected from this store; the "Sends per
        // second=500" that stands in the same section must come through unchanged.
        CheckOptions checks;
        checks.parallel = true;
        checks.family = CheckOptions::Family::Ipv6;
        checks.write(ini);
        EverydaySettings everyday;
        // Both switches are of the kind left out at their default, so they must be on here to
        // appear in the file at all.
        everyday.startTimer = true;
        everyday.closeToTray = true;
        everyday.write(ini);
        for (const MaintenanceWindow &w : maintenance())
            w.write(ini);
    }
    // Three channels first, so that the shorter list that follows has a third section to empty.
    ChannelSettings::write(path, channels());
    // A shorter list empties the keys of the channels that are gone.
    ChannelSettings::write(path, channels().mid(0, 2));

    const QByteArray written = bytesOf(path);
    // What was there keeps its place and form: "Echoes per check = 2" becomes "Echoes per check
    // =3", with the blank before the sign kept and only the value replaced. New keys go after the
    // last key of their section and before the blank line that closes it; new sections go to the
    // end. The third channel keeps its section and its names with nothing after the sign.
    const QByteArray expected = "; kept as it is\n"
                                "[Alarms]\n"
                                "Echoes per check =3\n"
                                "Later key=kept\n"
                                "Failures before alarm=4\n"
                                "Repeat=1\n"
                                "Reminder hours=12\n"
                                "Recovery notice=1\n"
                                "Network guard=1\n"
                                "Witness=192.0.2.1\n"
                                "One mail per pass=1\n"
                                "Internet witness=198.51.100.7\n"
                                "\n"
                                "[Somebody else's]\n"
                                "Key = value with blanks\n"
                                "[Quality]\n"
                                "Samples per check=5\n"
                                "Slow above ms=250\n"
                                "Slow factor=3\n"
                                "Slow checks=2\n"
                                "Loss above percent=20\n"
                                "Flap changes per hour=6\n"
                                "Stable minutes=15\n"
                                "Successes before up=2\n"
                                "[Heartbeat]\n"
                                "URL= https://hc.example.org/ping/abc \n"
                                "[Checks]\n"
                                "Sends per second=500\n"
                                "Parallel=1\n"
                                "Address family=ipv6\n"
                                "Start timer=1\n"
                                "[View]\n"
                                "Close to tray=1\n"
                                "[Maintenance: Nightly]\n"
                                "Days=Mon Fri\n"
                                "Start=23:30\n"
                                "Length=90\n"
                                "Sites=db, files\n"
                                "Tag=backup\n"
                                "[Maintenance: Move]\n"
                                "Start=2026-04-01T22:00\n"
                                "End=2026-04-02T02:00\n"
                                "Sites=\n"
                                "Tag=\n"
                                "[Channel 1]\n"
                                "Name=Phone\n"
                                "Kind=ntfy\n"
                                "Enabled=0\n"
                                "Notices=down\n"
                                "Sites=\n"
                                "Tags=core\n"
                                "Server=https://ntfy.example.org\n"
                                "Topic=alarms\n"
                                "Ntfy tags=\n"
                                "Priority down=urgent\n"
                                "Priority up=\n"
                                "[Channel 2]\n"
                                "Name=Hook\n"
                                "Kind=webhook\n"
                                "Enabled=1\n"
                                "Notices=down,up\n"
                                "Sites=\n"
                                "Tags=\n"
                                "Method=PUT\n"
                                "Preset=slack\n"
                                "Body=\n"
                                "Content type=text/plain\n"
                                "Header 1=X-Team: ops\n"
                                "Header 1 secret=0\n"
                                "Header 2=Authorization: \n"
                                "Header 2 secret=1\n"
                                "[Channel 3]\n"
                                "Name=\n"
                                "Kind=\n"
                                "Enabled=\n"
                                "Notices=\n"
                                "Sites=\n"
                                "Tags=\n"
                                "Program=\n"
                                "Argument 1=\n"
                                "Argument 2=\n";
    // The comparison is on bytes, so the order of keys, blanks at line ends and empty values count
    // as well; "Header 2=Authorization: " ends in a blank.
    QCOMPARE(written, expected);

    // Read anew from the disk, so the values below come from the file and not from an object that
    // wrote it.
    const TIniFile ini(path);
    QCOMPARE(AlarmRuleSettings::read(ini), alarms());
    QCOMPARE(QualityRuleSettings::read(ini), quality());
    QCOMPARE(int(CheckOptions::read(ini).family), int(CheckOptions::Family::Ipv6));
    QVERIFY(CheckOptions::read(ini).parallel);
    // The round brackets are needed: without them the macro would take the comma inside the braces
    // as the end of an argument.
    QCOMPARE(EverydaySettings::read(ini), (EverydaySettings { true, true }));
    const QList<MaintenanceWindow> windows = MaintenanceWindow::readAll(ini);
    // Ends the test when the count is wrong, before the loop reads the list at 0 and 1.
    QCOMPARE(windows.size(), 2);
    // Compared field by field, so that a failure names the field. This includes fields the other
    // form leaves unset: the single window must read back with the days and length of a fresh
    // MaintenanceWindow, the weekly one with its empty dates.
    for (int i = 0; i < 2; ++i) {
        const MaintenanceWindow w = maintenance().at(i);
        QCOMPARE(windows[i].name, w.name);
        QCOMPARE(windows[i].once, w.once);
        QCOMPARE(windows[i].days, w.days);
        QCOMPARE(windows[i].start, w.start);
        QCOMPARE(windows[i].lengthMinutes, w.lengthMinutes);
        QCOMPARE(windows[i].from, w.from);
        QCOMPARE(windows[i].to, w.to);
        QCOMPARE(windows[i].sites, w.sites);
        QCOMPARE(windows[i].tag, w.tag);
    }
    // A section whose keys were emptied must not count as a channel: the file still has [Channel
    // 3], yet two channels are expected.
    QCOMPARE(ChannelSettings::read(path), channels().mid(0, 2));
    const MeasureSettings measure = MeasureSettings::read(ini);
    // Neither this value nor the next was written by the stores above; both come from the starting
    // text, which shows that storing the other keys of [Quality] and [Checks] left them alone.
    QCOMPARE(measure.samplesPerCheck, 5);
    QCOMPARE(measure.sendsPerSecond, 500);
    // The stored value has a blank on each side, which reading must take off, while the file keeps
    // them.
    QCOMPARE(Heartbeat::read(path).url, QStringLiteral("https://hc.example.org/ping/abc"));

    // An untouched store writes nothing new: the file is the same after a second round of the same values.
    {
        // Storing over a file that already holds these values must replace each value in place; a
        // key added a second time or a changed blank would show in the bytes.
        TIniFile again(path);
        alarms().write(again);
        EverydaySettings { true, true }.write(again);
    }
    QCOMPARE(bytesOf(path), written);
}

void TestSettingsTable::everyKey_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("byDefault");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("writtenWhenDefault");
    // The section and name make up the row's title, so a failure says which key it concerns.
    for (const Expected &e : kExpected)
        QTest::addRow("[%s] %s", e.section, e.name)
            << QString::fromLatin1(e.section) << QString::fromLatin1(e.name) << e.number
            << QString::fromLatin1(e.byDefault) << QString::fromLatin1(e.other) << e.writtenWhenDefault;
}

void TestSettingsTable::everyKey()
{
    QFETCH(QString, section);
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, byDefault);
    QFETCH(QString, other);
    QFETCH(bool, writtenWhenDefault);

    // Names match as the profile functions match them, without regard to case.
    const SettingKey *key = SettingsTable::find(section.toUpper(), name.toLower());
    // Stops here when the key is not found, since the lines below use the pointer.
    QVERIFY2(key, "no such key in that section");
    // The lookup was made in other letter case, yet the name must come back as the file spells it.
    // For a numbered key the number is put in: 3 gives "Argument 3".
    QCOMPARE(key->keyName(number), name);
    const QString own = ownSection(*key, section);

    // A file without the key, and a file whose key holds nothing the type can read, give the default.
    QCOMPARE(SettingsTable::readValue(TIniFile::fromBytes(QByteArray()), *key, own, number), byDefault);
    // Left out for text keys, because "yes" is a proper text for them and would be read as such.
    // For a number or a switch it is unreadable: the mail port must then give 25, and "Open Main"
    // its default of 1.
    if (key->type != SettingKey::Type::Text) {
        const QByteArray junk = "[" + section.toUtf8() + "]\n" + name.toUtf8() + "=yes\n";
        QCOMPARE(SettingsTable::readValue(TIniFile::fromBytes(junk), *key, own, number), byDefault);
    }

    // Another value goes into its own section under its own name, and reads back as written.
    TIniFile ini = TIniFile::fromBytes(QByteArray());
    // add() only collects lines; the file object changes when writeStrings() puts them under the
    // section. It is given the file too, because what the file holds decides whether a default
    // needs a line.
    SettingsTable::Lines lines;
    SettingsTable::add(lines, ini, *key, other, own, number);
    ini.writeStrings(section, lines);
    // The whole text is compared, so the key must have brought exactly one section and one line
    // with it.
    QCOMPARE(ini.toBytes(), "[" + section.toUtf8() + "]\n" + name.toUtf8() + "=" + other.toUtf8() + "\n");
    QCOMPARE(SettingsTable::readValue(ini, *key, own, number), other);

    // The default is written at every store, or only once the key holds something else.
    TIniFile fresh = TIniFile::fromBytes(QByteArray());
    // An empty file and the default value: "Start timer" must give no line here, while "Parallel"
    // gives one.
    SettingsTable::Lines defaults;
    SettingsTable::add(defaults, fresh, *key, byDefault, own, number);
    QCOMPARE(!defaults.isEmpty(), writtenWhenDefault);
    // Here ini still holds the other value, so the default has to be written whatever the key's
    // kind. If "Start timer" with 1 in the file were left out when set back to 0, the file would
    // go on saying 1.
    SettingsTable::Lines back;
    SettingsTable::add(back, ini, *key, byDefault, own, number);
    QCOMPARE(back.size(), 1);
}

void TestSettingsTable::theTableHoldsNoKeyBeyondThese()
{
    // everyKey() finds each listed key in the table; equal counts then show that the table has no
    // further one, as long as no row is listed twice.
    QCOMPARE(SettingsTable::all().size(), std::size(kExpected));
    // Parallel is a key of [Checks]: a name counts only within its own section.
    QVERIFY(!SettingsTable::find(QStringLiteral("Settings"), QStringLiteral("Parallel")));
    // The section lacks its number, so it is no channel, though it begins like one.
    QVERIFY(!SettingsTable::find(QStringLiteral("Channel "), QStringLiteral("Name")));
    // An argument number has an upper limit, and 65 is past it; in the next line the part after
    // the name is no number at all. Both must be refused and not be taken as some other argument.
    QVERIFY(!SettingsTable::find(QStringLiteral("Channel 1"), QStringLiteral("Argument 65")));
    QVERIFY(!SettingsTable::find(QStringLiteral("Channel 1"), QStringLiteral("Argument x")));
}

void TestSettingsTable::numbersOutOfBoundsAndMalformed_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");
    // The number expected after reading, with bounds and defaults already applied, not the number
    // in the file.
    QTest::addColumn<int>("read");

    // Plain C strings keep the rows short. Most clamped keys have a row just past each bound: for
    // "Web checks at once" 0 becomes 1 and 513 becomes 512, which fixes both ends of its range.
    struct Row
    {
        const char *section;
        const char *name;
        // Kept as text so that malformed numbers can be given too. 4294967296 is 2 to the power
        // 32, too large for an int, and must give the default 60000 and not wrap round to 0.
        // "0x10" is read as hexadecimal 16, but "1e3" is not a number here and gives the default
        // 100, not 1000.
        const char *stored;
        int read;
    };
    // Clamped keys take the nearer bound; the mail port falls back to 25; mins and a maintenance window's length
    // are taken as they stand, for their readers to refuse ("Range check error", a window left out).
    const Row rows[] = {
        { "Settings", "mins", "-1", -1 },
        { "Settings", "mins", "4294967296", 60000 },
        { "Settings", "mins", "0x10", 16 },
        { "Mail", "Port", "0", 25 },
        { "Mail", "Port", "65536", 25 },
        { "Mail", "Port", "65535", 65535 },
        { "Checks", "Sends per second", "0", 1 },
        { "Checks", "Sends per second", "20001", 20000 },
        { "Checks", "Web checks at once", "0", 1 },
        { "Checks", "Web checks at once", "513", 512 },
        { "Alarms", "Echoes per check", "0", 1 },
        { "Alarms", "Echoes per check", "11", 10 },
        { "Alarms", "Failures before alarm", "0", 1 },
        { "Alarms", "Failures before alarm", "11", 10 },
        { "Alarms", "Repeat", "-1", 0 },
        { "Alarms", "Repeat", "2", 1 },
        { "Alarms", "Reminder hours", "-1", 0 },
        { "Alarms", "Reminder hours", "169", 168 },
        { "Quality", "Slow above ms", "-1", 0 },
        { "Quality", "Slow above ms", "60001", 60000 },
        { "Quality", "Slow factor", "-1", 0 },
        { "Quality", "Slow factor", "101", 100 },
        { "Quality", "Slow checks", "0", 1 },
        { "Quality", "Slow checks", "11", 10 },
        { "Quality", "Loss above percent", "-1", 0 },
        { "Quality", "Loss above percent", "100", 99 },
        { "Quality", "Flap changes per hour", "-1", 0 },
        { "Quality", "Flap changes per hour", "61", 60 },
        { "Quality", "Stable minutes", "0", 1 },
        { "Quality", "Stable minutes", "1441", 1440 },
        { "Quality", "Successes before up", "0", 1 },
        { "Quality", "Successes before up", "11", 10 },
        { "Quality", "Samples per check", "0", 1 },
        { "Quality", "Samples per check", "21", 20 },
        { "Quality", "Sample spacing ms", "9", 10 },
        { "Quality", "Sample spacing ms", "1001", 1000 },
        { "Quality", "Sample spacing ms", "1e3", 100 },
        { "Maintenance: Nightly backup", "Length", "0", 0 },
        { "Maintenance: Nightly backup", "Length", "10081", 10081 },
    };
    // The stored text is part of the row's title, because the same key comes up several times with
    // different values.
    for (const Row &row : rows)
        QTest::addRow("[%s] %s=%s", row.section, row.name, row.stored)
            << QString::fromLatin1(row.section) << QString::fromLatin1(row.name) << QString::fromLatin1(row.stored)
            << row.read;
}

void TestSettingsTable::numbersOutOfBoundsAndMalformed()
{
    QFETCH(QString, section);
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QFETCH(int, read);

    const SettingKey *key = SettingsTable::find(section, name);
    QVERIFY(key);
    // The text ends without a line break, so the last line of a file must be read even when
    // nothing closes it.
    const TIniFile ini = TIniFile::fromBytes("[" + section.toUtf8() + "]\n" + name.toUtf8() + "=" + stored.toUtf8());
    // No number is passed, since none of the rows has a numbered key. The maintenance rows need
    // their section's name, which ownSection() hands on; for the fixed sections it gives an empty
    // one.
    QCOMPARE(SettingsTable::readInteger(ini, *key, ownSection(*key, section)), read);
}

// Runs with a QCoreApplication and so needs no display; the settings are tested here without their
// windows.
QTEST_GUILESS_MAIN(TestSettingsTable)
#include "TestSettingsTable.moc"
