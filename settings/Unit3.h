// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/AlarmOptions.h"

#include <QDialog>

class QCheckBox;
class QCloseEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TTimer;

/// The "Options" window. Its controls are the live store of the alarm choices: the alarm actions read the boxes and
/// the two fields at the moment of a failure. The minutes field sets the main window's check timer at once, and
/// "Run on startup" writes or deletes the start-at-logon entry at once.
///
/// Made hidden at start and kept until the program ends. Made, it loads its options from the settings file;
/// closed in any way ("Ok", the close button, Escape), it stores them, and stays open when that fails. The alarm
/// actions read the choices through alarmOptions(), never the controls themselves.
///
/// | field       | caption               | role                                              | settings key  |
/// |-------------|-----------------------|---------------------------------------------------|---------------|
/// | GroupBox1   |                       | holds the controls                                |               |
/// | Label1      | "Check sites every:"  | label of SpinEdit1                                |               |
/// | SpinEdit1   |                       | the check interval, 1-60 minutes (Timer1)         | mins (in ms)  |
/// | Label2      | "Minutes"             | unit of SpinEdit1                                 |               |
/// | Label3      | "If site is down:"    | heads the alarm choices                           |               |
/// | xpCheckBox1 | "Pop-up ballon"       | AlarmOptions::balloon                             | Show Balloon  |
/// | xpCheckBox2 | "Open main window"    | AlarmOptions::window                              | Open Main     |
/// | xpCheckBox3 | "Send email to "      | AlarmOptions::email                               | Send Email    |
/// | Edit1       |                       | AlarmOptions::addresses                           | email         |
/// | Label4      | "SMTP Host"           | label of Edit2                                    |               |
/// | Edit2       |                       | AlarmOptions::smtpHost                            | smtp          |
/// | xpCheckBox4 | "Run on startup"      | the start-at-logon entry (LogonStartup)           | Load on start |
/// | xpButton1   | "Ok"                  | closes the window, which stores the options       |               |
/// | Bevel1, Bevel2, Bevel4 |            | separating lines                                  |               |
///
/// Every key lives in the [Settings] section of settings.ini (SettingsKeys).
class TForm3 : public QDialog
{
    Q_OBJECT
public:
    /// A window whose minutes field sets nothing.
    explicit TForm3(QWidget *parent = nullptr);
    /// A window whose minutes field sets the interval of \a checkTimer (the main window's Timer1).
    explicit TForm3(TTimer *checkTimer, QWidget *parent = nullptr);

    /// Makes \a form the program's Options window, the one Form3 designates (nullptr: none).
    static void setProgramWindow(TForm3 *form);

    QGroupBox *GroupBox1;
    QLabel *Label1;
    QLabel *Label2;
    QSpinBox *SpinEdit1;
    QLabel *Label3;
    QCheckBox *xpCheckBox1;
    QCheckBox *xpCheckBox2;
    QCheckBox *xpCheckBox3;
    QFrame *Bevel1;
    QLineEdit *Edit1;
    QLineEdit *Edit2;
    QLabel *Label4;
    QFrame *Bevel2;
    QPushButton *xpButton1;
    QFrame *Bevel4;
    QCheckBox *xpCheckBox4;

    /// Shows the window, or brings it to the front when it is already shown.
    void showInFront();

    /// "Ok": closes the window, which stores the options.
    void xpButton1Click();
    /// The minutes field changed: sets the check interval from it. Throws AppError "Range check error" when the
    /// interval in milliseconds would not fit.
    void SpinEdit1Change();
    /// The creation handler: loads the options. Runs once, from the constructor.
    void FormCreate();
    /// The close handler: stores the options. Throws on the first key that cannot be written.
    void FormClose();
    /// "Run on startup" changed by the user: writes or deletes the start-at-logon entry.
    void xpCheckBox4Click();

    /// The alarm choices as the controls hold them now (xpCheckBox1-3, Edit1, Edit2).
    AlarmOptions alarmOptions() const;
    /// The fields another window edits along with this one, by role: the alarm e-mail's recipients (Edit1) and its
    /// SMTP host (Edit2).
    QLineEdit *recipientsField() const { return Edit1; }
    QLineEdit *smtpHostField() const { return Edit2; }

    /// The minutes field's value: the whole number its text holds, or its minimum when it holds none.
    int minutesValue() const;

public Q_SLOTS:
    /// Escape closes the window the same way as its close button.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void placeControls();
    void connectHandlers();
    /// A stored interval this short (in milliseconds, above 0) is most likely minutes typed by hand: a box says so.
    void warnOfShortInterval(int milliseconds);
    static constexpr int kShortIntervalMs = 10000;

    TTimer *m_checkTimer = nullptr;
};

extern TForm3 *Form3;
