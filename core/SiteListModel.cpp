#include "core/SiteListModel.h"

#include <algorithm>

SiteListModel::SiteListModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

void SiteListModel::deleteAll()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int SiteListModel::appendRow()
{
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.push_back({ m_nextId++, QString(), QStringList() });
    endInsertRows();
    return row;
}

void SiteListModel::appendRow(const QString &caption, QStringList &&subItems)
{
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.push_back({ m_nextId++, caption, std::move(subItems) });
    endInsertRows();
}

QString SiteListModel::caption(int row) const
{
    return m_rows.at(row).caption;
}

void SiteListModel::setCaption(int row, const QString &text)
{
    m_rows.at(row).caption = text;
    const QModelIndex cell = index(row, 0);
    Q_EMIT dataChanged(cell, cell);
}

int SiteListModel::subItemCount(int row) const
{
    return int(m_rows.at(row).subItems.size());
}

QString SiteListModel::subItem(int row, int index) const
{
    const QStringList &items = m_rows.at(row).subItems;
    return index >= 0 && index < items.size() ? items.at(index) : QString();
}

void SiteListModel::appendSubItem(int row, const QString &text)
{
    m_rows.at(row).subItems.append(text);
    if (subItemCount(row) == kStatus + 1) {
        const QModelIndex cell = index(row, 1);
        Q_EMIT dataChanged(cell, cell);
    }
}

int SiteListModel::addSite(const QString &name, const QString &address)
{
    const int row = appendRow();
    m_rows[row].caption = name;
    m_rows[row].subItems = QStringList { QStringLiteral("Not yet checked"), address };
    Q_EMIT dataChanged(index(row, 0), index(row, 1));
    Q_EMIT editedByUser();
    return row;
}

void SiteListModel::removeSite(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    Q_EMIT editedByUser();
}

void SiteListModel::setStatus(int row, const QString &status)
{
    QStringList &items = m_rows.at(row).subItems;
    if (items.isEmpty())
        items.append(QString());
    items[kStatus] = status;
    const QModelIndex cell = index(row, 1);
    Q_EMIT dataChanged(cell, cell);
}

QString SiteListModel::address(int row) const
{
    return subItem(row, kAddress);
}

SiteListModel::RowId SiteListModel::idAt(int row) const
{
    return row >= 0 && row < count() ? m_rows[row].id : kNoRow;
}

int SiteListModel::rowOf(RowId id) const
{
    // Ids only grow along the list, so the row is found by bisection.
    const auto it = std::lower_bound(
        m_rows.begin(), m_rows.end(), id, [](const Row &row, RowId wanted) { return row.id < wanted; });
    return it != m_rows.end() && it->id == id ? int(it - m_rows.begin()) : -1;
}

int SiteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int SiteListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant SiteListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    return index.column() == 0 ? caption(index.row()) : status(index.row());
}

bool SiteListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole)
        return false;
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
