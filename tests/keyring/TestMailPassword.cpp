// SPDX-License-Identifier: GPL-3.0-or-later
// The mail password in a real gnome-keyring-daemon on the private session bus of tests/keyring/run-keyring-tests.sh,
// and on a bus where no keyring service answers.

#include "core/AppError.h"
#include "desktop/ProgramFolder.h"
#include "mail/MailPassword.h"
#include "settings/MailServerWindow.h"
#include "settings/Unit3.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kUser = QStringLiteral("alarms@velmora.test");
const QString kHost = QStringLiteral("mail.velmora.test");

bool inRunner()
{
    return !qEnvironmentVariableIsEmpty("VELMORA_BARE_BUS") && !qEnvironmentVariableIsEmpty("VELMORA_KEYRING_DATA");
}

/// The text lookup() throws, or "=" and the password when it returns.
QString lookupResult(const QString &user, const QString &host)
{
    try {
        return QLatin1Char('=') + MailPassword::lookup(user, host);
    } catch (const AppError &e) {
        return e.text();
    }
}

/// Runs \a function of this test program in a new process (a new run of the program's keyring use) with \a env
/// added; returns its exit code, and its output in \a output.
int runChild(const QString &function, const QStringList &env, QString *output)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_KEYRING_CHILD"), QStringLiteral("1"));
    for (const QString &pair : env)
        environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { function });
    if (!child.waitForFinished(60000))
        return -1;
    *output = QString::fromLocal8Bit(child.readAll());
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

/// What another run of the program finds for \a host: \a expected ("=<password>", or the message when there is
/// none). 0 when it found just that.
int childFinds(const QString &host, const QString &expected, QString *output)
{
    return runChild(QStringLiteral("childLooksUp"),
        { QStringLiteral("VELMORA_CHILD_EXPECT=") + expected, QStringLiteral("VELMORA_CHILD_HOST=") + host }, output);
}

/// The lookup's message for a host without a stored password.
QString noPasswordOn(const QString &host)
{
    return QStringLiteral("No password for alarms@velmora.test on %1 is stored in the keyring: enter it in the Mail "
                          "Server window")
        .arg(host);
}

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");

/// Locks the login keyring, as the desktop does after a time or at a screen lock. Returns the error, or an empty text.
QString lockKeyring()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath> { QDBusObjectPath(kLogin) });
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    return reply.type() == QDBusMessage::ReplyMessage ? QString() : reply.errorMessage();
}

/// Unlocks it with its password, as the user does at the unlock prompt. Returns the error, or an empty text.
QString unlockKeyring(const QByteArray &password)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The secret travels in a session of this connection; "plain" is enough on a private bus.
    QDBusMessage open = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2)
        return opened.errorMessage();
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << password << QStringLiteral("text/plain");
    secret.endStructure();
    QDBusMessage unlock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(QDBusObjectPath(kLogin)) << QVariant::fromValue(secret);
    const QDBusMessage reply = bus.call(unlock);
    return reply.type() == QDBusMessage::ReplyMessage ? QString() : reply.errorMessage();
}

#define CHILD_ONLY()                                                                                                   \
    do {                                                                                                               \
        if (qEnvironmentVariableIsEmpty("VELMORA_KEYRING_CHILD"))                                                      \
            QSKIP("run by another test in a process of its own");                                                      \
    } while (false)

} // namespace

class TestMailPassword : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void storedInTheKeyringAndReadInANewRun();
    void aPasswordBelongsToItsUserAndHost();
    void withoutAKeyringOnlyThisRunKeepsIt();
    void theWindowPutsItInTheKeyringOnly();
    void aLockedKeyringSaysSoAndAnswersOnceUnlocked();

    // Run by the tests above in processes of their own.
    void childLooksUp();
    void childWithoutKeyring();
};

void TestMailPassword::storedInTheKeyringAndReadInANewRun()
{
    if (!inRunner())
        QSKIP("runs only under tests/keyring/run-keyring-tests.sh");
    const QString password = QStringLiteral("first-app-pass-%1").arg(QCoreApplication::applicationPid());
    QString error;
    QVERIFY2(MailPassword::keyringAvailable(&error), qPrintable(error));
    const MailPassword::Stored stored = MailPassword::store(kUser, kHost, password);
    QVERIFY2(stored.inKeyring, qPrintable(stored.keyringError));

    // Another program reading the Secret Service finds it under the program's service and key.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("server"), MailPassword::kService, QStringLiteral("user"),
            MailPassword::key(kUser, kHost) });
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()).trimmed(), password);

    // A new run has only the keyring to go by.
    QString output;
    QCOMPARE(runChild(QStringLiteral("childLooksUp"),
                 { QStringLiteral("VELMORA_CHILD_EXPECT==") + password, QStringLiteral("VELMORA_CHILD_HOST=") + kHost },
                 &output),
        0);
    QVERIFY2(output.contains(QLatin1String("PASS   : TestMailPassword::childLooksUp()")), qPrintable(output));

    // A changed password replaces the stored one; a forgotten one is gone from the keyring too.
    QVERIFY(MailPassword::store(kUser, kHost, password + QStringLiteral("-2")).inKeyring);
    QCOMPARE(runChild(QStringLiteral("childLooksUp"),
                 { QStringLiteral("VELMORA_CHILD_EXPECT==") + password + QStringLiteral("-2"),
                     QStringLiteral("VELMORA_CHILD_HOST=") + kHost },
                 &output),
        0);
    QCOMPARE(MailPassword::forget(kUser, kHost), QString());
    QCOMPARE(childFinds(kHost, noPasswordOn(kHost), &output), 0);
}

void TestMailPassword::aPasswordBelongsToItsUserAndHost()
{
    if (!inRunner())
        QSKIP("runs only under tests/keyring/run-keyring-tests.sh");
    QVERIFY(MailPassword::store(kUser, kHost, QStringLiteral("for-mail")).inKeyring);
    QString output;
    // The same user on another host has no password: a host typed later never receives this one.
    QCOMPARE(
        childFinds(QStringLiteral("relay.velmora.test"), noPasswordOn(QStringLiteral("relay.velmora.test")), &output),
        0);
    // Host names do not differ by case.
    QCOMPARE(runChild(QStringLiteral("childLooksUp"),
                 { QStringLiteral("VELMORA_CHILD_EXPECT==for-mail"),
                     QStringLiteral("VELMORA_CHILD_HOST=MAIL.velmora.test") },
                 &output),
        0);
    MailPassword::forget(kUser, kHost);
}

void TestMailPassword::withoutAKeyringOnlyThisRunKeepsIt()
{
    if (!inRunner())
        QSKIP("runs only under tests/keyring/run-keyring-tests.sh");
    QString output;
    const int code = runChild(QStringLiteral("childWithoutKeyring"),
        { QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + qEnvironmentVariable("VELMORA_BARE_BUS") }, &output);
    QVERIFY2(code == 0 && output.contains(QLatin1String("PASS   : TestMailPassword::childWithoutKeyring()")),
        qPrintable(output));
}

void TestMailPassword::theWindowPutsItInTheKeyringOnly()
{
    if (!inRunner())
        QSKIP("runs only under tests/keyring/run-keyring-tests.sh");
    QTemporaryDir programFolder;
    ProgramFolder::initFrom(programFolder.path());
    const QString password = QStringLiteral("typed-in-the-window-%1").arg(QCoreApplication::applicationPid());
    {
        TForm3 options;
        options.Edit2->setText(kHost);
        MailServerWindow window(&options);
        QSignalSpy checked(&window, &MailServerWindow::keyringChecked);
        window.show();
        QVERIFY(checked.wait(20000));
        QCOMPARE(window.keyringLabel->text(),
            QStringLiteral("The password is kept in the desktop's keyring, never in a file."));
        window.userLineEdit->setText(kUser);
        window.passwordLineEdit->setText(password);
        QVERIFY(window.close());
        QCOMPARE(window.passwordLineEdit->text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(window.passwordLineEdit->placeholderText(), QStringLiteral("stored"), 20000);
    }
    // A new run finds it in the keyring; no file of the program's folder, nor of the keyring's, holds it.
    QString output;
    QCOMPARE(runChild(QStringLiteral("childLooksUp"),
                 { QStringLiteral("VELMORA_CHILD_EXPECT==") + password, QStringLiteral("VELMORA_CHILD_HOST=") + kHost },
                 &output),
        0);
    for (const QString &folder : { programFolder.path(), qEnvironmentVariable("VELMORA_KEYRING_DATA") }) {
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int seen = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            ++seen;
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(password.toUtf8()), qPrintable(file.fileName()));
        }
        QVERIFY2(seen > 0, qPrintable(folder));
    }

    // "Forget Password" in a later window (the user name comes back from the settings file) empties the keyring's
    // entry.
    TForm3 options;
    options.Edit2->setText(kHost);
    MailServerWindow window(&options);
    QCOMPARE(window.userLineEdit->text(), kUser);
    QSignalSpy forgotten(&window, &MailServerWindow::passwordForgotten);
    QTest::mouseClick(window.forgetButton, Qt::LeftButton);
    QVERIFY(forgotten.wait(20000));
    QCOMPARE(forgotten.first().first().toString(), QString());
    QCOMPARE(childFinds(kHost, noPasswordOn(kHost), &output), 0);
}

void TestMailPassword::aLockedKeyringSaysSoAndAnswersOnceUnlocked()
{
    if (!inRunner() || qEnvironmentVariableIsEmpty("VELMORA_KEYRING_UNLOCK"))
        QSKIP("runs only under tests/keyring/run-keyring-tests.sh");
    const QString password = QStringLiteral("locked-app-pass-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(MailPassword::store(kUser, kHost, password).inKeyring);
    QCOMPARE(lockKeyring(), QString());
    const auto unlockAgain = qScopeGuard([] { unlockKeyring(qgetenv("VELMORA_KEYRING_UNLOCK")); });

    // A new run, which has only the keyring to go by: it hears that the keyring is locked, soon, and not that there
    // is no keyring or no password.
    QString output;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runChild(QStringLiteral("childLooksUp"),
                 { QStringLiteral("VELMORA_CHILD_EXPECT=The keyring is locked, so the password for alarms@velmora.test "
                                  "on mail.velmora.test cannot be read yet: the alarm e-mail is kept and sent once "
                                  "the keyring is unlocked"),
                     QStringLiteral("VELMORA_CHILD_HOST=") + kHost, QStringLiteral("VELMORA_CHILD_LOCKED=1") },
                 &output),
        0);
    QVERIFY2(output.contains(QLatin1String("PASS   : TestMailPassword::childLooksUp()")), qPrintable(output));
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(unlockKeyring(qgetenv("VELMORA_KEYRING_UNLOCK")), QString());
    QCOMPARE(runChild(QStringLiteral("childLooksUp"),
                 { QStringLiteral("VELMORA_CHILD_EXPECT==") + password, QStringLiteral("VELMORA_CHILD_HOST=") + kHost },
                 &output),
        0);
    QVERIFY2(output.contains(QLatin1String("PASS   : TestMailPassword::childLooksUp()")), qPrintable(output));
    QCOMPARE(MailPassword::forget(kUser, kHost), QString());
}

void TestMailPassword::childLooksUp()
{
    CHILD_ONLY();
    QCOMPARE(
        lookupResult(kUser, qEnvironmentVariable("VELMORA_CHILD_HOST")), qEnvironmentVariable("VELMORA_CHILD_EXPECT"));
    if (!qEnvironmentVariableIsEmpty("VELMORA_CHILD_LOCKED")) {
        // Asked again while still locked: the same answer, and no keyring error in its place.
        QCOMPARE(lookupResult(kUser, qEnvironmentVariable("VELMORA_CHILD_HOST")),
            qEnvironmentVariable("VELMORA_CHILD_EXPECT"));
        try {
            MailPassword::lookup(kUser, qEnvironmentVariable("VELMORA_CHILD_HOST"));
            QFAIL("no error");
        } catch (const KeyringLocked &) { }
    }
}

void TestMailPassword::childWithoutKeyring()
{
    CHILD_ONLY();
    QString error;
    QVERIFY(!MailPassword::keyringAvailable(&error));
    QVERIFY(!error.isEmpty());

    // A later start without a keyring says so in the error.
    const QString before = lookupResult(kUser, kHost);
    QVERIFY2(before.startsWith(QLatin1String("No keyring service is running (")), qPrintable(before));
    QVERIFY2(before.endsWith(QLatin1String("), so the password for alarms@velmora.test on mail.velmora.test is not "
                                           "known: enter it in the Mail Server window, where it is kept until Velmora "
                                           "ends")),
        qPrintable(before));

    const MailPassword::Stored stored = MailPassword::store(kUser, kHost, QStringLiteral("this-run-only"));
    QVERIFY(!stored.inKeyring);
    QVERIFY(!stored.keyringError.isEmpty());
    QVERIFY(MailPassword::knownInThisRun(kUser, kHost));
    QCOMPARE(lookupResult(kUser, kHost), QStringLiteral("=this-run-only"));
}

QTEST_MAIN(TestMailPassword)
#include "TestMailPassword.moc"
