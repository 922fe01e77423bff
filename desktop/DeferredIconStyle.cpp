// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/DeferredIconStyle.h"

#include <QCoreApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyleFactory>
#include <QWidget>

namespace {

/// Stands for one of a style's standard icons and asks the style for it on first use.
class DeferredIconEngine : public QIconEngine
{
public:
    DeferredIconEngine(const QStyle *style, QStyle::StandardPixmap which, const QWidget *widget)
        : m_style(const_cast<QStyle *>(style))
        , m_which(which)
        , m_widget(const_cast<QWidget *>(widget))
        , m_forWidget(widget != nullptr)
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // Asked when a button is measured: the style's own icons are never null, so this reads no file.
    bool isNull() override { return m_made && m_icon.isNull(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine *clone() const override
    {
        auto *copy = new DeferredIconEngine(m_style, m_which, m_widget);
        copy->m_forWidget = m_forWidget;
        copy->m_icon = m_icon;
        copy->m_made = m_made;
        return copy;
    }

private:
    const QIcon &icon()
    {
        // The widget, when one was given, tells the arrows' direction; one gone since leaves the default.
        if (!m_made && m_style) {
            m_made = true;
            m_icon = m_style->standardIcon(m_which, nullptr, m_forWidget ? m_widget.data() : nullptr);
        }
        return m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    QPointer<QWidget> m_widget;
    bool m_forWidget;
    QIcon m_icon;
    bool m_made = false;
};

/// The style the user named (the -style option, else QT_STYLE_OVERRIDE), or null for the desktop's own: the toolkit
/// applies that name only to a style it makes itself, not to one the program sets.
QStyle *namedStyle()
{
    QString key;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if ((argument == QLatin1String("-style") || argument == QLatin1String("--style")) && i + 1 < arguments.size())
            key = arguments.at(i + 1);
        else if (argument.startsWith(QLatin1String("-style=")) || argument.startsWith(QLatin1String("--style=")))
            key = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
    }
    if (key.isEmpty())
        key = qEnvironmentVariable("QT_STYLE_OVERRIDE");
    return key.isEmpty() ? nullptr : QStyleFactory::create(key);
}

} // namespace

DeferredIconStyle::DeferredIconStyle()
    : QProxyStyle(namedStyle())
{ }

QIcon DeferredIconStyle::standardIcon(
    StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    if (!option
        && (standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton))
        return QIcon(new DeferredIconEngine(baseStyle(), standardIcon, widget));
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}
