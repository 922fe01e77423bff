// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProxyStyle>

/// The desktop's own style, unchanged but for when two of its standard icons are read: the tool-bar extension
/// arrows, which every menu bar asks for when it is made and shows only once its menus no longer fit. Reading them
/// means reading their image files, and the first image file read loads every image-format plugin installed, a few
/// milliseconds of each start spent before the main window can appear. These two icons are read from their files the
/// first time they are drawn or measured instead.
class DeferredIconStyle : public QProxyStyle
{
    Q_OBJECT
public:
    /// Over the style the user named (-style, QT_STYLE_OVERRIDE), else the desktop's default.
    DeferredIconStyle();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
};
