// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/SystemPingEcho.h"

#include <QProcess>
#include <QRegularExpression>

SystemPingEcho::SystemPingEcho(const QString &program, QObject *parent)
    : IcmpEcho(parent)
    , m_program(program)
{
    connect(&m_timeout, &ClockTimer::timeout, this, [this] {
        // A reply line that the program wrote in time may still wait in the pipe when the event loop was busy.
        if (m_process && m_process->waitForReadyRead(0))
            readOutput();
        if (m_process)
            finish(0, 0);
    });
}

SystemPingEcho::~SystemPingEcho()
{
    dropProcess();
}

void SystemPingEcho::start6(const EchoTarget &target, int dataSize, int ttl, int timeoutMs)
{
    run(target.text, true, dataSize, ttl, timeoutMs);
}

void SystemPingEcho::start(uint32_t target, const QString &dotted, int dataSize, int ttl, int timeoutMs)
{
    Q_UNUSED(target);
    run(dotted, false, dataSize, ttl, timeoutMs);
}

void SystemPingEcho::run(const QString &dotted, bool ipv6, int dataSize, int ttl, int timeoutMs)
{
    cancel();
    m_target = dotted;
    m_timeoutMs = timeoutMs;
    m_pending.clear();
    m_errors.clear();
    setFailure(FailureReason::NoReply);

    m_process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the C locale's reply line is parsed.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    m_process->setProcessEnvironment(environment);
    m_process->setProgram(m_program);
    // One request, numeric output, our size and time to live, fragmentation allowed; the wait is ours to end, so the
    // program's own limit lies beyond it.
    // Only ever a numeric address reaches the command line, after every option.
    QStringList arguments { QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-s"),
        QString::number(dataSize), QStringLiteral("-t"), QString::number(ttl), QStringLiteral("-M"),
        QStringLiteral("dont"), QStringLiteral("-W"), QString::number(timeoutMs / 1000 + 1), dotted };
    if (ipv6)
        arguments.prepend(QStringLiteral("-6"));
    m_process->setArguments(arguments);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, &SystemPingEcho::readOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &SystemPingEcho::readErrors);
    connect(m_process, &QProcess::finished, this, [this] {
        readOutput();
        readErrors();
        if (m_process)
            finish(0, 0);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && m_process) {
            setFailure(FailureReason::Other, m_process->errorString());
            finish(0, 0);
        }
    });
    m_timeout.start(timeoutMs);
    m_process->start(QIODevice::ReadOnly);
}

void SystemPingEcho::readOutput()
{
    if (!m_process)
        return;
    m_pending += m_process->readAllStandardOutput();
    qsizetype end;
    while (m_process && (end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        const LineVerdict verdict = parseLine(line, m_target);
        if (verdict.kind == LineVerdict::Reply && verdict.roundTripMs <= quint32(m_timeoutMs)) {
            setRoundTripUs(verdict.roundTripUs);
            finish(1, verdict.roundTripMs);
        } else if (verdict.kind == LineVerdict::Reply) {
            // The program waits a little longer than we do; a reply after our limit came too late.
            finish(0, 0);
        } else if (verdict.kind == LineVerdict::Error) {
            setFailure(FailureReason::HostUnreachable, verdict.detail);
            finish(0, 0);
        }
    }
}

void SystemPingEcho::readErrors()
{
    if (!m_process)
        return;
    m_errors += m_process->readAllStandardError();
    // Only the first few lines matter; a program that writes without end is not followed.
    if (m_errors.size() > 4096)
        m_errors.truncate(4096);
    qsizetype end;
    while ((end = m_errors.indexOf('\n')) >= 0) {
        const QByteArray line = m_errors.left(end);
        m_errors.remove(0, end + 1);
        const auto [reason, detail] = parseErrorLine(line);
        if (reason != FailureReason::NoReply)
            setFailure(reason, detail);
    }
}

std::pair<FailureReason, QString> SystemPingEcho::parseErrorLine(const QByteArray &line)
{
    // "ping: connect: Network is unreachable", "ping: sendmsg: Operation not permitted"
    const QString text = QString::fromLatin1(line.trimmed());
    if (text.endsWith(QLatin1String("Network is unreachable")))
        return { FailureReason::NetworkUnreachable, QStringLiteral("Network is unreachable") };
    if (text.endsWith(QLatin1String("Operation not permitted")) || text.endsWith(QLatin1String("Permission denied")))
        return { FailureReason::NotPermitted, text.section(QLatin1String(": "), -1) };
    if (text.endsWith(QLatin1String("No route to host")))
        return { FailureReason::HostUnreachable, QStringLiteral("No route to host") };
    return { FailureReason::NoReply, QString() };
}

SystemPingEcho::LineVerdict SystemPingEcho::parseLine(const QByteArray &line, const QString &dotted)
{
    // "64 bytes from 192.0.2.7: icmp_seq=1 ttl=64 time=0.045 ms". The program sends one request, numbered 1, and
    // prints every reply that carries its identifier, also one with another sequence number.
    static const QRegularExpression reply(
        QStringLiteral("^\\d+ bytes from ([0-9A-Za-z.:%_-]+): icmp_seq=1 ttl=\\d+ time=(\\d+)(\\.\\d+)? ms"));
    // "From 192.0.2.1 icmp_seq=1 Destination Host Unreachable", "... Time to live exceeded"
    static const QRegularExpression error(QStringLiteral("^From \\S+ icmp_seq=\\d+ (\\S.*)$"));
    const QString text = QString::fromLatin1(line.trimmed());
    LineVerdict verdict;
    const QRegularExpressionMatch match = reply.match(text);
    if (match.hasMatch()) {
        if (match.captured(1) != dotted)
            return verdict;
        bool ok = false;
        const qulonglong ms = match.captured(2).toULongLong(&ok);
        if (!ok || ms > 0xffffffffULL)
            return verdict;
        verdict.kind = LineVerdict::Reply;
        verdict.roundTripMs = quint32(ms);
        // ".045" -> 45 us; digits past the microseconds are dropped.
        const QString decimals = match.captured(3).mid(1).left(3).leftJustified(3, QLatin1Char('0'));
        verdict.roundTripUs = qint64(ms) * 1000 + (decimals.isEmpty() ? 0 : decimals.toLongLong());
        return verdict;
    }
    const QRegularExpressionMatch failed = error.match(text);
    if (failed.hasMatch()) {
        verdict.kind = LineVerdict::Error;
        verdict.detail = failed.captured(1);
    }
    return verdict;
}

void SystemPingEcho::finish(int replies, quint32 roundTripMs)
{
    dropProcess();
    m_timeout.stop();
    Q_EMIT finished(replies, roundTripMs);
}

void SystemPingEcho::cancel()
{
    m_timeout.stop();
    dropProcess();
}

void SystemPingEcho::dropProcess()
{
    if (!m_process)
        return;
    QProcess *process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    disconnect(process, nullptr, this, nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Reap it from the event loop rather than wait here.
    process->setParent(nullptr);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}
