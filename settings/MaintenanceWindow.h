// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/Maintenance.h"
#include "settings/DialogButtons.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTimeEdit;

/// The "Maintenance" window: the maintenance windows of settings.ini (MaintenanceWindow), one at a time from the
/// list on its left. "Add" makes a new one (every weekday night, 23:00 for an hour, every site), "Remove" drops the
/// one shown; "Ok" checks that every window has a name of its own and writes them all (the file's other sections
/// stay as they are), "Cancel" or Escape leaves the file as it was.
///
/// | control | caption |
/// |---|---|
/// | windowsList | the windows by name |
/// | nameEdit | "Name" |
/// | kindComboBox | "Recurring" / "Once" |
/// | dayBoxes | "Mon" ... "Sun" (recurring) |
/// | startTimeEdit, lengthSpinBox | "Start", "Length (minutes)" (recurring) |
/// | fromEdit, toEdit | "From", "To" (once) |
/// | sitesEdit | "Sites (names, separated by commas; empty: every site)" |
/// | tagEdit | "Or the sites with the tag" |
/// | addButton, removeButton, okButton, cancelButton | "Add", "Remove", "Ok", "Cancel" |
class MaintenanceWindowDialog : public QDialog, public ListEditButtons
{
    Q_OBJECT
public:
    explicit MaintenanceWindowDialog(QWidget *parent = nullptr);

    /// Reads the windows of the settings file and shows them, the first one selected.
    void showInFront();
    /// The windows as the fields now hold them.
    QList<MaintenanceWindow> windows();

    QListWidget *windowsList;
    QLineEdit *nameEdit;
    QComboBox *kindComboBox;
    QList<QCheckBox *> dayBoxes;
    QTimeEdit *startTimeEdit;
    QSpinBox *lengthSpinBox;
    QDateTimeEdit *fromEdit;
    QDateTimeEdit *toEdit;
    QLineEdit *sitesEdit;
    QLineEdit *tagEdit;

    void addClick();
    void removeClick();
    /// Checks and writes; closes when everything was good.
    void okClick();

Q_SIGNALS:
    /// The windows were written to the settings file.
    void saved();

private:
    void createControls();
    void showWindow(int index);
    void keep();
    void updateKind();

    QList<MaintenanceWindow> m_windows;
    int m_shown = -1;
    bool m_loading = false;
};
