// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/MeasureSettings.h"
#include "monitor/QualityRuleSettings.h"

#include <QDialog>

class QPushButton;
class QSpinBox;

/// The "Signal Quality" window: how many echoes a ping check sends and the rules on slow, lossy and flapping sites,
/// for every site that does not set its own (Edit Site). It shows what the settings file's "[Quality]" section holds
/// each time it opens; "Ok" (or Return) writes the whole section and hands the values on through stored(); "Cancel",
/// Escape and the close button drop the changes. A spin box at 0 on a rule that can be off shows "off".
///
/// | Control | Caption | Key |
/// |---|---|---|
/// | samplesSpinBox | "Samples per check" | Samples per check |
/// | spacingSpinBox | "Sample spacing (ms)" | Sample spacing ms |
/// | slowAboveSpinBox | "Slow above (ms)" | Slow above ms |
/// | slowFactorSpinBox | "Slow at this many times the usual round trip" | Slow factor |
/// | slowChecksSpinBox | "Slow or lossy checks in a row" | Slow checks |
/// | lossSpinBox | "Packet loss above (%)" | Loss above percent |
/// | flapSpinBox | "Unstable above (changes per hour)" | Flap changes per hour |
/// | stableSpinBox | "Stable again after (minutes)" | Stable minutes |
/// | successesSpinBox | "Successful checks before up" | Successes before up |
class SignalQualityWindow : public QDialog
{
    Q_OBJECT
public:
    explicit SignalQualityWindow(QWidget *parent = nullptr);

    /// Reads the settings file, shows its values and brings the window to the front.
    void showInFront();

    /// The values the controls show.
    MeasureSettings measureSettings() const;
    QualityRuleSettings ruleSettings() const;
    void showValues(const MeasureSettings &measure, const QualityRuleSettings &rules);

    /// Writes the shown values and closes; on an error the box is shown and the window stays open.
    void okClick();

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

Q_SIGNALS:
    /// The values were written to the settings file.
    void stored(const QualityRuleSettings &rules);
};
