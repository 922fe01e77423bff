#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

/// The "Options" window. Its controls are the live store of the alarm choices.
class TForm3 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);

    QSpinBox *SpinEdit1;
    QCheckBox *xpCheckBox1;
    QCheckBox *xpCheckBox2;
    QCheckBox *xpCheckBox3;
    QLineEdit *Edit1;
    QLineEdit *Edit2;
    QCheckBox *xpCheckBox4;

    /// Shows the window, or brings it to the front when it is already shown.
    void showInFront();
};

extern TForm3 *Form3;
