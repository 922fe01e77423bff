// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelist/EditSiteWindow.h"

#include "core/SiteAddress.h"
#include "core/SiteSettings.h"
#include "core/WebTarget.h"
#include "desktop/ErrorBox.h"
#include "desktop/Utf8LengthValidator.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

/// The settings that the window's spin boxes show, with their field's range.
QSpinBox *numberField(QWidget *parent, const char *name, int maximum)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(0, maximum);
    box->setSpecialValueText(QStringLiteral("default"));
    return box;
}

} // namespace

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

    okButton = new QPushButton(QStringLiteral("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Return presses "Ok" from any field; a focused button takes Return itself (auto-default).
    okButton->setDefault(true);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(okButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancelButton, QDialogButtonBox::RejectRole);
    connect(okButton, &QPushButton::clicked, this, [this] { guarded([this] { okButtonClick(); }); });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(addressLineEdit, &QLineEdit::textChanged, this, &EditSiteWindow::updateWebFields);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void EditSiteWindow::updateWebFields()
{
    const QString address = addressLineEdit->text().trimmed();
    const bool page
        = WebTarget::isWebAddress(address) && !address.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive);
    for (QWidget *field : { static_cast<QWidget *>(expectStatusLineEdit), static_cast<QWidget *>(keywordLineEdit),
             static_cast<QWidget *>(keywordAbsentCheckBox) })
        field->setEnabled(page);
}

void EditSiteWindow::edit(int row)
{
    m_site = m_sites->idAt(row);
    const SiteSettings settings = m_sites->settings(row);
    nameLineEdit->setText(m_sites->caption(row));
    addressLineEdit->setText(m_sites->address(row));
    intervalSpinBox->setValue(settings.interval().value_or(0));
    echoesSpinBox->setValue(settings.echoes().value_or(0));
    failuresSpinBox->setValue(settings.failures().value_or(0));
    tagsLineEdit->setText(settings.value(SiteSettings::kTags));
    notesLineEdit->setText(settings.notes());
    expectStatusLineEdit->setText(settings.expectStatus());
    keywordLineEdit->setText(settings.keyword());
    keywordAbsentCheckBox->setChecked(settings.keywordAbsent());
    updateWebFields();
    nameLineEdit->setFocus();
    show();
    raise();
    activateWindow();
}

QString EditSiteWindow::fieldValue(const QString &setting) const
{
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
    if (setting == SiteSettings::kKeywordAbsent)
        return keywordAbsentCheckBox->isChecked() ? QStringLiteral("true") : QString();
    return QString();
}

void EditSiteWindow::okButtonClick()
{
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
    static const QStringList kShown { SiteSettings::kInterval, SiteSettings::kEchoes, SiteSettings::kFailures,
        SiteSettings::kTags, SiteSettings::kNotes, SiteSettings::kExpectStatus, SiteSettings::kKeyword,
        SiteSettings::kKeywordAbsent };
    for (const QString &setting : kShown) {
        QString normal;
        if (const QString problem = SiteSettings::check(setting, fieldValue(setting), &normal); !problem.isEmpty()) {
            showInputError(this, problem);
            return;
        }
        settings.setValue(setting, normal);
    }

    if (m_sites->caption(row) != name)
        m_sites->setData(m_sites->index(row, 0), name, Qt::EditRole);
    m_sites->setAddress(row, address);
    m_sites->setSettings(row, settings);
    Q_EMIT saved(m_site);
    close();
}
