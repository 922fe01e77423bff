// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/WebTarget.h"

#include <QUrl>

namespace {

// Tells addresses that name a web check from hosts to ping, and turns the former into a target
// holding the URL to fetch, host and port. parse() first lets isWebAddress() settle the scheme,
// then leaves the syntax to a strict QUrl, and splits into a TCP and an HTTP branch with their own
// port rules. withoutPassword() works on the raw text instead, so it also masks addresses that
// parse() would refuse.
bool startsWithScheme(const QString &address, QLatin1StringView scheme)
{
    return address.startsWith(scheme, Qt::CaseInsensitive);
}

bool hasWhiteSpaceOrControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

bool WebTarget::isWebAddress(const QString &address)
{
    return startsWithScheme(address, QLatin1StringView("http://"))
        || startsWithScheme(address, QLatin1StringView("https://"))
        || startsWithScheme(address, QLatin1StringView("tcp://"));
}

QString WebTarget::withoutPassword(const QString &address)
{
    if (!isWebAddress(address))
        return address;
    const qsizetype authority = address.indexOf(QLatin1StringView("://")) + 3;
    qsizetype end = address.size();
    for (const QChar stop : { QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#') }) {
        const qsizetype at = address.indexOf(stop, authority);
        if (at >= 0 && at < end)
            end = at;
    }
    // The search runs backwards from the end of the authority, so an "@" in the path or query is
    // not taken for a login, and one inside the password does not cut it short.
    const qsizetype login = address.lastIndexOf(QLatin1Char('@'), end - 1);
    if (login < authority)
        return address;
    const qsizetype colon = address.indexOf(QLatin1Char(':'), authority);
    if (colon < 0 || colon > login)
        return address;
    return address.left(colon + 1) + QLatin1StringView("***") + address.mid(login);
}

std::optional<WebTarget> WebTarget::parse(const QString &address)
{
    if (!isWebAddress(address) || hasWhiteSpaceOrControl(address))
        return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;

    WebTarget target;
    target.host = url.host(QUrl::FullyDecoded);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("tcp")) {
        // A connection to a port: nothing but host and port may be given.
        if (url.port() < 1 || !url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/"))
            || url.hasQuery() || url.hasFragment())
            return std::nullopt;
        target.kind = Kind::Tcp;
        target.port = url.port();
        const bool literal6 = target.host.contains(QLatin1Char(':'));
        target.url = QStringLiteral("http://%1:%2/")
                         .arg(literal6 ? QLatin1Char('[') + target.host + QLatin1Char(']') : target.host)
                         .arg(target.port);
        return target;
    }
    target.kind = Kind::Http;
    target.https = scheme == QLatin1String("https");
    // A URL without a port reports -1, not 0, so only a written ":0" is refused here; -1 becomes
    // 443 or 80 below.
    if (url.port() == 0)
        return std::nullopt;
    target.port = url.port(target.https ? 443 : 80);
    // The fragment never goes to the server.
    target.url = url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    return target;
}
