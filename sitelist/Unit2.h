#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class SiteListModel;

/// The "Add New Site" dialog. Shown without being modal; closing it only hides it, and its two texts stay as typed
/// until the program ends. Return presses "Ok" (on a focused "Cancel", "Cancel"); Escape closes the dialog as
/// "Cancel" does, through QDialog's own reject().
class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(SiteListModel *sites, QWidget *parent = nullptr);

    QLabel *Label1;
    QLabel *Label2;
    QLineEdit *Edit1;
    QLineEdit *Edit2;
    QPushButton *xpButton1;
    QPushButton *xpButton2;
    QLabel *Label3;

    /// Shows the dialog, or brings it to the front when it is already shown.
    void showInFront();

public Q_SLOTS:
    void xpButton1Click();
    void xpButton2Click();

private:
    void createControls();

    SiteListModel *m_sites;
};

extern TForm2 *Form2;
