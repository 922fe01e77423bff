// SPDX-License-Identifier: GPL-3.0-or-later
#include "channels/ChannelSecrets.h"

#include "mail/KeyringLibrary.h"
#include "mail/MailPassword.h"

#include <QHash>

#include <mutex>

namespace {

// Keeps channel secrets in a table for the whole process and in the desktop's keyring. store()
// writes to the table first and then to the keyring; fill() asks the keyring only for what the
// table lacks. eachSecret() decides which fields a kind has, and store(), fill() and fields() all
// go through it, so they agree on the names. The mutex guards the table alone and is released
// before a keyring call, which can block.
std::mutex g_mutex;
QHash<QString, QString> g_known;

QString takeError(const KeyringLibrary *keyring, char *why)
{
    if (!why)
        return {};
    // The text belongs to the keyring library: it is copied, then handed to that library's own
    // free, and the pointer is dead afterwards.
    QString text = QString::fromUtf8(why);
    keyring->free(why);
    return text;
}

QString write(const QString &key, const QString &value)
{
    {
        // Memory comes first, so a new secret works in this run even if the keyring then fails.
        const std::lock_guard<std::mutex> lock(g_mutex);
        if (value.isEmpty())
            g_known.remove(key);
        else
            g_known.insert(key, value);
    }
    const KeyringLibrary *keyring = KeyringLibrary::get();
    if (!keyring)
        return KeyringLibrary::error();
    char *why = nullptr;
    const QByteArray service = MailPassword::kService.toUtf8();
    const int status = value.isEmpty()
        ? keyring->remove(service.constData(), key.toUtf8().constData(), &why)
        : keyring->write(service.constData(), key.toUtf8().constData(), value.toUtf8().constData(), &why);
    const QString error = takeError(keyring, why);
    // Not found counts as success: forgetting a secret that was never stored is no error.
    if (status == VelmoraKeyringOk || status == VelmoraKeyringNotFound)
        return {};
    return error.isEmpty() ? QStringLiteral("the keyring refused the secret") : error;
}

/// The secret under \a key; \a error says why none could be read (empty: none is stored).
QString read(const QString &key, QString *error)
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        const auto known = g_known.constFind(key);
        if (known != g_known.constEnd())
            return *known;
    }
    const KeyringLibrary *keyring = KeyringLibrary::get();
    if (!keyring) {
        *error = KeyringLibrary::error();
        return {};
    }
    char *password = nullptr;
    char *why = nullptr;
    const int status
        = keyring->read(MailPassword::kService.toUtf8().constData(), key.toUtf8().constData(), &password, &why);
    const QString whyText = takeError(keyring, why);
    if (status != VelmoraKeyringOk) {
        // A secret that was never stored leaves the error empty, so fill() does not report it.
        if (status != VelmoraKeyringNotFound)
            *error = whyText.isEmpty() ? QStringLiteral("the keyring is locked") : whyText;
        return {};
    }
    QString value = QString::fromUtf8(password ? password : "");
    if (password)
        keyring->free(password);
    const std::lock_guard<std::mutex> lock(g_mutex);
    // Only a successful read is remembered. After a failure the next read asks the keyring again,
    // which may be unlocked by then.
    g_known.insert(key, value);
    return value;
}

template <typename Each> void eachSecret(const Channel &c, Each each)
{
    switch (c.kind) {
    case Channel::Kind::Webhook:
        each(QStringLiteral("URL"));
        each(QStringLiteral("Token"));
        // The number is the header's place among all headers, counted from 1: a plain header
        // followed by a secret one gives "Header 2". Moving a header therefore changes its key.
        for (int i = 0; i < c.headers.size(); ++i)
            if (c.headers[i].secret)
                each(QStringLiteral("Header %1").arg(i + 1));
        break;
    case Channel::Kind::Ntfy:
    case Channel::Kind::Gotify:
        each(QStringLiteral("Token"));
        break;
    case Channel::Kind::Apprise:
        each(QStringLiteral("URLs"));
        break;
    case Channel::Kind::Command:
        break;
    }
}

QString *fieldOf(Channel &c, const QString &field)
{
    if (field == QLatin1String("URL"))
        return &c.url;
    if (field == QLatin1String("Token"))
        return &c.token;
    // "Header 2" loses its first 7 characters, and 2 - 1 gives index 1. The name has to come from
    // eachSecret() for the same channel, so that the index exists.
    if (field.startsWith(QLatin1String("Header ")))
        return &c.headers[field.mid(7).toInt() - 1].value;
    // "URLs" ends here, as a list has no single string to point to; store() and fill() handle it
    // before they call.
    return nullptr;
}

} // namespace

QString ChannelSecrets::key(const QString &channel, const QString &field)
{
    // The two-argument arg() fills both places in one pass, so a channel named "%2" keeps its name
    // in the key.
    return QStringLiteral("channel:%1:%2").arg(channel, field);
}

QStringList ChannelSecrets::fields(const Channel &channel)
{
    QStringList fields;
    eachSecret(channel, [&](const QString &field) { fields << field; });
    return fields;
}

QString ChannelSecrets::store(const Channel &channel)
{
    QString error;
    Channel copy = channel;
    eachSecret(channel, [&](const QString &field) {
        const QString value
            = field == QLatin1String("URLs") ? copy.appriseUrls.join(QLatin1Char('\n')) : *fieldOf(copy, field);
        // A failure does not stop the remaining fields; the first error is the one returned.
        const QString why = write(key(channel.name, field), value);
        if (error.isEmpty())
            error = why;
    });
    return error;
}

QString ChannelSecrets::fill(Channel &channel)
{
    QString error;
    eachSecret(channel, [&](const QString &field) {
        QString why;
        const QString value = read(key(channel.name, field), &why);
        if (error.isEmpty() && !why.isEmpty())
            error = why;
        // The field is overwritten whatever read() gave, so a failed read leaves it empty. The
        // list is split at the line breaks with which store() joined it.
        if (field == QLatin1String("URLs"))
            channel.appriseUrls = value.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        else
            *fieldOf(channel, field) = value;
    });
    return error;
}

QString ChannelSecrets::masked(const QString &secret)
{
    if (secret.isEmpty())
        return {};
    return secret.left(3) + QChar(0x2026);
}
