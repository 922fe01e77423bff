// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/CompactRows.h"
#include "core/ListRows.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

/// The site list behind the main window's ListView1: one row per site entry, in the order added or loaded, never
/// sorted. Column 0 shows the caption (the site's name, editable in place), column 1 the first sub-item (the status).
/// The second sub-item, the address, has no column.
///
/// Every row carries an id that stays the same while rows before it are removed, so a check pass can follow the
/// entry it is checking rather than an index.
///
/// The texts live in a CompactRows store and are decoded when a view or a caller asks for them. A load appends its
/// rows inside one model reset, so an attached view sees the whole list once, at its end.
class SiteListModel : public QAbstractTableModel, public ListRows
{
    Q_OBJECT
public:
    using RowId = CompactRows::RowId;
    static constexpr RowId kNoRow = 0;
    static constexpr int kStatus = 0;
    static constexpr int kAddress = 1;
    /// What the list file keeps of each text, in bytes of UTF-8.
    static constexpr int kMaxTextBytes = 255;

    explicit SiteListModel(QObject *parent = nullptr);
    /// Waits for a load in the background.
    ~SiteListModel() override;

    /// Replaces the rows with those \a load puts into a store of its own on a worker thread (it may throw), so a long
    /// list does not hold up the window's first appearance. The worker starts on the next turn of this thread's event
    /// loop. Until the rows are in place an attached view shows none; every other call that reads or changes the rows
    /// waits for them first, or loads them itself when the worker has not started (see settle()). Once they are in
    /// place, \a finished runs on this thread with what \a load threw, or nullptr.
    void loadInBackground(std::function<void(ListRows &)> load, std::function<void(std::exception_ptr)> finished);
    /// Waits for a load in the background, if one is under way (or runs it here, if it has not started), and puts its
    /// rows in place.
    void settle() const;
    /// Starts the worker of loadInBackground() now rather than on the next turn of the event loop: for a caller that
    /// has more to make before the window's first appearance than the worker would take turns with.
    void startLoadingNow() { startBackgroundLoad(); }

    // ListRows
    void deleteAll() override;
    int appendRow() override;
    int count() const override
    {
        settle();
        return m_rows.count();
    }
    QString caption(int row) const override;
    void setCaption(int row, const QString &text) override;
    int subItemCount(int row) const override;
    QString subItem(int row, int index) const override;
    void appendSubItem(int row, const QString &text) override;
    void appendRow(const QString &caption, QStringList &&subItems) override;
    void appendPackedRow(QByteArrayView packed, int subItemCount) override;
    void encodeField(int row, int text, unsigned char *field) const override;
    void beginLoad() override;
    void endLoad() override;
    SiteSettings siteSettings(int row) const override { return settings(row); }
    void setSiteSettings(int row, const SiteSettings &settings) override;

    // Site entries
    /// Appends a site entry made by the user: name, "Not yet checked", address.
    int addSite(const QString &name, const QString &address);
    /// Deletes the row by the user's hand; later rows move up one place.
    void removeSite(int row);
    /// Sets the status (first sub-item) of a row, adding empty sub-items as needed.
    void setStatus(int row, const QString &status);
    QString status(int row) const { return subItem(row, kStatus); }
    /// The address (second sub-item), or an empty text when the row has none.
    QString address(int row) const;
    /// Whether the row has a second sub-item at all.
    bool hasAddress(int row) const { return subItemCount(row) > kAddress; }

    /// Sets the address (second sub-item) of a row by the user's hand, adding an empty status before it when the row
    /// has none. The row keeps its id, status and settings; addressChanged() and editedByUser() follow when the
    /// address differs from the one it had.
    void setAddress(int row, const QString &address);

    // Per-site settings. They belong to the row (by its id), not to its index, name or address: they stay through
    // renames, address edits and the removal of other rows, and go with the row when it is removed.
    /// The settings of a row (empty when it has none).
    SiteSettings settings(int row) const;
    /// Gives a row the settings \a settings as they are (vet values with SiteSettings::check() first); empty
    /// settings take its settings away. settingsChanged() and editedByUser() follow when they differ.
    void setSettings(int row, const SiteSettings &settings);

    /// A removed site with its id, texts and settings, for an undo.
    using RemovedSite = CompactRows::Removed;
    /// Removes a row by the user's hand as removeSite() does, and returns it for restoreSite().
    RemovedSite takeSite(int row);
    /// Puts a site taken by takeSite() back where it was among the rows that are still there, with its id, status,
    /// address and settings. Returns its index, or -1 when it is there already (a second undo) or the list was
    /// loaded anew since it was taken (a load's rows count their ids afresh; clear what you keep for an undo then).
    int restoreSite(const RemovedSite &site);

    /// The index of the first row from \a from on with this name and address, or -1.
    int findSite(const QString &name, const QString &address, int from = 0) const;

    /// A copy of the rows as they are now, cheap to take and safe to read on another thread.
    CompactRows snapshot() const
    {
        settle();
        return m_rows;
    }

    /// The rows themselves, for readers that go over many of them without decoding each text.
    const CompactRows &rows() const
    {
        settle();
        return m_rows;
    }

    RowId idAt(int row) const;
    /// The current index of the row with \a id, or -1 when it has been removed.
    int rowOf(RowId id) const;

    // QAbstractItemModel
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    /// The user added, removed, restored or renamed a site, or changed its address or settings; loading and status
    /// changes do not count.
    void editedByUser();
    /// The address of the row with \a id was changed by setAddress() (its checks start afresh).
    void addressChanged(SiteListModel::RowId id);
    /// The settings of \a row were changed by setSettings().
    void settingsChanged(int row);

private:
    struct BackgroundLoad;
    void startBackgroundLoad();
    void takeLoadedRows();

    /// Appending without the model's signals: inside a load's reset.
    bool m_loading = false;
    CompactRows m_rows;
    std::unique_ptr<BackgroundLoad> m_background;
};
