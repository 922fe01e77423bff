// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The mail server of the e-mail tests: tests/smtp/smtp_server.py under Debian's python3 with aiosmtpd, listening
// on 127.0.0.1:25 of the namespace run-smtp-tests.sh made. Outside that namespace the tests skip themselves: they
// would look names up through the machine's own resolver.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

/// The name dnsmasq answers in the test namespace, and one it does not.
inline const QString kMailHost = QStringLiteral("mail.velmora.test");
inline const QString kUnknownHost = QStringLiteral("nosuch.velmora.test");
/// The server in the relay namespace, off the loopback range, by name and by address.
inline const QString kRelayHost = QStringLiteral("relay.velmora.test");
inline const QString kRelayAddress = QStringLiteral("192.0.2.2");

/// A file the runner made in its certificate folder: "ca.pem", "mail.pem", "mail.key", "other.pem", "other.key".
inline QString testCertificate(const QString &name)
{
    return qEnvironmentVariable("VELMORA_SMTP_CERTS") + QLatin1Char('/') + name;
}

/// The arguments that make the test server speak TLS with the certificate \a name ("mail" or "other"), from the first
/// byte (\a implicitTls) or after a required STARTTLS.
inline QStringList tlsServerArgs(bool implicitTls, const QString &name = QStringLiteral("mail"))
{
    return { QStringLiteral("--cert"), testCertificate(name + QStringLiteral(".pem")), QStringLiteral("--key"),
        testCertificate(name + QStringLiteral(".key")),
        implicitTls ? QStringLiteral("--tls") : QStringLiteral("--starttls") };
}

#define SKIP_OUTSIDE_SMTP_NAMESPACE()                                                                                  \
    do {                                                                                                               \
        if (qEnvironmentVariableIsEmpty("VELMORA_SMTP_SERVER") || qEnvironmentVariableIsEmpty("VELMORA_SMTP_NETNS"))   \
            QSKIP("runs only inside the namespace of tests/smtp/run-smtp-tests.sh");                                   \
    } while (false)

struct SmtpSessionRecord
{
    QList<QPair<QString, QString>> commands;
    QStringList replies;

    QStringList verbs() const
    {
        QStringList out;
        for (const auto &command : commands)
            out.append(command.first);
        return out;
    }
    QStringList arguments(const QString &verb) const
    {
        QStringList out;
        for (const auto &command : commands) {
            if (command.first == verb)
                out.append(command.second);
        }
        return out;
    }
};

struct SmtpMessageRecord
{
    QString mailFrom;
    QStringList rcptTos;
    QByteArray data;

    QByteArray headers() const { return data.left(data.indexOf("\r\n\r\n") + 2); }
    QByteArray body() const { return data.mid(data.indexOf("\r\n\r\n") + 4); }
    /// The value of header \a name, or a null array when the message has none (or has it twice).
    QByteArray header(const QByteArray &name) const
    {
        QByteArray found;
        int count = 0;
        for (const QByteArray &line : headers().split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ": ")) {
                found = line.mid(name.size() + 2).trimmed();
                ++count;
            }
        }
        return count == 1 ? found : QByteArray();
    }
};

class SmtpTestServer
{
public:
    enum class Mode { Accept, Silent };

    SmtpTestServer() { m_logPath = m_dir.filePath(QStringLiteral("smtp.jsonl")); }
    ~SmtpTestServer() { stop(); }

    /// Starts the server and waits until it listens. Fails the test (returns false) when it cannot.
    bool start(Mode mode = Mode::Accept, const QStringList &refused = {}, const QStringList &extraArgs = {})
    {
        stop();
        QFile::remove(m_logPath);
        QStringList args { QStringLiteral("/usr/bin/python3"), qEnvironmentVariable("VELMORA_SMTP_SERVER"),
            QStringLiteral("--mode"), mode == Mode::Silent ? QStringLiteral("silent") : QStringLiteral("accept"),
            QStringLiteral("--log"), m_logPath };
        for (const QString &address : refused)
            args << QStringLiteral("--refuse") << address;
        args << extraArgs;
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (m_inRelay) {
            // In the relay namespace, on its own address.
            args = QStringList { QStringLiteral("netns"), QStringLiteral("exec"),
                qEnvironmentVariable("VELMORA_SMTP_RELAY_NETNS") }
                + args + QStringList { QStringLiteral("--address"), kRelayAddress };
            m_process->start(QStringLiteral("ip"), args);
        } else {
            m_process->start(args.takeFirst(), args);
        }
        if (!m_process->waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_process->canReadLine() && clock.elapsed() < 10000) {
            if (!m_process->waitForReadyRead(200) && m_process->state() != QProcess::Running)
                return false;
        }
        return m_process->readLine().trimmed() == "ready";
    }

    /// The next start() runs the server in the relay namespace on kRelayAddress.
    void setInRelay(bool inRelay) { m_inRelay = inRelay; }

    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
        m_process.reset();
    }

    QList<QJsonObject> records(const QString &kind) const
    {
        QList<QJsonObject> out;
        QFile file(m_logPath);
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("kind")).toString() == kind)
                out.append(object);
        }
        return out;
    }

    QList<SmtpMessageRecord> messages() const
    {
        QList<SmtpMessageRecord> out;
        for (const QJsonObject &object : records(QStringLiteral("message"))) {
            SmtpMessageRecord message;
            message.mailFrom = object.value(QStringLiteral("mail_from")).toString();
            for (const QJsonValue &rcpt : object.value(QStringLiteral("rcpt_tos")).toArray())
                message.rcptTos.append(rcpt.toString());
            message.data = object.value(QStringLiteral("data")).toString().toUtf8();
            out.append(message);
        }
        return out;
    }

    QList<SmtpSessionRecord> sessions() const
    {
        QList<SmtpSessionRecord> out;
        for (const QJsonObject &object : records(QStringLiteral("session"))) {
            SmtpSessionRecord session;
            for (const QJsonValue &command : object.value(QStringLiteral("commands")).toArray()) {
                const QJsonArray pair = command.toArray();
                session.commands.append({ pair.at(0).toString(), pair.at(1).toString() });
            }
            for (const QJsonValue &reply : object.value(QStringLiteral("replies")).toArray())
                session.replies.append(reply.toString());
            out.append(session);
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    QString m_logPath;
    std::unique_ptr<QProcess> m_process;
    bool m_inRelay = false;
};
