#include "Unit3.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

TForm3 *Form3 = nullptr;

TForm3::TForm3(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , SpinEdit1(new QSpinBox(this))
    , xpCheckBox1(new QCheckBox(QStringLiteral("Pop-up ballon"), this))
    , xpCheckBox2(new QCheckBox(QStringLiteral("Open main window"), this))
    , xpCheckBox3(new QCheckBox(QStringLiteral("Send email to "), this))
    , Edit1(new QLineEdit(this))
    , Edit2(new QLineEdit(this))
    , xpCheckBox4(new QCheckBox(QStringLiteral("Run on startup"), this))
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Options"));
    setFixedSize(397, 212);
}

void TForm3::showInFront()
{
    show();
    raise();
    activateWindow();
}
