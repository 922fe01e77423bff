// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

/// The forms a site's address may take, as the Edit Site window and the import vet them:
/// - a host name of RFC 1123 labels (letters, digits and hyphens, 1 to 63 characters each, no hyphen at either
///   end, 253 characters in all, one final dot allowed); an international name is checked in its punycode form;
/// - an IPv4 address in dotted decimal (four parts, 0 to 255);
/// - an IPv6 address, bare or in brackets, with an optional zone ("fe80::1%eth0");
/// - a web page, `http://host[:port]/…` or `https://…`, and a port, `tcp://host:port`, whose host is one of the
///   above.
/// The Add New Site dialog does not use this: it takes what the user types, as it always has.
namespace SiteAddress {

/// What is wrong with \a address, as a sentence for the user ("not a host name: it contains a space"), or an empty
/// text when the address is good. Surrounding white space counts as wrong.
QString problem(const QString &address);

/// problem() for an address in UTF-8; quick for the common forms (a plain host name, an IPv4 address).
QString problem(QByteArrayView utf8);

/// Whether \a utf8 is one of the common forms that problem() finds good on its bytes alone (a plain host name of
/// ASCII, a web address on one). False says nothing: problem() then decides.
bool isPlain(QByteArrayView utf8);

/// Whether \a address is good.
inline bool isValid(const QString &address)
{
    return problem(address).isEmpty();
}

} // namespace SiteAddress
