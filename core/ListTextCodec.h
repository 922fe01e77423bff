// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

/// The texts of the list file's 256-byte fields. A field holds the text's UTF-8 bytes (at most 255, never a cut
/// character) and zero bytes up to its end; a reader takes the bytes before the first zero (all 256 when there is
/// none), and reads a field that is not valid UTF-8 as Windows-1252.
namespace ListTextCodec {

/// Writes the UTF-8 form of \a text to the start of a zeroed field: whole characters only, at most 255 bytes. A
/// lone surrogate is written as U+FFFD.
void encode(QStringView text, unsigned char *field);

/// Writes \a utf8 (valid UTF-8) to the start of a zeroed field, cut after the last whole character that fits in 255
/// bytes.
void encodeUtf8(QByteArrayView utf8, unsigned char *field);

/// The number of bytes before the field's first zero byte, 256 when it holds none.
qsizetype length(const unsigned char *field);

/// Whether the \a n bytes are strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(const unsigned char *p, qsizetype n);

/// The field's text by the reader's rule.
QString decode(const unsigned char *field);

/// The field's text by the reader's rule, as UTF-8: the field's own bytes when they are UTF-8, otherwise their
/// Windows-1252 characters in UTF-8. Appended to \a out; returns the number of bytes appended.
qsizetype appendUtf8(const unsigned char *field, QByteArray &out);

/// The length of the longest start of \a utf8 that ends on a character boundary and has at most \a limit bytes.
qsizetype wholeCharacters(QByteArrayView utf8, qsizetype limit);

} // namespace ListTextCodec

/// Packed texts, as a row travels from the list file to a store: each text is its UTF-8 length as an unsigned
/// LEB128 number followed by its UTF-8 bytes.
namespace ListTextCodec {

/// Appends the field's text, by the reader's rule and in UTF-8, to \a packed.
void appendPacked(const unsigned char *field, QByteArray &packed);

/// The most bytes packField() writes.
constexpr int kMaxPackedField = 2 + 3 * 256;

/// Writes the field's text, by the reader's rule and in UTF-8, as one packed text at \a out, which has room for
/// kMaxPackedField bytes. Returns the number of bytes written.
int packField(const unsigned char *field, char *out);

/// Appends \a utf8 to \a packed.
void appendPacked(QByteArrayView utf8, QByteArray &packed);

/// The next text of \a packed from \a pos, which moves past it.
QByteArrayView nextPacked(QByteArrayView packed, qsizetype &pos);

} // namespace ListTextCodec
