// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/MailServerWindow.h"

#include "core/AppError.h"
#include "core/SettingsTable.h"
#include "core/TIniFile.h"
#include "desktop/ErrorBox.h"
#include "mail/MailMessage.h"
#include "mail/MailPassword.h"
#include "mail/MailQueue.h"
#include "settings/SettingsKeys.h"
#include "settings/Unit3.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

// Shows and edits how alarm e-mails are sent, and hands the values to whoever sends the next one.
// The constructor builds the controls, links the host and recipients to the Options window's
// fields, then loads the rest from the settings file; mailServer() turns the fields back into a
// MailServer. "Ok" and the close button both go through closeEvent() to FormClose(), which stores,
// while reject() restores what showEvent() recorded. Calls into the password store that may block
// run on worker threads, and their answers come back to the window's thread to update
// m_keyringState and the label. The test message goes through the mail queue, whose callback
// re-enables the button.
MailServerWindow *MailServerForm = nullptr;

const QString MailServerWindow::kTestSubject = QStringLiteral("Velmora test message");
const QString MailServerWindow::kTestBody
    = QStringLiteral("This test message shows that Velmora's alarm e-mails reach you through this server.");

namespace {

// Values of m_keyringState. It stays at KeyringUnknown until a keyring check or a password store
// has answered, and showPasswordState() then leaves the label blank rather than claim either case.
enum KeyringState { KeyringUnknown = -1, KeyringMissing = 0, KeyringPresent = 1 };

/// Runs \a work on a thread of its own (the keyring blocks) and hands its result to \a done on \a context's thread,
/// unless \a context is gone by then.
template <typename Result>
void runAway(QObject *context, std::function<Result()> work, std::function<void(const Result &)> done)
{
    // work runs on the new thread, so it must not touch widgets: callers give it copies of the
    // strings it needs. done may use the window, because the queued call runs it on the context's
    // thread.
    QPointer<QObject> guard(context);
    QThread *thread = QThread::create([guard, work, done] {
        const Result result = work();
        if (QObject *target = guard.data())
            QMetaObject::invokeMethod(
                target,
                [guard, done, result] {
                    // Looked at again here because the window can be destroyed between the posting
                    // of this call and its delivery.
                    if (guard)
                        done(result);
                },
                Qt::QueuedConnection);
    });
    // The thread object has no parent, so it is its own end that frees it. The function given to
    // create() runs no event loop, so the thread finishes as soon as the result has been posted.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

QLineEdit *makeEdit(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

} // namespace

// The order matters: connectHandlers() needs the controls and copies the host from the Options
// window, and FormCreate() then reads that host from hostLineEdit. The last call is needed even
// though edits of the user name trigger it too, since setting an empty field to an empty text
// emits no textChanged.
MailServerWindow::MailServerWindow(TForm3 *options, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_options(options)
{
    setObjectName(QStringLiteral("MailServerWindow"));
    setWindowTitle(QStringLiteral("Mail Server"));
    createControls();
    connectHandlers();
    guarded([this] { FormCreate(); });
    showPasswordState();
}

MailServerWindow::~MailServerWindow() = default;

void MailServerWindow::createControls()
{
    hostLineEdit = makeEdit(this, "hostLineEdit");
    portSpinBox = new QSpinBox(this);
    portSpinBox->setObjectName(QStringLiteral("portSpinBox"));
    portSpinBox->setRange(1, 65535);
    portSpinBox->setValue(MailServer::kDefaultPort);
    securityComboBox = new QComboBox(this);
    securityComboBox->setObjectName(QStringLiteral("securityComboBox"));
    // Each entry carries its MailSecurity value as item data. The rest of the code converts
    // through that data, never through the position or the caption, so entries can be reordered or
    // renamed without changing what is stored.
    securityComboBox->addItem(QStringLiteral("None"), int(MailSecurity::None));
    securityComboBox->addItem(QStringLiteral("STARTTLS"), int(MailSecurity::StartTls));
    securityComboBox->addItem(QStringLiteral("TLS"), int(MailSecurity::Tls));
    userLineEdit = makeEdit(this, "userLineEdit");
    userLineEdit->setPlaceholderText(QStringLiteral("none: no login"));
    passwordLineEdit = makeEdit(this, "passwordLineEdit");
    passwordLineEdit->setEchoMode(QLineEdit::Password);
    forgetButton = new QPushButton(QStringLiteral("Forget Password"), this);
    forgetButton->setObjectName(QStringLiteral("forgetButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and one that has the focus
    // would then take Return away from "Ok". This is why the other buttons switch it off as well.
    forgetButton->setAutoDefault(false);
    keyringLabel = new QLabel(this);
    keyringLabel->setObjectName(QStringLiteral("keyringLabel"));
    keyringLabel->setWordWrap(true);
    senderLineEdit = makeEdit(this, "senderLineEdit");
    senderLineEdit->setPlaceholderText(QStringLiteral("the first recipient"));
    recipientsLineEdit = makeEdit(this, "recipientsLineEdit");
    caFileLineEdit = makeEdit(this, "caFileLineEdit");
    caFileLineEdit->setPlaceholderText(QStringLiteral("none: the system's authorities only"));
    caFileButton = new QPushButton(QStringLiteral("Choose…"), this);
    caFileButton->setObjectName(QStringLiteral("caFileButton"));
    caFileButton->setAutoDefault(false);
    testButton = new QPushButton(QStringLiteral("Send Test E-mail"), this);
    testButton->setObjectName(QStringLiteral("testButton"));
    testButton->setAutoDefault(false);
    transcriptEdit = new QPlainTextEdit(this);
    transcriptEdit->setObjectName(QStringLiteral("transcriptEdit"));
    transcriptEdit->setReadOnly(true);
    transcriptEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    transcriptEdit->setFont(QFont(QStringLiteral("monospace"), 8));
    transcriptEdit->setMinimumHeight(330);
    resultLabel = new QLabel(this);
    resultLabel->setObjectName(QStringLiteral("resultLabel"));
    resultLabel->setWordWrap(true);
    resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    okButton = new QPushButton(QStringLiteral("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setAutoDefault(false);
    // Return presses "Ok" from any field.
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAutoDefault(false);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("SMTP host"), hostLineEdit);
    form->addRow(QStringLiteral("Port"), portSpinBox);
    form->addRow(QStringLiteral("Security"), securityComboBox);
    form->addRow(QStringLiteral("User name"), userLineEdit);
    auto *passwordRow = new QHBoxLayout;
    passwordRow->addWidget(passwordLineEdit);
    passwordRow->addWidget(forgetButton);
    form->addRow(QStringLiteral("Password"), passwordRow);
    form->addRow(QString(), keyringLabel);
    form->addRow(QStringLiteral("Sender"), senderLineEdit);
    form->addRow(QStringLiteral("Recipients"), recipientsLineEdit);
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(caFileLineEdit);
    caRow->addWidget(caFileButton);
    form->addRow(QStringLiteral("CA file"), caRow);

    auto *testRow = new QHBoxLayout;
    testRow->addWidget(testButton);
    testRow->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(testRow);
    layout->addWidget(transcriptEdit, 1);
    layout->addWidget(resultLabel);
    layout->addLayout(bottom);
    resize(540, 730);
}

void MailServerWindow::connectHandlers()
{
    // The host and the recipients are the Options window's fields: one value, edited in either place.
    const auto mirror = [this](QLineEdit *mine, QLineEdit *theirs) {
        // Without a counterpart the field simply stays unlinked and starts empty.
        if (!theirs)
            return;
        // Filled before the connections exist, so this first copy sends nothing back to the
        // Options window.
        mine->setText(theirs->text());
        connect(mine, &QLineEdit::textChanged, this, [this, theirs](const QString &text) {
            if (m_syncing)
                return;
            // setText() on the other field emits its textChanged at once, and the flag makes the
            // opposite handler ignore that echo. Without it the echo would call setText() on the
            // field being typed in, which moves the cursor to the end after each character.
            m_syncing = true;
            theirs->setText(text);
            m_syncing = false;
        });
        connect(theirs, &QLineEdit::textChanged, this, [this, mine](const QString &text) {
            if (m_syncing)
                return;
            m_syncing = true;
            mine->setText(text);
            m_syncing = false;
        });
    };
    if (m_options) {
        mirror(hostLineEdit, m_options->smtpHostField());
        mirror(recipientsLineEdit, m_options->recipientsField());
    }
    // activated() comes from the user only: a loaded setting keeps its own port.
    connect(securityComboBox, &QComboBox::activated, this, &MailServerWindow::securityChosen);
    // Passwords are looked up by user name and host together, so a change to either can change
    // whether one is known.
    connect(userLineEdit, &QLineEdit::textChanged, this, &MailServerWindow::showPasswordState);
    connect(hostLineEdit, &QLineEdit::textChanged, this, &MailServerWindow::showPasswordState);
    connect(caFileButton, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("CA file"), caFileLineEdit->text(),
            QStringLiteral("Certificates (*.pem *.crt);;All files (*)"));
        // A cancelled file dialog returns an empty string, and the path already entered is then
        // kept.
        if (!file.isEmpty())
            caFileLineEdit->setText(file);
    });
    connect(testButton, &QPushButton::clicked, this, [this] { guarded([this] { testButtonClick(); }); });
    connect(forgetButton, &QPushButton::clicked, this, &MailServerWindow::forgetPassword);
    // close() rather than accept(): only a close event leads to FormClose(), so accept() would
    // hide the window without storing anything.
    connect(okButton, &QPushButton::clicked, this, &QDialog::close);
    connect(cancelButton, &QPushButton::clicked, this, &MailServerWindow::reject);
}

// A snapshot of the fields, which later edits do not change. User, sender and CA file are trimmed,
// so a field holding only spaces counts as empty; the host is taken as typed. The password and the
// recipients are not part of it.
MailServer MailServerWindow::mailServer() const
{
    MailServer server;
    server.host = hostLineEdit->text();
    server.port = portSpinBox->value();
    server.security = MailSecurity(securityComboBox->currentData().toInt());
    server.user = userLineEdit->text().trimmed();
    server.sender = senderLineEdit->text().trimmed();
    server.caFile = caFileLineEdit->text().trimmed();
    return server;
}

// Replaces the port that was there, even one typed by hand, with the usual one for the chosen
// security. A user who needs another port has to enter it after choosing the security.
void MailServerWindow::securityChosen(int index)
{
    portSpinBox->setValue(MailServer::usualPort(MailSecurity(securityComboBox->itemData(index).toInt())));
}

void MailServerWindow::showInFront()
{
    show();
    raise();
    activateWindow();
}

// Records the values for reject() before the user can change them. show() on a window that is
// already visible sends no show event, so calling showInFront() again does not move the point that
// "Cancel" returns to.
void MailServerWindow::showEvent(QShowEvent *event)
{
    m_shownServer = mailServer();
    m_shownRecipients = recipientsLineEdit->text();
    QDialog::showEvent(event);
    checkKeyring();
}

void MailServerWindow::checkKeyring()
{
    runAway<QString>(
        this,
        [] {
            QString error;
            // The result is a single string in which empty means that the keyring is available. A
            // failure without a message therefore becomes "?", or it would be taken for success;
            // the label then reads "No keyring service is running (?)".
            return MailPassword::keyringAvailable(&error) ? QString() : (error.isEmpty() ? QStringLiteral("?") : error);
        },
        [this](const QString &error) {
            m_keyringState = error.isEmpty() ? KeyringPresent : KeyringMissing;
            m_keyringError = error;
            showPasswordState();
            Q_EMIT keyringChecked();
        });
}

// Only the label and the placeholder change here; the password itself is never put into the field.
// A placeholder shows only while the field is empty, so "stored" disappears as soon as a new
// password is typed. While the keyring state is unknown the second branch applies, with an empty
// label.
void MailServerWindow::showPasswordState()
{
    const MailServer server = mailServer();
    const bool known = !server.user.isEmpty() && MailPassword::knownInThisRun(server.user, server.host);
    if (m_keyringState == KeyringMissing) {
        keyringLabel->setText(QStringLiteral("No keyring service is running (%1): a password entered here is kept "
                                             "only until Velmora ends.")
                                  .arg(m_keyringError));
        passwordLineEdit->setPlaceholderText(known ? QStringLiteral("kept until Velmora ends") : QString());
    } else {
        keyringLabel->setText(m_keyringState == KeyringPresent
                ? QStringLiteral("The password is kept in the desktop's keyring, never in a file.")
                : QString());
        passwordLineEdit->setPlaceholderText(known ? QStringLiteral("stored") : QString());
    }
}

// A password typed but not yet stored is dropped in any case. Without a user name there is no
// entry to look for, so the method ends there and passwordForgotten() is not emitted.
void MailServerWindow::forgetPassword()
{
    const MailServer server = mailServer();
    passwordLineEdit->clear();
    if (server.user.isEmpty())
        return;
    // Copied for the worker thread, so edits made meanwhile do not change which entry is removed.
    const QString user = server.user;
    const QString host = server.host;
    runAway<QString>(
        this, [user, host] { return MailPassword::forget(user, host); },
        [this](const QString &error) {
            showPasswordState();
            Q_EMIT passwordForgotten(error);
        });
}

// Returns an empty string when nothing was typed or no user name is given; in the latter case the
// typed text stays in the field. The storing goes on in the background, so a caller that needs the
// password at once must use the returned value instead of asking the store.
QString MailServerWindow::takePassword()
{
    const QString password = passwordLineEdit->text();
    const MailServer server = mailServer();
    if (password.isEmpty() || server.user.isEmpty())
        return QString();
    // Emptied before the store has answered, so that a second call, such as FormClose() after a
    // test, finds nothing and does not store the same password again.
    passwordLineEdit->clear();
    const QString user = server.user;
    const QString host = server.host;
    runAway<MailPassword::Stored>(
        this, [user, host, password] { return MailPassword::store(user, host, password); },
        [this](const MailPassword::Stored &stored) {
            // The outcome of the store also tells whether the keyring works, so it replaces the
            // result of the earlier check.
            if (!stored.inKeyring) {
                m_keyringState = KeyringMissing;
                m_keyringError = stored.keyringError;
            } else {
                m_keyringState = KeyringPresent;
            }
            showPasswordState();
        });
    return password;
}

void MailServerWindow::testButtonClick()
{
    // The server is read once, before takePassword(), and the whole test uses this copy.
    const MailServer server = mailServer();
    const QString typed = takePassword();
    transcriptEdit->clear();
    resultLabel->clear();
    MailMessage message;
    try {
        message = MailMessage::compose(server, recipientsLineEdit->text(), kTestSubject, kTestBody);
    } catch (const AppError &e) {
        // An address or server that compose() refuses ends the test here. The button has not been
        // disabled yet, and testFinished() is still emitted, so a listener gets an answer for this
        // case too.
        resultLabel->setText(e.text());
        Q_EMIT testFinished(e.text());
        return;
    }
    // Without a user name message.password stays as compose() left it. Otherwise it is a function
    // that yields the password, not the text itself.
    if (!server.user.isEmpty()) {
        // A password typed just now goes with this message at once, whatever the keyring makes of it.
        message.password = typed.isEmpty() ? MailPassword::source(server.user, server.host) : [typed] { return typed; };
    }
    MailQueue *queue = m_queueSource ? m_queueSource() : nullptr;
    if (!queue)
        throw AppError(QStringLiteral("No mail queue is running"));
    // Must come before enqueue(), which can run the callback before it returns. The callback
    // enables the button again, so below a button that is still disabled means that no answer
    // came. With a full queue the callback has already shown its error and the block below is
    // skipped; with a queue that is shut down the block enables the button and reports the
    // failure.
    testButton->setEnabled(false);
    resultLabel->setText(QStringLiteral("Sending the test message…"));
    // The queue may answer after the window is gone, so the callback holds a guarded pointer
    // instead of this.
    QPointer<MailServerWindow> self(this);
    // Copied first, because the message is moved into the queue in the same call that builds the
    // callback.
    const QString host = message.host;
    const bool queued
        = queue->enqueue(std::move(message), [self, host](const QString &error, const QStringList &lines) {
              if (!self)
                  return;
              self->testButton->setEnabled(true);
              self->transcriptEdit->setPlainText(lines.join(QLatin1Char('\n')));
              self->resultLabel->setText(
                  error.isEmpty() ? QStringLiteral("%1 accepted the test message.").arg(host) : errorBoxText(error));
              self->showPasswordState();
              Q_EMIT self->testFinished(error);
          });
    // A full queue has answered already; a queue that is shut down answers nothing.
    if (!queued && !testButton->isEnabled()) {
        testButton->setEnabled(true);
        resultLabel->setText(QStringLiteral("The test message could not be queued."));
        Q_EMIT testFinished(resultLabel->text());
    }
}

// Needs no window, so it also serves alarms sent before one was made. The host is not read here
// but passed in by the caller; with no settings file the result is a default MailServer with that
// host.
MailServer MailServerWindow::storedServer(const QString &host)
{
    using namespace SettingsKeys;
    MailServer server;
    server.host = host;
    const QString path = filePath();
    if (!TIniFile::exists(path))
        return server;
    const TIniFile ini(path);
    // A port outside 1-65535 is the default, 25.
    server.port = SettingsTable::readInteger(ini, SettingsTable::kMailPort);
    server.security = MailServer::securityFromName(SettingsTable::readText(ini, SettingsTable::kMailSecurity));
    server.user = SettingsTable::readText(ini, SettingsTable::kMailUser).trimmed();
    server.sender = SettingsTable::readText(ini, SettingsTable::kMailSender).trimmed();
    server.caFile = SettingsTable::readText(ini, SettingsTable::kMailCaFile).trimmed();
    return server;
}

// Once the window exists its fields win over the file, even while it is hidden. After "Cancel"
// they hold the restored values again, so dropped edits do not reach the next alarm.
MailServer MailServerWindow::currentServer(const QString &host)
{
    if (!MailServerForm)
        return storedServer(host);
    MailServer server = MailServerForm->mailServer();
    server.host = host;
    return server;
}

void MailServerWindow::FormCreate()
{
    // The host only passes through here: the field was already filled from the Options window and
    // is not set again below.
    const MailServer stored = storedServer(hostLineEdit->text());
    portSpinBox->setValue(stored.port);
    securityComboBox->setCurrentIndex(securityComboBox->findData(int(stored.security)));
    userLineEdit->setText(stored.user);
    senderLineEdit->setText(stored.sender);
    caFileLineEdit->setText(stored.caFile);
}

void MailServerWindow::FormClose()
{
    using namespace SettingsKeys;
    // Comes first because it stores the password under the user name and host now in the fields.
    // It does not wait for the keyring, so a failure there does not keep the window open.
    takePassword();
    const MailServer server = mailServer();
    TIniFile ini(filePath());
    // The host and the recipients are the Options window's values, edited here too: stored under its keys, as it
    // stores them, so that an edit made here is kept even when that window is never closed.
    if (m_options) {
        // Read from the Options window's own fields, which the mirroring keeps equal to the ones
        // here. Without an Options window the host and the recipients are not stored.
        SettingsTable::write(ini, SettingsTable::kEmail, m_options->recipientsField()->text());
        SettingsTable::write(ini, SettingsTable::kSmtp, m_options->smtpHostField()->text());
    }
    SettingsTable::write(ini, SettingsTable::kMailPort, SettingsTable::integerText(server.port));
    SettingsTable::write(ini, SettingsTable::kMailSecurity, MailServer::securityName(server.security));
    SettingsTable::write(ini, SettingsTable::kMailUser, server.user);
    SettingsTable::write(ini, SettingsTable::kMailSender, server.sender);
    SettingsTable::write(ini, SettingsTable::kMailCaFile, server.caFile);
}

// Restoring the host and the recipients emits textChanged, so the mirroring puts the Options
// window's fields back as well. The password is cleared so that a later "Ok" does not store it.
// QDialog::reject() hides the window without a close event, so FormClose() does not run.
void MailServerWindow::reject()
{
    passwordLineEdit->clear();
    hostLineEdit->setText(m_shownServer.host);
    portSpinBox->setValue(m_shownServer.port);
    // Setting the index from code does not emit activated(), so the port restored above is not
    // replaced by the usual one.
    securityComboBox->setCurrentIndex(securityComboBox->findData(int(m_shownServer.security)));
    userLineEdit->setText(m_shownServer.user);
    senderLineEdit->setText(m_shownServer.sender);
    caFileLineEdit->setText(m_shownServer.caFile);
    recipientsLineEdit->setText(m_shownRecipients);
    QDialog::reject();
}

// QDialog::closeEvent() is deliberately not called: it calls reject(), which would put the old
// values back. When storing fails the event is ignored, and the window stays open with the edits
// still in it.
void MailServerWindow::closeEvent(QCloseEvent *event)
{
    if (guarded([this] { FormClose(); }))
        event->accept();
    else
        event->ignore();
}
