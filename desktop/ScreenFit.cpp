// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/ScreenFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

/// The frame of the last window seen shown with one, in its window's logical pixels: the window manager tells it only
/// once a window is on screen, and draws the same one around the next.
QMargins s_knownFrame;
bool s_frameKnown = false;

bool isPlacedByLayout(const QWidget *widget)
{
    // Windows of ours are either laid out wholly by layouts or wholly by coordinates, group boxes included.
    const QWidget *parent = widget->parentWidget();
    return parent && parent->layout();
}

/// The size the text of \a widget needs, or an empty size for widgets that hold no text of ours.
QSize neededSize(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty() || label->pixmap().isNull() == false)
            return {};
        if (label->wordWrap())
            return { label->width(), label->heightForWidth(label->width()) };
        return label->sizeHint();
    }
    if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
        // A push button's size hint holds the style's least button size, which a button laid out for an older style
        // may be below with room to spare; only its text counts.
        const QFontMetrics metrics = button->fontMetrics();
        const QSize text = metrics.size(Qt::TextShowMnemonic, button->text());
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return { text.width() + iconWidth + 2 * margin, metrics.height() };
    }
    if (qobject_cast<const QCheckBox *>(widget) || qobject_cast<const QRadioButton *>(widget)) {
        const auto *button = static_cast<const QAbstractButton *>(widget);
        if (button->text().isEmpty())
            return {};
        return button->sizeHint();
    }
    return {};
}

/// Grows \a parent (up to the window) so that \a child lies inside it.
void growToHold(QWidget *child, QWidget *window)
{
    for (QWidget *parent = child->parentWidget(); parent; child = parent, parent = parent->parentWidget()) {
        const QRect inner = parent->rect();
        const QRect needed = inner.united(QRect(QPoint(0, 0), child->geometry().bottomRight() + QPoint(1, 1)));
        if (needed.size() != inner.size() && !parent->layout()) {
            if (parent->minimumSize() == parent->maximumSize())
                parent->setFixedSize(needed.size());
            else
                parent->resize(needed.size());
        }
        if (parent == window)
            break;
    }
}

int divideUp(int value, qreal by)
{
    return int(std::ceil(value / by));
}

} // namespace

void ScreenFit::install()
{
    static ScreenFit *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new ScreenFit(qApp);
    qApp->installEventFilter(filter);
}

QRect ScreenFit::placed(const QRect &frame, const QRect &available, const QSize &least)
{
    QSize size = frame.size().boundedTo(available.size()).expandedTo(least);
    const auto inside = [](int at, int length, int from, int room) {
        if (length >= room)
            return from;
        return std::clamp(at, from, from + room - length);
    };
    return { inside(frame.x(), size.width(), available.x(), available.width()),
        inside(frame.y(), size.height(), available.y(), available.height()), size.width(), size.height() };
}

bool ScreenFit::fitTexts(QWidget *window)
{
    bool grew = false;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (widget->isHidden() || isPlacedByLayout(widget))
            continue;
        const QSize needed = neededSize(widget);
        if (needed.isEmpty())
            continue;
        const QSize size = widget->size().expandedTo(needed);
        if (size == widget->size())
            continue;
        if (widget->minimumSize() == widget->maximumSize())
            widget->setFixedSize(size);
        else
            widget->resize(size);
        growToHold(widget, window);
        grew = true;
    }
    return grew;
}

bool ScreenFit::scrollWhenTooLarge(QWidget *window, const QSize &available)
{
    QLayout *layout = window->layout();
    if (!layout || window->findChild<QScrollArea *>(QStringLiteral("screenFitScrollArea"), Qt::FindDirectChildrenOnly))
        return false;
    const QSize needed = layout->totalMinimumSize();
    if (needed.width() <= available.width() && needed.height() <= available.height())
        return false;
    auto *area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("screenFitScrollArea"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("screenFitContent"));
    // Moves the layout with every widget it holds; the window's other children (shortcuts, timers) stay.
    content->setLayout(layout);
    area->setWidget(content);
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
    // The window's least (or fixed) size was the content's; it is the scroll area's from now on.
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    outer->activate();
    return true;
}

QMargins ScreenFit::assumedFrame(const QWidget *window)
{
    if (window->windowFlags() & (Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint))
        return {};
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    if (frame != client)
        return { client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom() };
    if (s_frameKnown)
        return s_knownFrame;
    // A title bar and a thin border, in the screen's pixels, until the window manager has told the real ones.
    const qreal ratio = window->devicePixelRatioF();
    return { divideUp(6, ratio), divideUp(32, ratio), divideUp(6, ratio), divideUp(6, ratio) };
}

void ScreenFit::fit(QWidget *window)
{
    fitTexts(window);
    QScreen *screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QMargins frameMargins = assumedFrame(window);
    // Scaled, the frame's size in the window's pixels is rounded and may be short by part of a pixel on each side.
    if (!frameMargins.isNull() && window->devicePixelRatioF() > 1)
        frameMargins += QMargins(1, 1, 1, 1);
    const QSize room = available.size().shrunkBy(frameMargins);
    if (scrollWhenTooLarge(window, room)) {
        // The content scrolls now: the window keeps the size it had, within the screen.
        window->resize(window->size().boundedTo(room));
    }
    const QRect frame = window->geometry().marginsAdded(frameMargins);
    const QSize least = window->minimumSize().grownBy(frameMargins);
    const QRect fitted = placed(frame, available, least);
    if (fitted.size() != frame.size())
        window->resize(fitted.size().shrunkBy(frameMargins));
    if (fitted.topLeft() != frame.topLeft())
        window->move(fitted.topLeft());
}

bool ScreenFit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || event->spontaneous() || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow() || qobject_cast<QMenu *>(widget))
        return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        break;
    default:
        return false;
    }
    if (!s_frameKnown) {
        for (QWidget *shown : QApplication::topLevelWidgets()) {
            if (shown->isVisible() && shown->frameGeometry() != shown->geometry()) {
                s_knownFrame = assumedFrame(shown);
                s_frameKnown = true;
                break;
            }
        }
    }
    fit(widget);
    // The window manager tells the frame's real size only once the window is on screen, and may place it other than
    // asked: it is put right with the real frame once it has settled.
    for (int delay : { 250, 1000 }) {
        QTimer::singleShot(delay, widget, [window = QPointer<QWidget>(widget)] {
            if (window && window->isVisible())
                keepOnScreen(window);
        });
    }
    return false;
}

void ScreenFit::keepOnScreen(QWidget *window)
{
    if (window->isMinimized() || window->isMaximized() || window->isFullScreen())
        return;
    const QRect frame = window->frameGeometry();
    if (frame == window->geometry())
        return; // no frame known: nothing better than what fit() did
    QScreen *screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    if (available.contains(frame))
        return;
    s_knownFrame = assumedFrame(window);
    s_frameKnown = true;
    const QRect fitted = placed(frame, available, window->minimumSize().grownBy(s_knownFrame));
    if (fitted.size() != frame.size())
        window->resize(fitted.size().shrunkBy(s_knownFrame));
    window->move(fitted.topLeft());
}
