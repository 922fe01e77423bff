// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelist/Unit2.h"

#include "core/SiteListModel.h"
#include "core/WebTarget.h"
#include "desktop/ErrorBox.h"
#include "desktop/Utf8LengthValidator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Builds a small fixed-size dialog that adds one entry to a SiteListModel, and holds the pointer
// through which the program reaches it. The constructor lays out the controls and connects both
// buttons through guarded(). "Ok" checks the two texts, hands them to the model and closes; a
// refused text leaves the dialog open for correction.
TForm2 *Form2 = nullptr;

// Only stores the pointer: the earlier form is not deleted, and nullptr must be passed before the
// current one is destroyed, or Form2 would dangle.
void TForm2::setProgramWindow(TForm2 *form)
{
    Form2 = form;
}

// The model is neither owned nor checked for null, so it must outlive the dialog.
TForm2::TForm2(SiteListModel *sites, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_sites(sites)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Add New Site"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // The controls have fixed positions that just fit: the buttons end at 328 + 75 = 403 of 407,
    // the hint at 68 + 16 = 84 of 87.
    setFixedSize(407, 87);
    setModal(false);
    createControls();
}

void TForm2::createControls()
{
    const QFont labelFont(QStringLiteral("Arial"), 9);
    auto label = [&](const char *name, const QString &text, QRect geometry) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(geometry);
        return l;
    };
    Label1 = label("Label1", QStringLiteral("Site Name"), QRect(8, 10, 58, 15));
    Label1->setFont(labelFont);
    Label2 = label("Label2", QStringLiteral("Site Address"), QRect(8, 42, 70, 15));
    Label2->setFont(labelFont);
    Label3 = label("Label3", QStringLiteral("A host to ping, a web page (https://…) or a port (tcp://host:port)"),
        QRect(8, 68, 395, 16));

    auto edit = [&](const char *name, QRect geometry) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(geometry);
        // setValidator() does not take ownership, so the edit is made the validator's parent and
        // deletes it.
        e->setValidator(new Utf8LengthValidator(SiteListModel::kMaxTextBytes, e));
        return e;
    };
    Edit1 = edit("Edit1", QRect(88, 8, 225, 21));
    Edit2 = edit("Edit2", QRect(88, 40, 225, 21));

    auto button = [&](const char *name, const QString &text, QRect geometry) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(geometry);
        return b;
    };
    xpButton1 = button("xpButton1", QStringLiteral("Ok"), QRect(328, 8, 75, 25));
    xpButton2 = button("xpButton2", QStringLiteral("Cancel"), QRect(328, 40, 75, 25));
    // Return presses "Ok" from either field; a focused button takes Return itself (auto-default), so on "Cancel"
    // it presses "Cancel".
    xpButton1->setDefault(true);
    connect(xpButton1, &QPushButton::clicked, this, [this] { guarded([this] { xpButton1Click(); }); });
    connect(xpButton2, &QPushButton::clicked, this, [this] { guarded([this] { xpButton2Click(); }); });

    // Each call links two neighbours, so the chain has to be set from first to last.
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, xpButton1);
    setTabOrder(xpButton1, xpButton2);
}

void TForm2::showInFront()
{
    // show() does nothing for a dialog that is already visible, so raising and activating are
    // separate steps.
    show();
    raise();
    activateWindow();
}

void TForm2::xpButton1Click()
{
    if (Edit1->text().isEmpty() || Edit2->text().isEmpty()) {
        showInputError(this, QStringLiteral("You must enter a name AND address"));
        return;
    }
    // Text that isWebAddress() does not recognise is added without going through parse().
    if (WebTarget::isWebAddress(Edit2->text()) && !WebTarget::parse(Edit2->text())) {
        showInputError(this,
            QStringLiteral("That web address is not complete: use http://host/…, https://host/… or tcp://host:port"));
        return;
    }
    // Should addSite() throw, close() is not reached and the dialog stays open.
    m_sites->addSite(Edit1->text(), Edit2->text());
    close();
}

void TForm2::xpButton2Click()
{
    close();
}
