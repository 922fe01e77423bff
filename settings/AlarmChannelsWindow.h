// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channels/Channel.h"
#include "settings/DialogButtons.h"

#include <QDialog>
#include <QHash>
#include <QList>

class ChannelSender;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;

/// The "Alarm Channels" window: the channels of settings.ini ([Channel N] sections), one at a time from the list on
/// its left (name, kind, on/off). "Add" makes a new webhook, "Remove" drops the one shown; the kind chooses which of
/// the fields below apply. "Send Test" sends a test notice through the fields as they stand and shows the request
/// (secrets masked) and the far end's answer. "Ok" checks that every channel has a name of its own, writes the
/// sections (the file's others stay as they are) and the secrets to the keyring; "Cancel" or Escape leaves both as
/// they were.
///
/// Secret fields (a webhook's URL, a token, the Apprise URLs, a header marked secret) show a stored secret masked, as
/// their placeholder, with the field itself empty: a field left empty keeps the stored secret, a text typed in
/// replaces it.
///
/// | control | caption |
/// |---|---|
/// | channelsList | "Name", "Kind", "On" |
/// | nameEdit, kindComboBox, enabledCheckBox | "Name", "Kind" (Webhook, ntfy, Gotify, Command, Apprise), "On" |
/// | noticeBoxes | "Site down", "Site up", "Certificate", "Network", "Slow", "Packet loss", "Unstable" |
/// | sitesEdit, tagsEdit | "Only the sites", "Or the sites with the tags" (names separated by commas) |
/// | urlEdit, methodComboBox, presetComboBox | "URL", "Method", "Preset" (webhook) |
/// | contentTypeEdit, bodyEdit, headersTable | "Content type", "Body", "Headers" (Name, Value, Secret) (webhook) |
/// | serverEdit, topicEdit, tokenEdit, ntfyTagsEdit | "Server", "Topic", "Token", "Tags" (ntfy, Gotify) |
/// | priorityDownEdit, priorityUpEdit | "Priority when down", "Priority otherwise" (ntfy, Gotify) |
/// | programEdit, argumentsEdit | "Program", "Arguments (one a line)" (command) |
/// | appriseUrlsEdit, appriseLabel | "Apprise URLs", whether the apprise program is installed |
/// | sendTestButton, testOutput | "Send Test", the request and the answer |
/// | addButton, removeButton, okButton, cancelButton | "Add", "Remove", "Ok", "Cancel" |
class AlarmChannelsWindow : public QDialog, public ListEditButtons
{
    Q_OBJECT
public:
    explicit AlarmChannelsWindow(QWidget *parent = nullptr);
    ~AlarmChannelsWindow() override;

    /// Reads the channels of the settings file and their secrets, and shows them, the first one selected.
    void showInFront();
    /// The channels as the fields now hold them, their secrets filled in.
    QList<Channel> channels();

    /// The notice kinds the window offers, in its order, with their captions.
    static QList<QPair<QString, QString>> noticeKinds();
    /// Where the window looks for the apprise program; empty: the program's search path (tests point it elsewhere).
    static void setAppriseSearchPath(const QStringList &paths);

    QTreeWidget *channelsList;
    QLineEdit *nameEdit;
    QComboBox *kindComboBox;
    QCheckBox *enabledCheckBox;
    QHash<QString, QCheckBox *> noticeBoxes; ///< by notice kind
    QLineEdit *sitesEdit;
    QLineEdit *tagsEdit;
    QLineEdit *urlEdit;
    QComboBox *methodComboBox;
    QComboBox *presetComboBox;
    QLineEdit *contentTypeEdit;
    QPlainTextEdit *bodyEdit;
    QTableWidget *headersTable;
    QPushButton *addHeaderButton;
    QLineEdit *serverEdit;
    QLineEdit *topicEdit;
    QLineEdit *tokenEdit;
    QLineEdit *ntfyTagsEdit;
    QLineEdit *priorityDownEdit;
    QLineEdit *priorityUpEdit;
    QLineEdit *programEdit;
    QPlainTextEdit *argumentsEdit;
    QLineEdit *appriseUrlsEdit;
    QLabel *appriseLabel;
    QPushButton *sendTestButton;
    QPlainTextEdit *testOutput;

    void addClick();
    void removeClick();
    /// Sends a test notice to the channel shown; the outcome follows in testOutput.
    void sendTestClick();
    /// Checks and writes; closes when everything was good.
    void okClick();

Q_SIGNALS:
    /// The channels were written to the settings file and their secrets to the keyring.
    void saved();
    /// A test send finished (its outcome is in testOutput).
    void testFinished();

private:
    void createControls();
    QWidget *createNoticeBoxes();
    void showChannel(int index);
    void keep();
    void updateKind();
    void updateRow(int index);
    void addHeaderRow(const ChannelHeader &header);

    QList<Channel> m_channels;
    QStringList m_loadedNames; ///< the names read, whose secrets a rename or a removal forgets
    int m_shown = -1;
    bool m_loading = false;
    QFormLayout *m_form = nullptr;
    ChannelSender *m_sender = nullptr;
    int m_testRun = 0;
};
