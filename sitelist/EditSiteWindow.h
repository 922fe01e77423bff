// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SiteListModel.h"

#include <QDialog>

#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

/// The "Edit Site" window: one site's name, address and settings. Shown without being modal; closing it only hides
/// it. Return presses "Ok" (on a focused "Cancel", "Cancel"), Escape closes it as "Cancel" does, as in the Add New
/// Site dialog.
///
/// "Ok" checks everything first and saves nothing when anything is wrong: the name must not be empty, the address
/// must be one of the forms SiteAddress accepts, and each setting must be one SiteSettings accepts; the first
/// problem is shown in an input error box and the window stays open with what was typed. Settings this window does
/// not show (written by a newer program) are kept as they are.
///
/// | field                  | caption                               | setting        |
/// |------------------------|---------------------------------------|----------------|
/// | nameLineEdit           | "Site Name"                           | the row's name |
/// | addressLineEdit        | "Site Address"                        | its address    |
/// | intervalSpinBox        | "Check at most every (minutes)"       | interval       |
/// | echoesSpinBox          | "Echoes per check"                    | echoes         |
/// | failuresSpinBox        | "Failed checks before an alarm"       | failures       |
/// | tagsLineEdit           | "Tags"                                | tags           |
/// | notesLineEdit          | "Notes"                               | notes          |
/// | expectStatusLineEdit   | "Expected HTTP statuses"              | expect_status  |
/// | keywordLineEdit        | "Keyword on the page"                 | keyword        |
/// | keywordAbsentCheckBox  | "The keyword must not appear"         | keyword_absent |
/// | pauseComboBox          | "Pause This Site"                     | paused_until   |
/// | parentComboBox         | "Parent"                              | parent         |
/// | samplesSpinBox         | "Samples per check"                   | samples_per_check |
/// | spacingSpinBox         | "Sample spacing (ms)"                 | sample_spacing_ms |
/// | slowAboveSpinBox       | "Slow above (ms, 0 = off)"            | slow_above_ms  |
/// | slowFactorSpinBox      | "Slow factor (0 = off)"               | slow_factor    |
/// | slowChecksSpinBox      | "Slow or lossy checks in a row"       | slow_checks    |
/// | lossSpinBox            | "Packet loss above (%, 0 = off)"      | loss_above_percent |
/// | flapSpinBox            | "Unstable above (changes per hour, 0 = off)" | flap_changes_per_hour |
/// | stableSpinBox          | "Stable again after (minutes)"        | stable_minutes |
/// | successesSpinBox       | "Successful checks before up"         | successes_before_up |
/// | okButton, cancelButton | "Ok", "Cancel"                        |                |
///
/// A spin box at 0 shows "default": the setting is not set and the global value counts; on the quality rules that 0
/// turns off, "default" is the step below 0. The samples count for hosts to ping only. "Pause This Site" offers
/// "Not paused", the spans of "Pause Alarms" and, while the site's pause holds, that pause as it is; "Parent" offers
/// "None" and the list's other sites, and a parent that would make a cycle is refused with the cycle named.
class EditSiteWindow : public QDialog
{
    Q_OBJECT
public:
    explicit EditSiteWindow(SiteListModel *sites, QWidget *parent = nullptr);

    /// Fills the window from the site at \a row and shows it in front.
    void edit(int row);
    /// The site being edited (kNoRow before the first edit()).
    SiteListModel::RowId site() const { return m_site; }

    QLineEdit *nameLineEdit;
    QLineEdit *addressLineEdit;
    QSpinBox *intervalSpinBox;
    QSpinBox *echoesSpinBox;
    QSpinBox *failuresSpinBox;
    QLineEdit *tagsLineEdit;
    QLineEdit *notesLineEdit;
    QLineEdit *expectStatusLineEdit;
    QLineEdit *keywordLineEdit;
    QCheckBox *keywordAbsentCheckBox;
    QComboBox *pauseComboBox;
    QComboBox *parentComboBox;
    QSpinBox *samplesSpinBox;
    QSpinBox *spacingSpinBox;
    QSpinBox *slowAboveSpinBox;
    QSpinBox *slowFactorSpinBox;
    QSpinBox *slowChecksSpinBox;
    QSpinBox *lossSpinBox;
    QSpinBox *flapSpinBox;
    QSpinBox *stableSpinBox;
    QSpinBox *successesSpinBox;
    QPushButton *okButton;
    QPushButton *cancelButton;

    /// Checks and saves; the window closes when everything was good.
    void okButtonClick();

Q_SIGNALS:
    /// The site's name, address or settings were saved.
    void saved(SiteListModel::RowId site);

private:
    void createControls();
    /// The web page fields count only for an http(s) address.
    void updateWebFields();
    /// The text of a setting's field in the window.
    QString fieldValue(const QString &setting) const;
    /// The quality settings with their spin box; at its minimum a box leaves its setting unset.
    std::vector<std::pair<QString, QSpinBox *>> qualityFields() const;

    SiteListModel *m_sites;
    SiteListModel::RowId m_site = SiteListModel::kNoRow;
};
