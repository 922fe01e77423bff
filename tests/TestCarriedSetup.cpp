// SPDX-License-Identifier: GPL-3.0-or-later
// The maintenance windows and alarm channels that a JSON site file carries: export, import into another folder,
// replacement by name, and the entries an import refuses.
#include "app/CarriedSetup.h"
#include "channels/Channel.h"
#include "core/CompactRows.h"
#include "core/SiteFile.h"
#include "core/TIniFile.h"
#include "monitor/Maintenance.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Takes maintenance windows and alarm channels from one settings file through JSON into another
// and checks each stage. Export goes from jsonTail to SiteFile::write; import goes from
// SiteFile::read to CarriedSetup::read, then planLines and apply. CarriedSetup::read works on the
// contents that SiteFile::read returned and its problems are found there, so ok() counts only
// after both have run. Secrets must not travel: the tests search for marker texts and expect only
// the names of what has to be entered again.
const QByteArray kWindows = "[Options]\n"
                            "Interval=5\n"
                            "\n"
                            "[Maintenance: Nightly backup]\n"
                            "Days=Mon Tue Wed Thu Fri\n"
                            "Start=23:30\n"
                            "Length=90\n"
                            "Sites=db, files\n"
                            "Tag=\n"
                            "\n"
                            "[Maintenance: Rack move]\n"
                            "Start=2026-04-01T22:00\n"
                            "End=2026-04-02T02:00\n"
                            "Sites=\n"
                            "Tag=rack2\n";

/// One channel of each kind, with every secret it can hold set.
QList<Channel> channelsWithSecrets()
{
    // The kind is not set, so this channel relies on the default being a webhook.
    Channel hook;
    hook.name = QStringLiteral("Ops hook");
    hook.method = QStringLiteral("PUT");
    hook.url = QStringLiteral("https://hooks.example.net/SECRET-URL-1");
    hook.body = QStringLiteral("{\"event\":\"{state}\"}");
    // The third value marks a header as secret. Only the second header has it set, so the export
    // names it "Header 2", counting from 1.
    hook.headers = { { QStringLiteral("X-Team"), QStringLiteral("ops"), false },
        { QStringLiteral("X-Api-Key"), QStringLiteral("SECRET-HEADER-2"), true } };
    hook.sites = { QStringLiteral("db") };
    Channel ntfy;
    ntfy.name = QStringLiteral("Phone");
    ntfy.kind = Channel::Kind::Ntfy;
    ntfy.server = QStringLiteral("https://ntfy.example.net");
    // The topic is not among kSecrets: it is carried in the file, unlike the token below it.
    ntfy.topic = QStringLiteral("velmora-4f9c2a");
    ntfy.token = QStringLiteral("SECRET-TOKEN-3");
    ntfy.priorityDown = QStringLiteral("urgent");
    ntfy.notices = { QStringLiteral("down") };
    Channel gotify;
    gotify.name = QStringLiteral("Gotify");
    gotify.kind = Channel::Kind::Gotify;
    gotify.server = QStringLiteral("https://gotify.example.net");
    gotify.token = QStringLiteral("SECRET-TOKEN-4");
    gotify.enabled = false;
    Channel command;
    command.name = QStringLiteral("Pager script");
    command.kind = Channel::Kind::Command;
    command.program = QStringLiteral("/usr/local/bin/page-oncall");
    // The second argument itself holds the comma and space that separate names in "Sites=db,
    // files"; the round trip must carry it unchanged.
    command.arguments = { QStringLiteral("--team"), QStringLiteral("network, east") };
    command.tags = { QStringLiteral("prod") };
    Channel apprise;
    apprise.name = QStringLiteral("Everything else");
    apprise.kind = Channel::Kind::Apprise;
    apprise.appriseUrls = { QStringLiteral("mailto://SECRET-APPRISE-5@example.net") };
    // The order matters: the round trip looks up "Phone" at index 1 and "Pager script" at index 3,
    // and the plan lists the channels in this order.
    return { hook, ntfy, gotify, command, apprise };
}

// Each text must match one in channelsWithSecrets() exactly. If only one side is edited, the
// searches find nothing and pass without testing that secret.
const QStringList kSecrets { QStringLiteral("SECRET-URL-1"), QStringLiteral("SECRET-HEADER-2"),
    QStringLiteral("SECRET-TOKEN-3"), QStringLiteral("SECRET-TOKEN-4"), QStringLiteral("SECRET-APPRISE-5") };

/// Every key and value of the sections whose names start with \a prefix, as "[section] key=value" lines.
QStringList sectionLines(const QString &path, const QString &prefix)
{
    const TIniFile ini(path);
    QStringList lines;
    // Sections and keys keep the order in which the reader reports them, so comparing two results
    // also compares their order.
    for (const QString &section : ini.sectionNames()) {
        if (!section.startsWith(prefix))
            continue;
        for (const QString &key : ini.keyNames(section))
            lines << QStringLiteral("[%1] %2=%3").arg(section, key, ini.readString(section, key, QString()));
    }
    return lines;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// QVERIFY and QCOMPARE return from the function they stand in, so this helper has to be void. A
// failure here is recorded, but the calling test carries on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

CompactRows oneSite()
{
    CompactRows rows;
    // The address is the second of the two values; the first is left empty and leaves no trace in
    // the exported site.
    rows.appendRow(QStringLiteral("Router"), { QString(), QStringLiteral("192.0.2.1") });
    return rows;
}

/// A JSON site file with no site whose "maintenance" or "channels" (\a key) array is \a entries; the entries start
/// on line 5.
QByteArray fileWith(const char *key, const QByteArray &entries)
{
    return QByteArray("{\n\"version\": 1,\n\"sites\": [],\n\"") + key + "\": [\n" + entries + "\n]\n}\n";
}

} // namespace

class TestCarriedSetup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void roundTripIntoAnEmptyFolder();
    void exportWithoutWindowsOrChannelsIsUnchanged();
    void importReplacesByNameAndAddsTheRest();
    void badEntriesAreRefusedWithTheirLine_data();
    void badEntriesAreRefusedWithTheirLine();

private:
    // Usable only once init() has made the folder.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and each data row. The assignment destroys the
// previous QTemporaryDir, which deletes its folder, so no settings file passes from one run to the
// next.
void TestCarriedSetup::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCarriedSetup::roundTripIntoAnEmptyFolder()
{
    // Opening a file for writing does not create its folder, so both folders must exist
    // beforehand.
    QDir().mkpath(path(QStringLiteral("from")));
    QDir().mkpath(path(QStringLiteral("to")));
    const QString from = path(QStringLiteral("from/settings.ini"));
    const QString to = path(QStringLiteral("to/settings.ini"));
    writeAll(from, kWindows);
    // Must follow writeAll, which truncates the file and would wipe out the channels if it ran
    // second.
    ChannelSettings::write(from, channelsWithSecrets());

    const QByteArray exported
        = SiteFile::write(oneSite(), SiteFile::Format::Json, nullptr, CarriedSetup::jsonTail(from));
    // The channels as the program holds them once their secrets are read: still none in the file.
    const QByteArray fromMemory = SiteFile::write(oneSite(), SiteFile::Format::Json, nullptr,
        CarriedSetup::jsonTail(MaintenanceWindow::readAll(TIniFile(from)), channelsWithSecrets()));
    // Starting from channels with their secrets in memory must give the same bytes as starting
    // from the settings file, so jsonTail itself has to leave the values out.
    QCOMPARE(fromMemory, exported);
    for (const QString &secret : kSecrets)
        QVERIFY2(!exported.contains(secret.toUtf8()), qPrintable(secret));
    // What travels is the name of each secret, so that the import can tell the user what to enter.
    QVERIFY(exported.contains(R"("secrets": ["URL", "Header 2"])"));
    // The window's empty "Sites=" gives no key in the JSON, and a window that runs once has
    // neither days nor length.
    QVERIFY(exported.contains(R"({"name": "Rack move", "start": "2026-04-01T22:00", "end": "2026-04-02T02:00", )"
                              R"("tag": "rack2"})"));

    // Not const, because CarriedSetup::read takes this object and ok() is asked again afterwards.
    SiteFile::Contents contents = SiteFile::read(exported);
    const CarriedSetup::Setup setup = CarriedSetup::read(contents);
    // value(0) yields a default problem when the list is empty, where first() would need an entry,
    // so the message can be built in either case.
    QVERIFY2(contents.ok(), qPrintable(contents.problems.value(0).message));
    QCOMPARE(contents.sites.size(), size_t(1));
    QCOMPARE(setup.windows.size(), 2);
    QCOMPARE(setup.channels.size(), 5);
    QCOMPARE(setup.channels[1].secrets, QStringList { QStringLiteral("Token") });
    QCOMPARE(setup.channels[3].secrets, QStringList());
    // The plan is made against the target before apply() runs. That file does not exist yet, so
    // each line says "add"; once applied, the same names would be found there. Windows come first,
    // then channels.
    QCOMPARE(CarriedSetup::planLines(setup, to),
        QStringList(
            { QStringLiteral("add maintenance \"Nightly backup\""), QStringLiteral("add maintenance \"Rack move\""),
                QStringLiteral("add channel \"Ops hook\" (enter again in Options > Alarm Channels: URL, Header 2)"),
                QStringLiteral("add channel \"Phone\" (enter again in Options > Alarm Channels: Token)"),
                QStringLiteral("add channel \"Gotify\" (enter again in Options > Alarm Channels: Token)"),
                QStringLiteral("add channel \"Pager script\""),
                QStringLiteral("add channel \"Everything else\" (enter again in Options > Alarm Channels: URLs)") }));

    CarriedSetup::apply(setup, to);
    QCOMPARE(
        sectionLines(to, MaintenanceWindow::kSectionPrefix), sectionLines(from, MaintenanceWindow::kSectionPrefix));
    QCOMPARE(sectionLines(to, ChannelSettings::kSectionPrefix), sectionLines(from, ChannelSettings::kSectionPrefix));
    // Two empty lists would be equal as well, so this makes sure that channels were really
    // written.
    QVERIFY(!sectionLines(to, ChannelSettings::kSectionPrefix).isEmpty());
    // Only what the file carries: the other sections of the source stay behind.
    QVERIFY(TIniFile(to).sectionNames().filter(QStringLiteral("Options")).isEmpty());
    // The source is searched too: ChannelSettings::write was given the secrets and must not have
    // put them in the settings file.
    for (const QString &file : { from, to })
        for (const QString &secret : kSecrets)
            QVERIFY2(!readAll(file).contains(secret.toUtf8()), qPrintable(file + QLatin1Char(' ') + secret));

    // Exported again from the new folder: the same bytes.
    QCOMPARE(SiteFile::write(oneSite(), SiteFile::Format::Json, nullptr, CarriedSetup::jsonTail(to)), exported);
}

void TestCarriedSetup::exportWithoutWindowsOrChannelsIsUnchanged()
{
    const QString settings = path(QStringLiteral("settings.ini"));
    QCOMPARE(CarriedSetup::jsonTail(settings), QByteArray()); // no file at all
    // Sections that make no window and no channel: a window without a start, a channel without a kind.
    writeAll(settings, "[Options]\nInterval=5\n[Maintenance: Broken]\nLength=30\n[Channel 1]\nName=Half\n");
    // Incomplete sections count as nothing, so no empty "maintenance" or "channels" array appears
    // in the export.
    QCOMPARE(CarriedSetup::jsonTail(settings), QByteArray());
    QCOMPARE(SiteFile::write(oneSite(), SiteFile::Format::Json, nullptr, CarriedSetup::jsonTail(settings)),
        QByteArray(
            "{\n  \"version\": 1,\n  \"sites\": [\n    {\"name\": \"Router\", \"address\": \"192.0.2.1\"}\n  ]\n}\n"));
    QCOMPARE(SiteFile::write(CompactRows(), SiteFile::Format::Json, nullptr, CarriedSetup::jsonTail(settings)),
        QByteArray("{\n  \"version\": 1,\n  \"sites\": []\n}\n"));

    // CSV and plain text carry sites only, whatever the tail.
    writeAll(settings, kWindows);
    // kWindows has replaced the whole settings file, so the tail now has windows but no channels.
    const QByteArray tail = CarriedSetup::jsonTail(settings);
    // The tail continues the object after the "sites" array, hence the leading comma. With nothing
    // to carry it is empty, and the site file ends as it would without it.
    QVERIFY(tail.startsWith(",\n  \"maintenance\": ["));
    QVERIFY(!tail.contains("\"channels\""));
    QCOMPARE(SiteFile::write(oneSite(), SiteFile::Format::Csv, nullptr, tail),
        QByteArray("name,address\r\nRouter,192.0.2.1\r\n"));
    QCOMPARE(SiteFile::write(oneSite(), SiteFile::Format::Text, nullptr, tail), QByteArray("Router\t192.0.2.1\n"));
}

void TestCarriedSetup::importReplacesByNameAndAddsTheRest()
{
    const QString settings = path(QStringLiteral("settings.ini"));
    // The stored "Nightly backup" runs once, with an End, while the imported one recurs, with a
    // length. Merging key by key would therefore leave a stale End behind. "Kept" is not in the
    // import and must survive.
    writeAll(settings,
        "[Maintenance: Nightly backup]\nStart=2026-01-01T01:00\nEnd=2026-01-01T02:00\nTag=old\n"
        "[Maintenance: Kept]\nStart=01:00\nLength=5\n");
    // "Phone" shares its name with an imported channel and gets replaced; "Kept" has no
    // counterpart.
    Channel phone;
    phone.name = QStringLiteral("Phone");
    phone.kind = Channel::Kind::Ntfy;
    phone.topic = QStringLiteral("old-topic");
    Channel kept;
    kept.name = QStringLiteral("Kept");
    kept.kind = Channel::Kind::Command;
    kept.program = QStringLiteral("/bin/true");
    ChannelSettings::write(settings, { phone, kept });

    SiteFile::Contents contents
        = SiteFile::read(QByteArray("{\"version\": 1, \"sites\": [],\n"
                                    "\"maintenance\": [{\"name\": \"Nightly backup\", \"days\": "
                                    "[\"Sat\"], \"start\": \"22:00\", \"length\": 60}],\n"
                                    "\"channels\": [{\"name\": \"Phone\", \"kind\": \"ntfy\", "
                                    "\"topic\": \"new-topic\", \"secrets\": [\"Token\"]},\n"
                                    "  {\"name\": \"Team\", \"kind\": \"webhook\"}]}"));
    const CarriedSetup::Setup setup = CarriedSetup::read(contents);
    QVERIFY2(contents.ok(), qPrintable(contents.problems.value(0).message));
    // A name already in the settings gives "update", a new one "add", and the two "Kept" entries
    // are not mentioned. "Team" lists no secrets, yet its URL is asked for, because a webhook
    // cannot carry it in the file.
    QCOMPARE(CarriedSetup::planLines(setup, settings),
        QStringList({ QStringLiteral("update maintenance \"Nightly backup\""),
            QStringLiteral("update channel \"Phone\" (enter again in Options > Alarm Channels: Token)"),
            QStringLiteral("add channel \"Team\" (enter again in Options > Alarm Channels: URL)") }));
    CarriedSetup::apply(setup, settings);

    const TIniFile ini(settings);
    // One section means the old window was replaced, not joined by a second one of the same name.
    QCOMPARE(ini.sectionNames().filter(QStringLiteral("Nightly backup")).size(), 1);
    const QString nightly = MaintenanceWindow::kSectionPrefix + QStringLiteral("Nightly backup");
    // Replaced whole: nothing of the window that ran once is left.
    QVERIFY(!ini.keyNames(nightly).contains(QStringLiteral("End")));
    // The "?" default tells a missing key from an empty one: Tag must be present and empty, with
    // "old" gone.
    QCOMPARE(ini.readString(nightly, QStringLiteral("Tag"), QStringLiteral("?")), QString());
    const QList<MaintenanceWindow> windows = MaintenanceWindow::readAll(ini);
    QCOMPARE(windows.size(), 2);
    // The replaced window now stands after "Kept", although it was first before the import.
    // Channels differ: "Phone" keeps its first place below.
    QCOMPARE(windows[0].name, QStringLiteral("Kept"));
    // The days are a bit mask. Saturday alone sets bit 6, which gives 64.
    QCOMPARE(windows[1].days, 1 << 6);
    QCOMPARE(windows[1].tag, QString());

    const QList<Channel> channels = ChannelSettings::read(settings);
    QCOMPARE(channels.size(), 3);
    QCOMPARE(channels[0].name, QStringLiteral("Phone"));
    QCOMPARE(channels[0].topic, QStringLiteral("new-topic"));
    // Compared as a whole channel, so the import may not disturb one it does not name.
    QCOMPARE(channels[1], kept);
    QCOMPARE(channels[2].name, QStringLiteral("Team"));
    // The entry gave no notices, so the defaults apply.
    QCOMPARE(channels[2].notices, QStringList({ QStringLiteral("down"), QStringLiteral("up") }));
}

void TestCarriedSetup::badEntriesAreRefusedWithTheirLine_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");

    QTest::newRow("window without a name")
        << QByteArray("maintenance") << QByteArray("{\"start\": \"01:00\", \"length\": 5}") << 5
        << "a maintenance window without \"name\"";
    // 0 is just below the permitted range, whose upper end of 10080 minutes is seven days.
    QTest::newRow("window of length 0")
        << QByteArray("maintenance") << QByteArray("{\"name\": \"A\", \"start\": \"01:00\", \"length\": 0}") << 5
        << "maintenance window \"A\": a recurring window needs a start as 23:30, a length in minutes from 1 to 10080 "
           "and days as Mon Tue";
    QTest::newRow("window ending before it starts")
        << QByteArray("maintenance")
        << QByteArray("{\"name\": \"A\",\n\"start\": \"2026-04-02T01:00\", \"end\": \"2026-04-01T01:00\"}") << 5
        << "maintenance window \"A\": a window that runs once needs a start before its end, as "
           "Start=2026-04-01T22:00 and End=2026-04-02T02:00";
    // One wrong day refuses the whole window; keeping just "Mon" would give it a schedule nobody
    // entered.
    QTest::newRow("window on a day that is none")
        << QByteArray("maintenance")
        << QByteArray("{\"name\": \"A\", \"start\": \"01:00\", \"length\": 5, \"days\": [\"Mon\", \"Funday\"]}") << 5
        << "maintenance window \"A\": a recurring window needs a start as 23:30, a length in minutes from 1 to 10080 "
           "and days as Mon Tue";
    // A number in quotes is not converted, and the error names the key's own line.
    QTest::newRow("window's length as text")
        << QByteArray("maintenance") << QByteArray("{\"name\": \"A\", \"start\": \"01:00\",\n\"length\": \"5\"}") << 6
        << "\"length\" must be a whole number";
    QTest::newRow("window's unknown key")
        << QByteArray("maintenance")
        << QByteArray("{\"name\": \"A\", \"start\": \"01:00\", \"length\": 5,\n\"until\": 3}") << 6
        << "unknown key \"until\" for a maintenance window";
    QTest::newRow("window given twice")
        << QByteArray("maintenance")
        << QByteArray(
               "{\"name\": \"A\", \"start\": \"01:00\", \"length\": 5},\n{\"name\": \"a\", \"start\": \"02:00\", "
               "\"length\": 5}")
        << 6 << "the maintenance window \"a\" is given twice";
    // The name becomes part of an INI section header, "[Maintenance: A]", which a "]" inside it
    // would end early.
    QTest::newRow("window's name with a bracket")
        << QByteArray("maintenance") << QByteArray("{\"name\": \"A]\", \"start\": \"01:00\", \"length\": 5}") << 5
        << "the name of a maintenance window cannot hold a line break or \"]\"";
    QTest::newRow("channel of no kind")
        << QByteArray("channels") << QByteArray("{\"name\": \"P\", \"kind\": \"pager\"}") << 5
        << "the channel \"P\" needs a \"kind\": webhook, ntfy, gotify, command or apprise";
    // The address of a webhook is itself a secret, so the import knows no such key for this kind.
    QTest::newRow("channel carrying its secret URL")
        << QByteArray("channels") << QByteArray("{\"name\": \"P\", \"kind\": \"webhook\",\n\"url\": \"https://x/key\"}")
        << 6 << "unknown key \"url\" for a webhook channel";
    // "topic" is a valid key for ntfy: which keys are known depends on the channel's kind.
    QTest::newRow("channel with another kind's key")
        << QByteArray("channels") << QByteArray("{\"name\": \"P\", \"kind\": \"gotify\", \"topic\": \"t\"}") << 5
        << "unknown key \"topic\" for a gotify channel";
    // "Header 1" is the first header in the list. The refusal needs both keys, since only
    // "secrets" tells that the value "abc" should not be there.
    QTest::newRow("secret header with its value")
        << QByteArray("channels")
        << QByteArray("{\"name\": \"P\", \"kind\": \"webhook\",\n\"headers\": [\"X-Key: abc\"], \"secrets\": [\"URL\", "
                      "\"Header 1\"]}")
        << 6
        << "the header \"X-Key\" is secret: its value is entered in the Alarm Channels window, never carried in a file";
    QTest::newRow("secret a command has not")
        << QByteArray("channels")
        << QByteArray("{\"name\": \"P\", \"kind\": \"command\", \"program\": \"/bin/true\",\n\"secrets\": [\"Token\"]}")
        << 6 << "\"Token\" is not a secret of the channel \"P\" (it has none)";
    QTest::newRow("method other than POST or PUT")
        << QByteArray("channels") << QByteArray("{\"name\": \"P\", \"kind\": \"webhook\", \"method\": \"GET\"}") << 5
        << "\"method\" must be POST or PUT";
    // 1 is not taken to mean true.
    QTest::newRow("channel's enabled as a number")
        << QByteArray("channels") << QByteArray("{\"name\": \"P\", \"kind\": \"ntfy\", \"enabled\": 1}") << 5
        << "\"enabled\" must be true or false";
    QTest::newRow("notices as numbers") << QByteArray("channels")
                                        << QByteArray("{\"name\": \"P\", \"kind\": \"ntfy\",\n\"notices\": [1]}") << 6
                                        << "\"notices\" must be an array of strings";
    // The entry is the first thing on its line, hence column 1.
    QTest::newRow("entry that is no object") << QByteArray("channels") << QByteArray("\"Phone\"") << 5
                                             << "JSON syntax error: expected an object, as {\"name\": ...} (column 1)";
    QTest::newRow("value that is an object")
        << QByteArray("channels") << QByteArray("{\"name\": \"P\", \"kind\": \"ntfy\",\n\"topic\": {}}") << 6
        << "\"topic\" cannot be an object";
}

void TestCarriedSetup::badEntriesAreRefusedWithTheirLine()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, entries);
    QFETCH(int, line);
    QFETCH(QString, message);
    SiteFile::Contents contents = SiteFile::read(fileWith(key.constData(), entries));
    const CarriedSetup::Setup setup = CarriedSetup::read(contents);
    QVERIFY(!contents.ok());
    // Only the first problem is compared; others may follow it.
    QCOMPARE(contents.problems.first().message, message);
    QCOMPARE(contents.problems.first().line, line);
    // Not simply zero, because in the row with a window given twice the first "A" is valid and may
    // remain. The other rows hold a single entry.
    QVERIFY(setup.windows.size() + setup.channels.size() <= 1);
}

QTEST_GUILESS_MAIN(TestCarriedSetup)
#include "TestCarriedSetup.moc"
