// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <map>

/// How the metrics listener is protected, read from a web configuration file in the YAML layout that Prometheus
/// exporters share:
///
///     tls_server_config:
///       cert_file: server.crt        # PEM; relative names are taken from the file's own folder
///       key_file: server.key
///       min_version: TLS12           # TLS12 (the default) or TLS13
///     basic_auth_users:
///       prometheus: $2y$10$...       # bcrypt hashes ($2a$, $2b$ or $2y$)
///
/// Also accepted: `tls_server_config.client_auth_type: NoClientCert` and `http_server_config.http2` (the listener
/// speaks HTTP/1.1 either way). Any other key is refused by name rather than ignored, so that a file written for a
/// setting this listener lacks (client certificates, cipher lists, extra headers) never serves with less
/// protection than its author asked for.
struct WebConfig
{
    QString certFile; ///< as resolved; empty without TLS
    QString keyFile;
    QByteArray certPem;
    QByteArray keyPem;
    bool tls13Only = false;
    /// User name to bcrypt hash; empty: no authentication.
    std::map<QByteArray, QByteArray> users;

    bool tls() const { return !certPem.isEmpty(); }

    /// Reads \a path with its certificate and key. Returns false with \a error set to a text naming the file, the
    /// line or key and what is wrong.
    static bool load(const QString &path, WebConfig *out, QString *error);
    /// The same over \a text, with relative file names taken from \a folder (tests, fuzzing).
    static bool parse(const QByteArray &text, const QString &folder, WebConfig *out, QString *error);
};
