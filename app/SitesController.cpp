// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SitesController.h"

#include "app/CarriedSetup.h"
#include "app/MainWindowParts.h"
#include "core/AppError.h"
#include "core/AtomicFile.h"
#include "core/SiteListModel.h"
#include "desktop/ErrorBox.h"
#include "settings/SettingsKeys.h"
#include "sitelist/EditSiteWindow.h"
#include "sitelist/SiteListStore.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

/// Problems of a file listed one a line as "FILE:LINE: message", at most \a limit of them.
QString problemLines(const QString &path, const SiteFile::Contents &contents, int limit = 20)
{
    const QString file = QFileInfo(path).fileName();
    QStringList lines;
    for (const SiteFile::Problem &problem : contents.problems) {
        // Only the listing stops at the limit; the problems left over are still counted below.
        if (lines.size() == limit)
            break;
        // A line number of 0 or less marks a problem that belongs to no single line, so the number
        // is left out: "sites.csv:12: message" against "sites.csv: message".
        lines << (problem.line > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(problem.line).arg(problem.message)
                                   : QStringLiteral("%1: %2").arg(file, problem.message));
    }
    // What is not listed is the rest of the problems held here plus moreProblems, the count that
    // comes without entries. With 25 problems, a limit of 20 and moreProblems at 3, that is 25 -
    // 20 + 3 = 8.
    const int more = int(contents.problems.size()) - int(lines.size()) + contents.moreProblems;
    if (more > 0)
        lines << QStringLiteral("… and %1 more").arg(more);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The menu bar, the site view and the undo state are used right here, so the window must have made
// them before it makes this controller.
SitesController::SitesController(MainWindowParts *window)
    : QObject(window->mainWindow())
    , m_window(window)
{
    createMenu();
    // The column is looked up at each click, not once, so the test follows whatever model the
    // clicked index belongs to. The view's row is used unchanged as the row in the site list.
    connect(m_window->siteView(), &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (isAddressColumn(index.model(), index.column()))
            guarded([&] { editSite(index.row()); });
    });
}

SitesController::~SitesController()
{
    // The preview is a child of the main window, not of this object, and its Ok handler uses this
    // object, so it must not stay open longer. If it has already closed, the QPointer is null and
    // the delete does nothing.
    delete m_preview;
}

void SitesController::createMenu()
{
    Sites1 = m_window->menus()->addMenu(QStringLiteral("Sites"));
    Sites1->setObjectName(QStringLiteral("Sites1"));
    // Makes one menu item and runs its handler under guarded(), so an exception such as the
    // AppError of exportSites() ends there and does not reach Qt's event loop. The handler is
    // captured by value because the connection outlives this call.
    auto item = [this](const char *name, const QString &caption, void (SitesController::*handler)()) {
        QAction *action = Sites1->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(
            action, &QAction::triggered, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
        return action;
    };
    EditSite1 = item("EditSite1", QStringLiteral("Edit Site…"), &SitesController::EditSite1Click);
    ImportSites1 = item("ImportSites1", QStringLiteral("Import Sites…"), &SitesController::ImportSites1Click);
    ExportSites1 = item("ExportSites1", QStringLiteral("Export Sites…"), &SitesController::ExportSites1Click);
    N4 = Sites1->addSeparator();
    N4->setObjectName(QStringLiteral("N4"));
    UndoRemove1 = item("UndoRemove1", QStringLiteral("Undo Remove"), &SitesController::UndoRemove1Click);
    // Set once by hand, because the notification below tells only of later changes.
    UndoRemove1->setEnabled(m_window->canUndoRemove());
    m_window->whenUndoRemoveChanged(this, [this] { UndoRemove1->setEnabled(m_window->canUndoRemove()); });
}

bool SitesController::isAddressColumn(const QAbstractItemModel *model, int column)
{
    // The column is found by its heading, not by a fixed number, so the text here must stay equal
    // to the model's heading. Without a model, as with an invalid index, the answer is no.
    return model && model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() == QLatin1String("Address");
}

EditSiteWindow *SitesController::editSiteWindow()
{
    if (!m_editSite)
        m_editSite = new EditSiteWindow(m_window->sites(), m_window->mainWindow());
    return m_editSite;
}

void SitesController::editSite(int row)
{
    // A row outside the list is ignored without a message: with three sites, 0 to 2 are taken, -1
    // and 3 are not.
    if (row < 0 || row >= m_window->sites()->count())
        return;
    editSiteWindow()->edit(row);
}

void SitesController::EditSite1Click()
{
    const QModelIndexList selected = m_window->siteView()->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        showInputError(m_window->mainWindow(), QStringLiteral("Please select a site to edit"));
        return;
    }
    editSite(selected.first().row());
}

void SitesController::UndoRemove1Click()
{
    m_window->undoRemove();
}

void SitesController::ImportSites1Click()
{
    // The filter chosen here is not asked for; readAny() is given the path alone.
    const QString path = QFileDialog::getOpenFileName(m_window->mainWindow(), QStringLiteral("Import Sites"), QString(),
        QStringLiteral("Site lists (*.json *.csv *.txt *.dat);;All files (*)"));
    if (!path.isEmpty())
        importSites(path);
}

void SitesController::ExportSites1Click()
{
    QString filter;
    const QString json = QStringLiteral("JSON (*.json)");
    const QString csv = QStringLiteral("CSV (*.csv)");
    const QString text = QStringLiteral("Plain text (*.txt)");
    // The dialog writes the chosen filter's full text into filter, which is why the three texts
    // are kept in variables and compared again below.
    QString path = QFileDialog::getSaveFileName(m_window->mainWindow(), QStringLiteral("Export Sites"),
        QStringLiteral("sites.json"), QStringList { json, csv, text }.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty())
        return;
    // A typed suffix wins over the chosen filter: "list.csv" is written as CSV even under the JSON
    // filter.
    SiteFile::Format format = exportFormatFor(path);
    if (QFileInfo(path).suffix().isEmpty()) {
        // No suffix typed: the chosen filter says the format, and the name gets its suffix.
        format = filter == csv ? SiteFile::Format::Csv
            : filter == text   ? SiteFile::Format::Text
                               : SiteFile::Format::Json;
        path += format == SiteFile::Format::Csv ? QStringLiteral(".csv")
            : format == SiteFile::Format::Text  ? QStringLiteral(".txt")
                                                : QStringLiteral(".json");
    }
    exportSites(path, format);
}

SiteFile::Format SitesController::exportFormatFor(const QString &path)
{
    // Only the part after the last dot counts, in any letter case, so "LIST.CSV" gives CSV. An
    // unknown suffix, or none, falls through to JSON.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return SiteFile::Format::Csv;
    if (suffix == QLatin1String("txt") || suffix == QLatin1String("text"))
        return SiteFile::Format::Text;
    return SiteFile::Format::Json;
}

void SitesController::exportSites(const QString &path, SiteFile::Format format)
{
    QList<SiteFile::Problem> problems;
    // Only JSON takes the setup from the settings file along; the other formats get an empty tail.
    const QByteArray tail
        = format == SiteFile::Format::Json ? CarriedSetup::jsonTail(SettingsKeys::filePath()) : QByteArray();
    // The whole list is turned into bytes in memory first, so a list the format cannot hold is
    // refused before the target file is opened.
    const QByteArray bytes = SiteFile::write(m_window->sites()->snapshot(), format, &problems, tail);
    if (!problems.isEmpty()) {
        SiteFile::Contents contents;
        contents.problems = problems;
        throw AppError(QStringLiteral("The list cannot be written as %1; nothing was written:\n%2")
                           .arg(SiteFile::formatName(format), problemLines(path, contents)));
    }
    AtomicFile file(path);
    // The first step that fails skips the rest, so a failed write is never committed and
    // errorString() is read straight after the failure.
    if (!file.open() || !file.write(bytes) || !file.commit())
        throw AppError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
}

void SitesController::importSites(const QString &path)
{
    SiteFile::Contents contents = SiteListStore::readAny(path);
    // Keep this ahead of the ok() test, so that the test and the message see contents as read()
    // leaves it.
    const CarriedSetup::Setup setup = CarriedSetup::read(contents);
    if (!contents.ok()) {
        showInputError(m_window->mainWindow(),
            QStringLiteral("The file cannot be imported; nothing was changed:\n") + problemLines(path, contents));
        return;
    }
    showPreview(path, contents, setup);
}

void SitesController::showPreview(
    const QString &path, const SiteFile::Contents &contents, const CarriedSetup::Setup &setup)
{
    SiteListModel *sites = m_window->sites();
    // The same false goes to plan(), summary() and apply(). All three must agree, or the window
    // would announce something other than what Ok does.
    const SiteListStore::ImportPlan plan = SiteListStore::plan(*sites, contents, false);
    // There is one preview at a time: a second import replaces a window still open, and its
    // unconfirmed changes are dropped.
    delete m_preview;
    auto *dialog = new QDialog(m_window->mainWindow(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_preview = dialog;
    dialog->setObjectName(QStringLiteral("importPreviewDialog"));
    dialog->setWindowTitle(QStringLiteral("Import Sites"));
    // Closing deletes the dialog, which sets m_preview to null, so importPreview() then returns
    // null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    auto *summary = new QLabel(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), plan.summary(false)), dialog);
    summary->setObjectName(QStringLiteral("importSummaryLabel"));
    auto *changes = new QTreeWidget(dialog);
    changes->setObjectName(QStringLiteral("importChangesTreeWidget"));
    changes->setRootIsDecorated(false);
    changes->setHeaderLabels({ QStringLiteral("Change"), QStringLiteral("Site Name"), QStringLiteral("Address"),
        QStringLiteral("Settings") });
    for (const SiteListStore::ImportPlan::Step &step : plan.steps) {
        using Change = SiteListStore::ImportPlan::Change;
        // Steps of any other kind get no row here.
        if (step.change != Change::Add && step.change != Change::Update)
            continue;
        QStringList settings;
        if (step.change == Change::Update) {
            for (const QString &name : step.changed) {
                const QString value = step.settings.value(name);
                // An empty value is shown as "not set", since "name=" alone would be easy to
                // misread. Added sites leave this column blank.
                settings << (value.isEmpty() ? name + QStringLiteral(" not set") : name + QLatin1Char('=') + value);
            }
        }
        new QTreeWidgetItem(changes,
            { step.change == Change::Add ? QStringLiteral("add") : QStringLiteral("update"), step.name, step.address,
                settings.join(QStringLiteral(", ")) });
    }
    // The windows and channels after the sites: "add", "Maintenance", the name; a channel's secrets to enter again.
    const QStringList setupLines = CarriedSetup::planLines(setup, SettingsKeys::filePath());
    for (int i = 0; i < setupLines.size(); ++i) {
        const bool window = i < setup.windows.size();
        const QString name = window ? setup.windows[i].name : setup.channels[i - setup.windows.size()].channel.name;
        const QStringList secrets = window ? QStringList() : setup.channels[i - setup.windows.size()].secrets;
        new QTreeWidgetItem(changes,
            { setupLines[i].section(QLatin1Char(' '), 0, 0),
                window ? QStringLiteral("Maintenance") : QStringLiteral("Alarm channel"), name,
                secrets.isEmpty()
                    ? QString()
                    : QStringLiteral("enter again in Alarm Channels: ") + secrets.join(QStringLiteral(", ")) });
    }
    changes->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    // Ok stays disabled when the import would change nothing. A file that adds or updates no site
    // but carries a maintenance window can still be confirmed. This is worked out once, when the
    // window is made.
    ok->setEnabled(plan.added + plan.updated > 0 || !setup.isEmpty());
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // contents and setup are captured by value: showPreview() has long returned when Ok is
    // pressed, and references to its arguments would dangle.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, contents, setup, sites] {
        guarded([&] {
            // Worked out again here: the list may have changed while the window was open.
            SiteListStore::apply(sites, contents, false);
            // The main window's autosave listens to this signal, so the imported list is written
            // to disk shortly afterwards without waiting for the program to close.
            Q_EMIT sites->editedByUser();
            if (!setup.isEmpty()) {
                // The settings file is written before the window reads its alarm setup again,
                // since that reading takes the windows and channels from the same file.
                CarriedSetup::apply(setup, SettingsKeys::filePath());
                m_window->readAlarmSetupAgain();
            }
        });
        // This stands outside guarded(), so the window closes even when a step above has failed.
        dialog->accept();
    });

    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(summary);
    layout->addWidget(changes);
    layout->addWidget(buttons);
    dialog->resize(640, 360);
    // open() returns at once, unlike exec(), so timers and running checks go on while the window
    // waits for an answer.
    dialog->open();
}
