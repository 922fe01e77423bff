// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Unit3.h"

#include "core/AppError.h"
#include "core/SettingsTable.h"
#include "core/TIniFile.h"
#include "core/TTimer.h"
#include "desktop/ErrorBox.h"
#include "desktop/LogonStartup.h"
#include "desktop/ProgramFolder.h"
#include "settings/SettingsKeys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <limits>

TForm3 *Form3 = nullptr;

void TForm3::setProgramWindow(TForm3 *form)
{
    Form3 = form;
}

namespace {

QFrame *makeBevel(QWidget *parent, const char *name, QFrame::Shape shape)
{
    auto *bevel = new QFrame(parent);
    bevel->setObjectName(QLatin1String(name));
    bevel->setFrameShape(shape);
    bevel->setFrameShadow(QFrame::Sunken);
    return bevel;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QCheckBox *makeCheckBox(QWidget *parent, const char *name, const QString &caption)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QLineEdit *makeEdit(QWidget *parent, const char *name, const QString &text)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

} // namespace

TForm3::TForm3(QWidget *parent)
    : TForm3(nullptr, parent)
{ }

TForm3::TForm3(TTimer *checkTimer, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_checkTimer(checkTimer)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Options"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setSizeGripEnabled(false);

    createControls();
    placeControls();
    connectHandlers();

    guarded([this] { FormCreate(); });
}

void TForm3::createControls()
{
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setFont(QFont(QStringLiteral("Arial"), 9));

    Label1 = makeLabel(GroupBox1, "Label1", QStringLiteral("Check sites every:"));
    Label2 = makeLabel(GroupBox1, "Label2", QStringLiteral("Minutes"));

    SpinEdit1 = new QSpinBox(GroupBox1);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setRange(1, 60);
    SpinEdit1->setSingleStep(1);
    SpinEdit1->setValue(1);
    SpinEdit1->setKeyboardTracking(true);
    // On leaving the field, a number outside the range becomes the nearer bound (not the last value).
    SpinEdit1->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);

    Label3 = makeLabel(GroupBox1, "Label3", QStringLiteral("If site is down:"));
    xpCheckBox1 = makeCheckBox(GroupBox1, "xpCheckBox1", QStringLiteral("Pop-up ballon"));
    xpCheckBox2 = makeCheckBox(GroupBox1, "xpCheckBox2", QStringLiteral("Open main window"));
    xpCheckBox3 = makeCheckBox(GroupBox1, "xpCheckBox3", QStringLiteral("Send email to "));
    Bevel1 = makeBevel(GroupBox1, "Bevel1", QFrame::VLine);
    Edit1 = makeEdit(GroupBox1, "Edit1", SettingsKeys::kPlaceholderEmail);
    Edit2 = makeEdit(GroupBox1, "Edit2", SettingsKeys::kPlaceholderSmtp);
    Label4 = makeLabel(GroupBox1, "Label4", QStringLiteral("SMTP Host"));
    Bevel2 = makeBevel(GroupBox1, "Bevel2", QFrame::HLine);

    xpButton1 = new QPushButton(QStringLiteral("Ok"), this);
    xpButton1->setObjectName(QStringLiteral("xpButton1"));
    // Return presses "Ok" from any field of the window.
    xpButton1->setDefault(true);

    Bevel4 = makeBevel(GroupBox1, "Bevel4", QFrame::VLine);
    xpCheckBox4 = makeCheckBox(GroupBox1, "xpCheckBox4", QStringLiteral("Run on startup"));
    xpCheckBox4->setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
}

void TForm3::placeControls()
{
    // A tool window at a fixed place with a fixed client area.
    move(450, 384);
    setFixedSize(397, 212);

    GroupBox1->setGeometry(4, 0, 389, 177);
    Label3->setGeometry(8, 16, 78, 15);
    xpCheckBox1->setGeometry(16, 40, 105, 17);
    xpCheckBox2->setGeometry(16, 72, 137, 17);
    xpCheckBox3->setGeometry(16, 104, 97, 17);
    Edit1->setGeometry(120, 102, 185, 23);
    Label4->setGeometry(44, 140, 61, 15);
    Edit2->setGeometry(120, 136, 185, 23);
    Bevel1->setGeometry(160, 10, 9, 63);
    // A little wider than the box needs with the fonts it was laid out for: here the fallback font runs wider and
    // would cut the caption; the extra room reaches only into the blank margin before the next line.
    xpCheckBox4->setGeometry(166, 24, 101, 33);
    Bevel2->setGeometry(168, 72, 209, 9);
    Bevel4->setGeometry(264, 10, 9, 63);
    Label1->setGeometry(272, 16, 99, 15);
    SpinEdit1->setGeometry(280, 40, 49, 24);
    Label2->setGeometry(336, 44, 43, 15);
    xpButton1->setGeometry(304, 184, 83, 25);

    setTabOrder(SpinEdit1, xpCheckBox1);
    setTabOrder(xpCheckBox1, xpCheckBox2);
    setTabOrder(xpCheckBox2, xpCheckBox3);
    setTabOrder(xpCheckBox3, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, xpCheckBox4);
    setTabOrder(xpCheckBox4, xpButton1);
}

void TForm3::connectHandlers()
{
    connect(xpButton1, &QPushButton::clicked, this, [this] { guarded([this] { xpButton1Click(); }); });
    // Every change of the field's text counts, also one that leaves no number in it (the value is then 1). The spin
    // box reports only texts it accepts, and its line edit only typing (stepping sets the text with its signals
    // blocked), so both are heard; a text heard twice sets the same interval twice, which changes nothing.
    auto change = [this] { guarded([this] { SpinEdit1Change(); }); };
    connect(SpinEdit1, &QSpinBox::textChanged, this, change);
    connect(SpinEdit1->findChild<QLineEdit *>(), &QLineEdit::textChanged, this, change);
    // clicked() comes only from the user's hand (mouse, space bar), never from setChecked().
    connect(xpCheckBox4, &QCheckBox::clicked, this, [this] { guarded([this] { xpCheckBox4Click(); }); });
}

void TForm3::showInFront()
{
    show();
    raise();
    activateWindow();
}

void TForm3::xpButton1Click()
{
    close();
}

int TForm3::minutesValue() const
{
    bool ok = false;
    const int value = SpinEdit1->cleanText().toInt(&ok);
    return ok ? value : SpinEdit1->minimum();
}

AlarmOptions TForm3::alarmOptions() const
{
    AlarmOptions options;
    options.balloon = xpCheckBox1->isChecked();
    options.window = xpCheckBox2->isChecked();
    options.email = xpCheckBox3->isChecked();
    options.addresses = Edit1->text();
    options.smtpHost = Edit2->text();
    return options;
}

void TForm3::SpinEdit1Change()
{
    const qint64 milliseconds = qint64(minutesValue()) * 60000;
    if (milliseconds < 0 || milliseconds > std::numeric_limits<int>::max())
        throw AppError(QStringLiteral("Range check error"));
    if (m_checkTimer)
        m_checkTimer->setInterval(int(milliseconds));
}

void TForm3::FormCreate()
{
    using namespace SettingsKeys;
    const QString path = filePath();
    if (!TIniFile::exists(path))
        return;
    const TIniFile ini(path);
    // setChecked() runs no click handler, so loading "Load on start" leaves the logon entry alone.
    xpCheckBox1->setChecked(SettingsTable::readBool(ini, SettingsTable::kShowBalloon));
    xpCheckBox2->setChecked(SettingsTable::readBool(ini, SettingsTable::kOpenMain));
    xpCheckBox3->setChecked(SettingsTable::readBool(ini, SettingsTable::kSendEmail));
    xpCheckBox4->setChecked(SettingsTable::readBool(ini, SettingsTable::kLoadOnStart));
    Edit1->setText(SettingsTable::readText(ini, SettingsTable::kEmail));
    Edit2->setText(SettingsTable::readText(ini, SettingsTable::kSmtp));
    warnOfShortInterval(SettingsTable::readInteger(ini, SettingsTable::kMins));
}

void TForm3::warnOfShortInterval(int milliseconds)
{
    // mins holds milliseconds: a "1" typed by hand as one minute checks back to back. 0 stops the timer instead.
    if (milliseconds <= 0 || milliseconds >= kShortIntervalMs)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velmora"),
        QStringLiteral("The check interval in %1 is %2 ms: the key mins holds milliseconds, not minutes, so every site "
                       "is checked again almost at once. Choose the interval in Options, or write mins=60000 for one "
                       "minute.")
            .arg(QDir::toNativeSeparators(SettingsKeys::filePath()))
            .arg(milliseconds),
        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("shortIntervalWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the window may be loading for an alarm in the middle of a pass.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void TForm3::FormClose()
{
    using namespace SettingsKeys;
    // All of the window's keys in one save: the file is replaced once, whole, or not at all.
    TIniFile ini(filePath());
    SettingsTable::Lines lines;
    SettingsTable::add(lines, ini, SettingsTable::kShowBalloon, SettingsTable::boolText(xpCheckBox1->isChecked()));
    SettingsTable::add(lines, ini, SettingsTable::kOpenMain, SettingsTable::boolText(xpCheckBox2->isChecked()));
    SettingsTable::add(lines, ini, SettingsTable::kSendEmail, SettingsTable::boolText(xpCheckBox3->isChecked()));
    SettingsTable::add(lines, ini, SettingsTable::kLoadOnStart, SettingsTable::boolText(xpCheckBox4->isChecked()));
    SettingsTable::add(lines, ini, SettingsTable::kEmail, Edit1->text());
    SettingsTable::add(lines, ini, SettingsTable::kSmtp, Edit2->text());
    ini.writeStrings(kSection, lines);
}

void TForm3::xpCheckBox4Click()
{
    if (xpCheckBox4->isChecked())
        LogonStartup::registerProgram(ProgramFolder::executablePath());
    else
        LogonStartup::unregisterProgram();
}

void TForm3::reject()
{
    close();
}

void TForm3::closeEvent(QCloseEvent *event)
{
    // The window hides only when the options are stored; otherwise the error is shown and it stays open.
    if (guarded([this] { FormClose(); }))
        event->accept();
    else
        event->ignore();
}
