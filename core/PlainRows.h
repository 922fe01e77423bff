// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/ListRows.h"

#include <QStringList>

#include <vector>

/// Rows kept in memory with no window, for tests, benchmarks and the fuzzer.
class PlainRows : public ListRows
{
public:
    // Equality is member by member: the caption, then the sub items in order, so two vectors of
    // rows compare directly with ==.
    struct Row
    {
        QString caption;
        QStringList subItems;
        bool operator==(const Row &) const = default;
    };

    void deleteAll() override { m_rows.clear(); }
    // The new row starts empty and the returned index is the one setCaption() and appendSubItem()
    // take to fill it.
    int appendRow() override
    {
        m_rows.emplace_back();
        return int(m_rows.size()) - 1;
    }
    int count() const override { return int(m_rows.size()); }
    // std::vector::at throws std::out_of_range for a bad row, a negative one included, since it
    // converts to a huge unsigned index.
    QString caption(int row) const override { return m_rows.at(row).caption; }
    void setCaption(int row, const QString &text) override { m_rows.at(row).caption = text; }
    int subItemCount(int row) const override { return int(m_rows.at(row).subItems.size()); }
    QString subItem(int row, int index) const override { return m_rows.at(row).subItems.at(index); }
    void appendSubItem(int row, const QString &text) override { m_rows.at(row).subItems.append(text); }

    // Takes over the caller's list instead of copying it, so the caller must not count on its
    // contents afterwards.
    void appendRow(const QString &caption, QStringList &&subItems) override
    {
        m_rows.push_back({ caption, std::move(subItems) });
    }

    const std::vector<Row> &rows() const { return m_rows; }
    void add(const QString &caption, const QStringList &subItems) { m_rows.push_back({ caption, subItems }); }

private:
    std::vector<Row> m_rows;
};
