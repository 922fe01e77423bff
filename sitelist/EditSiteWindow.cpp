// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelist/EditSiteWindow.h"

#include "core/SiteAddress.h"
#include "core/SiteParents.h"
#include "core/SiteSettings.h"
#include "core/WebTarget.h"
#include "desktop/ErrorBox.h"
#include "desktop/Utf8LengthValidator.h"
#include "monitor/AlarmHolds.h"
#include "monitor/QualityRuleSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

/// The settings that the window's spin boxes show, with their field's range.
QSpinBox *numberField(QWidget *parent, const char *name, int maximum)
{
    // A spin box shows its special text while it stands at its minimum, so 0 reads as "default"
    // here. The same 0 is what edit() puts in for a setting that is not set, and what fieldValue()
    // turns back into empty text.
    auto *box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(0, maximum);
    box->setSpecialValueText(QStringLiteral("default"));
    return box;
}

/// A spin box for a setting whose 0 means off: "default" (not set) is the step below it.
QSpinBox *offOrNumberField(QWidget *parent, const char *name, int maximum)
{
    QSpinBox *box = numberField(parent, name, maximum);
    // The special text follows the minimum, so "default" moves to -1 and 0 becomes a plain,
    // visible number. For such a field -1 is saved as empty text and 0 as "0", which keeps "not
    // set" and "off" apart.
    box->setMinimum(-1);
    return box;
}

/// The pause item that keeps the site's pause as it is.
const QString kKeepPause = QStringLiteral("keep");

} // namespace

// The controls are built once here and stay empty until edit() fills them. The window is not
// modal, so the list can change while it is open; the methods below therefore find the site again
// by its id.
EditSiteWindow::EditSiteWindow(SiteListModel *sites, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_sites(sites)
{
    setObjectName(QStringLiteral("EditSiteWindow"));
    setWindowTitle(QStringLiteral("Edit Site"));
    setModal(false);
    createControls();
}

void EditSiteWindow::createControls()
{
    // Makes a text field whose limit counts UTF-8 bytes, not characters: a letter such as "é"
    // takes two of them. The validator is a child of its field and is deleted with it.
    auto line = [this](const char *name, int maxBytes) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setValidator(new Utf8LengthValidator(maxBytes, edit));
        return edit;
    };
    nameLineEdit = line("nameLineEdit", SiteListModel::kMaxTextBytes);
    addressLineEdit = line("addressLineEdit", SiteListModel::kMaxTextBytes);
    intervalSpinBox = numberField(this, "intervalSpinBox", SiteSettings::kMaxIntervalMinutes);
    echoesSpinBox = numberField(this, "echoesSpinBox", SiteSettings::kMaxEchoes);
    failuresSpinBox = numberField(this, "failuresSpinBox", SiteSettings::kMaxFailures);
    tagsLineEdit = line("tagsLineEdit", SiteSettings::kMaxValueBytes);
    notesLineEdit = line("notesLineEdit", SiteSettings::kMaxValueBytes);
    expectStatusLineEdit = line("expectStatusLineEdit", SiteSettings::kMaxValueBytes);
    expectStatusLineEdit->setPlaceholderText(QStringLiteral("200-399"));
    keywordLineEdit = line("keywordLineEdit", SiteSettings::kMaxValueBytes);
    keywordAbsentCheckBox = new QCheckBox(QStringLiteral("The keyword must not appear"), this);
    keywordAbsentCheckBox->setObjectName(QStringLiteral("keywordAbsentCheckBox"));
    pauseComboBox = new QComboBox(this);
    pauseComboBox->setObjectName(QStringLiteral("pauseComboBox"));
    parentComboBox = new QComboBox(this);
    parentComboBox->setObjectName(QStringLiteral("parentComboBox"));

    using Q = QualityRuleSettings;
    samplesSpinBox = numberField(this, "samplesSpinBox", SiteSettings::kMaxSamples);
    spacingSpinBox = numberField(this, "spacingSpinBox", SiteSettings::kMaxSampleSpacingMs);
    // The fields made with offOrNumberField() are those where 0 is a value of its own (off). A
    // field made with the wrong helper would either lose its "off" or offer a -1 that the setting
    // does not know.
    slowAboveSpinBox = offOrNumberField(this, "slowAboveSpinBox", Q::kMaxSlowAboveMs);
    slowFactorSpinBox = offOrNumberField(this, "slowFactorSpinBox", Q::kMaxSlowFactor);
    slowChecksSpinBox = numberField(this, "slowChecksSpinBox", Q::kMaxSlowChecks);
    lossSpinBox = offOrNumberField(this, "lossSpinBox", Q::kMaxLossAbovePercent);
    flapSpinBox = offOrNumberField(this, "flapSpinBox", Q::kMaxFlapChanges);
    stableSpinBox = numberField(this, "stableSpinBox", Q::kMaxStableMinutes);
    successesSpinBox = numberField(this, "successesSpinBox", Q::kMaxSuccessesBeforeUp);

    // The form has no parent yet. It gets its owner when it is added to the columns and these are
    // added to the window's layout at the end.
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Site Name"), nameLineEdit);
    form->addRow(QStringLiteral("Site Address"), addressLineEdit);
    form->addRow(QStringLiteral("Check at most every (minutes)"), intervalSpinBox);
    form->addRow(QStringLiteral("Echoes per check"), echoesSpinBox);
    form->addRow(QStringLiteral("Failed checks before an alarm"), failuresSpinBox);
    form->addRow(QStringLiteral("Tags"), tagsLineEdit);
    form->addRow(QStringLiteral("Notes"), notesLineEdit);
    form->addRow(QStringLiteral("Expected HTTP statuses"), expectStatusLineEdit);
    form->addRow(QStringLiteral("Keyword on the page"), keywordLineEdit);
    form->addRow(QString(), keywordAbsentCheckBox);
    form->addRow(QStringLiteral("Pause This Site"), pauseComboBox);
    form->addRow(QStringLiteral("Parent"), parentComboBox);

    // Beside the others, so that the window stays as tall as it was.
    auto *quality = new QGroupBox(QStringLiteral("Signal Quality"), this);
    auto *qualityForm = new QFormLayout(quality);
    qualityForm->addRow(QStringLiteral("Samples per check"), samplesSpinBox);
    qualityForm->addRow(QStringLiteral("Sample spacing (ms)"), spacingSpinBox);
    qualityForm->addRow(QStringLiteral("Slow above (ms, 0 = off)"), slowAboveSpinBox);
    qualityForm->addRow(QStringLiteral("Slow factor (0 = off)"), slowFactorSpinBox);
    qualityForm->addRow(QStringLiteral("Slow or lossy checks in a row"), slowChecksSpinBox);
    qualityForm->addRow(QStringLiteral("Packet loss above (%, 0 = off)"), lossSpinBox);
    qualityForm->addRow(QStringLiteral("Unstable above (changes per hour, 0 = off)"), flapSpinBox);
    qualityForm->addRow(QStringLiteral("Stable again after (minutes)"), stableSpinBox);
    qualityForm->addRow(QStringLiteral("Successful checks before up"), successesSpinBox);
    auto *columns = new QHBoxLayout;
    columns->addLayout(form);
    columns->addWidget(quality, 0, Qt::AlignTop);

    okButton = new QPushButton(QStringLiteral("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Return presses "Ok" from any field; a focused button takes Return itself (auto-default).
    okButton->setDefault(true);
    // The button box only puts the buttons in the platform's usual order. Its accepted and
    // rejected signals are not connected; the clicks are handled by the connections below.
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(okButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancelButton, QDialogButtonBox::RejectRole);
    connect(okButton, &QPushButton::clicked, this, [this] { guarded([this] { okButtonClick(); }); });
    // Cancel hides the window without touching the model. What was typed stays in the fields until
    // the next edit() overwrites them.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // This fires for typing and for setText() alike, but not when the new text equals the old one,
    // which is why edit() also calls updateWebFields() itself.
    connect(addressLineEdit, &QLineEdit::textChanged, this, &EditSiteWindow::updateWebFields);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(buttons);
}

void EditSiteWindow::updateWebFields()
{
    // The text is trimmed for this test only; okButtonClick() passes the address on as it was
    // typed.
    const QString address = addressLineEdit->text().trimmed();
    // A "tcp:" address counts as a web address but has no page to look at. It therefore turns off
    // both groups: no status or keyword, and no samples either. An http address turns on the first
    // group only, a plain host the second only.
    const bool page
        = WebTarget::isWebAddress(address) && !address.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive);
    for (QWidget *field : { static_cast<QWidget *>(expectStatusLineEdit), static_cast<QWidget *>(keywordLineEdit),
             static_cast<QWidget *>(keywordAbsentCheckBox) })
        field->setEnabled(page);
    // Samples are echoes: a web page or a port is measured by its one request.
    const bool host = !WebTarget::isWebAddress(address);
    // Disabling a field does not clear it. fieldValue() still reads it, so its setting is checked
    // and saved, and is there again when the address changes back.
    samplesSpinBox->setEnabled(host);
    spacingSpinBox->setEnabled(host);
}

void EditSiteWindow::edit(int row)
{
    // The id is kept instead of the row, because rows can move or go while the window is open.
    // okButtonClick() and fieldValue() turn it back into the row of that moment.
    m_site = m_sites->idAt(row);
    const SiteSettings settings = m_sites->settings(row);
    nameLineEdit->setText(m_sites->caption(row));
    addressLineEdit->setText(m_sites->address(row));
    // A setting that is not set comes as an empty optional and is shown as 0, "default".
    intervalSpinBox->setValue(settings.interval().value_or(0));
    echoesSpinBox->setValue(settings.echoes().value_or(0));
    failuresSpinBox->setValue(settings.failures().value_or(0));
    tagsLineEdit->setText(settings.value(SiteSettings::kTags));
    notesLineEdit->setText(settings.notes());
    expectStatusLineEdit->setText(settings.expectStatus());
    keywordLineEdit->setText(settings.keyword());
    keywordAbsentCheckBox->setChecked(settings.keywordAbsent());
    // The fallback is each box's own minimum: -1 where 0 means off, 0 elsewhere. So a stored
    // slow_above_ms of 0 shows "0", while a missing one shows "default".
    for (const auto &[setting, box] : qualityFields())
        box->setValue(settings.integer(setting).value_or(box->minimum()));

    // The item's data is what the setting becomes: empty for none, kKeepPause, or the span's number.
    pauseComboBox->clear();
    // The first item added to an empty box becomes the current one, so "Not paused" is chosen
    // unless a pause that still holds replaces it below.
    pauseComboBox->addItem(QStringLiteral("Not paused"), QString());
    const QString paused = settings.pausedUntil();
    // A pause that has run out gets no item. The box then stands at "Not paused", and "Ok" saves
    // the setting as empty, which clears the old time.
    if (AlarmHolds::pauseHolds(paused, QDateTime::currentDateTimeUtc())) {
        // The endless pause is a fixed word and not a time, so it needs its own caption. Any other
        // value is read as an ISO date and shown in local time.
        const QString until = paused == AlarmPause::kForever ? QStringLiteral("Paused until resumed")
                                                             : QStringLiteral("Paused until ")
                + QDateTime::fromString(paused, Qt::ISODate).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        pauseComboBox->addItem(until, kKeepPause);
        // Index 1 is the item just added. This must come before the spans only in the sense that
        // the kept pause is always second, after "Not paused".
        pauseComboBox->setCurrentIndex(1);
    }
    // The span's enum value travels as a number in the item's data, and fieldValue() casts it
    // back. The end of the pause is not worked out until "Ok".
    for (const auto &[caption, span] : AlarmHolds::spans())
        pauseComboBox->addItem(caption, QString::number(int(span)));

    parentComboBox->clear();
    parentComboBox->addItem(QStringLiteral("None"), QString());
    const QString parent = settings.parent();
    // Parents are stored by name, so sites that share a name give one item. The edited site is
    // left out by its row, not its name: another site with the same name is still offered. Sites
    // without a name cannot be referred to and are skipped.
    QStringList names;
    for (int r = 0; r < m_sites->count(); ++r) {
        const QString name = m_sites->caption(r);
        if (r != row && !name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    // A parent that names no site of the list (yet) stays as it is.
    if (!parent.isEmpty() && !names.contains(parent))
        names.append(parent);
    for (const QString &name : names)
        parentComboBox->addItem(name, name);
    // findData() gives -1 when nothing matches; the max() turns that into item 0, "None".
    parentComboBox->setCurrentIndex(std::max(0, parentComboBox->findData(parent)));
    // Needed even after setText() above: when the address is the same as that of the site shown
    // before, no textChanged arrives.
    updateWebFields();
    nameLineEdit->setFocus();
    // The window may already be open behind another one, where show() alone does nothing; raise()
    // and activateWindow() bring it forward and give it the keyboard.
    show();
    raise();
    activateWindow();
}

// One table serves both directions: edit() fills the boxes from it and fieldValue() reads them
// through it. A new quality setting needs an entry here and one in the list in okButtonClick().
std::vector<std::pair<QString, QSpinBox *>> EditSiteWindow::qualityFields() const
{
    return { { SiteSettings::kSamplesPerCheck, samplesSpinBox }, { SiteSettings::kSampleSpacingMs, spacingSpinBox },
        { SiteSettings::kSlowAboveMs, slowAboveSpinBox }, { SiteSettings::kSlowFactor, slowFactorSpinBox },
        { SiteSettings::kSlowChecks, slowChecksSpinBox }, { SiteSettings::kLossAbovePercent, lossSpinBox },
        { SiteSettings::kFlapChangesPerHour, flapSpinBox }, { SiteSettings::kStableMinutes, stableSpinBox },
        { SiteSettings::kSuccessesBeforeUp, successesSpinBox } };
}

// Gives a field as the text its setting is stored as, before SiteSettings::check() has seen it.
// Empty text stands for "not set" in every branch.
QString EditSiteWindow::fieldValue(const QString &setting) const
{
    // Only for the boxes whose minimum is 0: 0 gives empty text, 5 gives "5". The quality boxes
    // are compared with their own minimum further down.
    auto number = [](const QSpinBox *box) { return box->value() == 0 ? QString() : QString::number(box->value()); };
    if (setting == SiteSettings::kInterval)
        return number(intervalSpinBox);
    if (setting == SiteSettings::kEchoes)
        return number(echoesSpinBox);
    if (setting == SiteSettings::kFailures)
        return number(failuresSpinBox);
    if (setting == SiteSettings::kTags)
        return tagsLineEdit->text();
    if (setting == SiteSettings::kNotes)
        return notesLineEdit->text();
    if (setting == SiteSettings::kExpectStatus)
        return expectStatusLineEdit->text().trimmed();
    if (setting == SiteSettings::kKeyword)
        return keywordLineEdit->text();
    // An unticked box gives empty text and not "false", so the default is left unset.
    if (setting == SiteSettings::kKeywordAbsent)
        return keywordAbsentCheckBox->isChecked() ? QStringLiteral("true") : QString();
    if (setting == SiteSettings::kPausedUntil) {
        const QString chosen = pauseComboBox->currentData().toString();
        const int row = m_sites->rowOf(m_site);
        // The pause is read from the model again at "Ok". If it was changed or lifted while the
        // window was open, that newer state is kept and not the one from the opening.
        if (chosen == kKeepPause)
            return row < 0 ? QString() : m_sites->settings(row).pausedUntil();
        if (chosen.isEmpty())
            return QString();
        // The span is counted from the moment of "Ok", not from when the window was opened.
        return AlarmHolds::pauseValue(AlarmPause::Span(chosen.toInt()), QDateTime::currentDateTimeUtc());
    }
    if (setting == SiteSettings::kParent)
        return parentComboBox->currentData().toString();
    // With slow_above_ms at 0 the minimum is -1, so "0" is returned and the rule is off. With
    // slow_checks at 0 the minimum is 0 too, so the text is empty and the setting is unset.
    for (const auto &[name, box] : qualityFields())
        if (name == setting)
            return box->value() == box->minimum() ? QString() : QString::number(box->value());
    return QString();
}

// Works in two halves: every check runs on local copies first, and the model is written only after
// the last one has passed. A return from the first half leaves the site as it was.
void EditSiteWindow::okButtonClick()
{
    // A negative row means the site was removed while the window was open. Nothing is left to
    // correct then, so this error closes the window, unlike the others.
    const int row = m_sites->rowOf(m_site);
    if (row < 0) {
        showInputError(this, QStringLiteral("That site is no longer in the list"));
        close();
        return;
    }
    const QString name = nameLineEdit->text();
    const QString address = addressLineEdit->text();
    if (name.isEmpty() || address.isEmpty()) {
        showInputError(this, QStringLiteral("You must enter a name AND address"));
        return;
    }
    if (const QString problem = SiteAddress::problem(address); !problem.isEmpty()) {
        showInputError(this, problem);
        return;
    }
    // Settings this window does not show stay as they are.
    SiteSettings settings = m_sites->settings(row);
    // The order here decides which problem is reported first. A setting that is missing from the
    // list is never saved, and one that fieldValue() does not know would be read as empty.
    static const QStringList kShown { SiteSettings::kInterval, SiteSettings::kEchoes, SiteSettings::kFailures,
        SiteSettings::kTags, SiteSettings::kNotes, SiteSettings::kExpectStatus, SiteSettings::kKeyword,
        SiteSettings::kKeywordAbsent, SiteSettings::kPausedUntil, SiteSettings::kParent, SiteSettings::kSamplesPerCheck,
        SiteSettings::kSampleSpacingMs, SiteSettings::kSlowAboveMs, SiteSettings::kSlowFactor,
        SiteSettings::kSlowChecks, SiteSettings::kLossAbovePercent, SiteSettings::kFlapChangesPerHour,
        SiteSettings::kStableMinutes, SiteSettings::kSuccessesBeforeUp };
    for (const QString &setting : kShown) {
        QString normal;
        // check() returns the problem's text, empty when there is none, and puts the form to be
        // stored into normal. That form is saved, not the typed text.
        if (const QString problem = SiteSettings::check(setting, fieldValue(setting), &normal); !problem.isEmpty()) {
            showInputError(this, problem);
            return;
        }
        settings.setValue(setting, normal);
    }
    // A site without a parent cannot be part of a cycle, so the walk through the list is skipped.
    if (!settings.parent().isEmpty()) {
        // The model still holds the old values, so the edited row takes its name and parent from
        // the window. If B already has the parent A, giving A the parent B shows up here as a
        // cycle before anything is saved.
        std::vector<std::pair<QString, QString>> parents;
        for (int r = 0; r < m_sites->count(); ++r)
            parents.emplace_back(
                r == row ? name : m_sites->caption(r), r == row ? settings.parent() : m_sites->settings(r).parent());
        // The site being edited comes first, so that the cycle named is the one it is part of.
        std::rotate(parents.begin(), parents.begin() + row, parents.begin() + row + 1);
        // With the rows A, B, C, D and row 2 edited, the rotation has made the order C, A, B, D;
        // the others keep their order among themselves.
        if (const QString cycle = SiteParents::cycle(parents); !cycle.isEmpty()) {
            showInputError(this, SiteParents::cycleProblem(cycle));
            return;
        }
    }

    // The writes start here. The name goes through setData() only when it has changed; the address
    // and the settings are handed over each time.
    if (m_sites->caption(row) != name)
        m_sites->setData(m_sites->index(row, 0), name, Qt::EditRole);
    m_sites->setAddress(row, address);
    m_sites->setSettings(row, settings);
    // Sent after all three writes, so a directly connected slot reads the new name, address and
    // settings together. It carries the id, which stays right if rows move.
    Q_EMIT saved(m_site);
    close();
}
