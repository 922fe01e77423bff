// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/keyring/KeyringModule.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

/// How long a call waits for the keyring, which may be starting up or asking the user to unlock it.
constexpr int kAnswerTimeoutMs = 30000;
/// How long a read of a locked keyring waits before it says so. The unlock prompt stays up after that, and the
/// caller asks again later.
constexpr int kLockedWaitMs = 2000;
/// How long a read that put up the unlock prompt is left to wait for the user; later reads do not put up another.
constexpr int kUnlockPromptMs = 10 * 60 * 1000;
/// How long the lock state may take to read.
constexpr int kLockStateTimeoutMs = 2000;

/// A read started while the keyring was locked is still under way: its unlock prompt is up, and a second read would
/// only put up a second one.
std::atomic<bool> g_unlockPending { false };

/// Whether the Secret Service's default collection is locked. False also when no Secret Service answers.
bool defaultCollectionLocked()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets/aliases/default"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kLockStateTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

const QString kLockedText = QStringLiteral("the keyring is locked");

/// The module's own thread, with an event loop for the keyring's jobs. The keyring library queues its jobs on an
/// object made by the first thread that uses it, so every job must come from one thread that lives for the run.
QThread *g_thread = nullptr;
std::mutex g_threadMutex;

void stopThread()
{
    const std::lock_guard<std::mutex> lock(g_threadMutex);
    if (g_thread) {
        g_thread->quit();
        g_thread->wait();
        delete g_thread;
        g_thread = nullptr;
    }
}

QThread *keyringThread()
{
    const std::lock_guard<std::mutex> lock(g_threadMutex);
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("keyring"));
        g_thread->start();
        // Ended with the application, before the objects it relies on go.
        qAddPostRoutine(stopThread);
    }
    return g_thread;
}

char *copyText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    char *out = static_cast<char *>(std::malloc(size_t(bytes.size()) + 1));
    if (out)
        std::memcpy(out, bytes.constData(), size_t(bytes.size()) + 1);
    return out;
}

struct Outcome
{
    int status = VelmoraKeyringUnavailable;
    QString error;
    QString password;
};

/// What a call and the keyring thread share; the call may give up waiting before the job ends.
struct Pending
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Outcome outcome;

    void finish(int status, const QString &error, const QString &password)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (finished)
                return;
            outcome = Outcome { status, error, password };
            finished = true;
        }
        done.notify_one();
    }
};

/// Runs the job that \a make makes, on the keyring thread, and waits for its end, or at most \a waitMs (the job goes
/// on after that until its own time limit; \a onEnd runs on the keyring thread when it ends).
template <typename Make>
Outcome runJob(
    Make make, int waitMs = kAnswerTimeoutMs + 5000, void (*onEnd)() = nullptr, int jobLimitMs = kAnswerTimeoutMs)
{
    auto pending = std::make_shared<Pending>();
    QObject *anchor = new QObject;
    anchor->moveToThread(keyringThread());
    const bool queued = QMetaObject::invokeMethod(
        anchor,
        [pending, anchor, make, onEnd, jobLimitMs] {
            QKeychain::Job *job = make();
            job->setAutoDelete(true);
            // Never a plain file in place of the keyring.
            job->setInsecureFallback(false);
            auto *timer = new QTimer(anchor);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, anchor, [pending, anchor, onEnd] {
                if (onEnd)
                    onEnd();
                pending->finish(
                    VelmoraKeyringUnavailable, QStringLiteral("the keyring did not answer in time"), QString());
                anchor->deleteLater();
            });
            QObject::connect(job, &QKeychain::Job::finished, anchor, [pending, anchor, onEnd](QKeychain::Job *ended) {
                if (onEnd)
                    onEnd();
                QString password;
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(ended))
                    password = read->textData();
                switch (ended->error()) {
                case QKeychain::NoError:
                    pending->finish(VelmoraKeyringOk, QString(), password);
                    break;
                case QKeychain::EntryNotFound:
                    pending->finish(VelmoraKeyringNotFound, QString(), QString());
                    break;
                default:
                    pending->finish(VelmoraKeyringUnavailable, ended->errorString(), QString());
                    break;
                }
                anchor->deleteLater();
            });
            timer->start(jobLimitMs);
            job->start();
        },
        Qt::QueuedConnection);
    if (!queued) {
        delete anchor;
        return Outcome { VelmoraKeyringUnavailable, QStringLiteral("the keyring thread is not running"), QString() };
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return pending->finished; }))
        return Outcome { VelmoraKeyringUnavailable, QStringLiteral("the keyring did not answer in time"), QString() };
    return pending->outcome;
}

int answer(const Outcome &outcome, char **error)
{
    if (error)
        *error = outcome.error.isEmpty() ? nullptr : copyText(outcome.error);
    return outcome.status;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int velmora_keyring_read(
    const char *service, const char *key, char **password, char **error)
{
    const QString serviceText = QString::fromUtf8(service);
    const QString keyText = QString::fromUtf8(key);
    // A locked keyring answers a read by asking the user to unlock it, however long that takes, or (with no one to
    // ask) as if nothing were stored. Either way the caller learns that it is locked and asks again later.
    const bool locked = defaultCollectionLocked();
    if (locked && g_unlockPending.load())
        return answer(Outcome { VelmoraKeyringLocked, kLockedText, QString() }, error);
    if (locked)
        g_unlockPending.store(true);
    Outcome outcome = runJob(
        [serviceText, keyText] {
            auto *job = new QKeychain::ReadPasswordJob(serviceText);
            job->setKey(keyText);
            return job;
        },
        locked ? kLockedWaitMs : kAnswerTimeoutMs + 5000, locked ? +[] { g_unlockPending.store(false); } : nullptr,
        locked ? kUnlockPromptMs : kAnswerTimeoutMs);
    if (outcome.status != VelmoraKeyringOk && defaultCollectionLocked())
        outcome = Outcome { VelmoraKeyringLocked, kLockedText, QString() };
    if (password)
        *password = outcome.status == VelmoraKeyringOk ? copyText(outcome.password) : nullptr;
    return answer(outcome, error);
}

__attribute__((visibility("default"))) int velmora_keyring_write(
    const char *service, const char *key, const char *password, char **error)
{
    const QString serviceText = QString::fromUtf8(service);
    const QString keyText = QString::fromUtf8(key);
    const QString passwordText = QString::fromUtf8(password);
    return answer(runJob([serviceText, keyText, passwordText] {
        auto *job = new QKeychain::WritePasswordJob(serviceText);
        job->setKey(keyText);
        job->setTextData(passwordText);
        return job;
    }),
        error);
}

__attribute__((visibility("default"))) int velmora_keyring_delete(const char *service, const char *key, char **error)
{
    const QString serviceText = QString::fromUtf8(service);
    const QString keyText = QString::fromUtf8(key);
    return answer(runJob([serviceText, keyText] {
        auto *job = new QKeychain::DeletePasswordJob(serviceText);
        job->setKey(keyText);
        return job;
    }),
        error);
}

__attribute__((visibility("default"))) void velmora_keyring_free(char *text)
{
    std::free(text);
}
}
