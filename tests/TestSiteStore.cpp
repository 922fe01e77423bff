// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SiteCommands.h"
#include "channels/Channel.h"
#include "core/AppError.h"
#include "core/SiteListModel.h"
#include "core/SiteSettingsFile.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "desktop/SingleInstance.h"
#include "monitor/Maintenance.h"
#include "settings/SettingsKeys.h"
#include "sitelist/ListFileSaver.h"
#include "sitelist/SiteListStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

/// The site list as it lies in its folder: the settings file's match to the list's rows across saves and loads,
/// and the import into a list, on its own and through the copy that holds the folder.
class TestSiteStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function, so every test starts with an empty folder.
    void init();
    void matchAcrossSaves();
    void replacedListKeepsSettings();
    void damagedSettingsKeptAside();
    void importPlan();
    void importReplace();
    void importThroughRunningCopy();
    void importCarriesWindowsAndChannelsThroughRunningCopy();

private:
    QString listPath() const { return m_dir->filePath(QStringLiteral("sitelist.dat")); }
    // The saver and the loader are given just the list's path; the settings file is expected
    // beside it under this fixed name.
    QString settingsPath() const { return m_dir->filePath(QStringLiteral("sitesettings.json")); }
    // Replacing the pointer deletes the previous test's folder along with its files, as
    // QTemporaryDir removes itself when destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

SiteSettings one(const QString &name, const QString &value)
{
    SiteSettings s;
    s.setValue(name, value);
    return s;
}

/// Saves as the window does (through the saver, list and settings) and loads into a fresh list.
void saveAndReload(SiteListModel &sites, const QString &path, SiteListModel &into, ListFileSaver &saver,
    SiteListStore::LoadReport *report)
{
    // The order matters: the load reports the entries that fit no row, and the saver has to be
    // told of them so that its next save can write them again. The report is read here, so it must
    // not be null.
    saver.saveNow(&sites, path);
    SiteListStore::load(&into, path, report);
    saver.setUnmatchedSettings(report->settings.unmatched);
}

// A file that cannot be opened reads as empty bytes, so a missing file and an empty one look the
// same to the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check in here leaves this helper but not the test that called it; the test is still
// marked as failed. The file is closed when the function returns, so the bytes are out before
// anyone reads them.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes the bytes of any form the reader knows; the tests below pass both CSV and JSON. The caller
// has to look at ok() before using the result.
SiteFile::Contents contentsOf(const QByteArray &bytes)
{
    SiteFile::Contents contents = SiteFile::read(bytes);
    return contents;
}

// Gives "caption|first column" per row. The rows below are built with the status in the first
// column and the address in the second, so an entry reads "a|Failed".
QStringList namesOf(const ListRows &rows)
{
    QStringList names;
    for (int row = 0; row < rows.count(); ++row)
        names << rows.caption(row) + QLatin1Char('|') + rows.subItem(row, 0);
    return names;
}

} // namespace

void TestSiteStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSiteStore::matchAcrossSaves()
{
    SiteListModel sites;
    sites.addSite(QStringLiteral("dup"), QStringLiteral("d.example"));
    sites.addSite(QStringLiteral("dup"), QStringLiteral("d.example"));
    sites.addSite(QStringLiteral("a"), QStringLiteral("a.example"));
    sites.addSite(QStringLiteral("b"), QStringLiteral("b.example"));
    // Only the second of two equal rows gets settings. A match by name and address alone could not
    // tell which of them is meant.
    sites.setSettings(1, one(SiteSettings::kNotes, QStringLiteral("second dup")));
    sites.setSettings(2, one(SiteSettings::kInterval, QStringLiteral("5")));
    sites.setSettings(3, one(SiteSettings::kEchoes, QStringLiteral("2")));
    ListFileSaver saver;

    // A list without settings writes no settings file at all.
    {
        SiteListModel plain;
        plain.addSite(QStringLiteral("x"), QStringLiteral("x.example"));
        saver.saveNow(&plain, listPath());
        QVERIFY(!QFile::exists(settingsPath()));
    }

    // Duplicates are told apart by their order; a rename, an address edit and a remove go with the row.
    sites.setData(sites.index(2, 0), QStringLiteral("a renamed"), Qt::EditRole);
    sites.setAddress(3, QStringLiteral("b2.example"));
    // The first duplicate goes out and comes back before the save, so the order of the two, on
    // which their match rests, is the same as before.
    SiteListModel::RemovedSite removed = sites.takeSite(0);
    sites.restoreSite(removed);
    SiteListModel loaded;
    SiteListStore::LoadReport report;
    saveAndReload(sites, listPath(), loaded, saver, &report);
    // Three rows carry settings and all three find their row again, with nothing left over. The
    // first "dup" must stay empty even though its name and address fit the entry of the second.
    QCOMPARE(report.settings.applied, 3);
    QVERIFY(report.settings.unmatched.isEmpty());
    QVERIFY(loaded.settings(0).isEmpty());
    QCOMPARE(loaded.settings(1).notes(), QStringLiteral("second dup"));
    QCOMPARE(loaded.caption(2), QStringLiteral("a renamed"));
    QCOMPARE(loaded.settings(2).interval(), std::optional<int>(5));
    QCOMPARE(loaded.address(3), QStringLiteral("b2.example"));
    QCOMPARE(loaded.settings(3).echoes(), std::optional<int>(2));

    // Removing the first duplicate makes the second the first: its settings go with it.
    loaded.removeSite(0);
    SiteListModel again;
    // The save writes the entry anew from the rows as they now stand. An entry that still said
    // "second dup" would find no row, since just one is left.
    saveAndReload(loaded, listPath(), again, saver, &report);
    QCOMPARE(again.caption(0), QStringLiteral("dup"));
    QCOMPARE(again.settings(0).notes(), QStringLiteral("second dup"));
    QCOMPARE(again.count(), 3);
}

void TestSiteStore::replacedListKeepsSettings()
{
    SiteListModel sites;
    sites.addSite(QStringLiteral("a"), QStringLiteral("a.example"));
    sites.addSite(QStringLiteral("b"), QStringLiteral("b.example"));
    sites.setSettings(0, one(SiteSettings::kInterval, QStringLiteral("7")));
    sites.setSettings(1, one(SiteSettings::kTags, QStringLiteral("lab")));
    ListFileSaver saver;
    saver.saveNow(&sites, listPath());

    // Another program writes a list without "a": its settings are kept unmatched through a save, and apply again
    // once a list with "a" comes back.
    SiteListModel other;
    other.addSite(QStringLiteral("b"), QStringLiteral("b.example"));
    // This writes the list alone, past the saver, so the settings file still describes both "a"
    // and "b".
    QVERIFY(SaveListViewToFile(&other, listPath(), true));
    SiteListModel loaded;
    SiteListStore::LoadReport report;
    SiteListStore::load(&loaded, listPath(), &report);
    // Without this hand-over the next save would know just the row "b", and the entry of "a" would
    // be lost.
    saver.setUnmatchedSettings(report.settings.unmatched);
    QCOMPARE(loaded.count(), 1);
    // "b" stood at row 1 when its settings were saved and is at row 0 now: the match goes by name
    // and address, not by position.
    QCOMPARE(loaded.settings(0).tags(), QStringList { QStringLiteral("lab") });
    QCOMPARE(report.settings.unmatched.size(), 1);
    QCOMPARE(report.settings.unmatched.at(0).name, QStringLiteral("a"));
    saver.saveNow(&loaded, listPath());
    // Looks at the text of the file itself, so it depends on the space that the writer puts after
    // the colon.
    QVERIFY(readAll(settingsPath()).contains("\"name\": \"a\""));

    // The list with both rows is written past the saver again. The interval of "a" can now come
    // only from the entry that was carried through the save above.
    QVERIFY(SaveListViewToFile(&sites, listPath(), true));
    SiteListModel back;
    SiteListStore::load(&back, listPath(), &report);
    QCOMPARE(back.settings(0).interval(), std::optional<int>(7));
    QCOMPARE(back.settings(1).tags(), QStringList { QStringLiteral("lab") });
    QVERIFY(report.settings.unmatched.isEmpty());
}

void TestSiteStore::damagedSettingsKeptAside()
{
    SiteListModel sites;
    sites.addSite(QStringLiteral("a"), QStringLiteral("a.example"));
    QVERIFY(SaveListViewToFile(&sites, listPath(), true));
    // Well-formed JSON, but with the interval as a bare number. The line break puts the site's
    // entry on the second line, which the message has to name.
    const QByteArray damaged = "{\"version\": 1, \"sites\": [\n  {\"name\": \"a\", \"address\": \"a.example\", "
                               "\"settings\": {\"interval\": 5}}]}\n";
    writeAll(settingsPath(), damaged);

    SiteListModel loaded;
    SiteListStore::LoadReport report;
    SiteListStore::load(&loaded, listPath(), &report);
    QVERIFY(report.settings.damaged);
    QVERIFY2(
        report.settings.damageText.contains(QLatin1String("line 2, column")), qPrintable(report.settings.damageText));
    // Nothing is taken from a damaged file, while the list itself still loads.
    QVERIFY(loaded.settings(0).isEmpty());

    ListFileSaver saver;
    // Has to be called before the save, which would otherwise replace the damaged file. The old
    // bytes then end up unchanged in a file with ".bad" added to its name.
    saver.keepOldSettingsAtNextSave();
    loaded.setSettings(0, one(SiteSettings::kFailures, QStringLiteral("2")));
    saver.saveNow(&loaded, listPath());
    QCOMPARE(readAll(settingsPath() + QStringLiteral(".bad")), damaged);
    SiteListModel after;
    SiteListStore::load(&after, listPath(), &report);
    QVERIFY(!report.settings.damaged);
    QCOMPARE(after.settings(0).failures(), std::optional<int>(2));

    // A value over the bound is damage too, not a value cut short.
    writeAll(settingsPath(),
        "{\"version\": 1, \"sites\": [{\"name\": \"a\", \"address\": \"a.example\", \"settings\": {\"notes\": \""
            + QByteArray(256, 'n') + "\"}}]}");
    // The notes hold 256 characters, one over the limit of 255. The load reports damage and leaves
    // the row without settings.
    SiteListModel bounded;
    SiteListStore::load(&bounded, listPath(), &report);
    QVERIFY(report.settings.damaged);
    QVERIFY(bounded.settings(0).isEmpty());
}

void TestSiteStore::importPlan()
{
    CompactRows rows;
    rows.appendRow(QStringLiteral("a"), QStringList { QStringLiteral("Failed"), QStringLiteral("a.example") });
    rows.appendRow(QStringLiteral("b"), QStringList { QStringLiteral("Received"), QStringLiteral("b.example") });
    rows.setSiteSettings(1, one(SiteSettings::kNotes, QStringLiteral("keep")));
    rows.setSiteSettings(0, one(SiteSettings::kInterval, QStringLiteral("9")));

    // A CSV that names interval: an empty cell clears it; notes, not named, stay. The second "a" is a new site.
    const SiteFile::Contents contents = contentsOf("name,address,interval\r\nb,b.example,3\r\na,a.example,\r\n"
                                                   "a,a.example,4\r\nc,c.example,\r\n");
    QVERIFY(contents.ok());
    // The last argument picks the mode: false merges the file into the list, true, as in the
    // replace test, makes the list follow the file.
    const SiteListStore::ImportPlan plan = SiteListStore::plan(rows, contents, false);
    // The plan follows the file's order, so "b" comes first. "b" gets 3, the first "a" loses its
    // 9, and the second "a" and "c" match no row: 2 updated and 2 added.
    QCOMPARE(plan.text(false),
        QStringLiteral("update\tb\tb.example\tinterval=3\nupdate\ta\ta.example\tinterval not set\nadd\ta\ta.example\n"
                       "add\tc\tc.example\n2 added, 2 updated, 0 unchanged\n"));
    // Kept from before the import, for the test of the cap at the end.
    const CompactRows before = rows;
    SiteListStore::apply(&rows, contents, false);
    // A merge leaves the old rows in their order with their statuses and puts new ones at the end,
    // whatever their place in the file.
    QCOMPARE(namesOf(rows), QStringList({ "a|Failed", "b|Received", "a|Not yet checked", "c|Not yet checked" }));
    QVERIFY(rows.settings(0).isEmpty());
    QCOMPARE(rows.settings(1).interval(), std::optional<int>(3));
    QCOMPARE(rows.settings(1).notes(), QStringLiteral("keep"));
    QCOMPARE(rows.settings(2).interval(), std::optional<int>(4));

    // The same file again changes nothing.
    CompactRows again = rows;
    // Repeated names are paired in order: the first "a" with row 0, whose interval is already
    // unset, the second with row 2, which already has 4. Were both paired with row 0, the import
    // would never settle.
    const SiteListStore::ImportPlan second = SiteListStore::plan(again, contents, false);
    QCOMPARE(second.summary(false), QStringLiteral("0 added, 0 updated, 4 unchanged"));

    // More than the cap is refused before anything changes.
    QByteArray many = "name,address\n";
    // One entry fewer than the cap, so the file by itself is accepted. None of the names match, so
    // with the two rows of the old list the result would be one over the cap, and the plan throws.
    for (int i = 0; i < SiteFile::kMaxSites - 1; ++i)
        many += "s" + QByteArray::number(i) + ",s.example\n";
    const SiteFile::Contents big = contentsOf(many);
    QVERIFY(big.ok());
    QVERIFY_THROWS_EXCEPTION(AppError, SiteListStore::plan(before, big, false));
}

void TestSiteStore::importReplace()
{
    CompactRows rows;
    rows.appendRow(QStringLiteral("a"), QStringList { QStringLiteral("Failed"), QStringLiteral("a.example") });
    rows.appendRow(QStringLiteral("b"), QStringList { QStringLiteral("Received"), QStringLiteral("b.example") });
    rows.setSiteSettings(1, one(SiteSettings::kNotes, QStringLiteral("old")));
    const SiteFile::Contents contents
        = contentsOf("{\"version\": 1, \"sites\": [{\"name\": \"c\", \"address\": \"c.example\"}, "
                     "{\"name\": \"b\", \"address\": \"b.example\", \"echoes\": 2}]}");
    QVERIFY(contents.ok());
    // "c" is new, "b" gets other settings and "a" is not in the file, so a replace removes it.
    QCOMPARE(SiteListStore::plan(rows, contents, true).summary(true),
        QStringLiteral("1 added, 1 updated, 0 unchanged, 1 removed"));
    SiteListStore::apply(&rows, contents, true);
    // The file's order and settings; a site kept keeps its status.
    QCOMPARE(namesOf(rows), QStringList({ "c|Not yet checked", "b|Received" }));
    // The old notes are gone: a replace takes the file's settings as a whole, unlike a merge,
    // which leaves settings the file does not name. The JSON number 2 is stored as the text "2".
    QCOMPARE(rows.settings(1), one(SiteSettings::kEchoes, QStringLiteral("2")));
}

void TestSiteStore::importThroughRunningCopy()
{
    // This test is the running copy: it holds the folder and serves imports into its list.
    ProgramFolder::initFrom(m_dir->path());
    // Built after the folder is set, because the path it guards comes from there. The folder is
    // claimed first, and listening starts once this copy is the owner.
    SingleInstance owner(ProgramFolder::dataDir());
    QCOMPARE(owner.claim(), SingleInstance::Claim::Owner);
    QVERIFY(owner.listen());
    SiteListModel sites;
    sites.addSite(QStringLiteral("a"), QStringLiteral("a.example"));
    ListFileSaver saver;
    owner.setCommandHandler(
        [&](const QByteArray &request) { return SiteCommands::serveImport(&sites, &saver, listPath(), request); });

    const QString file = m_dir->filePath(QStringLiteral("new.txt"));
    // Three kinds of line: a remark, an address alone, and a name and address parted by a tab.
    writeAll(file, "# two more\nb.example\nSee\tc.example\n");
    int code = -1;
    // The import waits for an answer that is served while this thread processes events, so it
    // needs a thread of its own. Called directly it would block the side that has to answer.
    std::thread importer([&] { code = SiteCommands::importFile(file, false, false); });
    QTRY_COMPARE_WITH_TIMEOUT(sites.count(), 3, 10000);
    // The exit code is written by the other thread, so it may be read only after the join.
    importer.join();
    QCOMPARE(code, 0);
    QCOMPARE(sites.caption(2), QStringLiteral("See"));
    // Saved before the answer: the list file holds them.
    SiteListModel onDisk;
    QVERIFY(LoadListViewFromFile(&onDisk, listPath()));
    QCOMPARE(onDisk.count(), 3);

    // A bad file never reaches the running copy, and changes nothing.
    writeAll(file, "d.example\nnot a host\n");
    std::thread refused([&] { code = SiteCommands::importFile(file, false, false); });
    // No events are processed before this join, unlike above. That works because a refused import
    // asks nothing of this thread.
    refused.join();
    QCOMPARE(code, 2);
    QCOMPARE(sites.count(), 3);
}

void TestSiteStore::importCarriesWindowsAndChannelsThroughRunningCopy()
{
    ProgramFolder::initFrom(m_dir->path());
    SingleInstance owner(ProgramFolder::dataDir());
    QCOMPARE(owner.claim(), SingleInstance::Claim::Owner);
    QVERIFY(owner.listen());
    SiteListModel sites;
    ListFileSaver saver;
    // Counts the calls of the callback passed as the last argument to serveImport, which here
    // stands in for the program reading its settings again.
    int readAgain = 0;
    QByteArray answer;
    owner.setCommandHandler([&](const QByteArray &request) {
        answer = SiteCommands::serveImport(&sites, &saver, listPath(), request, [&] { ++readAgain; });
        return answer;
    });

    const QString file = m_dir->filePath(QStringLiteral("setup.json"));
    // One file with all three parts. The window refers to the site by the name given in the same
    // file, and the channel lists the name of its secret, not a value.
    writeAll(file,
        "{\"version\": 1, \"sites\": [{\"name\": \"db\", \"address\": \"192.0.2.7\"}],\n"
        "\"maintenance\": [{\"name\": \"Backup\", \"days\": [\"Sun\"], \"start\": \"02:00\", \"length\": 30, "
        "\"sites\": [\"db\"]}],\n"
        "\"channels\": [{\"name\": \"Hook\", \"kind\": \"webhook\", \"secrets\": [\"URL\"]}]}\n");
    const QString settings = SettingsKeys::filePath();

    // A dry run writes nothing.
    QCOMPARE(SiteCommands::importFile(file, false, true), 0);
    // The settings file did not exist before, so its absence shows that the dry run, asked for by
    // the last argument, did not create it.
    QVERIFY(!QFile::exists(settings));

    int code = -1;
    for (int round = 1; round <= 2; ++round) {
        std::thread importer([&] { code = SiteCommands::importFile(file, false, false); });
        // Waits for the callback and not for the number of sites, which stays at 1 in the second
        // round and so could not show that the import was served.
        QTRY_COMPARE_WITH_TIMEOUT(readAgain, round, 10000);
        importer.join();
        QCOMPARE(code, 0);
        // The answer tells the rounds apart: "add" when the name is new, "update" when it is
        // already there.
        QVERIFY2(answer.contains(round == 1 ? "add maintenance \"Backup\"" : "update maintenance \"Backup\""),
            answer.constData());
        // The second import replaces what the first one added.
        QCOMPARE(MaintenanceWindow::readAll(TIniFile(settings)).size(), 1);
        QCOMPARE(ChannelSettings::read(settings).size(), 1);
    }
    QCOMPARE(sites.count(), 1);

    // A bad entry refuses the whole file, its sites too.
    writeAll(file,
        "{\"version\": 1, \"sites\": [{\"name\": \"e\", \"address\": \"e.example\"}],\n"
        "\"channels\": [{\"name\": \"Hook\", \"kind\": \"webhook\", \"url\": \"https://x/key\"}]}\n");
    // The channel in the new file gives a url with its value, which makes the entry a bad one. The
    // bytes are taken now so that the last check can show the settings file was not written again.
    const QByteArray before = fileBytes(settings);
    std::thread refused([&] { code = SiteCommands::importFile(file, false, false); });
    refused.join();
    QCOMPARE(code, 2);
    // The same bad file gives 2 from an import but 1 from validate, so callers cannot treat the
    // two codes alike.
    QCOMPARE(SiteCommands::validate(file), 1);
    QCOMPARE(sites.count(), 1);
    // Still 2 from the two rounds above: a refused file does not trigger another read of the
    // settings.
    QCOMPARE(readAgain, 2);
    QCOMPARE(fileBytes(settings), before);
}

// Defines a main function without the GUI, as the other test file does too, so the two have to be
// built as separate programs.
QTEST_GUILESS_MAIN(TestSiteStore)
#include "TestSiteStore.moc"
