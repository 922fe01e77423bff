// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ListRows.h"

#include "core/ListTextCodec.h"

// Turns packed texts into strings for appendRow(), and a row's strings into file fields, through
// ListTextCodec. One position runs through the packed bytes, so the caption has to be read before
// the sub-items.
void ListRows::appendPackedRow(QByteArrayView packed, int subItemCount)
{
    qsizetype pos = 0;
    const QString caption = QString::fromUtf8(ListTextCodec::nextPacked(packed, pos));
    QStringList subItems;
    subItems.reserve(subItemCount);
    for (int i = 0; i < subItemCount; ++i)
        subItems.append(QString::fromUtf8(ListTextCodec::nextPacked(packed, pos)));
    appendRow(caption, std::move(subItems));
}

void ListRows::encodeField(int row, int text, unsigned char *field) const
{
    // Text 3, for example, is sub-item 2.
    ListTextCodec::encode(text == 0 ? caption(row) : subItem(row, text - 1), field);
}
