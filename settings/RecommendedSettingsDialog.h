// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/AlarmRuleSettings.h"

#include <QDialog>

class QLabel;
class QPushButton;

/// "Use Recommended Settings": one window that lists what it will turn on, with "Ok" and "Cancel". Return presses
/// "Ok"; Escape and the close button cancel. The caller applies the settings when the window was accepted.
///
/// | Control | Caption | Role |
/// |---|---|---|
/// | listLabel | the list | what apply() turns on |
/// | okButton | "Ok" | accepts |
/// | cancelButton | "Cancel" | rejects |
class RecommendedSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit RecommendedSettingsDialog(QWidget *parent = nullptr);

    /// Stores the recommended setup in the settings file at \a path: the modern window, the alarm rules' recommended
    /// values (as the Alarm Rules window's "Recommended" sets them), checking from every start, closing to the tray,
    /// and the down sites in the tray icon. Keys of
    /// their sections that are not part of it keep their values. Returns the alarm rules now stored; throws AppError
    /// when the file cannot be written.
    static AlarmRuleSettings apply(const QString &path);

    QLabel *listLabel;
    QPushButton *okButton;
    QPushButton *cancelButton;
};
