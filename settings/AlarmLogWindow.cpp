// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AlarmLogWindow.h"

#include "channels/ChannelDispatcher.h"
#include "desktop/ErrorBox.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Shows the outbox of a ChannelDispatcher as a two-level tree, a row per notice with a child row
// for each channel entry. setDispatcher() ties the dispatcher's signals to refresh(), which throws
// the old rows away and builds the tree again from what recent() returns. While the window is
// hidden those signals are ignored, so showInFront() refreshes before it shows. With no dispatcher
// the tree stays empty and the status line says why.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Keeps a row one line high: "Site down\nno echo" becomes "Site down …", and text without a line
// feed comes back whole.
QString firstLine(const QString &text)
{
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    return end < 0 ? text : text.left(end) + QStringLiteral(" …");
}

} // namespace

AlarmLogWindow::AlarmLogWindow(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AlarmLogWindow"));
    setWindowTitle(QStringLiteral("Alarm Log"));
    setModal(false);
    resize(720, 360);

    logTree = new QTreeWidget(this);
    logTree->setObjectName(QStringLiteral("logTree"));
    logTree->setHeaderLabels(
        { QStringLiteral("Time"), QStringLiteral("Notice"), QStringLiteral("Channel"), QStringLiteral("Outcome") });
    logTree->setAllColumnsShowFocus(true);
    logTree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    retryNowButton = new QPushButton(QStringLiteral("Retry Now"), this);
    retryNowButton->setObjectName(QStringLiteral("retryNowButton"));
    // A QDialog's push buttons are auto-default unless told otherwise; with the focus on it, this
    // one would take Return away from "Close".
    retryNowButton->setAutoDefault(false);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    // Return and Escape both close it: nothing here is ever left unsaved.
    closeButton->setDefault(true);
    // The roles only place the buttons; the clicks are connected directly below, not through the
    // box's own signals.
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(retryNowButton, QDialogButtonBox::ActionRole);
    buttons->addButton(closeButton, QDialogButtonBox::RejectRole);
    connect(retryNowButton, &QPushButton::clicked, this, [this] { guarded([this] { retryNowClick(); }); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(logTree);
    layout->addWidget(statusLabel);
    layout->addWidget(buttons);
}

void AlarmLogWindow::setDispatcher(ChannelDispatcher *dispatcher)
{
    // Connecting the same dispatcher twice would run refresh() twice for one signal.
    if (m_dispatcher == dispatcher)
        return;
    // m_dispatcher is a QPointer: if the old dispatcher has been destroyed it is null here, and Qt
    // has already dropped the connections.
    if (m_dispatcher)
        disconnect(m_dispatcher, nullptr, this, nullptr);
    m_dispatcher = dispatcher;
    if (dispatcher) {
        auto follow = [this] {
            if (isVisible())
                refresh();
        };
        connect(dispatcher, &ChannelDispatcher::delivered, this, follow);
        connect(dispatcher, &ChannelDispatcher::sendFailed, this, follow);
        connect(dispatcher, &ChannelDispatcher::pendingChanged, this, follow);
    }
}

void AlarmLogWindow::showInFront()
{
    refresh();
    QDialog::show();
    raise();
    activateWindow();
}

QString AlarmLogWindow::outcomeText(const Outbox::Entry &e)
{
    switch (e.state) {
    case Outbox::State::Sent:
        return QStringLiteral("Sent");
    case Outbox::State::GivenUp:
        return QStringLiteral("Given up: %1").arg(e.lastError);
    case Outbox::State::Pending:
        break;
    }
    if (e.attempts == 0)
        return QStringLiteral("Waiting");
    // The three texts go into one arg() call, so a "%1" inside lastError is not taken for a place
    // marker. With two attempts and the error "timeout" this reads "Retrying at 14:05:00 (2 tries
    // failed: timeout)".
    return QStringLiteral("Retrying at %1 (%2 failed: %3)")
        .arg(QDateTime::fromMSecsSinceEpoch(e.nextMs).toString(QStringLiteral("HH:mm:ss")),
            e.attempts == 1 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(e.attempts), e.lastError);
}

void AlarmLogWindow::refresh()
{
    logTree->clear();
    retryNowButton->setEnabled(m_dispatcher);
    if (!m_dispatcher) {
        statusLabel->setText(QStringLiteral("No alarm channel is set (Options > Alarm Channels)."));
        return;
    }
    const QList<Outbox::Entry> entries = m_dispatcher->outbox().recent(kShown);
    // One row per notice, newest first, its channels under it in the order they were queued.
    QHash<QString, QTreeWidgetItem *> notices;
    QList<QTreeWidgetItem *> top;
    // Walking backwards while prepending new notices keeps both orders. If recent() gives B2, B1,
    // A2, A1, the walk meets A1 first: the tops end as B, A, and the children as A1, A2 and B1,
    // B2.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        const Outbox::Entry &e = *it;
        // operator[] puts in a null pointer for an id not met before, and the reference lets the
        // new item be stored straight into the hash.
        QTreeWidgetItem *&notice = notices[e.notice.id];
        if (!notice) {
            notice = new QTreeWidgetItem;
            notice->setText(0, timeText(e.createdMs));
            const QString what
                = e.notice.title.isEmpty() ? e.notice.text : e.notice.title + QStringLiteral(": ") + e.notice.text;
            notice->setText(1, firstLine(what));
            notice->setToolTip(1, what);
            top.prepend(notice);
        }
        auto *channel = new QTreeWidgetItem(notice);
        channel->setText(0, e.doneMs > 0 ? timeText(e.doneMs) : QString());
        channel->setText(2, e.channel);
        channel->setText(3, outcomeText(e));
        if (!e.answer.isEmpty())
            channel->setToolTip(3, e.answer);
    }
    // The totals need a second pass, as a notice's channels are complete only after the loop
    // above.
    for (QTreeWidgetItem *notice : std::as_const(top)) {
        QStringList channels;
        int sent = 0;
        for (int i = 0; i < notice->childCount(); ++i) {
            channels << notice->child(i)->text(2);
            // Compares with the exact text outcomeText() gives for a sent entry; changing the
            // wording there without this line would make the count 0.
            sent += notice->child(i)->text(3) == QLatin1String("Sent") ? 1 : 0;
        }
        notice->setText(2, channels.join(QStringLiteral(", ")));
        notice->setText(3, QStringLiteral("%1 of %2 sent").arg(sent).arg(notice->childCount()));
    }
    // The notice items were made without a parent; from here the tree owns them, and the clear()
    // of the next refresh deletes them.
    logTree->addTopLevelItems(top);
    logTree->expandAll();
    const int pending = m_dispatcher->pending();
    statusLabel->setText(pending == 0 ? QStringLiteral("Nothing waits to be sent.")
                                      : QStringLiteral("%1 waiting to be sent.").arg(pending));
}

void AlarmLogWindow::retryNowClick()
{
    if (m_dispatcher)
        m_dispatcher->retryNow();
    // Runs without a dispatcher too, so the button and the status line then show that none is set.
    refresh();
}
