// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SiteCommands.h"

#include "app/CarriedSetup.h"
#include "core/AppError.h"
#include "core/AtomicFile.h"
#include "core/SiteListModel.h"
#include "desktop/ProgramFolder.h"
#include "desktop/SingleInstance.h"
#include "settings/SettingsKeys.h"
#include "sitelist/ListFileSaver.h"
#include "sitelist/SiteListStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

/// How long an import waits for the running copy to take the request (it may be starting), and then for its
/// answer: it saves the list before it answers.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kAnswerTimeoutMs = 120000;
// First field of the request: importRequest() writes it and serveImport() compares it.
const QByteArray kImport = "import";

// Prints the message and returns 2, the exit code for a command that could not do its work, so a
// caller can report and leave in one statement.
int fileError(const QString &text)
{
    std::fprintf(stderr, "velmora: %s\n", qPrintable(text));
    return 2;
}

void printProblems(std::FILE *out, const QString &file, const SiteFile::Contents &contents)
{
    for (const SiteFile::Problem &p : contents.problems) {
        if (p.line > 0)
            std::fprintf(out, "%s:%d: %s\n", qPrintable(file), p.line, qPrintable(p.message));
        else
            std::fprintf(out, "%s: %s\n", qPrintable(file), qPrintable(p.message));
    }
    if (contents.moreProblems > 0)
        std::fprintf(out, "%s: %d more problems\n", qPrintable(file), contents.moreProblems);
}

QString dataListPath()
{
    return ProgramFolder::dataFilePath(QStringLiteral("sitelist.dat"));
}

QString bakName(const QString &path)
{
    return path + QStringLiteral(".bak");
}

/// Keeps the bytes of \a path, when it exists, as its ".bak" copy.
void keepBackup(const QString &path)
{
    QFile file(path);
    // Nothing to keep at a first import; a ".bak" from earlier then stays as it is.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(AtomicFile::fullPath(path), file.errorString()));
    const QByteArray bytes = file.readAll();
    AtomicFile copy(bakName(path));
    // Any failure throws. importFile() calls this before it saves, so the old list is then still
    // in its place.
    if (!copy.open() || !copy.write(bytes) || !copy.commit())
        throw AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(copy.failedPath(), copy.errorString()));
}

/// Loads the list of a data folder with its settings; throws when either did not load whole, since an import
/// would then save over what was not read.
CompactRows loadWhole(const QString &listPath, QList<SiteSettingsFile::Entry> *unmatched)
{
    CompactRows rows;
    SiteListStore::LoadReport report;
    try {
        SiteListStore::load(&rows, listPath, &report);
    } catch (...) {
        // Wraps the cause in a message that names the list, because the user of an import gave
        // another file's name and would otherwise look for the trouble there.
        throw AppError(QStringLiteral("the list \"%1\" did not load: %2")
                           .arg(AtomicFile::fullPath(listPath), exceptionText(std::current_exception())));
    }
    // load() can return normally and still have left rows out, or settings unread, so the report
    // is checked as well as the exceptions.
    if (report.list.unloadedRows)
        throw AppError(
            QStringLiteral("the list \"%1\" holds rows that did not load").arg(AtomicFile::fullPath(listPath)));
    if (report.settings.damaged)
        throw AppError(report.settings.damageText);
    // Settings entries that match no row are handed to a caller that will save, so it can write
    // them back. Callers that just read pass null.
    if (unmatched)
        *unmatched = report.settings.unmatched;
    return rows;
}

/// Reads an import file with the windows and channels it carries, and reports its problems; false when it is
/// refused.
bool readImport(const QString &file, SiteFile::Contents *contents, CarriedSetup::Setup *setup)
{
    try {
        *contents = SiteListStore::readAny(file);
        *setup = CarriedSetup::read(*contents);
    } catch (...) {
        // The code returned here is dropped; false tells importFile() to return 2 itself.
        fileError(exceptionText(std::current_exception()));
        return false;
    }
    // Asked after both reads, so a file is taken whole or refused before the caller has touched
    // the data folder.
    if (!contents->ok()) {
        printProblems(stderr, file, *contents);
        std::fprintf(stderr, "velmora: %s was not imported: nothing was written\n", qPrintable(file));
        return false;
    }
    return true;
}

} // namespace

// With an empty listFile this exports the data folder's own list, otherwise it converts the given
// file. The result goes to standard output and all messages to stderr, so the output can be
// redirected into a file. Returns 0, or 2 on any failure.
int SiteCommands::exportList(const QString &listFile, const QString &formatName)
{
    const std::optional<SiteFile::Format> format = SiteFile::formatNamed(formatName);
    if (!format)
        return fileError(QStringLiteral("unknown format %1").arg(formatName));
    CompactRows rows;
    try {
        if (listFile.isEmpty()) {
            rows = loadWhole(dataListPath(), nullptr);
        } else {
            const SiteFile::Contents contents = SiteListStore::readAny(listFile);
            if (!contents.ok()) {
                printProblems(stderr, listFile, contents);
                return 2;
            }
            rows = SiteListStore::rowsOf(contents);
        }
    } catch (...) {
        return fileError(exceptionText(std::current_exception()));
    }
    QList<SiteFile::Problem> problems;
    QByteArray tail;
    // The tail comes from this data folder's settings, so it goes with this folder's own list and
    // not with a list converted from another file.
    if (*format == SiteFile::Format::Json && listFile.isEmpty()) {
        try {
            tail = CarriedSetup::jsonTail(SettingsKeys::filePath());
        } catch (...) {
            return fileError(exceptionText(std::current_exception()));
        }
    }
    const QByteArray bytes = SiteFile::write(rows, *format, &problems, tail);
    // Checked before the first byte is printed: a list with problems yields no output rather than
    // a partial one.
    if (!problems.isEmpty()) {
        for (const SiteFile::Problem &p : problems)
            std::fprintf(stderr, "velmora: %s\n", qPrintable(p.message));
        return 2;
    }
    // fwrite() may do no more than fill the buffer, so an error such as a full disk can first show
    // at the flush.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size())
        || std::fflush(stdout) != 0)
        return fileError(QStringLiteral("cannot write to standard output"));
    return 0;
}

// Returns 0 for a good file, 1 for one with problems and 2 for one that could not be read. The
// problems are this command's result, hence standard output.
int SiteCommands::validate(const QString &file)
{
    SiteFile::Contents contents;
    try {
        contents = SiteListStore::readAny(file);
        // The setup itself is dropped: the call is made for the trouble it may raise, and so comes
        // before ok() is asked.
        CarriedSetup::read(contents);
    } catch (...) {
        return fileError(exceptionText(std::current_exception()));
    }
    printProblems(stdout, file, contents);
    std::fflush(stdout);
    return contents.ok() ? 0 : 1;
}

QByteArray SiteCommands::importRequest(const QString &path, bool replace)
{
    // Three fields parted by tabs, for example "import\tadd\t/home/me/sites.csv". The path travels
    // in the file system's own encoding, which serveImport() undoes with decodeName().
    return kImport + '\t' + (replace ? "replace" : "add") + '\t' + QFile::encodeName(path);
}

// Takes one of three ways once the file has been read and accepted: a dry run prints the plan, a
// running copy is asked to import, or this process claims the folder and writes the files itself.
int SiteCommands::importFile(const QString &file, bool replace, bool dryRun)
{
    SiteFile::Contents contents;
    CarriedSetup::Setup setup;
    if (!readImport(file, &contents, &setup))
        return 2;
    const QString listPath = dataListPath();
    if (dryRun) {
        // Read only: the files as they lie, without the lock (a running window saves its changes within seconds).
        try {
            const CompactRows rows = loadWhole(listPath, nullptr);
            const SiteListStore::ImportPlan plan = SiteListStore::plan(rows, contents, replace);
            std::fputs(qPrintable(plan.text(replace)), stdout);
            for (const QString &line : CarriedSetup::planLines(setup, SettingsKeys::filePath()))
                std::fprintf(stdout, "%s\n", qPrintable(line));
        } catch (...) {
            return fileError(exceptionText(std::current_exception()));
        }
        return 0;
    }

    // The running copy may have another working directory, so a relative name could mean a
    // different file there.
    const QString absolute = QFileInfo(file).absoluteFilePath();
    if (absolute.contains(QLatin1Char('\n')))
        return fileError(QStringLiteral("the file's name holds a line break"));
    // A local of the whole function, so the claim spans the loading and the saving below.
    SingleInstance instance(ProgramFolder::dataDir());
    switch (instance.claim()) {
    // The running copy holds the list in memory and saves it itself, so writing the files from
    // here could be undone by its next save.
    case SingleInstance::Claim::Taken: {
        QByteArray answer;
        if (!SingleInstance::ask(ProgramFolder::dataDir(), importRequest(absolute, replace), kConnectTimeoutMs,
                kAnswerTimeoutMs, &answer))
            return fileError(QStringLiteral("Velmora runs for the folder \"%1\" but does not answer; nothing was "
                                            "imported")
                                 .arg(QDir::toNativeSeparators(ProgramFolder::dataDir())));
        // The prefix is cut off before printing: 3 bytes for "ok\t", 6 for "error\t". An answer
        // with neither is shown whole as an error.
        if (answer.startsWith("ok\t")) {
            std::fprintf(stdout, "velmora: imported %s through the running window: %s\n", qPrintable(file),
                answer.constData() + 3);
            return 0;
        }
        return fileError(QString::fromUtf8(answer.startsWith("error\t") ? answer.mid(6) : answer));
    }
    // Without the claim another copy's writes cannot be ruled out, so nothing is touched.
    case SingleInstance::Claim::Unavailable:
        return fileError(instance.error() + QStringLiteral("; nothing was imported"));
    case SingleInstance::Claim::Owner:
        break;
    }
    try {
        QList<SiteSettingsFile::Entry> unmatched;
        CompactRows rows = loadWhole(listPath, &unmatched);
        // Changes the rows in memory alone; if it throws, neither the files nor their backups have
        // been written.
        const SiteListStore::ImportPlan plan = SiteListStore::apply(&rows, contents, replace);
        if (replace) {
            // Copies the files as they lie on disk, so it has to come before save(). An import
            // that adds keeps no backup.
            keepBackup(listPath);
            keepBackup(SiteSettingsFile::pathFor(listPath));
        }
        // The unmatched entries go back in, or saving would drop the settings of sites that are
        // not in the list.
        SiteListStore::save(rows, listPath, unmatched);
        // Worked out before apply() writes to the same settings file, so the lines describe the
        // change against the old values.
        const QStringList setupLines = CarriedSetup::planLines(setup, SettingsKeys::filePath());
        CarriedSetup::apply(setup, SettingsKeys::filePath());
        std::fprintf(stdout, "velmora: imported %s: %s\n", qPrintable(file), qPrintable(plan.summary(replace)));
        for (const QString &line : setupLines)
            std::fprintf(stdout, "velmora: %s\n", qPrintable(line));
    } catch (...) {
        return fileError(exceptionText(std::current_exception()));
    }
    return 0;
}

// The running copy's side of an import, answering the request importFile() sends. The answer
// starts with "ok\t" or "error\t"; exceptions become an error answer too, so the asking process
// learns the reason.
QByteArray SiteCommands::serveImport(SiteListModel *sites, ListFileSaver *saver, const QString &listPath,
    const QByteArray &request, const std::function<void()> &setupChanged)
{
    const QList<QByteArray> parts = request.split('\t');
    if (parts.size() != 3 || parts.at(0) != kImport || (parts.at(1) != "add" && parts.at(1) != "replace"))
        return "error\tunknown request";
    const bool replace = parts.at(1) == "replace";
    const QString path = QFile::decodeName(parts.at(2));
    try {
        // Read again here: the file is what this copy imports, whatever the other one read.
        SiteFile::Contents contents = SiteListStore::readAny(path);
        const CarriedSetup::Setup setup = CarriedSetup::read(contents);
        if (!contents.ok()) {
            const SiteFile::Problem &p = contents.problems.first();
            return "error\t" + QStringLiteral("%1:%2: %3").arg(path).arg(p.line).arg(p.message).toUtf8();
        }
        // Done ahead of the backups, so an import that does not fit leaves the earlier ".bak"
        // files alone.
        SiteListStore::plan(*sites, contents, replace); // throws when it would not fit
        ProgramFolder::ensureDataDir();
        if (replace) {
            // The old list as this copy holds it, which is newer than its file.
            CompactRows old = sites->snapshot();
            SaveListViewToFile(&old, bakName(listPath), true);
            SiteSettingsFile::save(old, {}, bakName(SiteSettingsFile::pathFor(listPath)), false);
        }
        const SiteListStore::ImportPlan plan = SiteListStore::apply(sites, contents, replace);
        // Saved at once and before the answer, because the asking process reports the import as
        // done when it reads "ok".
        saver->saveNow(sites, listPath);
        QString answer = plan.summary(replace);
        // A file that carries no setup leaves the settings file alone, and setupChanged is not
        // called.
        if (!setup.isEmpty()) {
            const QString settingsPath = SettingsKeys::filePath();
            for (const QString &line : CarriedSetup::planLines(setup, settingsPath))
                answer += QStringLiteral("; ") + line;
            CarriedSetup::apply(setup, settingsPath);
            // Called after apply(), so whoever reads the settings again finds the imported values.
            if (setupChanged)
                setupChanged();
        }
        return "ok\t" + answer.toUtf8();
    } catch (...) {
        return "error\t" + exceptionText(std::current_exception()).toUtf8();
    }
}
