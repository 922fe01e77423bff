// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mail/MailServer.h"

#include <QDialog>

#include <functional>

class MailQueue;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class TForm3;

/// The "Mail Server" window: where and how alarm e-mails are sent.
///
/// | Field              | Caption            | Role                                                  | Settings key |
/// |--------------------|--------------------|-------------------------------------------------------|-------------------|
/// | hostLineEdit       | "SMTP host"        | the Options window's SMTP host (one value)             | [Settings] smtp
/// | | portSpinBox        | "Port"             | 1–65535, 25 by default                                 | [Mail] Port |
/// | securityComboBox   | "Security"         | none, STARTTLS, TLS; choosing one proposes its port    | [Mail] Security
/// | | userLineEdit       | "User name"        | the login; empty: none                                 | [Mail] User |
/// | passwordLineEdit   | "Password"         | stored in the keyring, never shown back                | (keyring) | |
/// senderLineEdit     | "Sender"           | empty: the first recipient                             | [Mail] Sender |
/// | recipientsLineEdit | "Recipients"       | the Options window's address field (one value)         | [Settings]
/// email  | | caFileLineEdit     | "CA file"          | extra authority for a private relay; empty: none       | [Mail]
/// CA file    | | testButton         | "Send Test E-mail" | one message now, its transcript and result shown below | |
///
/// | okButton           | "Ok"               | Return: closes the window, which stores the values     | |
/// | cancelButton       | "Cancel"           | Escape: puts back the values shown at opening, closes  | |
///
/// Made when first needed (its menu item) and kept for the run: made, it loads its values; closed by "Ok" or the
/// close button, it stores them (and stays open when that fails); "Cancel" and Escape drop the changes. While it exists
/// its fields are the live values, counting for the next alarm as soon as they are changed; before, storedServer()
/// reads them from the settings file.
class MailServerWindow : public QDialog
{
    Q_OBJECT
public:
    static const QString kTestSubject;
    static const QString kTestBody;

    /// A window that edits the host and recipients fields of \a options.
    explicit MailServerWindow(TForm3 *options, QWidget *parent = nullptr);
    ~MailServerWindow() override;

    QLineEdit *hostLineEdit;
    QSpinBox *portSpinBox;
    QComboBox *securityComboBox;
    QLineEdit *userLineEdit;
    QLineEdit *passwordLineEdit;
    QPushButton *forgetButton;
    QLabel *keyringLabel;
    QLineEdit *senderLineEdit;
    QLineEdit *recipientsLineEdit;
    QLineEdit *caFileLineEdit;
    QPushButton *caFileButton;
    QPushButton *testButton;
    QPlainTextEdit *transcriptEdit;
    QLabel *resultLabel;
    QPushButton *okButton;
    QPushButton *cancelButton;

    /// The server as the fields now give it.
    MailServer mailServer() const;

    /// The server as the settings file gives it (its [Mail] section), with \a host as its host.
    static MailServer storedServer(const QString &host);
    /// The server of the next alarm: the window's fields when it exists, else the settings file's.
    static MailServer currentServer(const QString &host);

    /// The queue that "Send Test E-mail" sends through (the alarms' queue).
    void setQueueSource(std::function<MailQueue *()> source) { m_queueSource = std::move(source); }

    /// Shows the window, or brings it to the front when it is already shown.
    void showInFront();

    /// Sends the test message.
    void testButtonClick();
    /// Loads the values from the settings file. Runs once, from the constructor.
    void FormCreate();
    /// Stores the values (and a password typed in). Throws on the first key that cannot be written.
    void FormClose();

Q_SIGNALS:
    /// "Forget Password" has removed the password; \a error is the keyring's complaint, if any.
    void passwordForgotten(const QString &error);
    /// A test message's session ended; \a error is empty when the server accepted it.
    void testFinished(const QString &error);
    /// The keyring's state was shown in keyringLabel.
    void keyringChecked();

public Q_SLOTS:
    /// "Cancel", Escape: the fields go back to what they held when the window opened, and nothing is stored.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
    void connectHandlers();
    void securityChosen(int index);
    /// Hands a typed password to the store (keyring, or this run) and empties the field; returns it.
    QString takePassword();
    void checkKeyring();
    void forgetPassword();
    void showPasswordState();

    TForm3 *m_options;
    /// The values when the window was last shown, which "Cancel" puts back.
    MailServer m_shownServer;
    QString m_shownRecipients;
    std::function<MailQueue *()> m_queueSource;
    bool m_syncing = false;
    /// The keyring answered when last asked (unknown until the window is first shown).
    int m_keyringState = -1;
    QString m_keyringError;
};

extern MailServerWindow *MailServerForm;
