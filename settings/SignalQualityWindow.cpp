// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SignalQualityWindow.h"

#include "core/TIniFile.h"
#include "desktop/ErrorBox.h"
#include "settings/DialogButtons.h"
#include "settings/SettingsKeys.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Edits the measuring values and the quality rules as two settings objects that share one form.
// showValues() carries both objects into the spin boxes, and measureSettings() and ruleSettings()
// build them again from there, so the spin boxes are the only state between opening and Ok.
// showInFront() fills them from the file; okClick() writes them back, closes and then announces
// the rules. A new rule needs its spin box, its form row and a line in both directions.
SignalQualityWindow::SignalQualityWindow(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("signalQualityWindow"));
    setWindowTitle(QStringLiteral("Signal Quality"));

    // Makes a spin box whose limits come from the settings classes, so the form and the rules
    // share the same maximums. A low of 0 goes with canBeOff; rules that cannot be off start at 1.
    auto spin = [this](const char *name, int low, int high, bool canBeOff = false) {
        auto *box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setRange(low, high);
        // An entry below the range becomes the nearer bound when the field is left, not the
        // previous value: 0 typed into a box that starts at 1 turns into 1.
        box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
        // Qt shows the special text in place of the minimum, so this fits only a range that starts
        // at 0. value() still returns 0 while the box reads "off".
        if (canBeOff)
            box->setSpecialValueText(QStringLiteral("off"));
        return box;
    };
    using Q = QualityRuleSettings;
    samplesSpinBox = spin("samplesSpinBox", 1, MeasureSettings::kMaxSamples);
    spacingSpinBox = spin("spacingSpinBox", MeasureSettings::kMinSpacingMs, MeasureSettings::kMaxSpacingMs);
    slowAboveSpinBox = spin("slowAboveSpinBox", 0, Q::kMaxSlowAboveMs, true);
    slowFactorSpinBox = spin("slowFactorSpinBox", 0, Q::kMaxSlowFactor, true);
    slowChecksSpinBox = spin("slowChecksSpinBox", 1, Q::kMaxSlowChecks);
    lossSpinBox = spin("lossSpinBox", 0, Q::kMaxLossAbovePercent, true);
    flapSpinBox = spin("flapSpinBox", 0, Q::kMaxFlapChanges, true);
    stableSpinBox = spin("stableSpinBox", 1, Q::kMaxStableMinutes);
    successesSpinBox = spin("successesSpinBox", 1, Q::kMaxSuccessesBeforeUp);

    auto *measuring = new QGroupBox(QStringLiteral("Measuring"), this);
    auto *measureForm = new QFormLayout(measuring);
    measureForm->addRow(QStringLiteral("Samples per check"), samplesSpinBox);
    measureForm->addRow(QStringLiteral("Sample spacing (ms)"), spacingSpinBox);

    auto *states = new QGroupBox(QStringLiteral("Slow, lossy and unstable sites"), this);
    auto *stateForm = new QFormLayout(states);
    stateForm->addRow(QStringLiteral("Slow above (ms)"), slowAboveSpinBox);
    stateForm->addRow(QStringLiteral("Slow at this many times the usual round trip"), slowFactorSpinBox);
    stateForm->addRow(QStringLiteral("Slow or lossy checks in a row"), slowChecksSpinBox);
    stateForm->addRow(QStringLiteral("Packet loss above (%)"), lossSpinBox);
    stateForm->addRow(QStringLiteral("Unstable above (changes per hour)"), flapSpinBox);
    stateForm->addRow(QStringLiteral("Stable again after (minutes)"), stableSpinBox);
    stateForm->addRow(QStringLiteral("Successful checks before up"), successesSpinBox);

    // This sets both button pointers, so it has to come before the row and the connection that use
    // them.
    DialogButtons::makeOkCancel(this, okButton, cancelButton);
    QHBoxLayout *buttons = DialogButtons::okCancelRow(okButton, cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(measuring);
    layout->addWidget(states);
    layout->addLayout(buttons);
    // The window takes the size its contents ask for and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // An exception from okClick() ends in guarded() and does not travel through Qt's signal code.
    connect(okButton, &QPushButton::clicked, this, [this] { guarded([this] { okClick(); }); });
    // The controls start with the default values; the file is not read until showInFront().
    showValues(MeasureSettings(), QualityRuleSettings());
}

// Reads the file on every call, even when the window is already open, so edits not yet stored are
// replaced by the file's values.
void SignalQualityWindow::showInFront()
{
    const QString path = SettingsKeys::filePath();
    showValues(MeasureSettings::readFile(path), QualityRuleSettings::readFile(path));
    DialogButtons::showInFront(this, samplesSpinBox);
}

MeasureSettings SignalQualityWindow::measureSettings() const
{
    MeasureSettings s;
    s.samplesPerCheck = samplesSpinBox->value();
    s.sampleSpacingMs = spacingSpinBox->value();
    return s;
}

QualityRuleSettings SignalQualityWindow::ruleSettings() const
{
    QualityRuleSettings s;
    s.slowAboveMs = slowAboveSpinBox->value();
    s.slowFactor = slowFactorSpinBox->value();
    s.slowChecks = slowChecksSpinBox->value();
    s.lossAbovePercent = lossSpinBox->value();
    s.flapChangesPerHour = flapSpinBox->value();
    s.stableMinutes = stableSpinBox->value();
    s.successesBeforeUp = successesSpinBox->value();
    return s;
}

void SignalQualityWindow::showValues(const MeasureSettings &measure, const QualityRuleSettings &rules)
{
    // The rules are clamped here, while the two measuring values rely on setValue(), which keeps a
    // number within the box's range: 0 samples would show as 1.
    const QualityRuleSettings r = rules.clamped();
    samplesSpinBox->setValue(measure.samplesPerCheck);
    spacingSpinBox->setValue(measure.sampleSpacingMs);
    slowAboveSpinBox->setValue(r.slowAboveMs);
    slowFactorSpinBox->setValue(r.slowFactor);
    slowChecksSpinBox->setValue(r.slowChecks);
    lossSpinBox->setValue(r.lossAbovePercent);
    flapSpinBox->setValue(r.flapChangesPerHour);
    stableSpinBox->setValue(r.stableMinutes);
    successesSpinBox->setValue(r.successesBeforeUp);
}

void SignalQualityWindow::okClick()
{
    // The rules are taken once, so the values written and the values sent with stored() are the
    // same.
    const QualityRuleSettings rules = ruleSettings();
    TIniFile ini(SettingsKeys::filePath());
    measureSettings().writeQuality(ini);
    rules.write(ini);
    // Reached only when both writes went through; an exception before this skips the closing and
    // the signal, and the entries stay in the fields. The signal comes last, so its receivers find
    // the file already written.
    accept();
    Q_EMIT stored(rules);
}
