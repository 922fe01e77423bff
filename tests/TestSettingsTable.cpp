// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/Channel.h"
#include "channels/Heartbeat.h"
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

class TestSettingsTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyStoreWritesTheBytesItAlwaysHasAndReadsThemBack();
};

namespace {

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

QList<MaintenanceWindow> maintenance()
{
    MaintenanceWindow nightly;
    nightly.name = QStringLiteral("Nightly");
    nightly.days = (1 << 1) | (1 << 5);
    nightly.start = QTime(23, 30);
    nightly.lengthMinutes = 90;
    nightly.sites = QStringList { QStringLiteral("db"), QStringLiteral("files") };
    nightly.tag = QStringLiteral("backup");
    MaintenanceWindow move;
    move.name = QStringLiteral("Move");
    move.once = true;
    move.from = QDateTime(QDate(2026, 4, 1), QTime(22, 0));
    move.to = QDateTime(QDate(2026, 4, 2), QTime(2, 0));
    return { nightly, move };
}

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
    hook.name = QStringLiteral("Hook");
    hook.method = QStringLiteral("PUT");
    hook.preset = QStringLiteral("slack");
    hook.contentType = QStringLiteral("text/plain");
    hook.headers = { { QStringLiteral("X-Team"), QStringLiteral("ops"), false },
        { QStringLiteral("Authorization"), QString(), true } };
    Channel command;
    command.name = QStringLiteral("Script");
    command.kind = Channel::Kind::Command;
    command.program = QStringLiteral("/usr/local/bin/notify");
    command.arguments = QStringList { QStringLiteral("--site"), QStringLiteral("{site}") };
    return { ntfy, hook, command };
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
    file.close();

    {
        TIniFile ini(path);
        alarms().write(ini);
        quality().write(ini);
        CheckOptions checks;
        checks.parallel = true;
        checks.family = CheckOptions::Family::Ipv6;
        checks.write(ini);
        EverydaySettings everyday;
        everyday.startTimer = true;
        everyday.closeToTray = true;
        everyday.write(ini);
        for (const MaintenanceWindow &w : maintenance())
            w.write(ini);
    }
    ChannelSettings::write(path, channels());
    // A shorter list empties the keys of the channels that are gone.
    ChannelSettings::write(path, channels().mid(0, 2));

    const QByteArray written = bytesOf(path);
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
    QCOMPARE(written, expected);

    const TIniFile ini(path);
    QCOMPARE(AlarmRuleSettings::read(ini), alarms());
    QCOMPARE(QualityRuleSettings::read(ini), quality());
    QCOMPARE(int(CheckOptions::read(ini).family), int(CheckOptions::Family::Ipv6));
    QVERIFY(CheckOptions::read(ini).parallel);
    QCOMPARE(EverydaySettings::read(ini), (EverydaySettings { true, true }));
    const QList<MaintenanceWindow> windows = MaintenanceWindow::readAll(ini);
    QCOMPARE(windows.size(), 2);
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
    QCOMPARE(ChannelSettings::read(path), channels().mid(0, 2));
    const MeasureSettings measure = MeasureSettings::read(ini);
    QCOMPARE(measure.samplesPerCheck, 5);
    QCOMPARE(measure.sendsPerSecond, 500);
    QCOMPARE(Heartbeat::read(path).url, QStringLiteral("https://hc.example.org/ping/abc"));

    // An untouched store writes nothing new: the file is the same after a second round of the same values.
    {
        TIniFile again(path);
        alarms().write(again);
        EverydaySettings { true, true }.write(again);
    }
    QCOMPARE(bytesOf(path), written);
}

QTEST_GUILESS_MAIN(TestSettingsTable)
#include "TestSettingsTable.moc"
