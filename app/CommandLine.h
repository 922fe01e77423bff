// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/// What the command line asks for. Without arguments the program starts its window, as it always has.
struct CommandLine
{
    enum class Action {
        Window, ///< the window, optionally serving metrics
        CheckOnce, ///< one check pass without a display, its outcomes on standard output
        Export, ///< the list with its settings on standard output (format, listFile)
        Import, ///< sites from a file into the data folder's list (file, replace, dryRun)
        Validate, ///< the problems of a file, one per line (file)
        Help,
        Version,
        UsageError, ///< see error
    };

    Action action = Action::Window;
    bool json = false;
    bool parallel = false;
    /// --samples: echoes per check of hosts to ping for this run (1-20); 0 when not given.
    int samples = 0;
    /// The list to check or export instead of the data folder's (any format); empty for that one.
    QString listFile;
    /// --export: "json" (the default), "csv" or "text".
    QString format = QStringLiteral("json");
    /// The file of --import or --validate.
    QString file;
    /// --import: the file becomes the whole list.
    bool replace = false;
    /// --import: say what would change and write nothing.
    bool dryRun = false;
    /// ADDRESS:PORT to serve metrics on, as given; empty when not asked for on the command line.
    QString metricsListen;
    /// The metrics' web configuration file (TLS, users), as given; empty when not on the command line.
    QString metricsWebConfig;
    QString error;

    /// Reads \a arguments (without the program's name). "--opt=VALUE" and "--opt VALUE" are both accepted.
    static CommandLine parse(const QStringList &arguments);

    /// Whether this reading, made before the window's toolkit took its own options out, settles the run without a
    /// display: help, version, a headless check, or a usage error that no toolkit option can explain.
    bool needsNoDisplay() const { return action != Action::Window && !(action == Action::UsageError && maybeToolkit); }

    /// The usage text --help prints.
    static QString helpText();
    /// The one line --version prints.
    static QString versionText();

    /// The error is an unknown option that the toolkit may take for its own (window mode only).
    bool maybeToolkit = false;
};
