// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

// The program's 8-bit character set: Windows-1252, with its five unassigned
// bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) standing for the C1 controls of the same
// number, so that every byte is exactly one character and back.
namespace charset {

QChar toChar(unsigned char byte);
// Characters outside the set become '?', as they did on the 8-bit system.
unsigned char toByte(QChar ch);

QString toText(const QByteArray &bytes);
// One byte per character: a character outside the Basic Multilingual Plane
// (two UTF-16 units) is one '?'. The pictures that toFieldText() draws for
// control bytes stand for those bytes, so a field's text maps back exactly.
QByteArray fromText(const QString &text);

// The control byte a field's picture stands for (U+2400 to U+241F, U+2421),
// or -1.
int pictureByte(QChar ch);

// The bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which Windows-1252 leaves out.
bool isUnassigned(unsigned char byte);

// The character a pane draws for a byte: as toChar(), except that bytes with no
// visible glyph (the C0 controls but tab, CR and LF; DEL; the five C1 controls)
// become visible symbols, so nothing received is invisible.
QChar toVisibleChar(unsigned char byte);
QString toVisibleText(const QByteArray &bytes);
// As a pane shows a text: visible characters, each CR LF pair as one "\n".
QString toDisplayText(const QByteArray &bytes);
// What copying from a pane gives: each byte its own character, control bytes
// and zeros included, and each CR LF pair the clipboard's line break "\n".
QString toCopyText(const QByteArray &bytes);
// The same text as UTF-8, for `size` bytes that may be one piece of a longer
// run: `nextByte` is the byte that follows them, or -1 at the end, since a CR
// that ends a piece pairs with an LF that starts the next. The first gives the
// length that the second writes to `out`; it returns the end of what it wrote.
qsizetype copyUtf8Size(const char *bytes, qsizetype size, int nextByte);
char *writeCopyUtf8(const char *bytes, qsizetype size, int nextByte, char *out);
// What a one-line field shows for bytes: every control byte, tab, CR, LF and
// zero included, as its visible picture, so that the field holds any byte.
QString toFieldText(const QByteArray &bytes);

} // namespace charset
