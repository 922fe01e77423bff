// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

/// A site address that names a web check instead of a host to ping: `http://…`, `https://…` or `tcp://host:port`.
///
/// No name lookup accepts a text with "://", so an address of these forms could only ever fail as a host to ping;
/// every other address keeps being pinged.
struct WebTarget
{
    enum class Kind { Http, Tcp };

    Kind kind = Kind::Http;
    /// What libcurl is given: the URL itself for HTTP(S), `http://host:port/` for a TCP connect-only check.
    QString url;
    /// The host as written (brackets kept off an IPv6 literal), for the status texts.
    QString host;
    /// The TCP port (the scheme's default for HTTP when the URL names none).
    int port = 0;
    bool https = false;

    /// Whether \a address starts with one of the web schemes (case-insensitive), whether or not the rest is valid.
    static bool isWebAddress(const QString &address);
    /// Parses \a address; nothing when it is not a web address or not a valid one (no host, a bad port, white space).
    static std::optional<WebTarget> parse(const QString &address);
    /// \a address with the password of a `user:password@` login replaced by "***", for what leaves the window
    /// (the headless report, the metrics' labels); any other address comes back unchanged.
    static QString withoutPassword(const QString &address);
};
