// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/MailPassword.h"

#include "core/AppError.h"
#include "mail/KeyringLibrary.h"

#include <QHash>

#include <mutex>

// Keeps passwords in memory in front of the desktop keyring. A lookup tries g_known first and asks
// the keyring only on a miss, remembering what it finds; storing and forgetting change the memory
// first and the keyring second, so both take effect for this run even when no keyring answers.
// key() builds the one spelling that the memory and the keyring share. g_mutex is held just for
// the memory access, never across a keyring call, because such a call may block.
const QString MailPassword::kService = QStringLiteral("velmora");

namespace {

// Guards g_known: lookups arrive on the threads SmtpClient::waitFor starts, while other callers
// may store or forget at the same time.
std::mutex g_mutex;
/// Passwords given in this run, or read from the keyring, by key.
QHash<QString, QString> g_known;

enum class Answer { Found, NotFound, Locked, Unavailable };

// Reads one entry. *password is written only when the keyring returned a text and *error only when
// there is a reason to give, so callers pass empty strings. Both texts belong to the library: they
// are copied, then handed back through its own free().
Answer readKeyring(const QString &key, QString *password, QString *error)
{
    const KeyringLibrary *keyring = KeyringLibrary::get();
    if (!keyring) {
        *error = KeyringLibrary::error();
        return Answer::Unavailable;
    }
    char *found = nullptr;
    char *why = nullptr;
    // The toUtf8() temporaries live until the end of this statement, which keeps the pointers
    // valid during the call.
    const int status
        = keyring->read(MailPassword::kService.toUtf8().constData(), key.toUtf8().constData(), &found, &why);
    if (found) {
        *password = QString::fromUtf8(found);
        keyring->free(found);
    }
    if (why) {
        *error = QString::fromUtf8(why);
        keyring->free(why);
    }
    switch (status) {
    case VelmoraKeyringOk:
        return Answer::Found;
    case VelmoraKeyringNotFound:
        return Answer::NotFound;
    case VelmoraKeyringLocked:
        return Answer::Locked;
    // Every status not named above counts as no service.
    default:
        return Answer::Unavailable;
    }
}

} // namespace

QString MailPassword::key(const QString &user, const QString &host)
{
    return QStringLiteral("smtp:%1@%2").arg(user, host.trimmed().toLower());
}

bool MailPassword::knownInThisRun(const QString &user, const QString &host)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_known.contains(key(user, host));
}

QString MailPassword::lookup(const QString &user, const QString &host)
{
    const QString k = key(user, host);
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        const auto known = g_known.constFind(k);
        if (known != g_known.constEnd())
            return *known;
    }
    QString password;
    QString error;
    switch (readKeyring(k, &password, &error)) {
    // Only a found password is remembered. The other answers leave g_known alone, so the next
    // lookup asks the keyring again, which MailQueue's retries depend on.
    case Answer::Found: {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_known.insert(k, password);
        return password;
    }
    case Answer::NotFound:
        throw AppError(QStringLiteral("No password for %1 on %2 is stored in the keyring: enter it in the Mail Server "
                                      "window")
                           .arg(user, host));
    case Answer::Locked:
        // The separate type lets MailQueue hold the message, where a plain AppError ends the
        // attempt.
        throw KeyringLocked(QStringLiteral("The keyring is locked, so the password for %1 on %2 cannot be read yet: "
                                           "the alarm e-mail is kept and sent once the keyring is unlocked")
                                .arg(user, host));
    case Answer::Unavailable:
        break;
    }
    throw AppError(QStringLiteral("No keyring service is running (%3), so the password for %1 on %2 is not known: "
                                  "enter it in the Mail Server window, where it is kept until Velmora ends")
                       .arg(user, host, error));
}

MailPassword::Stored MailPassword::store(const QString &user, const QString &host, const QString &password)
{
    const QString k = key(user, host);
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_known.insert(k, password);
    }
    Stored stored;
    const KeyringLibrary *keyring = KeyringLibrary::get();
    if (!keyring) {
        stored.keyringError = KeyringLibrary::error();
        return stored;
    }
    char *why = nullptr;
    const int status
        = keyring->write(kService.toUtf8().constData(), k.toUtf8().constData(), password.toUtf8().constData(), &why);
    if (why) {
        stored.keyringError = QString::fromUtf8(why);
        keyring->free(why);
    }
    // The status alone decides; a text from the keyring only explains it, and a refusal without
    // one gets a general text.
    stored.inKeyring = status == VelmoraKeyringOk;
    if (!stored.inKeyring && stored.keyringError.isEmpty())
        stored.keyringError = QStringLiteral("the keyring refused the password");
    return stored;
}

QString MailPassword::forget(const QString &user, const QString &host)
{
    const QString k = key(user, host);
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_known.remove(k);
    }
    const KeyringLibrary *keyring = KeyringLibrary::get();
    if (!keyring)
        return KeyringLibrary::error();
    char *why = nullptr;
    const int status = keyring->remove(kService.toUtf8().constData(), k.toUtf8().constData(), &why);
    QString error;
    if (why) {
        error = QString::fromUtf8(why);
        keyring->free(why);
    }
    if (status == VelmoraKeyringUnavailable && error.isEmpty())
        error = QStringLiteral("the keyring refused to delete the password");
    return status == VelmoraKeyringUnavailable ? error : QString();
}

bool MailPassword::keyringAvailable(QString *error)
{
    // A key that is never stored: "not found" is the answer of a working keyring.
    QString password;
    QString why;
    const Answer answer = readKeyring(QStringLiteral("probe"), &password, &why);
    if (error)
        *error = why;
    // A locked keyring counts as available, since a service did answer.
    return answer == Answer::Found || answer == Answer::NotFound || answer == Answer::Locked;
}

std::function<QString()> MailPassword::source(const QString &user, const QString &host)
{
    // Copies of both names are captured, so the source may outlive the caller's strings. The
    // lookup runs at each call: a password stored after the message was built is still picked up,
    // and lookup's exceptions reach whoever calls the source.
    return [user, host] { return lookup(user, host); };
}
