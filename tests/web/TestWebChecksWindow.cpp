// SPDX-License-Identifier: GPL-3.0-or-later
// Web-page and port checks through the real main window and check pass, against the servers of
// tests/web/run-web-tests.sh's namespace.
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "desktop/TCoolTrayIcon.h"
#include "monitor/CheckOptions.h"
#include "monitor/CheckOutcome.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Drives whole check passes through a real TForm1 and compares what the user would see with the
// outcome records behind it. init() builds a new folder, form and options dialog for each test and
// connects recorders for status texts, alarms and finished outcomes; cleanup() takes them down
// again. A test adds its entries with addSite(), starts a pass with runPass() and then reads the
// recorders. Tests of the parallel pass call setParallel() before runPass(), because the choice is
// read from the settings file.
class TestWebChecksWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test calls init() before and cleanup() after each test function, and for a data-driven
    // one around each row, so rows do not share a form.
    void init();
    void cleanup();

    // Qt Test finds the table of a test by its name: the function's own name with _data at the
    // end. Rename both together.
    void outcomesAndTheirTexts_data();
    void outcomesAndTheirTexts();
    void pingAnswersButTheWebServerIsDown();
    void expiringCertificateWarnsOnceADay();
    void allAtOnceChecksEachEntryAsItsAddressAsks();
    void certificateOfAMovedOrFailingPageInEitherPass_data();
    void certificateOfAMovedOrFailingPageInEitherPass();
    void allAtOnceEndsWhenAnEntryGoesMidway();

private:
    // Returns the row of the new entry, which is also what history() takes.
    int addSite(const QString &name, const QString &address);
    // Returns false when the pass has not ended within 60 seconds.
    bool runPass();
    static void setParallel(bool on);
    // Translates the row to its id at the time of the call, so a text stays with its entry when
    // rows above it are removed. An entry without records gives an empty list.
    QStringList history(int row) const { return m_history.value(m_form->sites()->idAt(row)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<TForm3> m_options;
    // Status texts of each entry in the order they were shown, starting with the one it had when
    // it was added.
    QHash<SiteListModel::RowId, QStringList> m_history;
    // Captions of the entries that raised an alarm, in the order of the alarms; in a parallel pass
    // that order is not fixed.
    QStringList m_alarms;
    QList<CheckOutcome> m_outcomes;
};

void TestWebChecksWindow::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CURL_CA_BUNDLE"))
        QSKIP("runs only inside the namespace of tests/web/run-web-tests.sh");
}

void TestWebChecksWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The folder is set before the form and the dialog are created, so both start out with the
    // new, empty one.
    ProgramFolder::initFrom(m_dir->path());
    m_form = std::make_unique<TForm1>();
    TForm1::setProgramWindow(m_form.get());
    m_options = std::make_unique<TForm3>();
    // The certificate tests count balloons and depend on this box being checked.
    m_options->xpCheckBox1->setChecked(true); // balloons
    m_options->xpCheckBox2->setChecked(false);
    m_options->xpCheckBox3->setChecked(false);
    m_form->setDialogs(nullptr, m_options.get());
    // Qt Test uses one object of this class for all functions and rows, so the recorders have to
    // be emptied by hand.
    m_history.clear();
    m_alarms.clear();
    m_outcomes.clear();
    SiteListModel *sites = m_form->sites();
    connect(
        sites, &QAbstractItemModel::dataChanged, this, [this, sites](const QModelIndex &from, const QModelIndex &to) {
            // One signal may cover a block of rows and columns. A text is recorded only if the
            // block includes column 1: columns 0 to 2 count, columns 2 to 3 do not. Repeated
            // signals add repeated texts, which is why the tests can check the number of updates
            // by the size of the list.
            for (int row = from.row(); row <= to.row(); ++row) {
                if (from.column() <= 1 && to.column() >= 1)
                    m_history[sites->idAt(row)] << sites->status(row);
            }
        });
    // The slot runs directly inside the signal, while CheckIndex still points at the entry that
    // raised the alarm. A queued connection could read a later index.
    connect(m_form.get(), &TForm1::alarmActionsDue, this,
        [this, sites] { m_alarms << sites->caption(m_form->CheckIndex); });
    connect(m_form->outcomeFeed(), &OutcomeFeed::checkFinished, this,
        [this](const CheckOutcome &outcome) { m_outcomes << outcome; });
}

void TestWebChecksWindow::cleanup()
{
    // Taken down by hand in this order: the form goes before the dialog it was given a pointer to,
    // and the folder goes last. Plain member destruction would run the other way round and delete
    // the dialog before the form.
    m_form.reset();
    TForm1::setProgramWindow(nullptr);
    m_options.reset();
    m_dir.reset();
}

int TestWebChecksWindow::addSite(const QString &name, const QString &address)
{
    SiteListModel *sites = m_form->sites();
    const int row = sites->addSite(name, address);
    // Assigned rather than appended, so the history begins with exactly one text whatever was
    // recorded while the entry was being added.
    m_history[sites->idAt(row)] = QStringList { sites->status(row) };
    return row;
}

bool TestWebChecksWindow::runPass()
{
    // The spy exists before the pass is started. wait() only counts a signal that comes while it
    // is waiting, so this relies on the pass ending after CheckSites1Click() has returned to the
    // event loop.
    QSignalSpy finished(m_form->checkPass(), &PassSchedule::passFinished);
    m_form->CheckSites1Click();
    return finished.wait(60000);
}

void TestWebChecksWindow::outcomesAndTheirTexts_data()
{
    // Each row gives the address, the exact text shown while the check runs, a pattern for the
    // final text, the expected reason as an int, and a piece of text that the outcome's detail
    // must contain.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("during");
    QTest::addColumn<QString>("outcome"); // a pattern
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("detail");

    QTest::newRow("page answers") << "http://www.velmora.test:8080/ok"
                                  << "Sending request to www.velmora.test"
                                  << "^Received HTTP 200 in \\d+ msecs$" << int(FailureReason::None) << "";
    // The text during the check names the host of the entry's own address; the final text gives
    // the status of the page the redirect led to.
    QTest::newRow("redirected page") << "https://www.velmora.test:8443/"
                                     << "Sending request to www.velmora.test"
                                     << "^Received HTTP 200 in \\d+ msecs$" << int(FailureReason::None) << "";
    QTest::newRow("port open") << "tcp://www.velmora.test:8080"
                               << "Connecting to www.velmora.test:8080"
                               << "^Connected to port 8080 in \\d+ msecs$" << int(FailureReason::None) << "";
    QTest::newRow("page missing") << "http://www.velmora.test:8080/missing"
                                  << "Sending request to www.velmora.test"
                                  << "^Failed$" << int(FailureReason::HttpStatus) << "HTTP 404";
    QTest::newRow("server error") << "http://www.velmora.test:8080/error"
                                  << "Sending request to www.velmora.test"
                                  << "^Failed$" << int(FailureReason::HttpStatus) << "HTTP 500";
    QTest::newRow("redirect loop") << "http://www.velmora.test:8080/loop"
                                   << "Sending request to www.velmora.test"
                                   << "^Failed$" << int(FailureReason::TooManyRedirects) << "";
    QTest::newRow("expired certificate") << "https://www.velmora.test:8446/"
                                         << "Sending request to www.velmora.test"
                                         << "^Failed$" << int(FailureReason::TlsError) << "expired";
    QTest::newRow("certificate for another name") << "https://www.velmora.test:8444/"
                                                  << "Sending request to www.velmora.test"
                                                  << "^Failed$" << int(FailureReason::TlsError) << "www.velmora.test";
    // Expects a refusal, so the test depends on nothing listening on port 1 of the loopback
    // address.
    QTest::newRow("port closed") << "tcp://127.0.0.1:1"
                                 << "Connecting to 127.0.0.1:1"
                                 << "^Failed$" << int(FailureReason::ConnectionRefused) << "";
    QTest::newRow("unknown name") << "https://nosuch.velmora.test/"
                                  << "Sending request to nosuch.velmora.test"
                                  << "^Failed$" << int(FailureReason::NameNotFound) << "";
}

void TestWebChecksWindow::outcomesAndTheirTexts()
{
    QFETCH(QString, address);
    QFETCH(QString, during);
    QFETCH(QString, outcome);
    QFETCH(int, reason);
    QFETCH(QString, detail);

    const int row = addSite(QStringLiteral("Shop"), address);
    QVERIFY(runPass());
    const QStringList texts = history(row);
    QCOMPARE(texts.size(), 3);
    QCOMPARE(texts.at(0), QStringLiteral("Not yet checked"));
    QCOMPARE(texts.at(1), during);
    QVERIFY2(QRegularExpression(outcome).match(texts.at(2)).hasMatch(), qPrintable(texts.at(2)));

    // The reason alone decides the rest: anything but None must come with one alarm for this entry
    // and success set to false, while None must come with no alarm and success set to true.
    const bool failed = reason != int(FailureReason::None);
    QCOMPARE(m_alarms, failed ? QStringList { QStringLiteral("Shop") } : QStringList());
    QCOMPARE(m_outcomes.size(), 1);
    QCOMPARE(m_outcomes.first().success, !failed);
    QCOMPARE(int(m_outcomes.first().reason), reason);
    QVERIFY2(m_outcomes.first().detail.contains(detail), qPrintable(m_outcomes.first().detail));
    // The expected kind follows from the scheme. The rows hold only tcp:, http: and https:
    // addresses, so whatever is not tcp: has to be Http.
    QCOMPARE(m_outcomes.first().kind, address.startsWith(QLatin1String("tcp:")) ? CheckKind::Tcp : CheckKind::Http);
}

void TestWebChecksWindow::pingAnswersButTheWebServerIsDown()
{
    // Both entries point at the same machine. The ping gets its answer, while the page on port 1
    // has to fail and raise the only alarm, so one entry's success must not cover for the other.
    const int host = addSite(QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    const int web = addSite(QStringLiteral("Web server"), QStringLiteral("http://127.0.0.1:1/"));
    QVERIFY(runPass());
    QVERIFY2(history(host).last().startsWith(QLatin1String("Received ping in ")), qPrintable(history(host).last()));
    QCOMPARE(history(web).last(), QStringLiteral("Failed"));
    QCOMPARE(m_alarms, QStringList { QStringLiteral("Web server") });
}

void TestWebChecksWindow::expiringCertificateWarnsOnceADay()
{
    // Connected before the first pass and never cleared, so its size is the total over both
    // passes.
    QSignalSpy balloons(m_form->CoolTrayIcon1, &TCoolTrayIcon::balloonShown);
    const int row = addSite(QStringLiteral("Shop"), QStringLiteral("https://www.velmora.test:8445/"));
    const QRegularExpression expiring(
        QStringLiteral("^Received HTTP 200 in \\d+ msecs, certificate expires in 5 days$"));
    QVERIFY(runPass());
    QVERIFY2(expiring.match(history(row).last()).hasMatch(), qPrintable(history(row).last()));
    QCOMPARE(balloons.size(), 1);
    QCOMPARE(balloons.first().at(0).toString(), QStringLiteral("Certificate Expiring"));
    QCOMPARE(balloons.first().at(1).toString(), QStringLiteral("The certificate of Shop expires in 5 days"));
    // A certificate close to its end is a notice and not a failure: the check succeeds and no
    // alarm is raised.
    QVERIFY(m_alarms.isEmpty());
    QCOMPARE(m_outcomes.size(), 1);
    // Whole days of 24 hours, as the status text counts them (daysTo() counts dates: 6 for an afternoon run).
    QCOMPARE(QDateTime::currentDateTimeUtc().secsTo(m_outcomes.first().certificateExpiry) / 86400, 5);

    // The second pass shows the same status text again, but the balloon count must stay at 1.
    QVERIFY(runPass());
    QVERIFY2(expiring.match(history(row).last()).hasMatch(), qPrintable(history(row).last()));
    QCOMPARE(balloons.size(), 1);
}

void TestWebChecksWindow::setParallel(bool on)
{
    // Takes effect on the next pass of a form that already exists, so a test can switch between
    // the two kinds of pass without building a new form.
    TIniFile ini(SettingsKeys::filePath());
    ini.writeInteger(CheckOptions::kSection, CheckOptions::kParallel, on ? 1 : 0);
}

void TestWebChecksWindow::allAtOnceChecksEachEntryAsItsAddressAsks()
{
    setParallel(true);
    QSignalSpy balloons(m_form->CoolTrayIcon1, &TCoolTrayIcon::balloonShown);
    struct Site
    {
        QString name;
        QString address;
        // Left empty for an entry that is expected to go straight from its first text to its
        // result.
        QString during;
        QString outcome; // a pattern
    };
    // The position in this list is also the row in the window, and the last check below reads row
    // 5, "Expiring", by number. Add new entries at the end, with names not used before.
    const QList<Site> list {
        { "Host", "127.0.0.1", "Sending 56 bytes to 127.0.0.1 (127.0.0.1)", "^Received ping in \\d+ msecs$" },
        { "Page", "http://www.velmora.test:8080/moved", "Sending request to www.velmora.test",
            "^Received HTTP 200 in \\d+ msecs$" },
        { "Port", "tcp://www.velmora.test:8080", "Connecting to www.velmora.test:8080",
            "^Connected to port 8080 in \\d+ msecs$" },
        { "Missing", "http://www.velmora.test:8080/missing", "Sending request to www.velmora.test", "^Failed$" },
        { "Closed", "tcp://127.0.0.1:1", "Connecting to 127.0.0.1:1", "^Failed$" },
        { "Expiring", "https://www.velmora.test:8445/", "Sending request to www.velmora.test",
            "^Received HTTP 200 in \\d+ msecs, certificate expires in 5 days$" },
        { "Broken", "https://", "", "^Failed$" },
    };
    for (const Site &site : list)
        addSite(site.name, site.address);

    QVERIFY(runPass());
    QVERIFY(m_form->checkPass()->isRunning() == false);
    for (int row = 0; row < list.size(); ++row) {
        const Site &site = list.at(row);
        QStringList expected { QStringLiteral("Not yet checked") };
        if (!site.during.isEmpty())
            expected << site.during;
        // An entry with a text during the check has 2 expected texts plus the result, 3 in all.
        // "Broken" has no such text, so it must have 1 + 1 = 2.
        const QStringList texts = history(row);
        QCOMPARE(texts.size(), expected.size() + 1);
        QCOMPARE(texts.mid(0, expected.size()), expected);
        QVERIFY2(QRegularExpression(site.outcome).match(texts.last()).hasMatch(), qPrintable(texts.last()));
    }
    // One outcome per entry, each web check as what it is; each failing entry raised its own alarm.
    QCOMPARE(m_outcomes.size(), list.size());
    // Outcomes arrive in no fixed order here, so they are looked up by name. A name used twice
    // would overwrite the earlier outcome, and the size check above would not notice.
    QHash<QString, CheckOutcome> byName;
    for (const CheckOutcome &outcome : std::as_const(m_outcomes))
        byName.insert(outcome.name, outcome);
    QCOMPARE(byName.value("Host").kind, CheckKind::Ping);
    QCOMPARE(byName.value("Port").kind, CheckKind::Tcp);
    QCOMPARE(byName.value("Missing").httpCode, 404);
    QCOMPARE(byName.value("Missing").reason, FailureReason::HttpStatus);
    QCOMPARE(byName.value("Closed").reason, FailureReason::ConnectionRefused);
    QCOMPARE(QDateTime::currentDateTimeUtc().secsTo(byName.value("Expiring").certificateExpiry) / 86400, 5);
    // Sorted because the order of the alarms depends on which check ends first; the expected list
    // is therefore in alphabetical order.
    QStringList alarms = m_alarms;
    alarms.sort();
    QCOMPARE(alarms, QStringList({ "Broken", "Closed", "Missing" }));

    // The notice of the expiring certificate once, whichever kind of pass sees the certificate next.
    const auto notices = [&] {
        // Picks the certificate notices by their title, so that balloons about something else do
        // not disturb the count. The spy keeps what earlier passes showed, so each call returns
        // the notices of all passes so far.
        QStringList texts;
        for (const QList<QVariant> &balloon : std::as_const(balloons)) {
            if (balloon.at(0).toString() == QLatin1String("Certificate Expiring"))
                texts << balloon.at(1).toString();
        }
        return texts;
    };
    const QStringList once { QStringLiteral("The certificate of Expiring expires in 5 days") };
    QCOMPARE(notices(), once);
    // Three passes in all: two with everything at once, then one entry after the other. Still only
    // the first may have shown the notice.
    QVERIFY(runPass());
    setParallel(false);
    QVERIFY(runPass());
    QCOMPARE(notices(), once);
    // Only the balloon is held back on later passes; the status text goes on naming the days left.
    QVERIFY2(
        history(5).last().endsWith(QLatin1String(", certificate expires in 5 days")), qPrintable(history(5).last()));
}

void TestWebChecksWindow::certificateOfAMovedOrFailingPageInEitherPass_data()
{
    QTest::addColumn<bool>("parallel");
    QTest::newRow("one after the other") << false;
    QTest::newRow("all at once") << true;
}

void TestWebChecksWindow::certificateOfAMovedOrFailingPageInEitherPass()
{
    // An http:// page that ends on https:// is announced by the certificate it reached; a page that fails on its
    // status keeps the certificate it showed in its outcome (the expiry metric reads it there).
    QFETCH(bool, parallel);
    setParallel(parallel);
    QSignalSpy balloons(m_form->CoolTrayIcon1, &TCoolTrayIcon::balloonShown);
    const int moved = addSite(QStringLiteral("Moved"), QStringLiteral("http://www.velmora.test:8080/to-https"));
    addSite(QStringLiteral("Missing"), QStringLiteral("https://www.velmora.test:8445/missing"));
    QVERIFY(runPass());
    setParallel(false);
    QVERIFY2(history(moved).last().endsWith(QLatin1String(", certificate expires in 5 days")),
        qPrintable(history(moved).last()));
    QStringList notices;
    for (const QList<QVariant> &balloon : std::as_const(balloons)) {
        if (balloon.at(0).toString() == QLatin1String("Certificate Expiring"))
            notices << balloon.at(1).toString();
    }
    // Only "Moved" is announced. "Missing" met a certificate with the same 5 days left, but its
    // check failed, and a failed check shows no expiry notice.
    QCOMPARE(notices, QStringList { QStringLiteral("The certificate of Moved expires in 5 days") });
    QHash<QString, CheckOutcome> byName;
    for (const CheckOutcome &outcome : std::as_const(m_outcomes))
        byName.insert(outcome.name, outcome);
    // Makes sure both entries reported; otherwise value() below would quietly return a default
    // CheckOutcome for the one left out.
    QCOMPARE(byName.size(), 2);
    QVERIFY(byName.value("Moved").success);
    QCOMPARE(QDateTime::currentDateTimeUtc().secsTo(byName.value("Moved").certificateExpiry) / 86400, 5);
    QCOMPARE(byName.value("Missing").reason, FailureReason::HttpStatus);
    QCOMPARE(QDateTime::currentDateTimeUtc().secsTo(byName.value("Missing").certificateExpiry) / 86400, 5);
}

void TestWebChecksWindow::allAtOnceEndsWhenAnEntryGoesMidway()
{
    setParallel(true);
    addSite(QStringLiteral("Silent"), QStringLiteral("http://127.0.0.1:8081/"));
    addSite(QStringLiteral("Page"), QStringLiteral("http://www.velmora.test:8080/ok"));
    SiteListModel *sites = m_form->sites();
    // The silent server holds its request until the time limit; its entry goes once the page has answered.
    connect(m_form->outcomeFeed(), &OutcomeFeed::checkFinished, this, [sites](const CheckOutcome &outcome) {
        // The recorder connected in init() runs first, as slots are called in the order they were
        // connected, so the page's outcome is already stored. The count keeps the removal to one
        // time: afterwards "Page" itself is row 0 and a second call would remove it.
        if (outcome.name == QLatin1String("Page") && sites->count() == 2)
            sites->removeSite(0);
    });
    // The pass must still announce its end although one of its entries no longer exists.
    QVERIFY(runPass());
    QCOMPARE(sites->count(), 1);
    // Only "Page" reports. The removed entry must leave neither an outcome nor an alarm behind.
    QCOMPARE(m_outcomes.size(), 1);
    QVERIFY(m_alarms.isEmpty());
    QVERIFY(!m_form->checkPass()->isRunning());
}

QTEST_MAIN(TestWebChecksWindow)
#include "TestWebChecksWindow.moc"
