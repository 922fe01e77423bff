// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Clock.h"
#include "net/IcmpEcho.h"

#include <utility>

class QProcess;

/// The echo through the system's ping program, which carries the privilege to send ICMP that Velmora itself does
/// not have. It is run without a shell, only ever with a dotted-decimal address, and killed when its time is up.
class SystemPingEcho : public IcmpEcho
{
    Q_OBJECT
public:
    explicit SystemPingEcho(const QString &program, QObject *parent = nullptr);
    ~SystemPingEcho() override;

    void start(uint32_t target, const QString &dotted, int dataSize, int ttl, int timeoutMs) override;
    void start6(const EchoTarget &target, int dataSize, int ttl, int timeoutMs) override;
    void cancel() override;
    bool isPending() const override { return m_process != nullptr; }

    /// What one line of the program's output (run with LC_ALL=C and -n) says about the echo to \a dotted.
    struct LineVerdict
    {
        enum Kind { Unrelated, Reply, Error } kind = Unrelated;
        quint32 roundTripMs = 0;
        qint64 roundTripUs = 0; ///< with the decimals the program printed (it prints three at most)
        /// For an error, what the program says of it ("Destination Host Unreachable").
        QString detail;
    };
    static LineVerdict parseLine(const QByteArray &line, const QString &dotted);
    /// What a line of the program's error output says of a request that did not go out; NoReply when nothing.
    static std::pair<FailureReason, QString> parseErrorLine(const QByteArray &line);

private:
    void run(const QString &address, bool ipv6, int dataSize, int ttl, int timeoutMs);
    void readOutput();
    void readErrors();
    void finish(int replies, quint32 roundTripMs);
    void dropProcess();

    QString m_program;
    QString m_target;
    QProcess *m_process = nullptr;
    QByteArray m_pending;
    QByteArray m_errors;
    ClockTimer m_timeout; ///< the echo's time limit, on the program's clock
    int m_timeoutMs = 0;
};
