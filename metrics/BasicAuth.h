// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <map>
#include <mutex>
#include <set>

/// Checks the credentials of an HTTP "Authorization: Basic" header against bcrypt hashes; safe from any thread.
///
/// A bcrypt check costs tens of milliseconds by design, and a scraper sends the same credentials every time, so a
/// pair that was accepted once is remembered (by a SHA-256 digest, never the password itself) and accepted at once
/// afterwards. An unknown user costs a check against a fixed hash all the same, so the time of a refusal does not
/// tell which user names exist.
class BasicAuth
{
public:
    /// \a users: user name to bcrypt hash ($2a$, $2b$ or $2y$).
    explicit BasicAuth(std::map<QByteArray, QByteArray> users);

    bool enabled() const { return !m_users.empty(); }

    /// Whether \a header (the Authorization header's value, may be null) names a user with the right password.
    bool accepts(const char *header);

    /// Whether \a password matches the bcrypt \a hash.
    static bool matches(const QByteArray &password, const QByteArray &hash);

private:
    static constexpr size_t kRemembered = 64;

    const std::map<QByteArray, QByteArray> m_users;
    std::mutex m_mutex;
    std::set<QByteArray> m_accepted;
};
