// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/MailMessage.h"

#include "core/AppError.h"

#include <QHostAddress>
#include <QLocale>
#include <QUrl>
#include <QUuid>

namespace {

// Turns texts typed by the user into a MailMessage ready to send, or throws AppError. Both
// compose() overloads end in the one taking a MailServer, which splits and checks the addresses,
// settles the sender, brings the host into its URL form and checks the port. Only then does it
// write the headers and the body, so a refused input never yields a partly built message. The
// helpers share no state and can be called on their own.
bool isHostNameLabelChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}

} // namespace

QString MailMessage::printable(const QString &text)
{
    // Characters are replaced one for one, so CR LF becomes two spaces; callers that quote a line
    // break collapse them with simplified().
    QString out = text;
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return out;
}

bool MailMessage::isHostName(const QString &text)
{
    // One final dot is dropped before the checks: "a.b." passes, "." fails as an empty name, and
    // "a.." fails because an empty label remains.
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // 253 characters for the name and 63 for a label are the DNS limits, counted without the final
    // dot.
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')))
            return false;
        for (QChar c : label) {
            if (!isHostNameLabelChar(c))
                return false;
        }
    }
    return true;
}

QStringList MailMessage::splitAddresses(const QString &addresses)
{
    QStringList pieces;
    for (const QString &piece : addresses.split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    return pieces;
}

void MailMessage::checkAddress(const QString &address)
{
    for (QChar c : address) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            throw AppError(QStringLiteral("The e-mail address \"%1\" cannot be used: it holds a line break")
                               .arg(printable(address).simplified()));
        }
        // Must follow the line break test: isSpace() and the control category match CR and LF too,
        // and would report them with the less exact text.
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c.isSpace() || c.category() == QChar::Other_Control) {
            throw AppError(
                QStringLiteral("The e-mail address \"%1\" cannot be used: it holds a space, a control character or an "
                               "angle bracket")
                    .arg(printable(address)));
        }
    }
}

QString MailMessage::checkedHost(const QString &host)
{
    if (host.isEmpty())
        throw AppError(QStringLiteral("No SMTP host is set for the alarm e-mail"));
    const auto refuse = [&host] {
        return AppError(QStringLiteral("The SMTP host \"%1\" cannot be used: give a host name or an IP address only, "
                                       "without a port, a path or a user name")
                            .arg(printable(host)));
    };

    QString inner = host;
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        inner = host.mid(1, host.size() - 2);
    // A colon can only belong to an IPv6 address here. "::1" and "[::1]" both come back as
    // "[::1]", since the brackets are taken off first and put back around the parsed address.
    if (inner.contains(QLatin1Char(':'))) {
        // "h:25" has exactly one colon and is no IPv6 address; a scope ("%eth0") would need escaping in the URL.
        QHostAddress address;
        if (!address.setAddress(inner) || address.protocol() != QAbstractSocket::IPv6Protocol
            || !address.scopeId().isEmpty())
            throw refuse();
        return QLatin1Char('[') + address.toString() + QLatin1Char(']');
    }
    // Brackets are for IPv6 only, so "[mail]" is refused rather than quietly read as "mail".
    if (bracketed)
        throw refuse();

    // A name in another script goes to the resolver in its ASCII form.
    const QString ascii = QString::fromLatin1(QUrl::toAce(inner));
    // An IPv4 address passes as four labels of digits. A name that toAce() cannot convert comes
    // back empty, which isHostName() refuses.
    if (!isHostName(ascii))
        throw refuse();
    return ascii;
}

QString MailMessage::oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue; // CR LF is one line break: the LF becomes the space
        // Tabs are kept, unlike in printable(). Runs are not collapsed: two line breaks in a row
        // give two spaces.
        const bool control = c.unicode() < 0x20 && c != QLatin1Char('\t');
        const bool separator = c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
        line.append(control || separator || c.unicode() == 0x7f ? QLatin1Char(' ') : c);
    }
    return line;
}

QByteArray MailMessage::headerDate(const QDateTime &date)
{
    const int offsetMinutes = date.offsetFromUtc() / 60;
    // The sign is split off first because / and % would both carry it. An offset of -12600 seconds
    // is -210 minutes, so magnitude 210 gives 03 and 30, and the zone reads "-0330".
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
                             .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
    // The C locale keeps day and month names in English, as mail dates require, whatever language
    // the user runs.
    return (QLocale::c().toString(date, QStringLiteral("ddd, d MMM yyyy hh:mm:ss ")) + zone).toLatin1();
}

QByteArray MailMessage::newMessageId(const QString &sender)
{
    // Unique by its random left part; the right part is the sender's domain, as RFC 5322 suggests, when it is a host
    // name (a reserved one otherwise, which no one else can claim).
    const QString domain = sender.section(QLatin1Char('@'), -1);
    // The test for "@" is needed because section() returns the whole text when there is none, and
    // a bare word would pass as a host name. isHostName() also keeps the domain within ASCII, so
    // toLatin1() loses nothing.
    const QString right = sender.contains(QLatin1Char('@')) && isHostName(domain) ? domain.toLower()
                                                                                  : QStringLiteral("velmora.invalid");
    return '<' + QUuid::createUuid().toByteArray(QUuid::Id128) + '@' + right.toLatin1() + '>';
}

MailMessage MailMessage::compose(
    const QString &host, const QString &addresses, const QString &subject, const QString &body, const QDateTime &date)
{
    MailServer server;
    // Only the host is filled in; port, sender and the other settings stay as MailServer
    // constructs them.
    server.host = host;
    return compose(server, addresses, subject, body, date);
}

MailMessage MailMessage::compose(const MailServer &server, const QString &addresses, const QString &subject,
    const QString &body, const QDateTime &date)
{
    MailMessage message;
    message.server = server;
    message.recipients = splitAddresses(addresses);
    // A text such as ", ," also ends here, since splitAddresses() drops empty pieces. The first()
    // call below relies on the list not being empty.
    if (message.recipients.isEmpty())
        throw AppError(QStringLiteral("No e-mail address is set for the alarm e-mail"));
    // Checked before trimming too: a line break at either end would otherwise vanish quietly.
    if (addresses.contains(QLatin1Char('\r')) || addresses.contains(QLatin1Char('\n')))
        throw AppError(QStringLiteral("The e-mail address \"%1\" cannot be used: it holds a line break")
                           .arg(printable(addresses).simplified()));
    for (const QString &address : message.recipients)
        checkAddress(address);
    const QString sender = server.sender.trimmed();
    if (sender.isEmpty()) {
        // Needs no check of its own: the loop above has already passed each recipient.
        message.sender = message.recipients.first();
    } else {
        // The untrimmed text, so that a line break at either end is refused rather than dropped.
        checkAddress(server.sender.contains(QLatin1Char('\r')) || server.sender.contains(QLatin1Char('\n'))
                ? server.sender
                : sender);
        message.sender = sender;
    }
    // message.server keeps the host as typed; message.host holds the checked form.
    message.host = checkedHost(server.host);
    if (!MailServer::validPort(server.port))
        throw AppError(
            QStringLiteral("The mail server port %1 cannot be used: give a number from 1 to 65535").arg(server.port));

    // The subject is ours, the addresses are checked above: no header line carries outside text that could hold a
    // line break.
    const QByteArray crlf("\r\n");
    QByteArray &content = message.content;
    content += "Date: " + headerDate(date) + crlf;
    content += "Message-ID: " + newMessageId(message.sender) + crlf;
    content += "From: " + message.sender.toUtf8() + crlf;
    content += "To: " + message.recipients.join(QStringLiteral(", ")).toUtf8() + crlf;
    // oneLine() turns a line break in the subject into a space, so the text cannot start a header
    // line of its own.
    content += "Subject: " + oneLine(subject).toUtf8() + crlf;
    content += "MIME-Version: 1.0" + crlf;
    content += "Content-Type: text/plain; charset=UTF-8" + crlf;
    // The UTF-8 bytes of the body are written unencoded, which this header declares.
    content += "Content-Transfer-Encoding: 8bit" + crlf;
    // The empty line ends the headers; what follows is read as the body.
    content += crlf;
    content += oneLine(body).toUtf8() + crlf;
    return message;
}
