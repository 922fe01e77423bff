// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/WebProbe.h"

#include "core/AppError.h"
#include "core/CurlLibrary.h"
#include "net/LookupOutcome.h"
#include "web/WebExpectation.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

const CurlLibrary &curlLib()
{
    return *CurlLibrary::get();
}

using Clock = std::chrono::steady_clock;

/// Whether \a address (as libcurl writes it) is on the loopback range or link-local: a place only this computer or
/// its own link can reach. An IPv4 address written as IPv6 counts as the IPv4 address it carries.
bool isLocalAddress(const char *address)
{
    QHostAddress ip;
    if (!address || !ip.setAddress(QString::fromLatin1(address)))
        return false;
    bool mapped = false;
    const quint32 v4 = ip.toIPv4Address(&mapped);
    if (mapped)
        ip = QHostAddress(v4);
    return ip.isLoopback() || ip.isLinkLocal();
}

struct Request
{
    quint64 id;
    WebTarget target;
    int limitMs;
    WebExpectation expect;
};

/// One check under way: its easy handle and what its callbacks gather.
struct Transfer
{
    Request request;
    CURL *easy = nullptr;
    Clock::time_point started;
    qint64 bodyBytes = 0;
    bool bodyCapped = false;
    /// Where the first request connected was off this computer and its link.
    bool startedRemote = false;
    bool requestsSeen = false;
    /// A redirect was stopped before its request went to a loopback or link-local address.
    bool redirectToLocal = false;
    /// The page's first bytes, kept only when the site's expectation looks at them.
    QByteArray page;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string url;
    std::string userAgent;
    std::string caBundle;

    static size_t write(char *data, size_t size, size_t count, void *self)
    {
        auto *t = static_cast<Transfer *>(self);
        const qint64 n = qint64(size * count);
        if (t->request.expect.readsPage() && t->page.size() < WebProbe::kBodyCap)
            t->page.append(data, qsizetype(std::min<qint64>(n, WebProbe::kBodyCap - t->page.size())));
        t->bodyBytes += n;
        if (t->bodyBytes > WebProbe::kBodyCap) {
            // Enough is read to know the server answers: the rest is not fetched.
            t->bodyCapped = true;
            return 0;
        }
        return size * count;
    }

    // Called once each request's connection is up, before the request goes out; a redirect that would take a page
    // of another computer to one of ours (a service listening on loopback only, a link-local metadata service) ends
    // here, before anything is sent to it.
    static int beforeRequest(void *self, char *connectedIp, char *, int, int)
    {
        auto *t = static_cast<Transfer *>(self);
        const bool local = isLocalAddress(connectedIp);
        if (!t->requestsSeen) {
            t->requestsSeen = true;
            t->startedRemote = !local;
            return CURL_PREREQFUNC_OK;
        }
        if (t->startedRemote && local) {
            t->redirectToLocal = true;
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }
};

template <typename Value> bool setOption(CURL *easy, CURLoption option, Value value)
{
    return curlLib().easy_setopt(easy, option, value) == CURLE_OK;
}

/// "Jan 20 12:00:00 2027 GMT", as libcurl's OpenSSL back end writes a certificate's dates.
QDateTime parseCertificateDate(const QString &text)
{
    QString simplified = text.simplified();
    if (simplified.endsWith(QLatin1String(" GMT")))
        simplified.chop(4);
    QDateTime when = QDateTime::fromString(simplified, QStringLiteral("MMM d HH:mm:ss yyyy"));
    if (!when.isValid())
        return {};
    when.setTimeSpec(Qt::UTC);
    return when;
}

QDateTime leafCertificateExpiry(CURL *easy)
{
    curl_certinfo *info = nullptr;
    if (curlLib().easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1)
        return {};
    for (curl_slist *item = info->certinfo[0]; item; item = item->next) {
        static const char kExpire[] = "Expire date:";
        if (std::strncmp(item->data, kExpire, sizeof kExpire - 1) == 0)
            return parseCertificateDate(QString::fromLatin1(item->data + sizeof kExpire - 1));
    }
    return {};
}

WebCheckResult resultOf(Transfer &t, CURLcode code)
{
    WebCheckResult r;
    r.id = t.request.id;
    r.elapsedMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.started).count());
    long status = 0;
    curlLib().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    const bool tcp = t.request.target.kind == WebTarget::Kind::Tcp;
    r.httpCode = tcp ? 0 : int(status);
    // The certificate is that of the page reached: an http:// address may end on an https:// one.
    const char *scheme = nullptr;
    curlLib().easy_getinfo(t.easy, CURLINFO_SCHEME, &scheme);
    if (!tcp && status != 0 && scheme && qstricmp(scheme, "https") == 0)
        r.certificateExpiry = leafCertificateExpiry(t.easy);

    if (!tcp && !t.redirectToLocal && t.request.expect.isSet()
        && (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.bodyCapped))) {
        t.request.expect.judge(int(status), t.page, &r);
        return r;
    }
    WebTransferFacts facts;
    facts.tcp = tcp;
    facts.curlCode = int(code);
    facts.httpStatus = status;
    facts.bodyCapped = t.bodyCapped;
    facts.redirectToLocal = t.redirectToLocal;
    if (code == CURLE_COULDNT_CONNECT)
        curlLib().easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &facts.osErrno);
    facts.error = QString::fromUtf8(t.errorBuffer[0] ? t.errorBuffer : curlLib().easy_strerror(code)).trimmed();
    const WebOutcome outcome = WebOutcome::of(facts);
    r.success = outcome.success;
    r.failure = outcome.failure;
    r.detail = outcome.detail;
    return r;
}

} // namespace

/// The thread that runs libcurl's multi loop. Requests and cancellations reach it under a lock, with a wake-up of
/// the poll; results go back to the probe's thread as queued calls.
class WebProbe::Worker
{
public:
    explicit Worker(WebProbe *owner)
        : m_owner(owner)
    {
        m_multi = curlLib().multi_init();
        if (!m_multi)
            throw AppError(QStringLiteral("The web check library could not be started"));
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        curlLib().multi_wakeup(m_multi);
        m_thread.join();
        for (auto &[easy, transfer] : m_running) {
            curlLib().multi_remove_handle(m_multi, easy);
            curlLib().easy_cleanup(easy);
        }
        curlLib().multi_cleanup(m_multi);
    }

    void add(Request request)
    {
        {
            std::lock_guard lock(m_mutex);
            m_incoming.push_back(std::move(request));
        }
        curlLib().multi_wakeup(m_multi);
    }

    void cancel(quint64 id)
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled.insert(id);
        }
        curlLib().multi_wakeup(m_multi);
    }

private:
    void run()
    {
        for (;;) {
            takeRequests();
            if (stopping())
                return;
            int running = 0;
            curlLib().multi_perform(m_multi, &running);
            collectDone();
            startWaiting();
            curlLib().multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    bool stopping()
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

    void takeRequests()
    {
        std::set<quint64> cancelled;
        {
            std::lock_guard lock(m_mutex);
            for (Request &r : m_incoming)
                m_waiting.push_back(std::move(r));
            m_incoming.clear();
            cancelled.swap(m_cancelled);
        }
        if (cancelled.empty())
            return;
        for (auto it = m_waiting.begin(); it != m_waiting.end();)
            it = cancelled.count(it->id) ? m_waiting.erase(it) : it + 1;
        for (auto it = m_running.begin(); it != m_running.end();) {
            if (cancelled.count(it->second->request.id)) {
                curlLib().multi_remove_handle(m_multi, it->first);
                curlLib().easy_cleanup(it->first);
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
    }

    void startWaiting()
    {
        while (!m_waiting.empty() && int(m_running.size()) < m_owner->m_maxInFlight.load()) {
            Request request = std::move(m_waiting.front());
            m_waiting.pop_front();
            auto transfer = std::make_unique<Transfer>();
            transfer->request = std::move(request);
            CURL *easy = configure(*transfer);
            if (!easy) {
                postNotStarted(transfer->request.id, QStringLiteral("The web check could not be set up"));
                continue;
            }
            transfer->started = Clock::now();
            if (curlLib().multi_add_handle(m_multi, easy) != CURLM_OK) {
                curlLib().easy_cleanup(easy);
                postNotStarted(transfer->request.id, QStringLiteral("The web check could not be started"));
                continue;
            }
            transfer->easy = easy;
            m_running.emplace(easy, std::move(transfer));
        }
    }

    CURL *configure(Transfer &t)
    {
        CURL *e = curlLib().easy_init();
        if (!e)
            return nullptr;
        const WebTarget &target = t.request.target;
        t.url = target.url.toStdString();
        t.userAgent = WebProbe::userAgent().toStdString();
        const QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
        t.caBundle = bundle.toStdString();
        const bool tcp = target.kind == WebTarget::Kind::Tcp;
        bool ok = setOption(e, CURLOPT_URL, t.url.c_str()) && setOption(e, CURLOPT_ERRORBUFFER, t.errorBuffer)
            && setOption(e, CURLOPT_PRIVATE, &t) && setOption(e, CURLOPT_NOSIGNAL, 1L)
            && setOption(e, CURLOPT_PROTOCOLS_STR, "http,https")
            && setOption(e, CURLOPT_NETRC, long(CURL_NETRC_IGNORED)) && setOption(e, CURLOPT_FRESH_CONNECT, 1L)
            && setOption(e, CURLOPT_FORBID_REUSE, 1L) && setOption(e, CURLOPT_TIMEOUT_MS, long(t.request.limitMs))
            && setOption(e, CURLOPT_CONNECTTIMEOUT_MS, long(t.request.limitMs));
        // A name lookup still running when the check is ended is left to its thread: without this, libcurl waits
        // for the lookup (the resolver's whole timeout) when the handle is removed, and so would the program's end.
        // A libcurl too old to know the option goes on without it.
        setOption(e, CURLOPT_QUICK_EXIT, 1L);
        if (tcp) {
            // Only the connection: no request is sent, and no proxy stands between.
            ok = ok && setOption(e, CURLOPT_CONNECT_ONLY, 1L) && setOption(e, CURLOPT_PROXY, "");
        } else {
            ok = ok && setOption(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
                && setOption(e, CURLOPT_FOLLOWLOCATION, 1L) && setOption(e, CURLOPT_MAXREDIRS, long(kMaxRedirects))
                && setOption(e, CURLOPT_USERAGENT, t.userAgent.c_str())
                && setOption(e, CURLOPT_WRITEFUNCTION, &Transfer::write) && setOption(e, CURLOPT_WRITEDATA, &t)
                && setOption(e, CURLOPT_SSL_VERIFYPEER, 1L) && setOption(e, CURLOPT_SSL_VERIFYHOST, 2L)
                && setOption(e, CURLOPT_CERTINFO, 1L) && setOption(e, CURLOPT_PREREQFUNCTION, &Transfer::beforeRequest)
                && setOption(e, CURLOPT_PREREQDATA, &t);
            if (ok && !t.caBundle.empty())
                ok = setOption(e, CURLOPT_CAINFO, t.caBundle.c_str());
        }
        if (!ok) {
            curlLib().easy_cleanup(e);
            return nullptr;
        }
        return e;
    }

    void collectDone()
    {
        int left = 0;
        while (CURLMsg *msg = curlLib().multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            CURL *easy = msg->easy_handle;
            const CURLcode code = msg->data.result;
            auto it = m_running.find(easy);
            if (it == m_running.end())
                continue;
            const WebCheckResult result = resultOf(*it->second, code);
            curlLib().multi_remove_handle(m_multi, easy);
            curlLib().easy_cleanup(easy);
            m_running.erase(it);
            post(result);
        }
    }

    void post(const WebCheckResult &result)
    {
        QMetaObject::invokeMethod(
            m_owner, [owner = m_owner, result] { owner->deliver(result); }, Qt::QueuedConnection);
    }

    /// The check \a id failed before its transfer could run.
    void postNotStarted(quint64 id, const QString &detail)
    {
        WebCheckResult r;
        r.id = id;
        r.failure = WebFailure::Other;
        r.detail = detail;
        post(r);
    }

    WebProbe *m_owner;
    CURLM *m_multi = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<Request> m_incoming;
    std::set<quint64> m_cancelled;
    bool m_stopping = false;
    // Worker thread only.
    std::deque<Request> m_waiting;
    std::map<CURL *, std::unique_ptr<Transfer>> m_running;
};

WebProbe::WebProbe(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<WebCheckResult>();
}

WebProbe::~WebProbe() = default;

QString WebProbe::userAgent()
{
    return QStringLiteral("Velmora/" VELMORA_VERSION);
}

void WebProbe::setMaxInFlight(int checks)
{
    m_maxInFlight = std::clamp(checks, 1, kMaxInFlightLimit);
}

void WebProbe::setLimits(int httpLimitMs, int tcpLimitMs)
{
    m_httpLimitMs = httpLimitMs;
    m_tcpLimitMs = tcpLimitMs;
}

quint64 WebProbe::start(const WebTarget &target, const WebExpectation &expect)
{
    if (!m_worker) {
        if (!CurlLibrary::get())
            throw AppError(QStringLiteral("Web checks need libcurl: %1").arg(QString::fromUtf8(CurlLibrary::error())));
        m_worker = std::make_unique<Worker>(this);
    }
    const quint64 id = m_nextId++;
    m_live.emplace(id, target.host);
    m_worker->add(Request { id, target, target.kind == WebTarget::Kind::Tcp ? m_tcpLimitMs : m_httpLimitMs, expect });
    return id;
}

void WebProbe::cancel(quint64 id)
{
    m_lookups.erase(id);
    if (m_live.erase(id) && m_worker)
        m_worker->cancel(id);
}

void WebProbe::cancelAll()
{
    const std::map<quint64, QString> live = std::move(m_live);
    m_live.clear();
    m_lookups.clear();
    for (const auto &[id, host] : live)
        m_worker->cancel(id);
}

void WebProbe::deliver(const WebCheckResult &result)
{
    const auto it = m_live.find(result.id);
    if (it == m_live.end() || m_lookups.count(result.id))
        return;
    if (result.failure == WebFailure::NameNotFound)
        lookUpWhyNotFound(result, it->second);
    else
        finish(result);
}

void WebProbe::lookUpWhyNotFound(const WebCheckResult &result, const QString &host)
{
    auto lookup = std::make_unique<HostLookup>();
    HostLookup *raw = lookup.get();
    const quint64 id = result.id;
    auto *limit = new QTimer(raw);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, result] {
        WebCheckResult r = result;
        const LookupOutcome outcome = LookupOutcome::timedOut(kLookupLimitMs);
        r.failure = WebFailure::LookupTimedOut;
        r.detail = outcome.detail;
        finish(r);
    });
    connect(raw, &HostLookup::finished, this, [this, result](const HostLookup::Result &found) {
        WebCheckResult r = result;
        const LookupOutcome outcome = LookupOutcome::of(found.error, !found.ipv4.isEmpty() || !found.ipv6.isEmpty());
        switch (outcome.reason) {
        case FailureReason::NoAddress:
            r.failure = WebFailure::NoAddress;
            break;
        case FailureReason::NameServerFailure:
            r.failure = WebFailure::NameServerFailure;
            break;
        default:
            break; // not found, or found now: libcurl's own report stands
        }
        if (!outcome.found())
            r.detail = outcome.detail;
        finish(r);
    });
    if (raw->start(host) != 0) {
        finish(result);
        return;
    }
    limit->start(kLookupLimitMs);
    m_lookups.emplace(id, std::move(lookup));
}

void WebProbe::finish(WebCheckResult result)
{
    if (const auto it = m_lookups.find(result.id); it != m_lookups.end()) {
        // Not from inside its own signal: the lookup goes once the event loop is back.
        it->second.release()->deleteLater();
        m_lookups.erase(it);
    }
    if (!m_live.erase(result.id))
        return;
    Q_EMIT finished(result);
}
