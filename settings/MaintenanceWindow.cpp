// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/MaintenanceWindow.h"

#include "core/TIniFile.h"
#include "desktop/ErrorBox.h"
#include "settings/DialogButtons.h"
#include "settings/SettingsKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

// Edits the list of maintenance windows on a working copy, m_windows, and writes it to the
// settings file only on "Ok". m_shown is the index of the window whose values are in the fields:
// showWindow() fills the fields from it and keep() writes them back, so keep() has to run before
// m_shown moves on or the list is used. m_loading silences the list's row handler while code
// rebuilds or changes the list, because that handler would otherwise call keep() with an index
// that no longer fits.
MaintenanceWindowDialog::MaintenanceWindowDialog(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("MaintenanceWindow"));
    setWindowTitle(QStringLiteral("Maintenance"));
    setModal(false);
    createControls();
}

void MaintenanceWindowDialog::createControls()
{
    windowsList = new QListWidget(this);
    windowsList->setObjectName(QStringLiteral("windowsList"));
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setMaxLength(200);
    kindComboBox = new QComboBox(this);
    kindComboBox->setObjectName(QStringLiteral("kindComboBox"));
    // The position is the meaning: index 1 is "Once" wherever the kind is read or set.
    kindComboBox->addItems({ QStringLiteral("Recurring"), QStringLiteral("Once") });
    auto *days = new QHBoxLayout;
    // Monday to Sunday, so the box for day 1 to 7 is dayBoxes.at(day - 1). Changing the order
    // would change which days are stored.
    for (const char *day : { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" }) {
        auto *box = new QCheckBox(QLatin1String(day), this);
        box->setObjectName(QStringLiteral("day%1Box").arg(QLatin1String(day)));
        dayBoxes.append(box);
        days->addWidget(box);
    }
    startTimeEdit = new QTimeEdit(this);
    startTimeEdit->setObjectName(QStringLiteral("startTimeEdit"));
    startTimeEdit->setDisplayFormat(QStringLiteral("HH:mm"));
    lengthSpinBox = new QSpinBox(this);
    lengthSpinBox->setObjectName(QStringLiteral("lengthSpinBox"));
    // From one minute to a whole week, 7 * 24 * 60 = 10080 minutes.
    lengthSpinBox->setRange(1, 7 * 24 * 60);
    fromEdit = new QDateTimeEdit(this);
    fromEdit->setObjectName(QStringLiteral("fromEdit"));
    fromEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    toEdit = new QDateTimeEdit(this);
    toEdit->setObjectName(QStringLiteral("toEdit"));
    toEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    sitesEdit = new QLineEdit(this);
    sitesEdit->setObjectName(QStringLiteral("sitesEdit"));
    sitesEdit->setMaxLength(TIniFile::kMaxValueLength);
    tagEdit = new QLineEdit(this);
    tagEdit->setObjectName(QStringLiteral("tagEdit"));
    tagEdit->setMaxLength(200);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Name"), nameEdit);
    form->addRow(QString(), kindComboBox);
    form->addRow(QStringLiteral("Days"), days);
    form->addRow(QStringLiteral("Start"), startTimeEdit);
    form->addRow(QStringLiteral("Length (minutes)"), lengthSpinBox);
    form->addRow(QStringLiteral("From"), fromEdit);
    form->addRow(QStringLiteral("To"), toEdit);
    form->addRow(QStringLiteral("Sites (names, separated by commas; empty: every site)"), sitesEdit);
    form->addRow(QStringLiteral("Or the sites with the tag"), tagEdit);

    // Has to come before the connections below, which use the add, remove and Ok buttons.
    QDialogButtonBox *buttons = DialogButtons::makeListRow(this, *this);

    connect(addButton, &QPushButton::clicked, this, &MaintenanceWindowDialog::addClick);
    connect(removeButton, &QPushButton::clicked, this, &MaintenanceWindowDialog::removeClick);
    connect(okButton, &QPushButton::clicked, this, [this] { guarded([this] { okClick(); }); });
    connect(kindComboBox, &QComboBox::currentIndexChanged, this, &MaintenanceWindowDialog::updateKind);
    connect(windowsList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_loading)
            return;
        // m_shown still names the row being left, so its edits are saved before showWindow() moves
        // on to the new one.
        keep();
        showWindow(row);
    });
    // textEdited() comes from typing only, so the setText() in showWindow() does not touch the
    // list. With nothing shown, item(-1) is null and the text goes nowhere.
    connect(nameEdit, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (QListWidgetItem *item = windowsList->item(m_shown))
            item->setText(text);
    });

    auto *top = new QHBoxLayout;
    top->addWidget(windowsList, 1);
    top->addLayout(form, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

void MaintenanceWindowDialog::showInFront()
{
    // Read afresh on each call, so edits that "Ok" has not stored are dropped.
    m_windows = MaintenanceWindow::readAll(TIniFile(SettingsKeys::filePath()));
    // clear() can change the current row. Unsilenced, the handler would then write the old fields
    // into the list that was just read.
    m_loading = true;
    windowsList->clear();
    for (const MaintenanceWindow &w : m_windows)
        windowsList->addItem(w.name);
    m_loading = false;
    // With no window shown, the keep() that setCurrentRow() triggers below returns at once instead
    // of storing stale fields.
    m_shown = -1;
    windowsList->setCurrentRow(m_windows.isEmpty() ? -1 : 0);
    // Called directly as well, because an empty list stays at row -1 and emits no change; the
    // fields still have to be disabled then.
    showWindow(m_windows.isEmpty() ? -1 : 0);
    DialogButtons::showInFront(this);
}

void MaintenanceWindowDialog::showWindow(int index)
{
    // Set first, since updateKind() decides from it whether anything is shown.
    m_shown = index;
    const bool any = index >= 0 && index < m_windows.size();
    for (QWidget *field : std::initializer_list<QWidget *> { nameEdit, kindComboBox, sitesEdit, tagEdit, removeButton })
        field->setEnabled(any);
    if (!any) {
        updateKind();
        return;
    }
    const MaintenanceWindow &w = m_windows.at(index);
    nameEdit->setText(w.name);
    kindComboBox->setCurrentIndex(w.once ? 1 : 0);
    for (int day = 1; day <= 7; ++day)
        dayBoxes.at(day - 1)->setChecked(w.days == 0 || (w.days & (1 << day)));
    startTimeEdit->setTime(w.start.isValid() ? w.start : QTime(23, 0));
    lengthSpinBox->setValue(std::max(1, w.lengthMinutes));
    // A window without its own times is offered today 23:00 to tomorrow 01:00. keep() stores these
    // even for a recurring window.
    fromEdit->setDateTime(w.from.isValid() ? w.from : QDateTime(QDate::currentDate(), QTime(23, 0)));
    toEdit->setDateTime(w.to.isValid() ? w.to : QDateTime(QDate::currentDate().addDays(1), QTime(1, 0)));
    sitesEdit->setText(w.sites.join(QStringLiteral(", ")));
    tagEdit->setText(w.tag);
    // Needed even after setCurrentIndex(), which emits nothing when the kind is the same as
    // before.
    updateKind();
}

void MaintenanceWindowDialog::keep()
{
    if (m_shown < 0 || m_shown >= m_windows.size())
        return;
    MaintenanceWindow &w = m_windows[m_shown];
    w.name = nameEdit->text().trimmed();
    w.once = kindComboBox->currentIndex() == 1;
    // All seven bits, 2 + 4 + ... + 128 = 254 (0xfe), are folded to 0 below. No ticked box gives 0
    // too, so such a window comes back with every day ticked.
    w.days = 0;
    for (int day = 1; day <= 7; ++day) {
        if (dayBoxes.at(day - 1)->isChecked())
            w.days |= 1 << day;
    }
    // Every day is written as no days at all.
    if (w.days == 0xfe)
        w.days = 0;
    w.start = startTimeEdit->time();
    w.lengthMinutes = lengthSpinBox->value();
    w.from = QDateTime(fromEdit->date(), fromEdit->time());
    w.to = QDateTime(toEdit->date(), toEdit->time());
    w.sites.clear();
    // Blank parts are skipped: "web, , mail" gives "web" and "mail", and an empty field gives an
    // empty list.
    for (const QString &site : sitesEdit->text().split(QLatin1Char(','))) {
        if (!site.trimmed().isEmpty())
            w.sites.append(site.trimmed());
    }
    w.tag = tagEdit->text().trimmed();
}

// Days, start and length belong to a recurring window, from and to to a single one. The other
// group is only disabled: keep() still stores its values, so switching the kind back loses
// nothing.
void MaintenanceWindowDialog::updateKind()
{
    const bool once = kindComboBox->currentIndex() == 1;
    const bool any = m_shown >= 0;
    for (QCheckBox *box : dayBoxes)
        box->setEnabled(any && !once);
    startTimeEdit->setEnabled(any && !once);
    lengthSpinBox->setEnabled(any && !once);
    fromEdit->setEnabled(any && once);
    toEdit->setEnabled(any && once);
}

// Takes over the edits still in the fields first, so the result matches what is on screen.
QList<MaintenanceWindow> MaintenanceWindowDialog::windows()
{
    keep();
    return m_windows;
}

void MaintenanceWindowDialog::addClick()
{
    // Saved here because the row handler, silenced below, will not do it.
    keep();
    MaintenanceWindow w;
    // Starts after the count and skips names in use: with "Window 1" and "Window 3" it tries 3,
    // finds it taken and uses "Window 4".
    int number = m_windows.size() + 1;
    auto taken = [this](const QString &name) {
        return std::any_of(
            m_windows.begin(), m_windows.end(), [&](const MaintenanceWindow &o) { return o.name == name; });
    };
    while (taken(QStringLiteral("Window %1").arg(number)))
        ++number;
    w.name = QStringLiteral("Window %1").arg(number);
    w.days = MaintenanceWindow::parseDays(QStringLiteral("Mon Tue Wed Thu Fri"));
    w.start = QTime(23, 0);
    w.lengthMinutes = 60;
    m_windows.append(w);
    m_loading = true;
    windowsList->addItem(w.name);
    windowsList->setCurrentRow(int(m_windows.size()) - 1);
    m_loading = false;
    showWindow(int(m_windows.size()) - 1);
    nameEdit->setFocus();
    nameEdit->selectAll();
}

void MaintenanceWindowDialog::removeClick()
{
    if (m_shown < 0 || m_shown >= m_windows.size())
        return;
    const int index = m_shown;
    m_windows.removeAt(index);
    // Taking the item out moves the current row. Without the flag, keep() would write the removed
    // window's fields over its neighbour, which now has the same index.
    m_loading = true;
    delete windowsList->takeItem(index);
    // The next window moves up into the gap. Removing the last of three (index 2) selects index 1;
    // removing the only one gives -1, which disables the fields.
    const int next = std::min(index, int(m_windows.size()) - 1);
    windowsList->setCurrentRow(next);
    m_loading = false;
    showWindow(next);
}

// Checks the whole list before the file is touched, so a refused entry leaves the stored windows
// as they were. Names differing only in case count as the same, and a single window whose start
// equals its end is refused too.
void MaintenanceWindowDialog::okClick()
{
    const QList<MaintenanceWindow> all = windows();
    QStringList names;
    for (const MaintenanceWindow &w : all) {
        if (w.name.isEmpty()) {
            showInputError(this, QStringLiteral("Every maintenance window needs a name"));
            return;
        }
        if (names.contains(w.name, Qt::CaseInsensitive)) {
            showInputError(this, QStringLiteral("Two maintenance windows are named \"%1\"").arg(w.name));
            return;
        }
        if (w.once && !(w.from < w.to)) {
            showInputError(this, QStringLiteral("The maintenance window \"%1\" ends before it starts").arg(w.name));
            return;
        }
        names.append(w.name);
    }
    TIniFile ini(SettingsKeys::filePath());
    // The old sections all go first, so a window that was removed or renamed leaves none behind.
    for (const QString &section : ini.sectionNames()) {
        if (section.startsWith(MaintenanceWindow::kSectionPrefix, Qt::CaseInsensitive))
            ini.eraseSection(section);
    }
    for (const MaintenanceWindow &w : all)
        w.write(ini);
    // Reached only when the writing threw nothing; otherwise the dialog stays open and saved() is
    // not emitted.
    Q_EMIT saved();
    close();
}
