// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteSettings.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

/// The rows of a report list as the list file routines see them: a caption and any number of sub-item texts per
/// row. The main window's list and the window-free PlainRows both provide it.
class ListRows
{
public:
    virtual ~ListRows() = default;

    virtual void deleteAll() = 0;
    /// Appends an empty row (no caption, no sub-items) and returns its index.
    virtual int appendRow() = 0;
    virtual int count() const = 0;

    virtual QString caption(int row) const = 0;
    virtual void setCaption(int row, const QString &text) = 0;

    virtual int subItemCount(int row) const = 0;
    virtual QString subItem(int row, int index) const = 0;
    virtual void appendSubItem(int row, const QString &text) = 0;

    /// Appends a whole row at once; stores that can take the texts over in one piece override it.
    virtual void appendRow(const QString &caption, QStringList &&subItems)
    {
        const int row = appendRow();
        setCaption(row, caption);
        for (const QString &text : std::as_const(subItems))
            appendSubItem(row, text);
    }

    /// Appends a whole row given as packed texts (see ListTextCodec::appendPacked()): the caption first, then
    /// \a subItemCount sub-items. Stores that keep their texts as UTF-8 take the bytes over as they are.
    virtual void appendPackedRow(QByteArrayView packed, int subItemCount);

    /// Writes text \a text of \a row (0 the caption, 1 + i sub-item i) into a zeroed list file field.
    virtual void encodeField(int row, int text, unsigned char *field) const;

    /// The per-site settings of \a row; stores that keep none give empty settings.
    virtual SiteSettings siteSettings(int row) const { return SiteSettings(); }
    /// Gives \a row the settings \a settings (empty ones take its settings away); stores that keep none ignore it.
    virtual void setSiteSettings(int row, const SiteSettings &settings) { }

    /// A load starts: all rows are deleted. Rows appended until endLoad() may be shown only then.
    virtual void beginLoad() { deleteAll(); }
    /// The load has ended, also when it failed: the rows appended since beginLoad() stay.
    virtual void endLoad() { }
};
