// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <memory>

/// Resolves host names on the resolver's own threads (glibc's getaddrinfo_a) without ever making anyone wait for
/// them: an abandoned lookup is cancelled when it has not started yet and otherwise left to finish unseen, and
/// neither the destructor nor the process's exit waits for a lookup in progress. A DNS server that never answers
/// therefore holds nothing up but the lookup itself.
///
/// Each object runs at most one lookup at a time; start() abandons the one pending. finished() comes from the event
/// loop, never inside start().
class HostLookup : public QObject
{
    Q_OBJECT
public:
    /// Which addresses a lookup asks for.
    enum class Family { Any, Ipv4, Ipv6 };

    explicit HostLookup(QObject *parent = nullptr);
    ~HostLookup() override;

    /// Starts resolving \a host. Returns 0, or the error number (errno) when the lookup cannot be started.
    int start(const QString &host, Family family = Family::Any);
    /// Forgets the pending lookup: its outcome is never reported.
    void abandon();
    bool isPending() const { return m_pending; }

    struct Result
    {
        /// 0, or a netdb error number: HOST_NOT_FOUND, TRY_AGAIN, NO_RECOVERY, NO_DATA.
        int error = 0;
        /// The addresses found, in the resolver's order, as numeric texts.
        QStringList ipv4;
        QStringList ipv6;
    };

Q_SIGNALS:
    void finished(const HostLookup::Result &result);

private:
    struct Channel;
    struct Request;
    static void notify(union sigval value);
    void deliver(quint64 ticket, const Result &result);

    std::shared_ptr<Channel> m_channel;
    Request *m_request = nullptr;
    quint64 m_ticket = 0;
    bool m_pending = false;
};
