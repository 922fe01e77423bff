// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QDialog;
class QDialogButtonBox;
class QHBoxLayout;
class QPushButton;
class QWidget;

/// The buttons of a window that edits a list, public as its other controls are.
struct ListEditButtons
{
    QPushButton *addButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;
};

/// The buttons the settings windows end with, made one way for all of them: "Ok" is the default button, so Return
/// presses it from any field, and "Cancel" rejects the window as Escape and the close button do. Each window
/// connects "Ok" (and "Add", "Remove") to its own handler.
namespace DialogButtons {

/// Makes "Ok" and "Cancel", named okButton and cancelButton, as children of \a window.
void makeOkCancel(QDialog *window, QPushButton *&ok, QPushButton *&cancel);

/// "Ok" and "Cancel" at the right of a row, with \a left (when given) at its left.
QHBoxLayout *okCancelRow(QPushButton *ok, QPushButton *cancel, QWidget *left = nullptr);

/// The row of a window that edits a list: "Add" and "Remove", named addButton and removeButton, then "Ok" and
/// "Cancel" as makeOkCancel() makes them.
QDialogButtonBox *makeListRow(QDialog *window, ListEditButtons &buttons);

/// Shows \a window in front of the others and active, with the keyboard in \a first when given: each opening then
/// starts at the same field.
void showInFront(QWidget *window, QWidget *first = nullptr);

} // namespace DialogButtons
