// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

namespace {

/// Splits "--name=value" into its parts; \a value is set only when there is an '='.
QString optionName(const QString &argument, QString *value, bool *hasValue)
{
    // The first '=' divides the argument, so a value may hold more of them: "--list=a=b" has its
    // first one at index 6 and gives the name "--list" and the value "a=b".
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    *hasValue = argument.startsWith(QLatin1String("--")) && equals > 2;
    // An index above 2 means that at least one character stands between the two dashes and the
    // '='. "--=x" has it at 2 and comes back whole, as does "-h=1" with its single dash; parse()
    // then reports either as an unknown option.
    if (!*hasValue)
        return argument;
    *value = argument.mid(equals + 1);
    return argument.left(equals);
}

/// The window toolkit's own options, which it takes out of the line when the window starts (one dash or two).
bool isToolkitOption(QString name)
{
    // The list below holds bare names, so "-platform" and "--platform" both have to become
    // "platform" before the lookup. The parameter is a copy; the caller keeps its dashes for the
    // error text.
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    static const QStringList options = { "platform", "platformpluginpath", "platformtheme", "plugin", "display",
        "geometry", "qwindowgeometry", "qwindowicon", "qwindowtitle", "reverse", "session", "style", "stylesheet",
        "widgetcount", "qmljsdebugger", "nograb", "dograb", "sync", "name", "title", "visual" };
    return options.contains(name);
}

} // namespace

// Works in three steps. The loop reads the arguments into fields and local flags, then the
// combinations are checked, and last one action is chosen. The combinations have to wait for the
// whole line because options may come in any order: "--json --check-once" is as good as the
// reverse. After a UsageError the other fields may still hold values that were read, even refused
// ones, so only the error and maybeToolkit mean anything then.
CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    bool checkOnce = false;
    bool exportList = false;
    bool import = false;
    bool validate = false;
    // Names the last option seen that makes sense only with --import, so that the message can
    // quote it; empty when there was none. needsCheckOnce does the same for --check-once: "--json
    // --samples 3" alone ends in a complaint about --samples.
    QString needsImport;
    bool formatGiven = false;
    bool help = false;
    bool version = false;
    QString needsCheckOnce;
    // The first error is the one reported; the scan goes on so that a later --check-once is still seen.
    QString error;
    // Set by any unknown option that the toolkit knows, not just by the one whose error is kept.
    bool toolkitOption = false;
    auto fail = [&error](const QString &text) {
        if (error.isEmpty())
            error = text;
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString value;
        bool hasValue = false;
        const QString name = optionName(arguments.at(i), &value, &hasValue);
        // Fetches the option's value from either form and tells whether there is one. It holds i
        // by reference: for "--samples 5" at index 0 it moves i to 1, and the loop's own step then
        // goes on at 2, so that "5" is not read as an argument of its own. Call it once at most
        // for each option, or it would swallow a further argument.
        auto takeValue = [&]() -> bool {
            if (!hasValue) {
                if (i + 1 >= arguments.size())
                    return false;
                // The next argument is taken as it stands, even when it begins with a dash.
                value = arguments.at(++i);
            }
            // An empty value counts as missing. "--list=" ends here with false and does not reach
            // for the next argument, because its '=' already settled where the value is.
            return !value.isEmpty();
        };
        // Every option below that never calls takeValue() belongs in this test. One left out would
        // accept "--name=value" and drop the value without a word.
        const bool flag = name == QLatin1String("--check-once") || name == QLatin1String("--json")
            || name == QLatin1String("--parallel") || name == QLatin1String("--help") || name == QLatin1String("-h")
            || name == QLatin1String("--version") || name == QLatin1String("--export")
            || name == QLatin1String("--replace") || name == QLatin1String("--dry-run");
        if (flag && hasValue) {
            fail(QStringLiteral("option %1 takes no value").arg(name));
            // A flag with a value has no effect beyond its error: "--check-once=1" does not count
            // as a command further down.
            continue;
        }

        if (name == QLatin1String("--check-once")) {
            checkOnce = true;
        } else if (name == QLatin1String("--json")) {
            line.json = true;
            needsCheckOnce = name;
        } else if (name == QLatin1String("--parallel")) {
            line.parallel = true;
            needsCheckOnce = name;
        } else if (name == QLatin1String("--samples")) {
            bool ok = false;
            // Both failures end the same way: without a value takeValue() is false and ok stays
            // false, and for text such as "abc" toInt() clears ok. The range is tested on top, so
            // 0 and 21 are refused too and samples keeps its 0 for "not given".
            const int count = takeValue() ? value.toInt(&ok) : 0;
            if (!ok || count < 1 || count > 20)
                fail(QStringLiteral("option --samples needs a number of echoes from 1 to 20"));
            else
                line.samples = count;
            needsCheckOnce = name;
        } else if (name == QLatin1String("--list")) {
            if (!takeValue())
                fail(QStringLiteral("option --list needs a file"));
            // Stored even after a failure, which does no harm to the result: the error already
            // decides the action. When an option is repeated, the last value stays.
            line.listFile = value;
        } else if (name == QLatin1String("--export")) {
            exportList = true;
        } else if (name == QLatin1String("--format")) {
            if (!takeValue())
                fail(QStringLiteral("option --format needs csv, json or text"));
            else if (value != QLatin1String("csv") && value != QLatin1String("json") && value != QLatin1String("text"))
                fail(QStringLiteral("--format %1: the formats are csv, json and text").arg(value));
            line.format = value;
            // format has a default, so its content cannot tell whether the option was used; this
            // flag can, and the check for --export needs it.
            formatGiven = true;
        } else if (name == QLatin1String("--import") || name == QLatin1String("--validate")) {
            if (!takeValue())
                fail(QStringLiteral("option %1 needs a file").arg(name));
            // --import and --validate share this one field. Giving both overwrites the first file,
            // but the count of commands then refuses the line anyway.
            line.file = value;
            (name == QLatin1String("--import") ? import : validate) = true;
        } else if (name == QLatin1String("--replace")) {
            line.replace = true;
            needsImport = name;
        } else if (name == QLatin1String("--dry-run")) {
            line.dryRun = true;
            needsImport = name;
        } else if (name == QLatin1String("--metrics-listen")) {
            if (!takeValue())
                fail(QStringLiteral("option --metrics-listen needs ADDRESS:PORT"));
            line.metricsListen = value;
        } else if (name == QLatin1String("--metrics-web-config")) {
            if (!takeValue())
                fail(QStringLiteral("option --metrics-web-config needs a file"));
            line.metricsWebConfig = value;
        } else if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            help = true;
        } else if (name == QLatin1String("--version")) {
            version = true;
        } else if (name.startsWith(QLatin1Char('-')) && name.size() > 1) {
            // Quotes the argument as typed, with any "=value", while the toolkit test below gets
            // the name alone. The value of an unknown option is not skipped: in "-platform
            // offscreen" the second word fails as well, but the first error stays.
            fail(QStringLiteral("unknown option %1").arg(arguments.at(i)));
            toolkitOption = toolkitOption || isToolkitOption(name);
        } else {
            fail(QStringLiteral("unexpected argument \"%1\"").arg(arguments.at(i)));
        }
    }

    // Counts different commands, not how often one was typed: "--export --export" gives 1,
    // "--export --validate FILE" gives 2.
    const int commands = int(checkOnce) + int(exportList) + int(import) + int(validate);
    // With no command at all this ends up as --validate, so it may be used only where commands is
    // above 0, as both messages below do.
    const QString command = checkOnce ? QStringLiteral("--check-once")
        : exportList                  ? QStringLiteral("--export")
        : import                      ? QStringLiteral("--import")
                                      : QStringLiteral("--validate");
    // An error from the loop outranks these checks, and help or version makes them pointless:
    // "--help --json" shows the help instead of asking for --check-once. The order of the branches
    // decides which message a line with several conflicts gets.
    if (error.isEmpty() && !help && !version) {
        if (commands > 1)
            error = QStringLiteral("--check-once, --export, --import and --validate go one at a time");
        else if (!line.metricsListen.isEmpty() && commands > 0)
            error = QStringLiteral("--metrics-listen serves the window's results; it cannot go with %1").arg(command);
        else if (!line.metricsWebConfig.isEmpty() && commands > 0)
            error
                = QStringLiteral("--metrics-web-config is for the window's metrics; it cannot go with %1").arg(command);
        else if (!checkOnce && !needsCheckOnce.isEmpty())
            error = QStringLiteral("%1 needs --check-once").arg(needsCheckOnce);
        else if (!line.listFile.isEmpty() && !checkOnce && !exportList)
            error = QStringLiteral("--list needs --check-once or --export");
        else if (!import && !needsImport.isEmpty())
            error = QStringLiteral("%1 needs --import").arg(needsImport);
        else if (!exportList && formatGiven)
            error = QStringLiteral("--format needs --export");
    }
    // An error comes before help and version, so "--help --bogus" is a usage error. Past this
    // branch at most one command is set unless help or version was asked for, and those two are
    // tested ahead of the commands.
    if (!error.isEmpty()) {
        line.action = Action::UsageError;
        line.error = error;
        // The window's toolkit takes its own options (-platform, -display, ...) out of the line later.
        line.maybeToolkit = toolkitOption && commands == 0 && !help && !version;
    } else if (help) {
        line.action = Action::Help;
    } else if (version) {
        line.action = Action::Version;
    } else if (checkOnce) {
        line.action = Action::CheckOnce;
    } else if (exportList) {
        line.action = Action::Export;
    } else if (import) {
        line.action = Action::Import;
    } else if (validate) {
        line.action = Action::Validate;
    } else {
        // Nothing but metrics options, or nothing at all, leads here; the other options have been
        // refused above for want of their command.
        line.action = Action::Window;
    }
    return line;
}

// The limits and formats named here are written out again in parse() (1 to 20 samples; csv, json
// and text), so a change to one has to be made in both.
QString CommandLine::helpText()
{
    // The adjacent literals join into a single string. Each line brings its own line break, the
    // last one too, so the text can be printed as it is.
    return QStringLiteral("Usage: velmora [--metrics-listen ADDRESS:PORT] [--metrics-web-config FILE]\n"
                          "       velmora --check-once [--json] [--parallel] [--samples N] [--list FILE]\n"
                          "       velmora --export [--format csv|json|text] [--list FILE]\n"
                          "       velmora --import FILE [--replace] [--dry-run]\n"
                          "       velmora --validate FILE\n"
                          "       velmora --help | --version\n"
                          "\n"
                          "Watches a list of hosts and raises an alarm when one stops answering ping.\n"
                          "Without options, starts the window (one per data folder: a second start brings\n"
                          "the running copy's window to the front and ends).\n"
                          "\n"
                          "  --check-once       check every site of the list once, without a display, and\n"
                          "                     print one line per site: name, address, \"up\" and the\n"
                          "                     round trip, or \"down\" and the reason, separated by tabs.\n"
                          "                     Writes no file and needs no lock: it can run beside the\n"
                          "                     window. Exit status: 0 when every site answered, 1 when\n"
                          "                     any failed, 2 on a usage or file error.\n"
                          "  --json             with --check-once: one JSON object per line instead, with\n"
                          "                     name, address, resolved, up, rtt_ms, reason, detail and\n"
                          "                     finished.\n"
                          "  --parallel         with --check-once: check every site at once (at most 64\n"
                          "                     echoes out at a time); lines come as the outcomes do.\n"
                          "  --samples N        with --check-once: send N echoes (1 to 20) to each host,\n"
                          "                     [Quality] Sample spacing ms apart; a host is up when any\n"
                          "                     is answered, and its line tells the loss and the median,\n"
                          "                     and with --json min, median, max and deviation.\n"
                          "  --list FILE        with --check-once or --export: the sites of FILE (a\n"
                          "                     sitelist.dat, or a list in JSON, CSV or plain text)\n"
                          "                     instead of the data folder's list.\n"
                          "  --export           write the list with every site's settings to standard\n"
                          "                     output, as JSON unless --format says csv or text.\n"
                          "  --import FILE      add the sites of FILE (JSON, CSV, plain text or a\n"
                          "                     sitelist.dat, told apart by content) to the data folder's\n"
                          "                     list; a site with the name and address of one there\n"
                          "                     updates its settings. Through the running window when\n"
                          "                     there is one. Any bad line refuses the whole file.\n"
                          "  --replace          with --import: FILE becomes the whole list (the old one\n"
                          "                     is kept as sitelist.dat.bak).\n"
                          "  --dry-run          with --import: print what would change; write nothing.\n"
                          "  --validate FILE    print each problem of FILE as FILE:LINE: message (for a\n"
                          "                     sitelist.dat, the record number); exit 0 when clean, 1\n"
                          "                     when it has problems.\n"
                          "  --metrics-listen ADDRESS:PORT\n"
                          "                     serve the window's check results to Prometheus at\n"
                          "                     http://ADDRESS:PORT/metrics (ADDRESS an IP address;\n"
                          "                     [::1]:9469 for IPv6). Without it, the [Metrics] section of\n"
                          "                     settings.ini decides (off unless Enabled=1; Listen\n"
                          "                     defaults to 127.0.0.1:9469).\n"
                          "  --metrics-web-config FILE\n"
                          "                     serve the metrics over HTTPS and/or with basic\n"
                          "                     authentication, as FILE says (tls_server_config with\n"
                          "                     cert_file and key_file, basic_auth_users with bcrypt\n"
                          "                     hashes), instead of the [Metrics] Web config setting.\n"
                          "                     A file that cannot be used opens no port.\n"
                          "  -h, --help         print this text and end.\n"
                          "      --version      print the version and end.\n"
                          "\n"
                          "Files: sitelist.dat and settings.ini in the executable's folder when it is\n"
                          "writable, else in $XDG_CONFIG_HOME/velmora (~/.config/velmora).\n");
}

QString CommandLine::versionText()
{
    // VELMORA_VERSION has to be a string literal itself, since it is joined to its neighbours when
    // compiled; a bare number would not build.
    return QStringLiteral("velmora " VELMORA_VERSION "\n");
}
