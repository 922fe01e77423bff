// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryCsv.h"
#include "history/HistoryService.h"
#include "history/HistoryStore.h"
#include "history/HistorySummary.h"

#include "ReadOnlyMount.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

constexpr qint64 kHour = HistoryStore::kHourMs;
constexpr qint64 kMinute = 60 * 1000;
// An hour boundary in 2026, so every figure below is easy to follow.
constexpr qint64 kEpoch = 1780000000000LL - 1780000000000LL % kHour;

/// A clock the test moves by hand.
struct TestClock
{
    qint64 now = kEpoch;
    HistoryStore::Clock fn()
    {
        return [this] { return now; };
    }
};

HistoryCheck check(SiteListModel::RowId row, const QString &name, qint64 at, bool ok, int rtt = 10)
{
    HistoryCheck c;
    c.row = row;
    c.name = name;
    c.address = name + QStringLiteral(".example");
    c.at = at;
    c.success = ok;
    c.roundTripMs = ok ? rtt : -1;
    c.reason = ok ? 0 : HistoryReason::fromFailure(FailureReason::NoReply);
    return c;
}

/// Runs SQL on a closed history file through a connection of the test's own.
bool rawSql(const QString &path, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-raw"));
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString &sql : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(sql)) {
                qWarning() << sql << query.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-raw"));
    return ok;
}

/// A history file as an earlier version made it: the tables of layout \a version (1 to 3), then \a rows, then the
/// layout's number.
QStringList olderFile(int version, const QStringList &rows)
{
    QString checks = QStringLiteral("CREATE TABLE checks (id INTEGER PRIMARY KEY, site INTEGER NOT NULL, at INTEGER "
                                    "NOT NULL, ok INTEGER NOT NULL, rtt INTEGER, reason INTEGER NOT NULL DEFAULT 0");
    QString hourly = QStringLiteral("CREATE TABLE hourly (site INTEGER NOT NULL, hour INTEGER NOT NULL, checks "
                                    "INTEGER NOT NULL, failures INTEGER NOT NULL, rtt_min INTEGER, rtt_sum INTEGER, "
                                    "rtt_max INTEGER");
    if (version >= 2)
        checks += QStringLiteral(", detail TEXT");
    if (version >= 3) {
        checks += QStringLiteral(", sent INTEGER NOT NULL DEFAULT 0, received INTEGER NOT NULL DEFAULT 0, rtt_min_us "
                                 "INTEGER, rtt_median_us INTEGER, rtt_max_us INTEGER, rtt_mdev_us INTEGER, slow "
                                 "INTEGER NOT NULL DEFAULT 0");
        hourly += QStringLiteral(", rtt_median_us INTEGER, rtt_p95_us INTEGER, sent INTEGER NOT NULL DEFAULT 0, lost "
                                 "INTEGER NOT NULL DEFAULT 0, slow_ms INTEGER NOT NULL DEFAULT 0");
    }
    QStringList statements { QStringLiteral(
        "CREATE TABLE sites (id INTEGER PRIMARY KEY, name TEXT NOT NULL, address TEXT NOT NULL)") };
    // The layout-3 fixture goes without the name index, as it always has: a file need not have it.
    if (version < 3)
        statements << QStringLiteral("CREATE INDEX sites_name ON sites (name, address)");
    statements << checks + QLatin1Char(')') << QStringLiteral("CREATE INDEX checks_site_at ON checks (site, at)")
               << hourly + QStringLiteral(", PRIMARY KEY (site, hour)) WITHOUT ROWID");
    return statements + rows + QStringList { QStringLiteral("PRAGMA user_version = %1").arg(version) };
}

} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_readOnly;
    QString db() const { return m_dir->filePath(QStringLiteral("history.db")); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        if (!m_readOnly.isEmpty())
            ReadOnlyMount::makeWritable(m_readOnly);
        m_readOnly.clear();
        m_dir.reset();
    }

    void queuedChecksAreWrittenByFlushOnly()
    {
        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        for (int i = 0; i < 5; ++i)
            store.add(check(1, QStringLiteral("a"), kEpoch - (5 - i) * kMinute, i != 2, 10 + i));
        const qint64 site = store.siteFor(1, QStringLiteral("a"), QStringLiteral("a.example"));
        QCOMPARE(site, 0); // nothing written yet
        QCOMPARE(store.pendingCount(), 5);
        store.flush();
        QCOMPARE(store.pendingCount(), 0);
        const SiteHistory h = store.history(store.siteFor(1, QString(), QString()), kEpoch - kHour, kEpoch);
        QCOMPARE(h.checks.size(), size_t(5));
        QCOMPARE(h.checks[2].success, false);
        QCOMPARE(h.checks[2].roundTripMs, -1);
        QCOMPARE(HistoryReason::text(h.checks[2].reason), QStringLiteral("No reply"));
        QCOMPARE(h.checks[4].roundTripMs, 14);
        QCOMPARE(HistorySummary::uptime(h, kEpoch - kHour, kEpoch).failures, 1);
    }

    void checksAreKeptAcrossRuns()
    {
        TestClock clock;
        {
            HistoryStore store(db(), clock.fn());
            QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
            store.add(check(7, QStringLiteral("a"), kEpoch - 2 * kMinute, true));
            store.add(check(8, QStringLiteral("b"), kEpoch - 2 * kMinute, false));
            // close() writes what is still queued
        }
        QVERIFY(!QFile::exists(db() + QStringLiteral("-wal")));
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        // A new run has new row ids: the entry is found by its name and address.
        const qint64 a = store.siteFor(1, QStringLiteral("a"), QStringLiteral("a.example"));
        const qint64 b = store.siteFor(2, QStringLiteral("b"), QStringLiteral("b.example"));
        QVERIFY(a != 0 && b != 0 && a != b);
        QCOMPARE(store.history(b, 0, kEpoch).checks.at(0).success, false);
        QCOMPARE(store.siteFor(3, QStringLiteral("a"), QStringLiteral("other.example")), 0);
    }

    void aSiteKeepsItsHistoryThroughARename()
    {
        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        store.add(check(1, QStringLiteral("old"), kEpoch - 3 * kMinute, true));
        HistoryCheck renamed = check(1, QStringLiteral("new"), kEpoch - 2 * kMinute, true);
        renamed.address = QStringLiteral("old.example");
        store.add(renamed);
        // A second entry with the very same name and address has a history of its own.
        HistoryCheck twin = renamed;
        twin.row = 2;
        twin.success = false;
        store.add(twin);
        store.flush();
        const qint64 site = store.siteFor(1, QString(), QString());
        const SiteHistory h = store.history(site, 0, kEpoch);
        QCOMPARE(h.name, QStringLiteral("new"));
        QCOMPARE(h.checks.size(), size_t(2));
        const qint64 other = store.siteFor(2, QString(), QString());
        QVERIFY(other != site);
        QCOMPARE(store.history(other, 0, kEpoch).checks.size(), size_t(1));
    }

    void webPasswordsStayOutOfTheFile()
    {
        const QString typed = QStringLiteral("https://alarm:s3cret@shop.velmora.test/health");
        const QString masked = QStringLiteral("https://alarm:***@shop.velmora.test/health");
        TestClock clock;
        {
            HistoryService service(db(), clock.fn());
            service.start();
            HistoryCheck shop = check(1, QStringLiteral("Shop"), kEpoch - kMinute, true);
            shop.address = typed;
            service.record(shop);
            // Looked up by the address as the list holds it, shown without the password.
            const SiteHistory h = service.siteHistory(1, QStringLiteral("Shop"), typed, 0, kEpoch);
            QCOMPARE(h.checks.size(), size_t(1));
            QCOMPARE(h.address, masked);
            QCOMPARE(h.checks.front().address, masked);
        }
        QByteArray bytes;
        for (const QString &suffix : { QString(), QStringLiteral("-wal") }) {
            QFile file(db() + suffix);
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        QVERIFY(bytes.contains(masked.toUtf8()));
        QVERIFY(!bytes.contains("s3cret"));

        // A file an earlier version wrote the password into loses it at the next start.
        QVERIFY(rawSql(db(),
            { QStringLiteral("UPDATE sites SET address = '%1'").arg(typed),
                QStringLiteral("INSERT INTO sites (name, address) VALUES ('Port', 'tcp://u:p@mail.velmora.test:25')"),
                QStringLiteral("INSERT INTO sites (name, address) VALUES ('Mail', 'user@mail.velmora.test')"),
                // Sites without checks are pruned at the start: each gets one.
                QStringLiteral("INSERT INTO checks (site, at, ok, reason) SELECT id, %1, 1, 0 FROM sites WHERE id > 1")
                    .arg(kEpoch - kMinute) }));
        {
            HistoryStore store(db(), clock.fn());
            QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        }
        QStringList addresses;
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("addresses"));
            raw.setDatabaseName(db());
            QVERIFY(raw.open());
            QSqlQuery query(QStringLiteral("SELECT address FROM sites ORDER BY id"), raw);
            while (query.next())
                addresses << query.value(0).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("addresses"));
        QCOMPARE(addresses, QStringList({ masked, "tcp://u:***@mail.velmora.test:25", "user@mail.velmora.test" }));
    }

    void rawChecksRollUpIntoHoursAtTheTwoDayEdge()
    {
        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        const qint64 hour = kEpoch;
        store.add(check(1, QStringLiteral("a"), hour, true, 10));
        store.add(check(1, QStringLiteral("a"), hour + 20 * kMinute, false));
        store.add(check(1, QStringLiteral("a"), hour + 40 * kMinute, true, 30));
        store.add(check(1, QStringLiteral("a"), hour + 60 * kMinute, true, 99)); // the next hour
        clock.now = hour + 48 * kHour + 59 * kMinute; // the hour is not wholly past the edge yet
        store.flush();
        const qint64 site = store.siteFor(1, QString(), QString());
        SiteHistory h = store.history(site, 0, clock.now);
        QCOMPARE(h.checks.size(), size_t(4));
        QVERIFY(h.hours.empty());

        clock.now = hour + 49 * kHour;
        store.flush(); // nothing queued: still rolls up, since a new hour began
        h = store.history(site, 0, clock.now);
        QCOMPARE(h.checks.size(), size_t(1));
        QCOMPARE(h.checks[0].roundTripMs, 99);
        QCOMPARE(h.hours.size(), size_t(1));
        const HistoryHour &rolled = h.hours[0];
        QCOMPARE(rolled.hour, hour);
        QCOMPARE(rolled.checks, 3);
        QCOMPARE(rolled.failures, 1);
        QCOMPARE(rolled.minRoundTripMs, 10);
        QCOMPARE(rolled.meanRoundTripMs, 20.0);
        QCOMPARE(rolled.maxRoundTripMs, 30);
        QCOMPARE(HistorySummary::uptime(h, hour, clock.now).checks, 4);

        // A late check for an hour already rolled up is merged into it, not lost or doubled.
        store.add(check(1, QStringLiteral("a"), hour + 50 * kMinute, true, 5));
        clock.now += kHour;
        store.flush();
        h = store.history(site, 0, clock.now);
        QCOMPARE(h.hours.size(), size_t(2));
        QCOMPARE(h.hours[0].checks, 4);
        QCOMPARE(h.hours[0].minRoundTripMs, 5);
        QCOMPARE(h.hours[0].meanRoundTripMs, 15.0);

        // A hour of failures only has no round trip at all.
        store.add(check(1, QStringLiteral("a"), hour + 5 * kHour, false));
        clock.now = hour + 60 * kHour;
        store.flush();
        h = store.history(site, 0, clock.now);
        QCOMPARE(h.hours.back().hour, hour + 5 * kHour);
        QCOMPARE(h.hours.back().minRoundTripMs, -1);
        QCOMPARE(h.hours.back().meanRoundTripMs, -1.0);
    }

    void wallClockJumpsNeitherRollUpNorPruneFreshChecks()
    {
        // The wall clock is set three days forward and later six days back; the monotonic clock goes on as time
        // does. Checks of a moment ago stay checks, with their details.
        TestClock clock;
        qint64 ticks = 777;
        HistoryStore store(db(), clock.fn(), [&ticks] { return ticks; });
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        HistoryCheck failed = check(1, QStringLiteral("a"), kEpoch + 10 * kMinute, false);
        failed.detail = QStringLiteral("no answer within 2.6 s");
        store.add(check(1, QStringLiteral("a"), kEpoch, true, 10));
        store.add(failed);
        ticks += 12 * 1000;
        clock.now += 72 * kHour;
        store.add(check(1, QStringLiteral("a"), clock.now, true, 20));
        store.flush();
        const qint64 site = store.siteFor(1, QString(), QString());
        SiteHistory h = store.history(site, 0, clock.now + kHour);
        QCOMPARE(h.checks.size(), size_t(3));
        QVERIFY(h.hours.empty());
        QCOMPARE(h.checks[1].detail, failed.detail);

        clock.now -= 144 * kHour;
        ticks += kHour;
        store.add(check(1, QStringLiteral("a"), clock.now, true, 30));
        store.flush();
        h = store.history(site, 0, kEpoch + 100 * kHour);
        QCOMPARE(h.checks.size(), size_t(4));
        QVERIFY(h.hours.empty());

        // Once two days have truly passed (and the wall clock agrees), the first hour rolls up as usual, with the
        // check stamped while the clock stood three days back.
        ticks += 49 * kHour;
        clock.now = kEpoch + 50 * kHour;
        store.flush();
        h = store.history(site, 0, kEpoch + 100 * kHour);
        QCOMPARE(h.hours.size(), size_t(2));
        QCOMPARE(h.hours[0].hour, kEpoch - 72 * kHour);
        QCOMPARE(h.hours[1].hour, kEpoch);
        QCOMPARE(h.hours[1].checks, 2);
        QCOMPARE(h.checks.size(), size_t(1));
    }

    void hoursAgeOutAndARemovedSiteGoesWithThem()
    {
        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        store.add(check(1, QStringLiteral("kept"), kEpoch, true));
        store.add(check(1, QStringLiteral("kept"), kEpoch + 10 * kHour, true));
        store.flush();
        clock.now = kEpoch + 3 * 24 * kHour;
        store.flush();
        QCOMPARE(store.history(store.siteFor(1, QString(), QString()), 0, clock.now).hours.size(), size_t(2));

        // The next run no longer has the entry; its history stays until the last hour is 400 days old.
        store.close();
        HistoryStore next(db(), clock.fn());
        clock.now = kEpoch + HistoryStore::kHourlyKeepMs + kHour;
        QCOMPARE(next.open(), HistoryStore::OpenResult::Opened);
        const qint64 site = next.siteFor(5, QStringLiteral("kept"), QStringLiteral("kept.example"));
        QVERIFY(site != 0);
        const SiteHistory h = next.history(site, 0, clock.now);
        QCOMPARE(h.hours.size(), size_t(1));
        QCOMPARE(h.hours[0].hour, kEpoch + 10 * kHour);
        clock.now = kEpoch + 10 * kHour + HistoryStore::kHourlyKeepMs + kHour;
        next.maintain();
        QCOMPARE(next.siteFor(6, QStringLiteral("kept"), QStringLiteral("kept.example")), 0);
    }

    void aListedSiteKeepsItsEntryWhenItsHistoryAgesOut()
    {
        // A site still in the list whose every check has aged out (the program ran on through a long silence of its
        // history) keeps its stored site: its next checks go there, and the next run finds them by its name.
        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        store.add(check(1, QStringLiteral("listed"), kEpoch, true));
        store.flush();
        const qint64 site = store.siteFor(1, QString(), QString());
        QVERIFY(site != 0);
        clock.now = kEpoch + HistoryStore::kRawKeepMs + HistoryStore::kHourlyKeepMs + 2 * kHour;
        store.maintain();
        QVERIFY(store.history(site, 0, clock.now).hours.empty());
        QCOMPARE(store.siteFor(1, QString(), QString()), site);

        store.add(check(1, QStringLiteral("listed"), clock.now, true, 42));
        store.close();
        HistoryStore next(db(), clock.fn());
        QCOMPARE(next.open(), HistoryStore::OpenResult::Opened);
        QCOMPARE(next.siteFor(7, QStringLiteral("listed"), QStringLiteral("listed.example")), site);
        const SiteHistory h = next.history(site, 0, clock.now);
        QCOMPARE(h.checks.size(), size_t(1));
        QCOMPARE(h.checks[0].roundTripMs, 42);
    }

    void anOlderLayoutIsUpgradedInPlace()
    {
        QVERIFY(rawSql(db(),
            olderFile(1,
                { QStringLiteral("INSERT INTO sites VALUES (1, 'a', 'a.example')"),
                    QStringLiteral("INSERT INTO checks (site, at, ok, rtt, reason) VALUES (1, %1, 1, 12, 0)")
                        .arg(kEpoch - kMinute) })));
        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        QVERIFY(store.message().isEmpty());
        HistoryCheck failed = check(1, QStringLiteral("a"), kEpoch, false);
        failed.detail = QStringLiteral("port unreachable");
        store.add(failed);
        store.flush();
        const SiteHistory h = store.history(store.siteFor(1, QString(), QString()), 0, kEpoch);
        QCOMPARE(h.checks.size(), size_t(2));
        QCOMPARE(h.checks[0].roundTripMs, 12);
        QCOMPARE(h.checks[1].detail, QStringLiteral("port unreachable"));
        store.close();
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version"));
        check.setDatabaseName(db());
        QVERIFY(check.open());
        QSqlQuery version(QStringLiteral("PRAGMA user_version"), check);
        QVERIFY(version.next());
        QCOMPARE(version.value(0).toInt(), HistoryStore::kSchemaVersion);
        version.finish();
        check.close();
        check = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("version"));
    }

    void aFileOfTheTwoFigureLayoutKeepsItsChecksAndGainsTheEchoes()
    {
        // A file as the previous version made it: layout 2, a raw check and an hour rolled up.
        QVERIFY(rawSql(db(),
            olderFile(2,
                { QStringLiteral("INSERT INTO sites VALUES (1, 'a', 'a.example')"),
                    QStringLiteral("INSERT INTO checks (site, at, ok, rtt, reason) VALUES (1, %1, 1, 12, 0)")
                        .arg(kEpoch - kMinute),
                    QStringLiteral("INSERT INTO hourly VALUES (1, %1, 4, 1, 10, 60, 30)").arg(kEpoch - 50 * kHour) })));
        TestClock clock;
        {
            HistoryStore store(db(), clock.fn());
            QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
            QVERIFY(store.message().isEmpty());
            HistoryCheck measured = check(1, QStringLiteral("a"), kEpoch, true, 20);
            measured.sent = 5;
            measured.received = 4;
            measured.minUs = 18250;
            measured.medianUs = 20125;
            measured.maxUs = 31000;
            measured.mdevUs = 4100;
            measured.slow = true;
            store.add(measured);
            store.flush();
        }
        // Read again by a new run, so the figures come from the file.
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        const SiteHistory h
            = store.history(store.siteFor(1, QStringLiteral("a"), QStringLiteral("a.example")), 0, kEpoch);
        QCOMPARE(h.checks.size(), size_t(2));
        QCOMPARE(h.checks[0].roundTripMs, 12);
        QCOMPARE(h.checks[0].sent, 0);
        QCOMPARE(h.checks[0].medianUs, qint64(-1));
        QCOMPARE(h.checks[0].roundTripUs(), qint64(12000));
        const HistoryCheck &m = h.checks[1];
        QCOMPARE(m.sent, 5);
        QCOMPARE(m.received, 4);
        QCOMPARE(m.minUs, qint64(18250));
        QCOMPARE(m.medianUs, qint64(20125));
        QCOMPARE(m.maxUs, qint64(31000));
        QCOMPARE(m.mdevUs, qint64(4100));
        QVERIFY(m.slow);
        QCOMPARE(h.hours.size(), size_t(1));
        QCOMPARE(h.hours[0].meanRoundTripMs, 20.0);
        QCOMPARE(h.hours[0].medianUs, qint64(-1));
        QCOMPARE(h.hours[0].sent, 0);
    }

    void aFileOfTheQualityLayoutOpensAndGainsTheMaintenanceMark()
    {
        // A file as the previous version made it: layout 3, a raw check and an hour rolled up with its figures.
        QVERIFY(rawSql(db(),
            olderFile(3,
                { QStringLiteral("INSERT INTO sites VALUES (1, 'a', 'a.example')"),
                    QStringLiteral("INSERT INTO checks (site, at, ok, rtt, reason, slow) VALUES (1, %1, 0, NULL, 5, 1)")
                        .arg(kEpoch - kMinute),
                    QStringLiteral("INSERT INTO hourly VALUES (1, %1, 4, 1, 10, 60, 30, 15000, 29000, 20, 2, 60000)")
                        .arg(kEpoch - 50 * kHour) })));
        TestClock clock;
        {
            HistoryStore store(db(), clock.fn());
            QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
            QVERIFY(store.message().isEmpty());
            HistoryCheck held = check(1, QStringLiteral("a"), kEpoch, false);
            held.maintenance = true;
            store.add(held);
            store.add(check(1, QStringLiteral("a"), kEpoch + 10 * kMinute, true));
            store.flush();
        }
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        const qint64 site = store.siteFor(1, QStringLiteral("a"), QStringLiteral("a.example"));
        const SiteHistory h = store.history(site, 0, kEpoch + kHour);
        QCOMPARE(h.checks.size(), size_t(3));
        QVERIFY(!h.checks[0].maintenance);
        QVERIFY(h.checks[0].slow);
        QVERIFY(h.checks[1].maintenance);
        QVERIFY(!h.checks[2].maintenance);
        QCOMPARE(h.hours.size(), size_t(1));
        QCOMPARE(h.hours[0].checks, 4);
        QCOMPARE(h.hours[0].slowMs, qint64(60000));
        QCOMPARE(h.hours[0].maintenanceChecks, 0);
        QCOMPARE(h.hours[0].maintenanceMs, qint64(0));
        // The old failure counts, the one in maintenance does not: 3 of 4 hourly, 1 of 2 raw.
        const HistorySummary::Uptime uptime = HistorySummary::uptime(h, 0, kEpoch + kHour);
        QCOMPARE(uptime.checks, 6);
        QCOMPARE(uptime.failures, 2);
        store.close();
        QVERIFY(rawSql(db(), { QStringLiteral("SELECT maintenance FROM checks") }));
    }

    void maintenanceChecksRollUpIntoTheirHour()
    {
        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        // Six checks ten minutes apart; the third to the fifth in maintenance, one of them failed, and a failure
        // outside it. The first check of the next hour ends the last one's time.
        const QString marks = QStringLiteral("+-MmM+");
        for (int i = 0; i < marks.size(); ++i) {
            const QChar mark = marks.at(i);
            HistoryCheck c = check(1, QStringLiteral("a"), kEpoch + i * 10 * kMinute, mark != u'-' && mark != u'm');
            c.maintenance = mark.toLower() == u'm';
            store.add(c);
        }
        HistoryCheck late = check(1, QStringLiteral("a"), kEpoch + 65 * kMinute, true);
        late.maintenance = true;
        store.add(late);
        store.flush();
        const qint64 site = store.siteFor(1, QString(), QString());
        const SiteHistory before = store.history(site, 0, kEpoch + 70 * kMinute);
        clock.now = kEpoch + 49 * kHour;
        store.flush();
        const SiteHistory h = store.history(site, 0, clock.now);
        QCOMPARE(h.checks.size(), size_t(1));
        QCOMPARE(h.hours.size(), size_t(1));
        const HistoryHour &rolled = h.hours[0];
        QCOMPARE(rolled.checks, 6);
        QCOMPARE(rolled.failures, 2);
        QCOMPARE(rolled.maintenanceChecks, 3);
        QCOMPARE(rolled.maintenanceFailures, 1);
        QCOMPARE(rolled.maintenanceMs, 30 * kMinute);
        // The roll-up leaves the figures as the raw checks gave them.
        const qint64 hourEnd = kEpoch + kHour;
        QCOMPARE(HistorySummary::uptime(h, 0, hourEnd).percent(), HistorySummary::uptime(before, 0, hourEnd).percent());
        QCOMPARE(HistorySummary::uptime(h, 0, hourEnd).checks, 3);
        QCOMPARE(HistorySummary::maintenanceMs(h, 0, hourEnd), HistorySummary::maintenanceMs(before, 0, hourEnd));
        QVERIFY(h.checks[0].maintenance);
    }

    void uptimeLeavesMaintenanceOut_data()
    {
        QTest::addColumn<QString>("marks");
        QTest::addColumn<qint64>("gap");
        QTest::addColumn<QString>("uptime");
        QTest::addColumn<qint64>("maintenance");
        QTest::addColumn<QString>("periods");
        // Raw checks every gap from kEpoch: + up, - down, M up and m down during maintenance; the span ends one gap
        // after the last. An "H" first stands for a rolled-up hour before them: 6 checks, 3 failures, 2 of them in
        // maintenance with 20 minutes.
        const qint64 ten = 10 * kMinute;
        QTest::newRow("no maintenance") << "+++-" << ten << "75.00 %" << qint64(0) << "";
        QTest::newRow("failures in maintenance left out") << "++mm++" << ten << "100.00 %" << 20 * kMinute << "20-40";
        QTest::newRow("successes in maintenance left out") << "+-MM" << ten << "50.00 %" << 20 * kMinute << "20-40";
        QTest::newRow("the last one lasts to the end") << "+m" << ten << "100.00 %" << ten << "10-20";
        QTest::newRow("two windows") << "+MM+m-" << ten << "66.67 %" << 30 * kMinute << "10-30,40-50";
        QTest::newRow("every check in maintenance") << "mMm" << ten << "\u2013" << 30 * kMinute << "0-30";
        QTest::newRow("at most an hour a check") << "m+" << 3 * kHour << "100.00 %" << kHour << "0-60";
        QTest::newRow("a rolled-up hour") << "H++-" << ten << "71.43 %" << 20 * kMinute << "-60-0";
    }

    void uptimeLeavesMaintenanceOut()
    {
        QFETCH(QString, marks);
        QFETCH(qint64, gap);
        QFETCH(QString, uptime);
        QFETCH(qint64, maintenance);
        QFETCH(QString, periods);
        SiteHistory h;
        if (marks.startsWith(u'H')) {
            marks.remove(0, 1);
            HistoryHour hour;
            hour.hour = kEpoch - kHour;
            hour.checks = 6;
            hour.failures = 3;
            hour.maintenanceChecks = 2;
            hour.maintenanceFailures = 2;
            hour.maintenanceMs = 20 * kMinute;
            h.hours.push_back(hour);
        }
        for (int i = 0; i < marks.size(); ++i) {
            const QChar mark = marks.at(i);
            HistoryCheck c = check(1, QStringLiteral("a"), kEpoch + i * gap, mark == u'+' || mark == u'M');
            c.maintenance = mark.toLower() == u'm';
            h.checks.push_back(c);
        }
        const qint64 from = kEpoch - kHour;
        const qint64 to = kEpoch + marks.size() * gap;
        QCOMPARE(HistorySummary::uptimeText(HistorySummary::uptime(h, from, to)), uptime);
        QCOMPARE(HistorySummary::maintenanceMs(h, from, to), maintenance);
        QStringList shown;
        for (const auto &[start, end] : HistorySummary::maintenancePeriods(h, to))
            shown << QStringLiteral("%1-%2").arg((start - kEpoch) / kMinute).arg((end - kEpoch) / kMinute);
        QCOMPARE(shown.join(u','), periods);
        QCOMPARE(HistorySummary::maintenanceText(maintenance),
            maintenance > 0
                ? QStringLiteral("Uptime leaves out %1 of maintenance").arg(HistorySummary::durationText(maintenance))
                : QString());
    }

    void anHourRollsUpItsMedianPercentileLossAndSlowTime()
    {
        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        const qint64 hour = kEpoch;
        // Twenty checks three minutes apart with round trips 1..20 ms (five echoes each, one lost in four of them);
        // the last six are slow, the first of the next hour ends the last one's slow time.
        for (int i = 0; i < 20; ++i) {
            HistoryCheck c = check(1, QStringLiteral("a"), hour + i * 3 * kMinute, true, i + 1);
            c.sent = 5;
            c.received = i % 5 == 0 ? 4 : 5;
            c.medianUs = (i + 1) * 1000 + 500;
            c.slow = i >= 14;
            store.add(c);
        }
        store.add(check(1, QStringLiteral("a"), hour + 61 * kMinute, false));
        clock.now = hour + 49 * kHour;
        store.flush();
        const SiteHistory h = store.history(store.siteFor(1, QString(), QString()), 0, clock.now);
        QCOMPARE(h.hours.size(), size_t(1));
        const HistoryHour &rolled = h.hours[0];
        QCOMPARE(rolled.checks, 20);
        QCOMPARE(rolled.medianUs, qint64(11000)); // between 10.5 and 11.5 ms
        QCOMPARE(rolled.p95Us, qint64(19500)); // the 19th of 20
        QCOMPARE(rolled.sent, 100);
        QCOMPARE(rolled.lost, 4);
        // Five slow checks of three minutes each, and the last one until the end of its hour.
        QCOMPARE(rolled.slowMs, 5 * 3 * kMinute + 3 * kMinute);
    }

    void theUsualRoundTripNeedsAHundredChecksOfTheLastWeek()
    {
        TestClock clock;
        clock.now = kEpoch + 60 * kHour;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        // 99 successful checks of the last hours (30 ms) and failures, which do not count.
        for (int i = 0; i < 99; ++i)
            store.add(check(1, QStringLiteral("a"), clock.now - (i + 1) * kMinute, true, 30));
        for (int i = 0; i < 10; ++i)
            store.add(check(1, QStringLiteral("a"), clock.now - (200 + i) * kMinute, false));
        store.flush();
        const qint64 site = store.siteFor(1, QString(), QString());
        QCOMPARE(store.baselineUs(site), qint64(-1));

        // Older hours count once for each of their successful checks; older than a week they do not count.
        store.close();
        QVERIFY(rawSql(db(),
            { QStringLiteral("INSERT INTO hourly (site, hour, checks, failures, rtt_min, rtt_sum, rtt_max, "
                             "rtt_median_us) VALUES (%1, %2, 60, 0, 5, 480, 9, 8000)")
                    .arg(site)
                    .arg(kEpoch),
                QStringLiteral("INSERT INTO hourly (site, hour, checks, failures, rtt_min, rtt_sum, rtt_max) VALUES "
                               "(%1, %2, 202, 2, 100, 20000, 100)")
                    .arg(site)
                    .arg(kEpoch + kHour),
                QStringLiteral("INSERT INTO hourly (site, hour, checks, failures, rtt_min, rtt_sum, rtt_max) VALUES "
                               "(%1, %2, 500, 0, 1, 500, 1)")
                    .arg(site)
                    .arg(clock.now - 8 * 24 * kHour) }));
        HistoryStore again(db(), clock.fn());
        QCOMPARE(again.open(), HistoryStore::OpenResult::Opened);
        // 60 at 8 ms, 99 at 30 ms, 200 at 100 ms (the mean of an hour without a median): the middle one of the
        // 359 checks is at 100 ms.
        QCOMPARE(again.baselineUs(site), qint64(100000));
    }

    void theExportKeepsItsColumnsFirstAndAddsTheEchoes()
    {
        SiteHistory h;
        h.name = QStringLiteral("a");
        h.address = QStringLiteral("a.example");
        h.from = kEpoch;
        h.to = kEpoch + 2 * kHour;
        HistoryHour hour;
        hour.hour = kEpoch;
        hour.checks = 20;
        hour.failures = 1;
        hour.minRoundTripMs = 1;
        hour.meanRoundTripMs = 10;
        hour.maxRoundTripMs = 20;
        hour.medianUs = 11000;
        hour.p95Us = 19500;
        hour.sent = 100;
        hour.lost = 4;
        hour.slowMs = 18 * kMinute;
        h.hours.push_back(hour);
        HistoryCheck measured = check(1, QStringLiteral("a"), kEpoch + kHour, true, 20);
        measured.sent = 5;
        measured.received = 4;
        measured.medianUs = 20125;
        measured.mdevUs = 4007;
        measured.slow = true;
        h.checks.push_back(measured);
        h.checks.push_back(check(1, QStringLiteral("a"), kEpoch + kHour + kMinute, true, 7));

        const QStringList lines = QString::fromUtf8(HistoryCsv::toCsv(h)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.value(0),
            QStringLiteral("time,site,address,kind,checks,failures,status,round_trip_ms,min_round_trip_ms,"
                           "max_round_trip_ms,reason,echoes_sent,echoes_lost,loss_percent,median_round_trip_ms,"
                           "p95_round_trip_ms,round_trip_deviation_ms,slow,slow_minutes"));
        auto after = [](const QString &line) { return line.section(QLatin1Char(','), 1); };
        QCOMPARE(after(lines.value(1)),
            QStringLiteral("a,a.example,hour,20,1,partial,10.0,1,20,,100,4,4.0,11.000,19.500,,,18.0"));
        QCOMPARE(after(lines.value(2)), QStringLiteral("a,a.example,check,1,0,up,20,,,,5,1,20.0,20.125,,4.007,yes,"));
        // A check without echoes keeps today's columns and leaves the new figures empty.
        QCOMPARE(after(lines.value(3)), QStringLiteral("a,a.example,check,1,0,up,7,,,,,,,,,,no,"));
    }

    void aDamagedFileIsMovedAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("newer layout") << "newer";
        QTest::newRow("someone else's tables") << "foreign";
        QTest::newRow("broken page") << "page";
    }
    void aDamagedFileIsMovedAside()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("garbage")) {
            TestSupport::writeFile(db(), QByteArray(8192, 'x'));
        } else if (kind == QLatin1String("newer")) {
            QVERIFY(rawSql(db(), { QStringLiteral("CREATE TABLE t (x)"), QStringLiteral("PRAGMA user_version = 99") }));
        } else if (kind == QLatin1String("foreign")) {
            QVERIFY(rawSql(db(), { QStringLiteral("CREATE TABLE contacts (x)") }));
        } else {
            {
                TestClock clock;
                HistoryStore store(db(), clock.fn());
                QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
                for (int i = 0; i < 3000; ++i)
                    store.add(check(1, QStringLiteral("a"), kEpoch - i * 1000, true));
            }
            QFile file(db());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() > 5 * 4096);
            file.seek(2 * 4096);
            file.write(QByteArray(4096, '\x5a'));
            file.close();
        }
        const QByteArray before = TestSupport::readFile(db());
        TestSupport::writeFile(m_dir->filePath(QStringLiteral("sitelist.dat")), "list");
        TestSupport::writeFile(m_dir->filePath(QStringLiteral("settings.ini")), "[Settings]\nmins=60000\n");

        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Replaced);
        QVERIFY2(store.message().contains(QLatin1String("history.db.bad")), qPrintable(store.message()));
        QCOMPARE(TestSupport::readFile(db() + QStringLiteral(".bad")), before);
        store.add(check(1, QStringLiteral("a"), kEpoch, true));
        store.flush();
        QCOMPARE(store.history(store.siteFor(1, QString(), QString()), 0, kEpoch).checks.size(), size_t(1));
        QCOMPARE(TestSupport::readFile(m_dir->filePath(QStringLiteral("sitelist.dat"))), QByteArray("list"));
        QCOMPARE(TestSupport::readFile(m_dir->filePath(QStringLiteral("settings.ini"))),
            QByteArray("[Settings]\nmins=60000\n"));
    }

    void aReadOnlyFolderTurnsHistoryOff()
    {
        m_readOnly = m_dir->path();
        if (!ReadOnlyMount::makeReadOnly(m_readOnly))
            QSKIP("cannot make a folder read-only here");
        TestClock clock;
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Failed);
        QVERIFY2(store.message().startsWith(QLatin1String("History is off")), qPrintable(store.message()));
        store.add(check(1, QStringLiteral("a"), kEpoch, true));
        store.flush(); // no error: history is simply off
        QCOMPARE(store.pendingCount(), 0);
        QVERIFY(!QFile::exists(db() + QStringLiteral(".bad")));
    }

    void aWriteErrorKeepsTheChecksAndIsReportedOnce()
    {
        // A small disk of the test's own, filled up once the store is open.
        const QString disk = m_dir->filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        if (!ReadOnlyMount::inOwnNamespace()
            || ::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=512k") != 0)
            QSKIP("cannot mount a small disk here");
        auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
        const QString path = disk + QStringLiteral("/history.db");
        TestClock clock;
        HistoryService service(path, clock.fn());
        QSignalSpy problems(&service, &HistoryService::problem);
        service.start();
        QVERIFY(service.isOn());
        service.record(check(1, QStringLiteral("a"), kEpoch, true));
        service.flushNow();
        QFile filler(disk + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, '\0')) == 4096 && filler.flush()) { }
        filler.close();

        for (int i = 1; i <= 2000; ++i)
            service.record(check(1, QStringLiteral("a"), kEpoch + i, true, i % 500));
        service.flushNow();
        service.flushNow();
        QTRY_COMPARE(problems.size(), 1);
        QVERIFY2(problems.at(0).at(0).toString().startsWith(QLatin1String("Unable to write the history")),
            qPrintable(problems.at(0).at(0).toString()));
        QVERIFY(QFile::remove(filler.fileName()));
        const SiteHistory h
            = service.siteHistory(1, QStringLiteral("a"), QStringLiteral("a.example"), 0, kEpoch + 5000);
        QCOMPARE(h.checks.size(), size_t(2001));
        QCOMPARE(h.checks.back().roundTripMs, 0);
        QCOMPARE(problems.size(), 1);
    }

    void theServiceWritesABurstInOneTransaction()
    {
        TestClock clock;
        HistoryService service(db(), clock.fn());
        QSignalSpy written(&service, &HistoryService::written);
        service.start();
        QVERIFY(service.isOn());
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < 100; ++i)
            service.record(check(1, QStringLiteral("a"), kEpoch + i, true));
        QTRY_COMPARE(written.size(), 1);
        QVERIFY(burst.elapsed() >= HistoryService::kFlushDelayMs - 50);
        QCOMPARE(written.at(0).at(0).toInt(), 100);
        service.record(check(1, QStringLiteral("a"), kEpoch + 200, true));
        service.record(check(2, QStringLiteral("b"), kEpoch + 201, false));
        QTRY_COMPARE(written.size(), 2);
        QCOMPARE(written.at(1).at(0).toInt(), 2);
        service.stop();
        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        QCOMPARE(store.history(store.siteFor(9, QStringLiteral("a"), QStringLiteral("a.example")), 0, kEpoch + 1000)
                     .checks.size(),
            size_t(101));
    }

    void aSecondProgramFindsTheFileLocked()
    {
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--hold"), db() });
        QVERIFY(holder.waitForStarted());
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));

        TestClock clock;
        {
            HistoryStore second(db(), clock.fn());
            QCOMPARE(second.open(), HistoryStore::OpenResult::Locked);
            QVERIFY2(
                second.message().contains(QLatin1String("in use by another program")), qPrintable(second.message()));
            second.add(check(1, QStringLiteral("intruder"), kEpoch, true));
            second.flush();
        }
        QVERIFY(!QFile::exists(db() + QStringLiteral(".bad")));
        // The first program goes on writing as if nothing had happened.
        holder.write("go on\n");
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitCode(), 0);

        HistoryStore store(db(), clock.fn());
        QCOMPARE(store.open(), HistoryStore::OpenResult::Opened);
        QCOMPARE(store.history(store.siteFor(1, QStringLiteral("held"), QStringLiteral("held.example")), 0, kEpoch)
                     .checks.size(),
            size_t(2));
        QCOMPARE(store.siteFor(2, QStringLiteral("intruder"), QStringLiteral("intruder.example")), 0);
    }
};

/// The other program of aSecondProgramFindsTheFileLocked: holds the store open until told to go on.
static int holdStore(const QString &path)
{
    TestClock clock;
    clock.now = kEpoch;
    HistoryStore store(path, clock.fn());
    if (store.open() != HistoryStore::OpenResult::Opened)
        return 2;
    store.add(check(1, QStringLiteral("held"), kEpoch - 2, true));
    store.flush();
    std::cout << "open" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    store.add(check(1, QStringLiteral("held"), kEpoch - 1, true));
    try {
        store.flush();
    } catch (...) {
        return 3;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    ReadOnlyMount::enterPrivateNamespace();
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--hold")
        return holdStore(QString::fromLocal8Bit(argv[2]));
    TestHistoryStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestHistoryStore.moc"
