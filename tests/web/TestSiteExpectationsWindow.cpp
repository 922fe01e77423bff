// SPDX-License-Identifier: GPL-3.0-or-later
// A site's own status list and keyword, through the real main window and both passes, against the servers of
// tests/web/run-web-tests.sh's namespace.
#include "app/CheckOnce.h"
#include "app/Unit1.h"
#include "core/SiteListModel.h"
#include "core/SiteSettings.h"
#include "core/TIniFile.h"
#include "desktop/ProgramFolder.h"
#include "HeadlessRun.h"
#include "monitor/CheckOptions.h"
#include "monitor/CheckOutcome.h"
#include "net/TPing.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Runs checks of entries that carry their own settings and compares the outcome with what each
// entry asks for, once through TForm1 with its pass schedule and once through runHeadless(). A
// data column repeats each test with the parallel flag off and on. The window test puts that flag
// in the settings file before it builds the form, collects outcomes from the feed's signal and
// reads status texts from the list model by row. The headless test hands the flag over as an
// argument and looks at the run's result and its first line.
class TestSiteExpectationsWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A QSKIP in initTestCase() skips every test function of the class, so one look at the
        // variable is enough.
        if (qEnvironmentVariableIsEmpty("CURL_CA_BUNDLE"))
            QSKIP("runs only inside the namespace of tests/web/run-web-tests.sh");
    }

    void bothPassesHoldPagesToTheirSites_data()
    {
        QTest::addColumn<bool>("parallel");
        QTest::newRow("one after the other") << false;
        QTest::newRow("all at once") << true;
    }

    void bothPassesHoldPagesToTheirSites()
    {
        QFETCH(bool, parallel);
        QTemporaryDir dir;
        ProgramFolder::initFrom(dir.path());
        // Order matters: the program folder is set first, then the flag is written through a
        // temporary that is gone at the end of the statement, and only then is the form built.
        TIniFile(SettingsKeys::filePath())
            .writeInteger(CheckOptions::kSection, CheckOptions::kParallel, parallel ? 1 : 0);
        TForm1 form;
        TForm3 options;
        options.xpCheckBox1->setChecked(false);
        options.xpCheckBox2->setChecked(false);
        options.xpCheckBox3->setChecked(false);
        form.setDialogs(nullptr, &options);
        QList<CheckOutcome> outcomes;
        connect(form.outcomeFeed(), &OutcomeFeed::checkFinished, this,
            [&outcomes](const CheckOutcome &outcome) { outcomes << outcome; });

        SiteListModel *sites = form.sites();
        // Gives each entry a fresh SiteSettings with exactly one value, so a result can be put
        // down to that one setting.
        auto add = [&](const QString &name, const QString &address, const QString &setting, const QString &value) {
            const int row = sites->addSite(name, address);
            SiteSettings settings;
            settings.setValue(setting, value);
            sites->setSettings(row, settings);
        };
        const QString base = QStringLiteral("http://www.velmora.test:8080");
        add(QStringLiteral("Wants a word"), base + "/ok", SiteSettings::kKeyword, QStringLiteral("Welcome"));
        add(QStringLiteral("Missing on purpose"), base + "/missing", SiteSettings::kExpectStatus,
            QStringLiteral("404"));
        // The control entry: a note asks nothing of the page, so the usual judgement of an HTTP
        // 200 has to stand.
        add(QStringLiteral("No settings"), base + "/ok", SiteSettings::kNotes, QStringLiteral("just a note"));

        QSignalSpy finished(form.checkPass(), &PassSchedule::passFinished);
        form.CheckSites1Click();
        QVERIFY(finished.wait(60000));
        QCOMPARE(outcomes.size(), 3);
        // With all checks at once the outcomes arrive in the order they finish. Sorting by row
        // makes outcomes[0] to outcomes[2] match rows 0 to 2 in either kind of pass.
        std::sort(outcomes.begin(), outcomes.end(), [sites](const CheckOutcome &a, const CheckOutcome &b) {
            return sites->rowOf(a.site) < sites->rowOf(b.site);
        });

        // The server did answer with 200, so the failure comes from the missing word alone. The
        // reason is Other, and the detail carries the whole text, which reasonText() must hand on
        // unchanged.
        QCOMPARE(sites->status(0), QStringLiteral("Failed"));
        QVERIFY(!outcomes[0].success);
        QCOMPARE(outcomes[0].httpCode, 200);
        QCOMPARE(outcomes[0].reason, FailureReason::Other);
        QCOMPARE(outcomes[0].detail, QStringLiteral("\"Welcome\" not found in the page"));
        QCOMPARE(AlarmRules::reasonText(outcomes[0].reason, outcomes[0].detail),
            QStringLiteral("\"Welcome\" not found in the page"));

        // The expected 404 turns into a success, yet the status text still names the code that was
        // received.
        QVERIFY2(sites->status(1).startsWith(QLatin1String("Received HTTP 404 in ")), qPrintable(sites->status(1)));
        QVERIFY(outcomes[1].success);

        QVERIFY2(sites->status(2).startsWith(QLatin1String("Received HTTP 200 in ")), qPrintable(sites->status(2)));
        QVERIFY(outcomes[2].success);
    }

    void headlessCheckHoldsPagesToo_data() { bothPassesHoldPagesToTheirSites_data(); }

    void headlessCheckHoldsPagesToo()
    {
        QFETCH(bool, parallel);
        SiteListModel sites;
        sites.addSite(QStringLiteral("Wants a word"), QStringLiteral("http://www.velmora.test:8080/ok"));
        SiteSettings settings;
        settings.setValue(SiteSettings::kKeyword, QStringLiteral("Welcome"));
        sites.setSettings(0, settings);
        const HeadlessRun run = runHeadless(&sites, parallel, 30000);
        QVERIFY(run.ended);
        QCOMPARE(run.failed, 1);
        const QByteArray line = run.firstLine();
        QVERIFY2(line.contains("\"Welcome\" not found in the page"), line.constData());
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below it for the
// Q_OBJECT parts to be defined.
QTEST_MAIN(TestSiteExpectationsWindow)
#include "TestSiteExpectationsWindow.moc"
