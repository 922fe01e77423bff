// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>

class QWidget;

/// Keeps every window of the program on its screen and its texts whole, whatever the scale factor and the style.
///
/// Installed once on the application, it looks at each window as it is about to show:
/// - a label or button (check box, radio button, push button) of a window placed by coordinates that is smaller
///   than its text needs grows by as much as the text needs, and its parents with it (a window laid out for one
///   font and style keeps its geometry wherever its texts fit);
/// - a laid-out window whose content is taller or wider than the screen's available area gets its content in a
///   scroll area;
/// - the window, with its frame, is shrunk to the available area if larger and moved wholly inside it.
/// A window that fits where it is placed is neither moved nor resized.
class ScreenFit : public QObject
{
    Q_OBJECT
public:
    /// Installs one filter on the application (once; later calls do nothing).
    static void install();

    /// The frame geometry (the window with its frame) \a frame moved, and shrunk where larger, so that it lies wholly
    /// inside \a available; \a least is the smallest size it can be given (a fixed-size window's own size).
    static QRect placed(const QRect &frame, const QRect &available, const QSize &least = QSize());

    /// Grows each label and button of \a window placed by coordinates (not by a layout) whose text does not fit, and
    /// its parents up to the window where it then sticks out of them. Returns whether anything grew.
    static bool fitTexts(QWidget *window);

    /// Puts a laid-out window's content into a scroll area when it needs more room than \a available leaves.
    /// Returns whether it did.
    static bool scrollWhenTooLarge(QWidget *window, const QSize &available);

    /// Fits the texts of \a window, bounds it and places it on its screen as described above.
    static void fit(QWidget *window);

    /// Moves (and shrinks) a shown window whose real frame lies partly off its screen back inside it.
    static void keepOnScreen(QWidget *window);

    /// The frame a window manager draws around a window that has not been shown yet, as far as it is known then.
    static QMargins assumedFrame(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
