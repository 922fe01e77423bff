// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class SiteListModel;

/// The "Add New Site" dialog. Shown without being modal; closing it only hides it, and its two texts stay as typed
/// until the program ends. Return presses "Ok" (on a focused "Cancel", "Cancel"); Escape closes the dialog as
/// "Cancel" does, through QDialog's own reject().
///
/// | field     | caption                    | role                                           | settings key |
/// |-----------|----------------------------|------------------------------------------------|--------------|
/// | Label1    | "Site Name"                | label of Edit1                                 |              |
/// | Label2    | "Site Address"             | label of Edit2                                 |              |
/// | Edit1     |                            | the new entry's name                           | sitelist.dat |
/// | Edit2     |                            | the new entry's address (host, URL or tcp://)  | sitelist.dat |
/// | xpButton1 | "Ok"                       | adds the entry at the end of the list          |              |
/// | xpButton2 | "Cancel"                   | hides the dialog                               |              |
/// | Label3    | "A host to ping, a web…"   | the hint under the fields: the address forms   |              |
class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(SiteListModel *sites, QWidget *parent = nullptr);

    /// Makes \a form the program's Add New Site dialog, the one Form2 designates (nullptr: none).
    static void setProgramWindow(TForm2 *form);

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
