// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AlarmChannelsWindow.h"

#include "channels/ChannelDispatcher.h"
#include "channels/ChannelRequest.h"
#include "channels/ChannelSecrets.h"
#include "channels/ChannelSender.h"
#include "desktop/ErrorBox.h"
#include "settings/DialogButtons.h"
#include "settings/SettingsKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Lets the user edit a list of alarm channels in one non-modal window, try a channel out, and save
// them all at once. The edits live in a working copy, m_channels, and m_shown is the index of the
// channel whose values the fields hold. showChannel() fills the fields from that copy and keep()
// writes them back, so keep() has to run before another channel is shown or the typed text is
// lost. m_loading marks changes made by the code itself, so that the signal handlers do not take
// them for edits. okClick() checks the copy and then writes it to the settings file and the
// keyring.
QStringList g_appriseSearchPath;

// The order matters: kindComboBox is filled from this list without item data, so its index is also
// the index here. updateKind() and keep() turn the index back into a kind through this list, and
// showChannel() does the reverse.
const QList<QPair<Channel::Kind, QString>> &kinds()
{
    static const QList<QPair<Channel::Kind, QString>> list {
        { Channel::Kind::Webhook, QStringLiteral("Webhook") },
        { Channel::Kind::Ntfy, QStringLiteral("ntfy") },
        { Channel::Kind::Gotify, QStringLiteral("Gotify") },
        { Channel::Kind::Command, QStringLiteral("Command") },
        { Channel::Kind::Apprise, QStringLiteral("Apprise") },
    };
    return list;
}

QString kindCaption(Channel::Kind kind)
{
    for (const auto &k : kinds())
        if (k.first == kind)
            return k.second;
    return {};
}

// Pairs of a preset's key and its caption. The key becomes the item data of presetComboBox, which
// keep() stores in the channel. The entry for no preset has to stay first, because showChannel()
// falls back to index 0 for a key it does not find.
const QList<QPair<QString, QString>> &presetCaptions()
{
    static const QList<QPair<QString, QString>> list {
        { QString(), QStringLiteral("None (the body below)") },
        { QStringLiteral("slack"), QStringLiteral("Slack") },
        { QStringLiteral("discord"), QStringLiteral("Discord") },
        { QStringLiteral("mattermost"), QStringLiteral("Mattermost") },
        { QStringLiteral("teams"), QStringLiteral("Microsoft Teams") },
        { QStringLiteral("matrix"), QStringLiteral("Matrix") },
    };
    return list;
}

// Splits at commas, trims each piece and drops the blank ones: "a, b,,c " gives a, b and c. It
// undoes the joining with ", " in showChannel().
QStringList splitList(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char(','))) {
        if (!part.trimmed().isEmpty())
            out.append(part.trimmed());
    }
    return out;
}

/// A secret field: empty, with the stored secret masked as its placeholder.
void showSecret(QLineEdit *edit, const QString &secret)
{
    // The field must stay empty rather than hold the masked text, since takeSecret() would take
    // any text in it for a newly typed secret.
    edit->clear();
    edit->setPlaceholderText(secret.isEmpty() ? QString() : ChannelSecrets::masked(secret));
}

/// What a secret field now holds: the text typed in, or the stored secret when nothing was.
QString takeSecret(const QLineEdit *edit, const QString &stored)
{
    const QString typed = edit->text().trimmed();
    return typed.isEmpty() ? stored : typed;
}

// The column numbers of headersTable, in the order of its header labels. The enum is unscoped so
// that its values pass directly as int columns.
enum HeaderColumn { kHeaderName, kHeaderValue, kHeaderSecret };

} // namespace

AlarmChannelsWindow::AlarmChannelsWindow(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AlarmChannelsWindow"));
    setWindowTitle(QStringLiteral("Alarm Channels"));
    setModal(false);
    m_sender = new ChannelSender(this);
    createControls();
}

AlarmChannelsWindow::~AlarmChannelsWindow() = default;

// The first part of each pair is the key kept in a channel's notices, the second the caption of
// its check box. The key also indexes noticeBoxes and begins the box's object name, as in
// "downNoticeBox".
QList<QPair<QString, QString>> AlarmChannelsWindow::noticeKinds()
{
    return {
        { QStringLiteral("down"), QStringLiteral("Site down") },
        { QStringLiteral("up"), QStringLiteral("Site up") },
        { QStringLiteral("certificate"), QStringLiteral("Certificate") },
        { QStringLiteral("network"), QStringLiteral("Network") },
        { QStringLiteral("slow"), QStringLiteral("Slow") },
        { QStringLiteral("loss"), QStringLiteral("Packet loss") },
        { QStringLiteral("unstable"), QStringLiteral("Unstable") },
    };
}

// Sets where updateKind() looks for the apprise program when it writes the label. An empty list
// means the directories of PATH. A label already shown changes only when updateKind() runs again.
void AlarmChannelsWindow::setAppriseSearchPath(const QStringList &paths)
{
    g_appriseSearchPath = paths;
}

// Creates one check box per notice kind and enters it in noticeBoxes under its key. keep() looks
// up every key of noticeKinds() there without a null check, so each kind needs its box.
QWidget *AlarmChannelsWindow::createNoticeBoxes()
{
    auto *box = new QWidget(this);
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    int i = 0;
    for (const auto &[kind, caption] : noticeKinds()) {
        auto *check = new QCheckBox(caption, box);
        check->setObjectName(QStringLiteral("%1NoticeBox").arg(kind));
        noticeBoxes.insert(kind, check);
        // Four boxes to a row: the seventh, with i = 6, lands in row 6 / 4 = 1, column 6 % 4 = 2.
        grid->addWidget(check, i / 4, i % 4);
        ++i;
    }
    return box;
}

// Builds the controls, then the form rows, then the connections. Each kind's fields are created
// here once, whatever the channel; updateKind() later shows or hides their rows.
void AlarmChannelsWindow::createControls()
{
    // Gives a widget its object name and returns it with its own type, so that creating, naming
    // and assigning fit in one statement.
    auto named = [this](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    channelsList = named(new QTreeWidget(this), "channelsList");
    channelsList->setHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Kind"), QStringLiteral("On") });
    channelsList->setRootIsDecorated(false);
    channelsList->setAllColumnsShowFocus(true);

    nameEdit = named(new QLineEdit(this), "nameEdit");
    nameEdit->setMaxLength(200);
    kindComboBox = named(new QComboBox(this), "kindComboBox");
    for (const auto &k : kinds())
        kindComboBox->addItem(k.second);
    enabledCheckBox = named(new QCheckBox(QStringLiteral("On"), this), "enabledCheckBox");
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(kindComboBox, 1);
    nameRow->addWidget(enabledCheckBox);
    QWidget *notices = createNoticeBoxes();
    sitesEdit = named(new QLineEdit(this), "sitesEdit");
    sitesEdit->setPlaceholderText(QStringLiteral("every site"));
    tagsEdit = named(new QLineEdit(this), "tagsEdit");

    urlEdit = named(new QLineEdit(this), "urlEdit");
    methodComboBox = named(new QComboBox(this), "methodComboBox");
    methodComboBox->addItems({ QStringLiteral("POST"), QStringLiteral("PUT") });
    presetComboBox = named(new QComboBox(this), "presetComboBox");
    for (const auto &p : presetCaptions())
        presetComboBox->addItem(p.second, p.first);
    contentTypeEdit = named(new QLineEdit(this), "contentTypeEdit");
    bodyEdit = named(new QPlainTextEdit(this), "bodyEdit");
    // Tab moves on to the next field instead of putting a tab character into the body.
    bodyEdit->setTabChangesFocus(true);
    bodyEdit->setPlaceholderText(QStringLiteral("{site}, {address}, {state}, {reason}, {detail}, {rtt}, {time}, "
                                                "{outage}, {title}, {text}, {kind}, {id}"));
    headersTable = named(new QTableWidget(0, 3, this), "headersTable");
    headersTable->setHorizontalHeaderLabels(
        { QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Secret") });
    headersTable->horizontalHeader()->setSectionResizeMode(kHeaderValue, QHeaderView::Stretch);
    headersTable->verticalHeader()->hide();
    headersTable->setMaximumHeight(90);
    addHeaderButton = named(new QPushButton(QStringLiteral("Add Header"), this), "addHeaderButton");
    // In a dialog a push button is auto-default unless told otherwise, and Enter in a line edit
    // could then press it. The same holds for the Send Test button.
    addHeaderButton->setAutoDefault(false);

    serverEdit = named(new QLineEdit(this), "serverEdit");
    topicEdit = named(new QLineEdit(this), "topicEdit");
    tokenEdit = named(new QLineEdit(this), "tokenEdit");
    ntfyTagsEdit = named(new QLineEdit(this), "ntfyTagsEdit");
    priorityDownEdit = named(new QLineEdit(this), "priorityDownEdit");
    priorityUpEdit = named(new QLineEdit(this), "priorityUpEdit");
    priorityDownEdit->setPlaceholderText(QStringLiteral("the kind's own"));
    priorityUpEdit->setPlaceholderText(QStringLiteral("the kind's own"));
    programEdit = named(new QLineEdit(this), "programEdit");
    argumentsEdit = named(new QPlainTextEdit(this), "argumentsEdit");
    argumentsEdit->setTabChangesFocus(true);
    argumentsEdit->setMaximumHeight(60);
    appriseUrlsEdit = named(new QLineEdit(this), "appriseUrlsEdit");
    appriseLabel = named(new QLabel(this), "appriseLabel");
    appriseLabel->setWordWrap(true);

    sendTestButton = named(new QPushButton(QStringLiteral("Send Test"), this), "sendTestButton");
    sendTestButton->setAutoDefault(false);
    testOutput = named(new QPlainTextEdit(this), "testOutput");
    testOutput->setReadOnly(true);
    testOutput->setMaximumHeight(110);

    m_form = new QFormLayout;
    m_form->addRow(QStringLiteral("Name"), nameEdit);
    m_form->addRow(QStringLiteral("Kind"), nameRow);
    m_form->addRow(QStringLiteral("Notices"), notices);
    m_form->addRow(QStringLiteral("Only the sites"), sitesEdit);
    m_form->addRow(QStringLiteral("Or the sites with the tags"), tagsEdit);
    m_form->addRow(QStringLiteral("URL"), urlEdit);
    m_form->addRow(QStringLiteral("Method"), methodComboBox);
    m_form->addRow(QStringLiteral("Preset"), presetComboBox);
    m_form->addRow(QStringLiteral("Content type"), contentTypeEdit);
    m_form->addRow(QStringLiteral("Body"), bodyEdit);
    m_form->addRow(QStringLiteral("Headers"), headersTable);
    m_form->addRow(QString(), addHeaderButton);
    m_form->addRow(QStringLiteral("Server"), serverEdit);
    m_form->addRow(QStringLiteral("Topic"), topicEdit);
    m_form->addRow(QStringLiteral("Token"), tokenEdit);
    m_form->addRow(QStringLiteral("Tags"), ntfyTagsEdit);
    m_form->addRow(QStringLiteral("Priority when down"), priorityDownEdit);
    m_form->addRow(QStringLiteral("Priority otherwise"), priorityUpEdit);
    m_form->addRow(QStringLiteral("Program"), programEdit);
    m_form->addRow(QStringLiteral("Arguments (one a line)"), argumentsEdit);
    m_form->addRow(QStringLiteral("Apprise URLs"), appriseUrlsEdit);
    m_form->addRow(QString(), appriseLabel);
    m_form->addRow(sendTestButton, testOutput);

    // Nothing above creates addButton, removeButton or okButton, so this call has to come before
    // the connections that use them.
    QDialogButtonBox *buttons = DialogButtons::makeListRow(this, *this);

    connect(addButton, &QPushButton::clicked, this, [this] { guarded([this] { addClick(); }); });
    connect(removeButton, &QPushButton::clicked, this, [this] { guarded([this] { removeClick(); }); });
    connect(okButton, &QPushButton::clicked, this, [this] { guarded([this] { okClick(); }); });
    connect(sendTestButton, &QPushButton::clicked, this, [this] { guarded([this] { sendTestClick(); }); });
    connect(addHeaderButton, &QPushButton::clicked, this, [this] { addHeaderRow({}); });
    // currentIndexChanged also comes when showChannel() sets the index. At that point the fields
    // are only partly filled, so the handler waits; showChannel() calls updateKind() itself at its
    // end.
    connect(kindComboBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_loading)
            updateKind();
    });
    // activated comes only from a choice by the user, not from setCurrentIndex(), so showing a
    // channel does not replace its edited body with the preset's.
    connect(presetComboBox, &QComboBox::activated, this, [this] {
        // A preset's body is shown to be edited further; choosing none keeps the body as it is.
        const QString preset = presetComboBox->currentData().toString();
        if (!preset.isEmpty())
            bodyEdit->setPlainText(ChannelRequest::presetBody(preset));
    });
    connect(channelsList, &QTreeWidget::currentItemChanged, this, [this] {
        if (m_loading)
            return;
        // m_shown still names the channel being left, so its fields are written back before
        // showChannel() overwrites them and moves m_shown on.
        keep();
        showChannel(channelsList->indexOfTopLevelItem(channelsList->currentItem()));
    });
    // textEdited is not emitted by setText(), so this handler needs no check of m_loading, unlike
    // the one for toggled below. Keeping on each keystroke lets the list follow the name as it is
    // typed.
    connect(nameEdit, &QLineEdit::textEdited, this, [this] {
        keep();
        updateRow(m_shown);
    });
    connect(enabledCheckBox, &QCheckBox::toggled, this, [this] {
        if (m_loading)
            return;
        keep();
        updateRow(m_shown);
    });

    auto *top = new QHBoxLayout;
    top->addWidget(channelsList, 1);
    top->addLayout(m_form, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

// Starts afresh from the settings file each time, so edits that were not confirmed with OK are
// dropped.
void AlarmChannelsWindow::showInFront()
{
    m_channels = ChannelSettings::read(SettingsKeys::filePath());
    // The secrets come from this run's memory when the channels already read them, else from the keyring.
    for (Channel &c : m_channels)
        ChannelSecrets::fill(c);
    // The names as they were read. okClick() compares them with the names at the end to find the
    // channels whose secrets must leave the keyring.
    m_loadedNames.clear();
    for (const Channel &c : m_channels)
        m_loadedNames.append(c.name);
    // Clearing the list can change its current item. Without the flag the handler would call
    // keep() and write the old fields into the channels just read.
    m_loading = true;
    channelsList->clear();
    for (int i = 0; i < m_channels.size(); ++i) {
        channelsList->addTopLevelItem(new QTreeWidgetItem);
        updateRow(i);
    }
    m_loading = false;
    m_shown = -1;
    testOutput->clear();
    showChannel(m_channels.isEmpty() ? -1 : 0);
    DialogButtons::showInFront(this);
}

// Brings one row of the list in line with m_channels. An index without a row or a channel, such as
// the -1 of m_shown when nothing is shown, does nothing.
void AlarmChannelsWindow::updateRow(int index)
{
    QTreeWidgetItem *item = channelsList->topLevelItem(index);
    if (!item || index >= m_channels.size())
        return;
    const Channel &c = m_channels.at(index);
    item->setText(0, c.name);
    item->setText(1, kindCaption(c.kind));
    item->setText(2, c.enabled ? QStringLiteral("On") : QStringLiteral("Off"));
}

// Appends a row with all three cells filled. keep() reads the value and secret cells without
// checking for null, so rows have to be added through here. The Add Header button passes an empty
// header.
void AlarmChannelsWindow::addHeaderRow(const ChannelHeader &header)
{
    const int row = headersTable->rowCount();
    headersTable->insertRow(row);
    headersTable->setItem(row, kHeaderName, new QTableWidgetItem(header.name));
    auto *value = new QTableWidgetItem(header.secret ? ChannelSecrets::masked(header.value) : header.value);
    // The stored value; a secret one is shown masked and kept unless another is typed in.
    value->setData(Qt::UserRole, header.value);
    // The text as first shown, masked or plain. keep() compares the cell with it to tell whether
    // the user typed something else.
    value->setData(Qt::UserRole + 1, value->text());
    headersTable->setItem(row, kHeaderValue, value);
    auto *secret = new QTableWidgetItem;
    secret->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    secret->setCheckState(header.secret ? Qt::Checked : Qt::Unchecked);
    headersTable->setItem(row, kHeaderSecret, secret);
}

// Fills the fields from the channel at index and makes it the one shown; an index outside the
// list, such as -1, shows an empty channel. It does not save what the fields held before, so a
// caller with edits to preserve calls keep() first.
void AlarmChannelsWindow::showChannel(int index)
{
    m_loading = true;
    m_shown = index;
    const bool any = index >= 0 && index < m_channels.size();
    // A copy, so that the values being shown do not depend on the list while the fields are
    // filled.
    const Channel c = any ? m_channels.at(index) : Channel();
    for (QWidget *w : findChildren<QWidget *>()) {
        if (w != channelsList && w != addButton && w != okButton && w != cancelButton && !w->isWindow()
            && m_form->indexOf(w) >= 0)
            w->setEnabled(any);
    }
    removeButton->setEnabled(any);
    sendTestButton->setEnabled(any);
    for (QCheckBox *box : std::as_const(noticeBoxes))
        box->setEnabled(any);
    if (any)
        channelsList->setCurrentItem(channelsList->topLevelItem(index));
    nameEdit->setText(c.name);
    for (int i = 0; i < kinds().size(); ++i)
        if (kinds().at(i).first == c.kind)
            kindComboBox->setCurrentIndex(i);
    enabledCheckBox->setChecked(c.enabled);
    for (auto it = noticeBoxes.cbegin(); it != noticeBoxes.cend(); ++it)
        it.value()->setChecked(c.notices.contains(it.key()));
    sitesEdit->setText(c.sites.join(QStringLiteral(", ")));
    tagsEdit->setText(c.tags.join(QStringLiteral(", ")));
    // Only a webhook shows its URL. For the other kinds the field is empty without a placeholder,
    // and keep() then retains the stored URL, as it does for any secret field left empty.
    showSecret(urlEdit, c.kind == Channel::Kind::Webhook ? c.url : QString());
    // The index follows the order POST, PUT in methodComboBox. "put" in any case selects 1, and
    // anything else selects POST.
    methodComboBox->setCurrentIndex(c.method.compare(QLatin1String("PUT"), Qt::CaseInsensitive) == 0 ? 1 : 0);
    // findData() returns -1 for a key that is not in the list; the maximum turns that into 0, the
    // entry for no preset.
    presetComboBox->setCurrentIndex(std::max(0, presetComboBox->findData(c.preset)));
    contentTypeEdit->setText(c.contentType);
    bodyEdit->setPlainText(c.body);
    headersTable->setRowCount(0);
    for (const ChannelHeader &h : c.headers)
        addHeaderRow(h);
    serverEdit->setText(c.server);
    topicEdit->setText(c.topic);
    showSecret(tokenEdit, c.token);
    ntfyTagsEdit->setText(c.ntfyTags);
    priorityDownEdit->setText(c.priorityDown);
    priorityUpEdit->setText(c.priorityUp);
    programEdit->setText(c.program);
    argumentsEdit->setPlainText(c.arguments.join(QLatin1Char('\n')));
    showSecret(appriseUrlsEdit, c.appriseUrls.join(QLatin1Char(' ')));
    // Cleared before updateKind(), which therefore also runs keep(): a channel is written back as
    // soon as it is shown, with the fields' form of its values, for example a name without outer
    // spaces.
    m_loading = false;
    updateKind();
}

// Shows the form rows that belong to the chosen kind and hides the rest. Hidden fields keep their
// contents and keep() still reads them, so switching the kind and back loses nothing.
void AlarmChannelsWindow::updateKind()
{
    // With no current item the index is -1; the maximum makes it 0, the first kind of the list.
    const Channel::Kind kind = kinds().value(std::max(0, kindComboBox->currentIndex())).first;
    const bool webhook = kind == Channel::Kind::Webhook;
    const bool push = kind == Channel::Kind::Ntfy || kind == Channel::Kind::Gotify;
    for (QWidget *w : { static_cast<QWidget *>(urlEdit), static_cast<QWidget *>(methodComboBox),
             static_cast<QWidget *>(presetComboBox), static_cast<QWidget *>(contentTypeEdit),
             static_cast<QWidget *>(bodyEdit), static_cast<QWidget *>(headersTable),
             static_cast<QWidget *>(addHeaderButton) })
        m_form->setRowVisible(w, webhook);
    // A webhook's token: Matrix's access token.
    m_form->setRowVisible(tokenEdit, push || webhook);
    m_form->setRowVisible(serverEdit, push);
    for (QWidget *w : { priorityDownEdit, priorityUpEdit })
        m_form->setRowVisible(w, push);
    m_form->setRowVisible(topicEdit, kind == Channel::Kind::Ntfy);
    m_form->setRowVisible(ntfyTagsEdit, kind == Channel::Kind::Ntfy);
    m_form->setRowVisible(programEdit, kind == Channel::Kind::Command);
    m_form->setRowVisible(argumentsEdit, kind == Channel::Kind::Command);
    m_form->setRowVisible(appriseUrlsEdit, kind == Channel::Kind::Apprise);
    m_form->setRowVisible(appriseLabel, kind == Channel::Kind::Apprise);
    if (kind == Channel::Kind::Apprise) {
        // The search runs each time this kind is displayed, so a program installed meanwhile is
        // found when the channel is shown again.
        const QString found = g_appriseSearchPath.isEmpty()
            ? QStandardPaths::findExecutable(QStringLiteral("apprise"))
            : QStandardPaths::findExecutable(QStringLiteral("apprise"), g_appriseSearchPath);
        appriseLabel->setText(found.isEmpty()
                ? QStringLiteral("The apprise program is not installed. On Debian: sudo apt install apprise")
                : QStringLiteral("Sent through %1 (URLs separated by spaces)").arg(found));
    }
    if (!m_loading) {
        keep();
        updateRow(m_shown);
    }
}

// Writes all fields back into the channel at m_shown. It does nothing while the fields are being
// filled, when they may still hold another channel's values, or when no channel is shown.
void AlarmChannelsWindow::keep()
{
    if (m_loading || m_shown < 0 || m_shown >= m_channels.size())
        return;
    Channel &c = m_channels[m_shown];
    // c is overwritten field by field below, while the stored secrets and the notices this window
    // does not know are still needed; they come from this copy.
    const Channel was = c;
    c.name = nameEdit->text().trimmed();
    c.kind = kinds().value(std::max(0, kindComboBox->currentIndex())).first;
    c.enabled = enabledCheckBox->isChecked();
    c.notices.clear();
    for (const auto &k : noticeKinds())
        if (noticeBoxes.value(k.first)->isChecked())
            c.notices.append(k.first);
    // Kinds of notice this window does not offer stay as the file had them.
    for (const QString &other : was.notices)
        if (!noticeBoxes.contains(other))
            c.notices.append(other);
    c.sites = splitList(sitesEdit->text());
    c.tags = splitList(tagsEdit->text());
    c.url = takeSecret(urlEdit, was.url);
    c.method = methodComboBox->currentText();
    c.preset = presetComboBox->currentData().toString();
    c.contentType = contentTypeEdit->text().trimmed();
    c.body = bodyEdit->toPlainText();
    c.headers.clear();
    for (int row = 0; row < headersTable->rowCount(); ++row) {
        ChannelHeader h;
        h.name
            = headersTable->item(row, kHeaderName) ? headersTable->item(row, kHeaderName)->text().trimmed() : QString();
        h.secret = headersTable->item(row, kHeaderSecret)->checkState() == Qt::Checked;
        const QTableWidgetItem *value = headersTable->item(row, kHeaderValue);
        // An untouched cell gives back the stored value, so the mask itself is never saved as the
        // secret. Ticking or clearing the secret box does not count as typing: the value stays and
        // only the flag changes.
        const bool untouched = value->text() == value->data(Qt::UserRole + 1).toString();
        h.value = untouched ? value->data(Qt::UserRole).toString() : value->text();
        // A row without a name is left out of the channel, though it stays in the table until the
        // channel is shown again.
        if (!h.name.isEmpty())
            c.headers.append(h);
    }
    c.server = serverEdit->text().trimmed();
    c.topic = topicEdit->text().trimmed();
    c.token = takeSecret(tokenEdit, was.token);
    c.ntfyTags = ntfyTagsEdit->text().trimmed();
    c.priorityDown = priorityDownEdit->text().trimmed();
    c.priorityUp = priorityUpEdit->text().trimmed();
    c.program = programEdit->text().trimmed();
    // One argument a line, with blank lines dropped. Spaces are not separators here: "-t my title"
    // on one line is a single argument.
    c.arguments = argumentsEdit->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The URLs are handled as one secret joined with spaces: typing anything replaces the whole
    // list, and leaving the field empty keeps it.
    const QString urls = takeSecret(appriseUrlsEdit, was.appriseUrls.join(QLatin1Char(' ')));
    c.appriseUrls = urls.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Writes the fields back first, so the list returned includes edits still in progress.
QList<Channel> AlarmChannelsWindow::channels()
{
    keep();
    return m_channels;
}

// Appends a channel under a free name and shows it with the name selected, ready to be typed over.
// keep() comes first because showChannel() replaces the fields and because a name just typed must
// count as taken.
void AlarmChannelsWindow::addClick()
{
    keep();
    Channel c;
    // Counting starts at one more than the number of channels: with "Channel 1" and "Channel 3"
    // present it tries 3, finds it taken and settles on 4.
    int number = int(m_channels.size()) + 1;
    auto taken = [this](const QString &name) {
        return std::any_of(m_channels.begin(), m_channels.end(),
            [&](const Channel &o) { return o.name.compare(name, Qt::CaseInsensitive) == 0; });
    };
    while (taken(QStringLiteral("Channel %1").arg(number)))
        ++number;
    c.name = QStringLiteral("Channel %1").arg(number);
    m_channels.append(c);
    m_loading = true;
    channelsList->addTopLevelItem(new QTreeWidgetItem);
    m_loading = false;
    updateRow(int(m_channels.size()) - 1);
    showChannel(int(m_channels.size()) - 1);
    nameEdit->setFocus();
    nameEdit->selectAll();
}

// Removes the shown channel from the working copy and the list together, since both share the same
// index. Its secrets stay in the keyring until okClick().
void AlarmChannelsWindow::removeClick()
{
    if (m_shown < 0 || m_shown >= m_channels.size())
        return;
    const int index = m_shown;
    m_channels.removeAt(index);
    // Taking out the current item makes the tree choose another. The handler would then call
    // keep() with the old index and write the removed channel's fields into the one that moved up.
    m_loading = true;
    delete channelsList->takeTopLevelItem(index);
    m_loading = false;
    m_shown = -1;
    // Shows the channel that took the removed one's place, or the last one: removing index 2 of
    // three gives min(2, 1) = 1, and removing the only channel gives -1, which shows none.
    showChannel(std::min(index, int(m_channels.size()) - 1));
}

// Sends a made-up notice through the shown channel as the fields now stand, saved or not. The
// request is shown at once and the outcome added when the answer comes; testFinished() follows,
// also when the request could not be built.
void AlarmChannelsWindow::sendTestClick()
{
    const QList<Channel> all = channels();
    if (m_shown < 0 || m_shown >= all.size())
        return;
    const Channel c = all.at(m_shown);
    ChannelNotice n;
    n.id = ChannelNotice::newId();
    n.kind = n.state = QStringLiteral("down");
    n.title = QStringLiteral("Test Notice");
    n.text = QStringLiteral("A test of the alarm channel %1").arg(c.name);
    n.site = QStringLiteral("Test");
    n.address = QStringLiteral("test.invalid");
    n.reason = QStringLiteral("test");
    n.time = QDateTime::currentDateTimeUtc();
    const ChannelRequest request = ChannelRequest::build(c, n);
    if (!request.error.isEmpty()) {
        testOutput->setPlainText(QStringLiteral("Not sent: %1").arg(request.error));
        Q_EMIT testFinished();
        return;
    }
    const QString shown = request.shown(c);
    testOutput->setPlainText(shown + QStringLiteral("\n\nSending…"));
    // Each test gets its own number, so that a late answer to an earlier test does not overwrite
    // the output of a newer one. Such an answer is dropped without testFinished().
    const int run = ++m_testRun;
    // The channel is captured by value, because the list may be edited or the channel removed
    // before the answer comes.
    m_sender->send(request, [this, run, shown, c](const ChannelSender::Result &result) {
        if (run != m_testRun)
            return;
        QString outcome = result.accepted ? QStringLiteral("Accepted") : QStringLiteral("Failed: %1").arg(result.error);
        // A status of 0 is not shown. A webhook answered with 200 reads "Accepted (HTTP 200)",
        // while a program that ends with 0 reads just "Accepted".
        if (result.status)
            outcome += QStringLiteral(" (%1 %2)")
                           .arg(c.kind == Channel::Kind::Command || c.kind == Channel::Kind::Apprise
                                   ? QStringLiteral("exit status")
                                   : QStringLiteral("HTTP"))
                           .arg(result.status);
        QString answer = QString::fromUtf8(result.answer.left(4096));
        for (const QString &secret : { c.url, c.token })
            if (!secret.isEmpty())
                answer.replace(secret, ChannelSecrets::masked(secret));
        testOutput->setPlainText(
            shown + QStringLiteral("\n\n") + outcome + (answer.isEmpty() ? QString() : QStringLiteral("\n") + answer));
        Q_EMIT testFinished();
    });
}

// Checks all names before anything is written, so a refused name leaves the file and the keyring
// as they were and the window open. After that come the settings file, the secrets, the removal of
// old secrets and the saved() signal.
void AlarmChannelsWindow::okClick()
{
    const QList<Channel> all = channels();
    QStringList names;
    for (const Channel &c : all) {
        if (c.name.isEmpty()) {
            showInputError(this, QStringLiteral("Every alarm channel needs a name"));
            return;
        }
        if (c.name.compare(ChannelDispatcher::kMailChannel, Qt::CaseInsensitive) == 0) {
            showInputError(this, QStringLiteral("\"%1\" is the alarm e-mail's own name").arg(c.name));
            return;
        }
        // Names are compared without regard to case, so "Ops" and "ops" cannot both exist.
        if (names.contains(c.name, Qt::CaseInsensitive)) {
            showInputError(this, QStringLiteral("Two alarm channels are named \"%1\"").arg(c.name));
            return;
        }
        names.append(c.name);
    }
    ChannelSettings::write(SettingsKeys::filePath(), all);
    QString error;
    for (const Channel &c : all) {
        const QString why = ChannelSecrets::store(c);
        // Only the first failure is kept for the message; the secrets of the remaining channels
        // are still stored.
        if (error.isEmpty())
            error = why;
    }
    // A channel removed or renamed takes its secrets out of the keyring.
    for (const QString &old : std::as_const(m_loadedNames)) {
        if (names.contains(old))
            continue;
        // Only the names were remembered, not the kinds, so the old name is cleared for every
        // kind, each time with a channel that carries no secrets.
        for (const auto &k : kinds()) {
            Channel gone;
            gone.name = old;
            gone.kind = k.first;
            ChannelSecrets::store(gone);
        }
    }
    // These names are now the saved ones, so a further OK compares against them and not against
    // the names first read.
    m_loadedNames = names;
    Q_EMIT saved();
    // Reported only now, because the channels themselves are already written and announced; a
    // keyring failure does not undo that, and the window closes all the same.
    if (!error.isEmpty())
        showInputError(this, QStringLiteral("The secrets could not be kept in the keyring: %1").arg(error));
    close();
}
