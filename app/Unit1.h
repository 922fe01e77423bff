#pragma once

#include "monitor/CheckOutcome.h"
#include "monitor/CheckPass.h"

#include <QMainWindow>
#include <QTimer>

#include <functional>

class AlarmActions;
class ListFileSaver;
class MailQueue;
class MailServerWindow;
class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTreeView;
class SiteListModel;
class TCoolTrayIcon;
class TForm2;
class TForm3;
class TPing;
class TTimer;

/// The main window: the site list, the menus, the tray icon and the check timer.
///
/// Handlers keep the names of the events they serve and stay thin; each runs behind guarded(), so an error ends only
/// that handler and is shown in the standard error box.
class TForm1 : public QMainWindow, private CheckPass::Driver
{
    Q_OBJECT
public:
    /// Throws AppError when the ping component cannot open ("Unable to get ping handle").
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    /// The two dialogs the main window shows (made after the main window, as at start).
    void setDialogs(TForm2 *addSite, TForm3 *options);
    /// Gives the "Mail Server" window that MailServer1 shows; called when it is first shown.
    void setMailServerWindow(std::function<MailServerWindow *()> window) { m_mailServer = std::move(window); }
    /// Gives the Options window when setDialogs() gave none: called when it is first needed (shown, or its alarm
    /// choices read).
    void setOptionsWindow(std::function<TForm3 *()> window) { m_optionsWindow = std::move(window); }
    /// The Options window, made by the function setOptionsWindow() gave if it is not there yet; null without one.
    TForm3 *options();

    QMenuBar *MainMenu1;
    QMenu *File1;
    QAction *AddSitetoWatch1;
    QAction *RemoveSitetoWatch1;
    QAction *N1;
    QAction *Quit1;
    QTreeView *ListView1;
    QFrame *Bevel1;
    QStatusBar *StatusBar1;
    TTimer *Timer1;
    QMenu *Options1;
    QAction *StartTimer1;
    QAction *StopTimer1;
    QAction *N2;
    QAction *Settings1;
    QAction *MailServer1;
    QLineEdit *Edit1;
    TCoolTrayIcon *CoolTrayIcon1;
    QMenu *PopupMenu1;
    QAction *Quit2;
    QAction *N3;
    QAction *CheckSites1;
    QAction *ShowMainWindow1;
    TPing *Ping1;

    /// The check cursor: the index and the address of the site entry whose check is under way, or of the last one
    /// checked. The index follows its entry when rows before it are removed, and is -1 once the entry itself is.
    qint32 CheckIndex = 0;
    QString CheckAddress;

    /// The rows of ListView1.
    SiteListModel *sites() const { return m_sites; }

    void Quit1Click();
    void StartTimer1Click();
    void StopTimer1Click();
    void AddSitetoWatch1Click();
    void Timer1Timer();
    void Edit1Change();
    void RemoveSitetoWatch1Click();
    void Quit2Click();
    void CheckSites1Click();
    void Settings1Click();
    void MailServer1Click();
    void ShowMainWindow1Click();
    void Ping1DnsLookupDone(quint16 Error);
    void Ping1EchoRequest();
    void Ping1EchoReply(int Status);

    /// Every finished check, announced after its status was written.
    OutcomeFeed *outcomeFeed() const { return m_feed; }

    /// The pass that Timer1Timer and CheckSites1Click start.
    CheckPass *checkPass() const { return m_pass; }

    /// The creation handler: restore the interval, then load the site list. Runs once, from the constructor.
    void FormCreate();
    /// The close handler: store the interval, then save the site list. Throws on the first step that fails.
    void FormClose();

    /// Brings the main window back from the tray, normal state, in front.
    void RestoreMainWindow();

    /// The alarm actions for the failing site entry at CheckIndex, as chosen in the Options window.
    void RunAlarmActions();

    /// The queue the alarm e-mails go through (made on first use).
    MailQueue *mailQueue();

    /// The close handler's steps for a session that ends (log-off, SIGTERM): no box is shown and nothing can cancel
    /// the end. Returns the error text, or an empty text when both steps succeeded.
    QString runCloseStepsForSessionEnd();

    /// Whether the close handler has completed and the program is ending.
    bool isEnding() const { return m_ending; }

    /// Saves the list a second after each add, remove or rename, off this thread.
    ListFileSaver *listSaver() const { return m_saver; }

Q_SIGNALS:
    /// The close steps completed (a close, or the session ending); the program should end now.
    void closed();
    /// A check failed and RunAlarmActions() is about to run for the entry at CheckIndex.
    void alarmActionsDue();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createMenus();
    void createList();
    void createTray();
    void createPing();

    /// Hands an outcome text to the status relay; Edit1Change() then writes it, also when it equals the last one.
    void giveRelay(const QString &text);
    /// "Failed" to the relay, then the alarm actions for the entry, if it still exists.
    void failCheck(FailureReason reason = FailureReason::Unknown);
    /// Announces the outcome of the check at the cursor on the outcome feed.
    void publishOutcome(bool success, int roundTripMs, FailureReason reason);

    // CheckPass::Driver
    void setCheckCursor(int index, const QString &address) override;
    void startLookup(const QString &address) override;
    bool echoPending() const override;
    void abandonChecks() override;
    void failWithoutLookup(FailureReason reason) override;

    // The steps of the creation and close handlers, in the order they run.
    void restoreInterval();
    void loadSiteList();
    void storeInterval();
    void saveSiteList();

    void scheduleAutosave();
    void autosave();

    SiteListModel *m_sites;
    OutcomeFeed *m_feed;
    CheckPass *m_pass = nullptr;
    TForm2 *m_addSite = nullptr;
    TForm3 *m_options = nullptr;
    std::function<TForm3 *()> m_optionsWindow;
    std::function<MailServerWindow *()> m_mailServer;
    QTimer m_autosave;
    ListFileSaver *m_saver;
    bool m_ending = false;
    AlarmActions *m_alarms = nullptr; // made at the first alarm or test message; owns the e-mail queue
    void ensureAlarms();
};

extern TForm1 *Form1;
