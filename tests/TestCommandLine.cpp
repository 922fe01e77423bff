// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <QTest>

// Feeds argument lists to CommandLine::parse and compares the fields of the value it returns,
// without running what the line asks for. Three of the tests are table-driven: Qt Test calls the
// slot ending in _data first, then runs its partner once per row, where QFETCH finds the columns
// by name. The lists start at the first real argument, with no program name in front. Refused
// lines are checked as closely as accepted ones, so the tables also fix which fields keep their
// values beside a usage error.
class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void samples_data();
    void samples();
    void parse();
    void siteForms_data();
    void siteForms();
    void metricsWebConfig();
};

// The test table looks its cells up by meta type, so the enum is declared here, at global scope
// and ahead of the first addColumn that uses it.
Q_DECLARE_METATYPE(CommandLine::Action)

void TestCommandLine::parse_data()
{
    using A = CommandLine::Action;
    // Each row must stream its cells in this column order and with these types; a bare string
    // literal is stored as a QString.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<A>("action");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("listFile");
    QTest::addColumn<QString>("metrics");
    QTest::addColumn<bool>("needsNoDisplay");

    // An empty line is valid and means the window, which is why a display is needed.
    QTest::newRow("nothing: the window") << QStringList {} << A::Window << false << ""
                                         << "" << false;
    QTest::newRow("check once") << QStringList { "--check-once" } << A::CheckOnce << false << ""
                                << "" << true;
    // The word after --list is consumed as its value. Read on its own, "a.dat" would be a
    // positional argument, which is refused.
    QTest::newRow("options in any order, list as two words")
        << QStringList { "--list", "a.dat", "--json", "--check-once", "--parallel" } << A::CheckOnce << true << "a.dat"
        << "" << true;
    // Everything behind the equals sign belongs to the value, including the space.
    QTest::newRow("list with =") << QStringList { "--check-once", "--list=b c.dat" } << A::CheckOnce << false
                                 << "b c.dat"
                                 << "" << true;
    QTest::newRow("metrics for the window")
        << QStringList { "--metrics-listen", "127.0.0.1:9469" } << A::Window << false << ""
        << "127.0.0.1:9469" << false;
    // Asking for help beside a valid command is no conflict: the result is Help, not a usage
    // error.
    QTest::newRow("help wins") << QStringList { "--check-once", "--help" } << A::Help << false << ""
                               << "" << true;
    QTest::newRow("-h") << QStringList { "-h" } << A::Help << false << ""
                        << "" << true;
    QTest::newRow("version") << QStringList { "--version" } << A::Version << false << ""
                             << "" << true;

    QTest::newRow("unknown option") << QStringList { "--check-once", "--fast" } << A::UsageError << false << ""
                                    << "" << true;
    // Help does not rescue a line that already went wrong: --bogus comes first, so the result
    // stays UsageError.
    QTest::newRow("an error before help is still an error")
        << QStringList { "--bogus", "--help" } << A::UsageError << false << ""
        << "" << true;
    QTest::newRow("positional argument") << QStringList { "sites.dat" } << A::UsageError << false << ""
                                         << "" << true;
    // The flag stays true in the refused result: --json itself was understood, and only the
    // missing --check-once makes the line wrong.
    QTest::newRow("json alone") << QStringList { "--json" } << A::UsageError << true << ""
                                << "" << true;
    QTest::newRow("list alone") << QStringList { "--list", "x" } << A::UsageError << false << "x"
                                << "" << true;
    QTest::newRow("list without value") << QStringList { "--check-once", "--list" } << A::UsageError << false << ""
                                        << "" << true;
    // An empty value is refused just like a missing one, so it cannot pass for "no list given",
    // which also leaves listFile empty.
    QTest::newRow("list with empty value") << QStringList { "--check-once", "--list=" } << A::UsageError << false << ""
                                           << "" << true;
    // A flag takes no value, so "=yes" is an error and not a second way to switch it on.
    QTest::newRow("a flag with a value") << QStringList { "--check-once=yes" } << A::UsageError << false << ""
                                         << "" << true;
    QTest::newRow("metrics with check once")
        << QStringList { "--check-once", "--metrics-listen=127.0.0.1:1" } << A::UsageError << false << ""
        << "127.0.0.1:1" << true;
    // The toolkit's own options are left to it: known only once the window's toolkit has read the line.
    QTest::newRow("toolkit option") << QStringList { "-platform", "offscreen" } << A::UsageError << false << ""
                                    << "" << false;
    // With --check-once no toolkit will ever read -platform, so the error is final and
    // needsNoDisplay turns true, unlike in the row above.
    QTest::newRow("toolkit option with check once")
        << QStringList { "--check-once", "-platform", "offscreen" } << A::UsageError << false << ""
        << "" << true;
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(bool, json);
    QFETCH(QString, listFile);
    QFETCH(QString, metrics);
    QFETCH(bool, needsNoDisplay);

    const CommandLine line = CommandLine::parse(arguments);
    QCOMPARE(line.action, action);
    // Ties the error text to the action in both directions: a refused line must explain itself,
    // and an accepted one must leave the text empty.
    QCOMPARE(line.error.isEmpty(), action != CommandLine::Action::UsageError);
    QCOMPARE(line.json, json);
    QCOMPARE(line.listFile, listFile);
    QCOMPARE(line.metricsListen, metrics);
    QCOMPARE(line.needsNoDisplay(), needsNoDisplay);
}

void TestCommandLine::samples_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("samples"); // -1: a usage error
    QTest::addColumn<QString>("error");

    // 0 stands for "not given". It cannot be mixed up with a typed number, because --samples=0 is
    // refused below.
    QTest::newRow("not given") << QStringList { "--check-once" } << 0 << "";
    QTest::newRow("two words") << QStringList { "--check-once", "--samples", "5" } << 5 << "";
    // 20 is the highest number accepted. The option also stands before --check-once here, so
    // whether the two belong together can't be decided while --samples is being read.
    QTest::newRow("with =, the top") << QStringList { "--samples=20", "--check-once" } << 20 << "";
    // 21 is the first number past the upper end; with 20 accepted above, the two rows pin the
    // limit from both sides.
    QTest::newRow("above") << QStringList { "--check-once", "--samples", "21" } << -1
                           << "option --samples needs a number of echoes from 1 to 20";
    QTest::newRow("zero") << QStringList { "--check-once", "--samples=0" } << -1
                          << "option --samples needs a number of echoes from 1 to 20";
    QTest::newRow("no number") << QStringList { "--check-once", "--samples" } << -1
                               << "option --samples needs a number of echoes from 1 to 20";
    // 3 is within the range, so this error is about the missing command and has its own text.
    QTest::newRow("without the check") << QStringList { "--samples", "3" } << -1 << "--samples needs --check-once";
}

void TestCommandLine::samples()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, samples);
    QFETCH(QString, error);

    const CommandLine line = CommandLine::parse(arguments);
    // The whole text is compared, so rewording a message in the parser means changing these rows
    // too.
    QCOMPARE(line.error, error);
    QCOMPARE(line.action, samples < 0 ? CommandLine::Action::UsageError : CommandLine::Action::CheckOnce);
    // For a refused line the number left in the result is not checked, since -1 is only this
    // table's mark for an error.
    if (samples >= 0)
        QCOMPARE(line.samples, samples);
}

void TestCommandLine::siteForms_data()
{
    using A = CommandLine::Action;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<A>("action");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<QString>("error");

    // format reads "json" whenever --format is absent, in the import and validate rows and in
    // refused lines as well.
    QTest::newRow("export") << QStringList { "--export" } << A::Export << ""
                            << "json" << false << false << "";
    // --list is allowed with --export. Only its acceptance is checked here, as this table has no
    // column for the list file.
    QTest::newRow("export csv of a list")
        << QStringList { "--export", "--format=csv", "--list", "x.dat" } << A::Export << ""
        << "csv" << false << false << "";
    QTest::newRow("import") << QStringList { "--import", "new.csv" } << A::Import << "new.csv"
                            << "json" << false << false << "";
    // The options that depend on --import may come before it or after it.
    QTest::newRow("import replace dry run")
        << QStringList { "--dry-run", "--import=n.json", "--replace" } << A::Import << "n.json"
        << "json" << true << true << "";
    QTest::newRow("validate") << QStringList { "--validate", "s.txt" } << A::Validate << "s.txt"
                              << "json" << false << false << "";
    // The unknown format is kept in the field as typed and is quoted in the message.
    QTest::newRow("bad format") << QStringList { "--export", "--format", "xml" } << A::UsageError << ""
                                << "xml" << false << false << "--format xml: the formats are csv, json and text";
    QTest::newRow("format without export") << QStringList { "--format", "csv" } << A::UsageError << ""
                                           << "csv" << false << false << "--format needs --export";
    // replace stays true although the line is refused, because the option was read before the
    // combination was judged.
    QTest::newRow("replace without import") << QStringList { "--export", "--replace" } << A::UsageError << ""
                                            << "json" << true << false << "--replace needs --import";
    QTest::newRow("import without file") << QStringList { "--import" } << A::UsageError << ""
                                         << "json" << false << false << "option --import needs a file";
    // The file of the first command survives in the refused result, and the message names all four
    // commands that exclude each other.
    QTest::newRow("two commands") << QStringList { "--import", "a", "--check-once" } << A::UsageError << "a"
                                  << "json" << false << false
                                  << "--check-once, --export, --import and --validate go one at a time";
    QTest::newRow("list with import") << QStringList { "--import", "a", "--list", "b" } << A::UsageError << "a"
                                      << "json" << false << false << "--list needs --check-once or --export";
    QTest::newRow("json with export") << QStringList { "--export", "--json" } << A::UsageError << ""
                                      << "json" << false << false << "--json needs --check-once";
}

void TestCommandLine::siteForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(bool, replace);
    QFETCH(bool, dryRun);
    QFETCH(QString, error);

    const CommandLine line = CommandLine::parse(arguments);
    QCOMPARE(line.action, action);
    QCOMPARE(line.error, error);
    QCOMPARE(line.file, file);
    QCOMPARE(line.format, format);
    QCOMPARE(line.replace, replace);
    QCOMPARE(line.dryRun, dryRun);
    // Holds for every row, refused ones included: these commands and their errors must work where
    // no display exists.
    QVERIFY(line.needsNoDisplay());
}

void TestCommandLine::metricsWebConfig()
{
    // Serving metrics belongs to the window, so neither option changes the action.
    CommandLine line = CommandLine::parse({ "--metrics-listen", "0.0.0.0:9469", "--metrics-web-config", "web.yml" });
    QCOMPARE(line.action, CommandLine::Action::Window);
    QCOMPARE(line.metricsWebConfig, QStringLiteral("web.yml"));
    // The file is also accepted without --metrics-listen: the parser does not demand the pair.
    line = CommandLine::parse({ "--metrics-web-config=/etc/velmora/web.yml" });
    QCOMPARE(line.action, CommandLine::Action::Window);
    QCOMPARE(line.metricsWebConfig, QStringLiteral("/etc/velmora/web.yml"));
    // The headless check serves nothing: a web configuration there is a mistake, not a silent no-op.
    line = CommandLine::parse({ "--check-once", "--metrics-web-config", "web.yml" });
    QCOMPARE(line.action, CommandLine::Action::UsageError);
    // Only the option's name is required in the message, so its wording may change; a failure
    // prints the actual text.
    QVERIFY2(line.error.contains(QLatin1String("--metrics-web-config")), qPrintable(line.error));
    line = CommandLine::parse({ "--metrics-web-config" });
    QCOMPARE(line.action, CommandLine::Action::UsageError);
    // Keeps the help text in step with the parser: the option must be listed there together with
    // its FILE placeholder.
    QVERIFY(CommandLine::helpText().contains(QLatin1String("--metrics-web-config FILE")));
}

// The guiless main creates no GUI application, so these tests run without a display. The moc
// include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "TestCommandLine.moc"
