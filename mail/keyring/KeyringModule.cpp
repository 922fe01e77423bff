#include "mail/keyring/KeyringModule.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

/// How long a call waits for the keyring, which may be starting up or asking the user to unlock it.
constexpr int kAnswerTimeoutMs = 30000;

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

/// Runs the job that \a make makes, on the keyring thread, and waits for its end.
template <typename Make> Outcome runJob(Make make)
{
    auto pending = std::make_shared<Pending>();
    QObject *anchor = new QObject;
    anchor->moveToThread(keyringThread());
    const bool queued = QMetaObject::invokeMethod(
        anchor,
        [pending, anchor, make] {
            QKeychain::Job *job = make();
            job->setAutoDelete(true);
            // Never a plain file in place of the keyring.
            job->setInsecureFallback(false);
            auto *timer = new QTimer(anchor);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, anchor, [pending, anchor] {
                pending->finish(
                    VelmoraKeyringUnavailable, QStringLiteral("the keyring did not answer in time"), QString());
                anchor->deleteLater();
            });
            QObject::connect(job, &QKeychain::Job::finished, anchor, [pending, anchor](QKeychain::Job *ended) {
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
            timer->start(kAnswerTimeoutMs);
            job->start();
        },
        Qt::QueuedConnection);
    if (!queued) {
        delete anchor;
        return Outcome { VelmoraKeyringUnavailable, QStringLiteral("the keyring thread is not running"), QString() };
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done.wait_for(
            lock, std::chrono::milliseconds(kAnswerTimeoutMs + 5000), [&] { return pending->finished; }))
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
    const Outcome outcome = runJob([serviceText, keyText] {
        auto *job = new QKeychain::ReadPasswordJob(serviceText);
        job->setKey(keyText);
        return job;
    });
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
