// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HostLookup.h"

#include <QMetaObject>
#include <QMutex>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>

/// What a lookup that finishes on the resolver's thread reaches back through: the object, while it lives.
struct HostLookup::Channel
{
    QMutex mutex;
    HostLookup *receiver = nullptr;
    /// The request glibc may still touch; cleared by the notification under the mutex, so that the owner never
    /// cancels a request that is already freed.
    Request *live = nullptr;
};

/// One getaddrinfo_a request. glibc writes into it until it has finished, so it is freed by whoever sees it last:
/// the notification when the request ran, the canceller when it was taken off the queue before it started.
struct HostLookup::Request
{
    gaicb control {};
    addrinfo hints {};
    QByteArray name;
    std::shared_ptr<Channel> channel;
    quint64 ticket = 0;
};

namespace {

int netdbError(int gaiError)
{
    switch (gaiError) {
    case EAI_NONAME:
        return HOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return NO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return NO_DATA;
#endif
    case EAI_AGAIN:
        return TRY_AGAIN;
    case EAI_FAIL:
        return NO_RECOVERY;
    default:
        return TRY_AGAIN;
    }
}

QString numericText(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return QString::fromLatin1(text);
}

} // namespace

HostLookup::HostLookup(QObject *parent)
    : QObject(parent)
    , m_channel(std::make_shared<Channel>())
{
    m_channel->receiver = this;
}

HostLookup::~HostLookup()
{
    abandon();
    QMutexLocker lock(&m_channel->mutex);
    m_channel->receiver = nullptr;
}

int HostLookup::start(const QString &host, Family family)
{
    abandon();
    const QByteArray name = host.toUtf8();
    if (name.isEmpty() || name.contains('\0'))
        return EINVAL;

    auto *request = new Request;
    request->name = name;
    request->channel = m_channel;
    request->ticket = ++m_ticket;
    request->hints.ai_family = family == Family::Ipv4 ? AF_INET : family == Family::Ipv6 ? AF_INET6 : AF_UNSPEC;
    // One entry per address, not one per socket type.
    request->hints.ai_socktype = SOCK_RAW;
    request->hints.ai_protocol = 0;
    request->control.ar_name = request->name.constData();
    request->control.ar_request = &request->hints;

    sigevent event {};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = &HostLookup::notify;
    event.sigev_value.sival_ptr = request;
    gaicb *list[] = { &request->control };
    const int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, &event);
    if (rc != 0) {
        delete request;
        return rc == EAI_MEMORY ? ENOMEM : rc == EAI_SYSTEM ? errno : EAGAIN;
    }
    {
        QMutexLocker lock(&m_channel->mutex);
        m_channel->live = request;
    }
    m_request = request;
    m_pending = true;
    return 0;
}

void HostLookup::abandon()
{
    if (!m_pending)
        return;
    m_pending = false;
    ++m_ticket;
    Request *request = m_request;
    m_request = nullptr;
    QMutexLocker lock(&m_channel->mutex);
    if (m_channel->live != request)
        return; // it has finished; its result finds a ticket that no longer matches
    m_channel->live = nullptr;
    // Taken off the queue before it ran: no notification will come, so it is ours to free. Otherwise the
    // notification frees it when the resolver is done with it.
    if (::gai_cancel(&request->control) == EAI_CANCELED)
        delete request;
}

void HostLookup::notify(union sigval value)
{
    // On a thread of the resolver's: build the result, hand it over if anyone still listens, and free the request.
    auto *request = static_cast<Request *>(value.sival_ptr);
    Result result;
    const int rc = ::gai_error(&request->control);
    if (rc == 0) {
        for (const addrinfo *a = request->control.ar_result; a; a = a->ai_next) {
            if (!a->ai_addr)
                continue;
            if (a->ai_family == AF_INET)
                result.ipv4 << numericText(a->ai_addr);
            else if (a->ai_family == AF_INET6)
                result.ipv6 << numericText(a->ai_addr);
        }
        if (result.ipv4.isEmpty() && result.ipv6.isEmpty())
            result.error = NO_DATA;
    } else {
        result.error = netdbError(rc);
    }
    if (request->control.ar_result)
        ::freeaddrinfo(request->control.ar_result);
    {
        QMutexLocker lock(&request->channel->mutex);
        const bool current = request->channel->live == request;
        if (current)
            request->channel->live = nullptr;
        HostLookup *receiver = request->channel->receiver;
        if (current && receiver) {
            const quint64 ticket = request->ticket;
            // Posted to the receiver's thread; a receiver destroyed before it runs drops the event with itself.
            QMetaObject::invokeMethod(
                receiver, [receiver, ticket, result] { receiver->deliver(ticket, result); }, Qt::QueuedConnection);
        }
    }
    delete request;
}

void HostLookup::deliver(quint64 ticket, const Result &result)
{
    if (!m_pending || ticket != m_ticket)
        return;
    m_pending = false;
    m_request = nullptr;
    Q_EMIT finished(result);
}
