// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CarriedSetup.h"
#include "core/SiteFile.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

class EditSiteWindow;
class QAbstractItemModel;
class QAction;
class QMenu;
class QTreeWidget;
class MainWindowParts;

/// The "Sites" menu, after the View menu: "Edit Site…" (the Edit Site window for the selected site, also opened by a
/// double click on the list's address column when one is shown), "Import Sites…" and "Export Sites…" (the list in
/// the JSON, CSV or plain-text forms of SiteFile, through file dialogs), and "Undo Remove", which brings back the
/// site removed last (disabled while there is none).
///
/// An import reads the whole file first and changes nothing when any line is bad (the problems are shown with their
/// lines); otherwise a window lists what it will add and update, and only its "Ok" changes the list. Sites whose name
/// and address equal an existing site's update that site's settings; the others are added at the end in file order.
class SitesController : public QObject
{
    Q_OBJECT
public:
    explicit SitesController(MainWindowParts *window);
    ~SitesController() override;

    QMenu *Sites1 = nullptr;
    QAction *EditSite1 = nullptr;
    QAction *ImportSites1 = nullptr;
    QAction *ExportSites1 = nullptr;
    QAction *N4 = nullptr;
    QAction *UndoRemove1 = nullptr;

    /// Opens the Edit Site window for the site at \a row.
    void editSite(int row);
    /// The Edit Site window, made when first asked for.
    EditSiteWindow *editSiteWindow();

    /// Reads \a path and, when it is good, shows what its import will do (importPreview()).
    void importSites(const QString &path);
    /// The window that shows an import before it is done, while it is open.
    QDialog *importPreview() const { return m_preview; }
    /// Writes the list to \a path in \a format. Throws AppError when it cannot be written or the format cannot hold
    /// the list (plain text has no settings and no tabs in names).
    void exportSites(const QString &path, SiteFile::Format format);
    /// The format an export to \a path uses: by its suffix (.csv, .txt), JSON otherwise.
    static SiteFile::Format exportFormatFor(const QString &path);

    /// Whether \a column of \a model shows the sites' addresses.
    static bool isAddressColumn(const QAbstractItemModel *model, int column);

private:
    void createMenu();
    void EditSite1Click();
    void ImportSites1Click();
    void ExportSites1Click();
    void UndoRemove1Click();
    void showPreview(const QString &path, const SiteFile::Contents &contents, const CarriedSetup::Setup &setup);

    MainWindowParts *m_window;
    EditSiteWindow *m_editSite = nullptr;
    QPointer<QDialog> m_preview;
};
