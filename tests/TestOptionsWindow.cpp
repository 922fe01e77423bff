// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "app/Unit1.h"
#include "core/TTimer.h"
#include "desktop/LogonStartup.h"
#include "desktop/ProgramFolder.h"
#include "ReadOnlyMount.h"
#include "settings/Unit3.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QString kEmail = QStringLiteral("alarm@example.com");
const QString kSmtp = QStringLiteral("smtp.example.com");

using TestSupport::readFile;
using TestSupport::writeFile;

/// The texts of the open error boxes, which are closed.
QStringList takeErrorBoxes()
{
    QStringList texts;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->objectName() == QLatin1String("errorBox") && box->isVisible()) {
            texts << box->text();
            box->close();
        }
    }
    QCoreApplication::processEvents();
    return texts;
}

/// Changes a check box by the user's hand: the space bar while it has the focus.
void toggleByHand(QCheckBox *box)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
}

QLineEdit *minutesText(TForm3 &form)
{
    return form.SpinEdit1->findChild<QLineEdit *>();
}

} // namespace

class TestOptionsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void layout();
    void noFileAtStart();
    void loading_data();
    void loading();
    void loadingRunsNoClickHandler();
    void restoredInterval_data();
    void restoredInterval();
    void restoredIntervalSurvivesUntouchedWindow();
    void shortStoredIntervalIsWarnedOf_data();
    void shortStoredIntervalIsWarnedOf();
    void minutesField();
    void storingOnClose();
    void returnPressesOk_data();
    void returnPressesOk();
    void unwritableFileKeepsWindowsOpen();
    void runOnStartup();
    void runOnStartupFailure();
    void workedFileAfterFirstRun();
    void firstRunWithoutOptionsWindow();
    void okReplacesTheFileOnce();
    void tooLargeFileIsKeptAside();

private:
    QString settingsPath() const { return m_dir->filePath(QStringLiteral("settings.ini")); }
    void writeSettings(const QByteArray &body) { writeFile(settingsPath(), "[Settings]\n" + body); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_readOnly;
};

void TestOptionsWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    ProgramFolder::initFrom(m_dir->path());
    QFile::remove(LogonStartup::entryPath());
}

void TestOptionsWindow::cleanup()
{
    takeErrorBoxes();
    if (!m_readOnly.isEmpty())
        ReadOnlyMount::makeWritable(m_readOnly);
    m_readOnly.clear();
    QFile::remove(LogonStartup::entryPath());
    QFile::remove(QFileInfo(LogonStartup::entryPath()).absolutePath());
    m_dir.reset();
}

void TestOptionsWindow::layout()
{
    TForm3 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Options"));
    QCOMPARE(form.size(), QSize(397, 212));
    QVERIFY(form.windowFlags() & Qt::Tool);
    QCOMPARE(form.GroupBox1->geometry(), QRect(4, 0, 389, 177));
    QCOMPARE(form.SpinEdit1->parentWidget(), form.GroupBox1);
    QCOMPARE(form.xpButton1->parentWidget(), &form);
    QCOMPARE(form.xpButton1->geometry(), QRect(304, 184, 83, 25));
    QCOMPARE(form.Edit1->geometry(), QRect(120, 102, 185, 23));
    QCOMPARE(form.xpCheckBox1->text(), QStringLiteral("Pop-up ballon"));
    QCOMPARE(form.xpCheckBox3->text(), QStringLiteral("Send email to "));
    QCOMPARE(form.Label4->text(), QStringLiteral("SMTP Host"));
    QCOMPARE(form.SpinEdit1->minimum(), 1);
    QCOMPARE(form.SpinEdit1->maximum(), 60);
    QVERIFY(form.Edit1->maxLength() > 1000000);
    QVERIFY(form.Edit2->maxLength() > 1000000);

    // Tab order: the minutes field first, then the boxes and fields, "Run on startup", "Ok".
    const QList<QWidget *> expected { form.SpinEdit1, form.xpCheckBox1, form.xpCheckBox2, form.xpCheckBox3, form.Edit1,
        form.Edit2, form.xpCheckBox4, form.xpButton1 };
    QList<QWidget *> chain;
    QWidget *widget = form.SpinEdit1;
    do {
        // The spin box's own line edit is part of the spin box.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->parentWidget() != form.SpinEdit1)
            chain << widget;
        widget = widget->nextInFocusChain();
    } while (widget != form.SpinEdit1 && chain.size() < expected.size());
    QCOMPARE(chain, expected);
}

void TestOptionsWindow::noFileAtStart()
{
    TTimer timer;
    TForm3 form(&timer);
    for (QCheckBox *box : { form.xpCheckBox1, form.xpCheckBox2, form.xpCheckBox3, form.xpCheckBox4 })
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    QCOMPARE(form.Edit1->text(), kEmail);
    QCOMPARE(form.Edit2->text(), kSmtp);
    QCOMPARE(form.SpinEdit1->value(), 1);
    QCOMPARE(timer.interval(), 60000);
    QVERIFY(!QFile::exists(settingsPath()));
    QVERIFY(takeErrorBoxes().isEmpty());
}

void TestOptionsWindow::loading_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("boxes"); // 1 ticked, 0 not, for xpCheckBox1..4
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("smtp");

    QTest::newRow("only mins: the first two default to ticked")
        << QByteArray("mins=60000\n") << "1100" << kEmail << kSmtp;
    QTest::newRow("words and numbers") << QByteArray("Show Balloon=true\nOpen Main=0\nSend Email=yes\n"
                                                     "Load on start=0x1\n")
                                       << "1001" << kEmail << kSmtp;
    QTest::newRow("2 is ticked, names ignore case")
        << QByteArray("show balloon=0\nOPEN MAIN=0\nsend email=2\n") << "0010" << kEmail << kSmtp;
    QTest::newRow("empty email empties the field") << QByteArray("email=\nsmtp=  mail.example.net  \n") << "1100"
                                                   << ""
                                                   << "mail.example.net";
    QTest::newRow("all six stored") << QByteArray(
        "Show Balloon=0\nOpen Main=1\nSend Email=1\nLoad on start=0\nemail=ops@example.org\n"
        "smtp=relay.example.org\n") << "0110"
                                    << "ops@example.org"
                                    << "relay.example.org";
}

void TestOptionsWindow::loading()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, boxes);
    QFETCH(QString, email);
    QFETCH(QString, smtp);

    writeSettings(body);
    TForm3 form;
    QString actual;
    for (QCheckBox *box : { form.xpCheckBox1, form.xpCheckBox2, form.xpCheckBox3, form.xpCheckBox4 })
        actual += box->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(actual, boxes);
    QCOMPARE(form.Edit1->text(), email);
    QCOMPARE(form.Edit2->text(), smtp);
    QCOMPARE(form.SpinEdit1->value(), 1);
}

void TestOptionsWindow::loadingRunsNoClickHandler()
{
    writeSettings("Load on start=1\n");
    TForm3 form;
    QVERIFY(form.xpCheckBox4->isChecked());
    QVERIFY(!QFile::exists(LogonStartup::entryPath()));
}

void TestOptionsWindow::restoredInterval_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("error");

    QTest::newRow("thirty minutes") << QByteArray("mins=1800000\n") << 1800000 << "";
    QTest::newRow("hexadecimal") << QByteArray("MINS=$1B7740\n") << 1800000 << "";
    QTest::newRow("zero") << QByteArray("mins=0\n") << 0 << "";
    QTest::newRow("negative") << QByteArray("mins=-1\n") << 60000 << "Range check error.";
    QTest::newRow("letters") << QByteArray("mins=soon\n") << 60000 << "";
    QTest::newRow("empty") << QByteArray("mins=\n") << 60000 << "";
    QTest::newRow("beyond 32 bits") << QByteArray("mins=4294967296\n") << 60000 << "";
    QTest::newRow("missing") << QByteArray("Show Balloon=1\n") << 60000 << "";
}

void TestOptionsWindow::restoredInterval()
{
    QFETCH(QByteArray, body);
    QFETCH(int, interval);
    QFETCH(QString, error);

    writeSettings(body);
    TForm1 form1;
    QCOMPARE(form1.Timer1->interval(), interval);
    QVERIFY(!form1.Timer1->enabled());
    form1.Timer1->setEnabled(true);
    QCOMPARE(form1.Timer1->remainingTime() >= 0, interval > 0); // an interval of 0 never ticks
    QCOMPARE(takeErrorBoxes(), error.isEmpty() ? QStringList() : QStringList { error });
}

void TestOptionsWindow::shortStoredIntervalIsWarnedOf_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("warned");

    QTest::newRow("1, meant as minutes") << QByteArray("mins=1\n") << "is 1 ms";
    QTest::newRow("just under ten seconds") << QByteArray("mins=9999\n") << "is 9999 ms";
    QTest::newRow("ten seconds") << QByteArray("mins=10000\n") << "";
    QTest::newRow("the default") << QByteArray("mins=60000\n") << "";
    QTest::newRow("0 stops the timer") << QByteArray("mins=0\n") << "";
    QTest::newRow("missing") << QByteArray("Show Balloon=1\n") << "";
}

void TestOptionsWindow::shortStoredIntervalIsWarnedOf()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, warned);

    writeSettings(body);
    TForm3 form3;
    QStringList texts;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->objectName() == QLatin1String("shortIntervalWarning") && box->isVisible()) {
            texts << box->text();
            box->close();
        }
    }
    if (warned.isEmpty()) {
        QCOMPARE(texts, QStringList());
    } else {
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts[0].contains(warned) && texts[0].contains(QLatin1String("milliseconds, not minutes")),
            qPrintable(texts[0]));
    }
    // A warning, not an error: the window loads the rest as ever.
    QVERIFY(takeErrorBoxes().isEmpty());
    QVERIFY(form3.xpCheckBox1->isChecked());
}

void TestOptionsWindow::restoredIntervalSurvivesUntouchedWindow()
{
    writeSettings("mins=1800000\n");
    TForm1 form1;
    TForm3 form3(form1.Timer1);
    form3.show();
    QCOMPARE(form3.SpinEdit1->value(), 1);
    QTest::mouseClick(form3.xpButton1, Qt::LeftButton);
    QVERIFY(!form3.isVisible());
    QCOMPARE(form1.Timer1->interval(), 1800000);
    QVERIFY(takeErrorBoxes().isEmpty());
}

void TestOptionsWindow::minutesField()
{
    TTimer timer;
    timer.setInterval(1800000);
    timer.setEnabled(true);
    TForm3 form(&timer);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SpinEdit1->setFocus();

    // A step sets the interval at once, and restarts the running countdown.
    QTest::keyClick(form.SpinEdit1, Qt::Key_Up);
    QCOMPARE(form.SpinEdit1->value(), 2);
    QCOMPARE(timer.interval(), 120000);
    QVERIFY(timer.remainingTime() > 110000);

    // The lower bound holds.
    QTest::keyClick(form.SpinEdit1, Qt::Key_Down);
    QTest::keyClick(form.SpinEdit1, Qt::Key_Down);
    QCOMPARE(form.SpinEdit1->value(), 1);
    QCOMPARE(timer.interval(), 60000);

    // Typed numbers count as they are typed.
    QLineEdit *text = minutesText(form);
    QVERIFY(text);
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("45"));
    QCOMPARE(timer.interval(), 2700000);

    // An emptied field counts as 1.
    text->selectAll();
    QTest::keyClick(text, Qt::Key_Backspace);
    QCOMPARE(text->text(), QString());
    QCOMPARE(timer.interval(), 60000);

    // A typed 0 counts until the field is left, which makes it the nearer bound.
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("0"));
    QCOMPARE(text->text(), QStringLiteral("0"));
    QCOMPARE(timer.interval(), 0);
    form.Edit1->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(text->text(), QStringLiteral("1"));
    QCOMPARE(timer.interval(), 60000);

    // The upper bound holds.
    form.SpinEdit1->setValue(59);
    QTest::keyClick(form.SpinEdit1, Qt::Key_Up);
    QTest::keyClick(form.SpinEdit1, Qt::Key_Up);
    QCOMPARE(form.SpinEdit1->value(), 60);
    QCOMPARE(timer.interval(), 3600000);

    // The window does not store the interval.
    QTest::mouseClick(form.xpButton1, Qt::LeftButton);
    QVERIFY(!readFile(settingsPath()).contains("mins"));
    QCOMPARE(timer.interval(), 3600000);
    QVERIFY(takeErrorBoxes().isEmpty());
}

void TestOptionsWindow::storingOnClose()
{
    const QString address = QString::fromUtf8("J\xc3\xb6rg Ops <ops@example.org>");
    {
        TForm3 form;
        form.showInFront();
        toggleByHand(form.xpCheckBox1);
        toggleByHand(form.xpCheckBox3);
        form.Edit1->setText(address);
        form.Edit2->setText(QString());
        QTest::mouseClick(form.xpButton1, Qt::LeftButton);
        QVERIFY(!form.isVisible());
        QCOMPARE(readFile(settingsPath()),
            QByteArray("[Settings]\nShow Balloon=1\nOpen Main=0\nSend Email=1\nLoad on start=0\nemail=")
                + address.toUtf8() + "\nsmtp=\n");

        // The close button and Escape store as well; every key keeps its one line.
        form.showInFront();
        toggleByHand(form.xpCheckBox2);
        form.close();
        QVERIFY(!form.isVisible());
        QVERIFY(readFile(settingsPath()).contains("\nOpen Main=1\n"));
        form.showInFront();
        toggleByHand(form.xpCheckBox2);
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(!form.isVisible());
        const QByteArray stored = readFile(settingsPath());
        QVERIFY(stored.contains("\nOpen Main=0\n"));
        QCOMPARE(stored.count('\n'), 7);
    }

    // The next start shows what was stored.
    TForm3 again;
    QVERIFY(again.xpCheckBox1->isChecked());
    QVERIFY(!again.xpCheckBox2->isChecked());
    QVERIFY(again.xpCheckBox3->isChecked());
    QCOMPARE(again.Edit1->text(), address);
    QCOMPARE(again.Edit2->text(), QString());
    QVERIFY(takeErrorBoxes().isEmpty());
}

void TestOptionsWindow::returnPressesOk_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("address field") << "Edit1";
    QTest::newRow("host field") << "Edit2";
    QTest::newRow("minutes field") << "SpinEdit1";
    QTest::newRow("a check box") << "xpCheckBox2";
    QTest::newRow("Ok") << "xpButton1";
}

void TestOptionsWindow::returnPressesOk()
{
    QFETCH(QString, focus);
    TForm3 form;
    form.showInFront();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Edit2->setText(QStringLiteral("mail.example.net"));
    const bool openMain = form.xpCheckBox2->isChecked();
    auto *target = form.findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    QVERIFY(!form.isVisible());
    QVERIFY(readFile(settingsPath()).contains("\nsmtp=mail.example.net\n"));
    // Return only closes: no check box changed on its way.
    QCOMPARE(form.xpCheckBox2->isChecked(), openMain);
}

void TestOptionsWindow::unwritableFileKeepsWindowsOpen()
{
    writeSettings("mins=120000\n");
    m_readOnly = settingsPath();
    if (!ReadOnlyMount::makeReadOnly(m_readOnly))
        QSKIP("cannot make a read-only file here (root without a mount namespace of its own)");
    const QString error = QStringLiteral("Unable to write to %1: Read-only file system.").arg(settingsPath());

    TForm1 form1;
    TForm3 form3(form1.Timer1);
    form3.showInFront();
    QTest::mouseClick(form3.xpButton1, Qt::LeftButton);
    QVERIFY(form3.isVisible());
    QCOMPARE(takeErrorBoxes(), QStringList { error });
    form3.close();
    QVERIFY(form3.isVisible());
    QCOMPARE(takeErrorBoxes(), QStringList { error });

    form1.show();
    QVERIFY(!form1.close());
    QVERIFY(form1.isVisible());
    QVERIFY(!form1.isEnding());
    QCOMPARE(takeErrorBoxes(), QStringList { error });
    QCOMPARE(readFile(settingsPath()), QByteArray("[Settings]\nmins=120000\n"));

    // Once the file can be written again, the same windows close.
    ReadOnlyMount::makeWritable(m_readOnly);
    m_readOnly.clear();
    form3.close();
    QVERIFY(!form3.isVisible());
    QVERIFY(takeErrorBoxes().isEmpty());
}

void TestOptionsWindow::runOnStartup()
{
    writeSettings("Load on start=0\n");
    TForm3 form;
    form.showInFront();

    toggleByHand(form.xpCheckBox4);
    QVERIFY(form.xpCheckBox4->isChecked());
    QCOMPARE(takeErrorBoxes(), QStringList());
    const QByteArray entry = readFile(LogonStartup::entryPath());
    QVERIFY2(entry.contains("\nExec=" + LogonStartup::execValue(ProgramFolder::executablePath()).toUtf8() + "\n"),
        entry.constData());
    // The file learns of it only when the window closes.
    QVERIFY(readFile(settingsPath()).contains("Load on start=0"));

    toggleByHand(form.xpCheckBox4);
    QVERIFY(!form.xpCheckBox4->isChecked());
    QVERIFY(!QFile::exists(LogonStartup::entryPath()));

    // Unticking again with nothing to delete reports nothing (a double click changes the box twice).
    toggleByHand(form.xpCheckBox4);
    QFile::remove(LogonStartup::entryPath());
    toggleByHand(form.xpCheckBox4);
    QVERIFY(!QFile::exists(LogonStartup::entryPath()));
    QVERIFY(takeErrorBoxes().isEmpty());
}

void TestOptionsWindow::runOnStartupFailure()
{
    // A file where the autostart folder should be: the entry cannot be written.
    const QString folder = QFileInfo(LogonStartup::entryPath()).absolutePath();
    QDir().rmdir(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    writeFile(folder, "not a folder");

    TForm3 form;
    form.showInFront();
    toggleByHand(form.xpCheckBox4);
    QCOMPARE(takeErrorBoxes(), QStringList { QStringLiteral("Failed to set data for 'Corvane'") });
    QVERIFY(form.xpCheckBox4->isChecked());
    form.close();
    QVERIFY(readFile(settingsPath()).contains("\nLoad on start=1\n"));
}

void TestOptionsWindow::workedFileAfterFirstRun()
{
    Application windows;
    windows.show();
    windows.form1()->Settings1->trigger();
    QVERIFY(windows.form3()->isVisible());
    QTest::mouseClick(windows.form3()->xpButton1, Qt::LeftButton);
    QVERIFY(!windows.form3()->isVisible());
    windows.form1()->Quit1->trigger();
    QVERIFY(windows.form1()->isEnding());

    const QList<QByteArray> lines = readFile(settingsPath()).split('\n');
    const QList<QByteArray> expected { "[Settings]", "Show Balloon=0", "Open Main=0", "Send Email=0", "Load on start=0",
        "email=" + kEmail.toUtf8(), "smtp=" + kSmtp.toUtf8(), "mins=60000", "" };
    QCOMPARE(lines, expected);
    QVERIFY(takeErrorBoxes().isEmpty());
}

void TestOptionsWindow::firstRunWithoutOptionsWindow()
{
    {
        Application windows;
        windows.show();
        windows.form1()->Settings1->trigger();
        windows.form1()->Quit1->trigger();
    }
    QCOMPARE(readFile(settingsPath()), QByteArray("[Settings]\nmins=60000\n"));
}

void TestOptionsWindow::okReplacesTheFileOnce()
{
    writeSettings("mins=120000\n");
    TForm3 form;
    form.showInFront();
    toggleByHand(form.xpCheckBox3);
    form.Edit2->setText(QStringLiteral("mail.example.org"));

    // Each save writes a temporary file of its own beside the file (the kernel would merge equal rename events, but
    // not these, whose names differ), so the folder's creations count the saves.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(m_dir->path()).constData(), IN_CREATE) >= 0);
    QTest::mouseClick(form.xpButton1, Qt::LeftButton);
    QVERIFY(!form.isVisible());
    int saves = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char *p = buffer; p < buffer + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            if (event->len > 0 && QLatin1String(event->name).startsWith(QLatin1String("settings.ini.tmp-")))
                ++saves;
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    QCOMPARE(saves, 1);
    QCOMPARE(readFile(settingsPath()),
        QByteArray("[Settings]\nmins=120000\nShow Balloon=1\nOpen Main=1\nSend Email=1\nLoad on start=0\n"
                   "email=alarm@example.com\nsmtp=mail.example.org\n"));
    QVERIFY(takeErrorBoxes().isEmpty());
}

void TestOptionsWindow::tooLargeFileIsKeptAside()
{
    QByteArray huge = "[Settings]\nmins=120000\nShow Balloon=0\nemail=ops@example.org\n";
    huge += QByteArray(2 * 1024 * 1024, '\n');
    writeFile(settingsPath(), huge);
    {
        Application windows;
        // One message, from the main window; every window starts from the defaults.
        const QString path = settingsPath();
        QCOMPARE(takeErrorBoxes(),
            QStringList { QStringLiteral("The settings file \"%1\" is larger than 1 MiB and was not read: "
                                         "the default settings are used.\nThe file will be kept as \"%1.bad\" when "
                                         "the settings are next saved.")
                              .arg(path) });
        QCOMPARE(Form1->Timer1->interval(), 60000);
        QVERIFY(windows.form3()->xpCheckBox1->isChecked());
        QCOMPARE(windows.form3()->Edit1->text(), QStringLiteral("alarm@example.com"));
        QCOMPARE(readFile(settingsPath()), huge);
        windows.form3()->showInFront();
        QTest::mouseClick(windows.form3()->xpButton1, Qt::LeftButton);
        QVERIFY(takeErrorBoxes().isEmpty());
    }
    QCOMPARE(readFile(settingsPath() + ".bad"), huge);
    QCOMPARE(readFile(settingsPath()),
        QByteArray("[Settings]\nShow Balloon=1\nOpen Main=1\nSend Email=0\nLoad on start=0\nemail=alarm@example.com\n"
                   "smtp=smtp.example.com\n"));
}

VELMORA_TEST_MAIN_WITH_MOUNTS(TestOptionsWindow, QApplication)

#include "TestOptionsWindow.moc"
