// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SiteListModel.h"

#include <algorithm>
#include <thread>

// Presents a compact store of site rows as an editable two-column Qt table and as the target that
// loaders fill. A background load fills the separate store held here on a worker thread; settle()
// then joins that worker, or runs the load itself, and swaps the rows in within one reset. Row
// accessors settle first, whereas rowCount() and data() read what is in place, so a view can paint
// meanwhile. Insertions and removals are announced around the store's update, except that appends
// between beginLoad() and endLoad() stay silent because a reset is already open.
struct SiteListModel::BackgroundLoad
{
    std::function<void(ListRows &)> load;
    std::thread worker;
    CompactRows rows;
    std::exception_ptr error;
    std::function<void(std::exception_ptr)> finished;

    void run()
    {
        try {
            load(rows);
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is kept for
            // the finished callback. Rows added before the throw stay in the store and are still
            // put in place.
            error = std::current_exception();
        }
        rows.squeeze();
    }
};

SiteListModel::SiteListModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

SiteListModel::~SiteListModel()
{
    // Destroying a joinable std::thread terminates the program, and the worker uses the load
    // object through a raw pointer. A load whose worker has not started is dropped without
    // running, and its finished callback is not called.
    if (m_background && m_background->worker.joinable())
        m_background->worker.join();
}

void SiteListModel::loadInBackground(
    std::function<void(ListRows &)> load, std::function<void(std::exception_ptr)> finished)
{
    // An earlier load is completed first, including its finished callback, before its object is
    // replaced.
    settle();
    deleteAll();
    m_background = std::make_unique<BackgroundLoad>();
    m_background->load = std::move(load);
    m_background->finished = std::move(finished);
    // The worker starts on the next turn of the event loop: made now, it would take turns on a processor with the
    // window being made and shown in front of it, and the window would appear that much later.
    QMetaObject::invokeMethod(
        this, [this] { startBackgroundLoad(); }, Qt::QueuedConnection);
}

void SiteListModel::startBackgroundLoad()
{
    // The queued call can come late: settle() may have taken the load already, or
    // startLoadingNow() may have started its worker.
    if (!m_background || m_background->worker.joinable())
        return;
    BackgroundLoad *background = m_background.get();
    background->worker = std::thread([this, background] {
        background->run();
        // Dropped when the model is gone by then; its destructor waits for this thread, not for the call.
        QMetaObject::invokeMethod(
            this, [this] { settle(); }, Qt::QueuedConnection);
    });
}

void SiteListModel::settle() const
{
    // Reading the rows is a const act for callers; bringing in rows loaded earlier is no change they can see.
    if (m_background)
        const_cast<SiteListModel *>(this)->takeLoadedRows();
}

void SiteListModel::takeLoadedRows()
{
    // Taking the load out of the member first makes nested settle() calls, from slots of the reset
    // or from the finished callback, find nothing to do instead of coming back here.
    const std::unique_ptr<BackgroundLoad> background = std::move(m_background);
    // Rows wanted before the worker has started are loaded here and now.
    if (background->worker.joinable())
        background->worker.join();
    else
        background->run();
    // The join above comes before this first access to the worker's rows and error, so no lock is
    // needed.
    beginResetModel();
    m_rows = std::move(background->rows);
    endResetModel();
    if (background->finished)
        background->finished(background->error);
}

void SiteListModel::deleteAll()
{
    settle();
    // A reset is already open during a load, so the rows go without a second one.
    if (m_loading) {
        m_rows.deleteAll();
        return;
    }
    beginResetModel();
    m_rows.deleteAll();
    endResetModel();
}

void SiteListModel::beginLoad()
{
    settle();
    if (m_loading)
        return;
    // The reset stays open until endLoad(), so each beginLoad() needs its endLoad(); a repeated
    // beginLoad() is ignored and does not nest.
    beginResetModel();
    m_loading = true;
    m_rows.deleteAll();
}

void SiteListModel::endLoad()
{
    if (!m_loading)
        return;
    m_rows.squeeze();
    m_loading = false;
    endResetModel();
}

int SiteListModel::appendRow()
{
    settle();
    const int row = count();
    // Qt wants the insertion announced before the store grows, with the index the new row will
    // get: the present count.
    if (!m_loading)
        beginInsertRows(QModelIndex(), row, row);
    m_rows.appendRow();
    if (!m_loading)
        endInsertRows();
    return row;
}

void SiteListModel::appendRow(const QString &caption, QStringList &&subItems)
{
    settle();
    const int row = count();
    if (!m_loading)
        beginInsertRows(QModelIndex(), row, row);
    m_rows.appendRow(caption, std::move(subItems));
    if (!m_loading)
        endInsertRows();
}

void SiteListModel::appendPackedRow(QByteArrayView packed, int subItemCount)
{
    settle();
    const int row = count();
    if (!m_loading)
        beginInsertRows(QModelIndex(), row, row);
    m_rows.appendPackedRow(packed, subItemCount);
    if (!m_loading)
        endInsertRows();
}

void SiteListModel::encodeField(int row, int text, unsigned char *field) const
{
    settle();
    m_rows.encodeField(row, text, field);
}

QString SiteListModel::caption(int row) const
{
    settle();
    return m_rows.caption(row);
}

void SiteListModel::setCaption(int row, const QString &text)
{
    settle();
    m_rows.setCaption(row, text);
    if (m_loading)
        return;
    const QModelIndex cell = index(row, 0);
    Q_EMIT dataChanged(cell, cell);
}

int SiteListModel::subItemCount(int row) const
{
    settle();
    return m_rows.subItemCount(row);
}

QString SiteListModel::subItem(int row, int index) const
{
    settle();
    return m_rows.subItem(row, index);
}

void SiteListModel::appendSubItem(int row, const QString &text)
{
    settle();
    m_rows.appendSubItem(row, text);
    // A count of 1 means the text just added is sub-item 0, the status, which column 1 shows. A
    // second one, the address, changes nothing on screen.
    if (!m_loading && subItemCount(row) == kStatus + 1) {
        const QModelIndex cell = index(row, 1);
        Q_EMIT dataChanged(cell, cell);
    }
}

int SiteListModel::addSite(const QString &name, const QString &address)
{
    settle();
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.appendRow(name, QStringList { QStringLiteral("Not yet checked"), address });
    endInsertRows();
    Q_EMIT editedByUser();
    return row;
}

void SiteListModel::removeSite(int row)
{
    settle();
    if (row < 0 || row >= count())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeRow(row);
    endRemoveRows();
    Q_EMIT editedByUser();
}

void SiteListModel::setStatus(int row, const QString &status)
{
    settle();
    // The store numbers a row's texts with the caption as 0, so sub-item n is text n + 1: the
    // status is text 1 and the address text 2.
    m_rows.setText(row, kStatus + 1, status.toUtf8());
    const QModelIndex cell = index(row, 1);
    Q_EMIT dataChanged(cell, cell);
}

QString SiteListModel::address(int row) const
{
    return subItem(row, kAddress);
}

SiteListModel::RowId SiteListModel::idAt(int row) const
{
    settle();
    return row >= 0 && row < count() ? m_rows.idAt(row) : kNoRow;
}

int SiteListModel::rowOf(RowId id) const
{
    settle();
    return m_rows.rowOf(id);
}

int SiteListModel::rowCount(const QModelIndex &parent) const
{
    // The view sees the rows in place; those of a load in the background come with a reset.
    return parent.isValid() ? 0 : m_rows.count();
}

int SiteListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant SiteListModel::data(const QModelIndex &index, int role) const
{
    // Does not settle, in step with rowCount(), so painting does not wait for the worker.
    if (!index.isValid() || index.row() >= m_rows.count())
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    return QString::fromUtf8(m_rows.text(index.row(), index.column() == 0 ? 0 : kStatus + 1));
}

bool SiteListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    settle();
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole)
        return false;
    // setCaption() emits dataChanged() itself; only the user's edit is left to report.
    setCaption(index.row(), value.toString());
    Q_EMIT editedByUser();
    return true;
}

QVariant SiteListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? QStringLiteral("Site Name") : QStringLiteral("Status of Last Check");
}

Qt::ItemFlags SiteListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0)
        flags |= Qt::ItemIsEditable;
    return flags;
}

void SiteListModel::setSiteSettings(int row, const SiteSettings &settings)
{
    settle();
    // Emits no signal, unlike setSettings(), which is the path for edits.
    m_rows.setSiteSettings(row, settings);
}

void SiteListModel::setAddress(int row, const QString &address)
{
    settle();
    // hasAddress() tells a missing address from an empty one: setting an empty text on a row
    // without the sub-item still goes through.
    if (row < 0 || row >= count() || (hasAddress(row) && this->address(row) == address))
        return;
    m_rows.setText(row, kAddress + 1, address.toUtf8());
    // The address has no column, but storing it may have put an empty status before it, which
    // column 1 shows.
    const QModelIndex cell = index(row, 1);
    Q_EMIT dataChanged(cell, cell);
    Q_EMIT addressChanged(m_rows.idAt(row));
    Q_EMIT editedByUser();
}

SiteSettings SiteListModel::settings(int row) const
{
    settle();
    return row >= 0 && row < count() ? m_rows.settings(row) : SiteSettings();
}

void SiteListModel::setSettings(int row, const SiteSettings &settings)
{
    settle();
    // Equal settings return early, so saving unchanged values does not count as an edit.
    if (row < 0 || row >= count() || m_rows.settings(row) == settings)
        return;
    m_rows.setSiteSettings(row, settings);
    Q_EMIT settingsChanged(row);
    Q_EMIT editedByUser();
}

SiteListModel::RemovedSite SiteListModel::takeSite(int row)
{
    settle();
    if (row < 0 || row >= count())
        return RemovedSite();
    beginRemoveRows(QModelIndex(), row, row);
    RemovedSite site = m_rows.takeRow(row);
    endRemoveRows();
    Q_EMIT editedByUser();
    return site;
}

int SiteListModel::restoreSite(const RemovedSite &site)
{
    settle();
    if (site.id == kNoRow || rowOf(site.id) >= 0)
        return -1;
    // The place is worked out before the insertion because beginInsertRows() must name it in
    // advance; restoreRow() has to arrive at the same index.
    const int row = m_rows.placeOf(site.id);
    beginInsertRows(QModelIndex(), row, row);
    const int at = m_rows.restoreRow(site);
    endInsertRows();
    Q_ASSERT(at == row);
    Q_EMIT editedByUser();
    return at;
}

int SiteListModel::findSite(const QString &name, const QString &address, int from) const
{
    settle();
    const QByteArray nameBytes = name.toUtf8();
    const QByteArray addressBytes = address.toUtf8();
    // The wanted texts are encoded once and compared as UTF-8 bytes, so no row is decoded and case
    // matters. A negative start counts as 0.
    for (int row = std::max(from, 0); row < m_rows.count(); ++row) {
        if (m_rows.text(row, 0) == nameBytes && m_rows.text(row, kAddress + 1) == addressBytes)
            return row;
    }
    return -1;
}
