// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/BasicAuth.h"

#include <QCryptographicHash>

#include <crypt.h>
#include <cstring>
#include <memory>

// Decides whether the credentials in a request header belong to a known user. accepts() decodes
// the header, looks up the user's hash and first asks m_accepted, the digests of pairs that passed
// before; only on a miss does matches() run the slow crypt_rn(). m_users is const and needs no
// lock, while m_accepted is touched only under m_mutex.
BasicAuth::BasicAuth(std::map<QByteArray, QByteArray> users)
    : m_users(std::move(users))
{ }

bool BasicAuth::matches(const QByteArray &password, const QByteArray &hash)
{
    // crypt_data is about 32 KiB: on the heap, not on a server thread's stack.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char *result = crypt_rn(password.constData(), hash.constData(), data.get(), int(sizeof(crypt_data)));
    if (!result || result[0] == '*')
        return false;
    const size_t length = std::strlen(result);
    if (length != size_t(hash.size()))
        return false;
    // Every byte is compared and the differences are gathered with OR, so the time does not depend
    // on where the first mismatch lies.
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(result[i] ^ hash.at(qsizetype(i)));
    return difference == 0;
}

bool BasicAuth::accepts(const char *header)
{
    if (!header)
        return false;
    const QByteArray value = QByteArray(header).trimmed();
    if (value.size() < 6 || qstrnicmp(value.constData(), "Basic ", 6) != 0)
        return false;
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(value.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray user = decoded.decoded.left(colon);
    // Only the first colon separates: "ann:a:b" is user "ann" with password "a:b".
    const QByteArray password = decoded.decoded.mid(colon + 1);
    // A NUL would end the password early for crypt(): such a pair never matches.
    if (password.contains('\0'))
        return false;

    const auto it = m_users.find(user);
    // A hash of cost 10 over a password nobody has: an unknown user takes as long as a wrong password.
    static const QByteArray kUnknownUser
        = QByteArrayLiteral("$2y$10$Qz3CZ6mB6p/yKwUQHNoKIO75B7UlXDokYN1vepu0AauFYfuXC.UmS");
    const QByteArray &hash = it == m_users.end() ? kUnknownUser : it->second;
    // The hash is part of the key, and the NULs keep "ab" with "c" apart from "a" with "bc".
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(user);
    digest.addData(QByteArrayView("\0", 1));
    digest.addData(password);
    digest.addData(QByteArrayView("\0", 1));
    digest.addData(hash);
    const QByteArray key = digest.result();
    if (it != m_users.end()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_accepted.count(key))
            return true;
    }
    // Runs without the lock, so one slow check does not hold up other threads. matches() stands
    // first because && would otherwise skip it for an unknown user.
    const bool ok = matches(password, hash) && it != m_users.end();
    if (ok) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_accepted.size() >= kRemembered)
            m_accepted.clear();
        m_accepted.insert(key);
    }
    return ok;
}
