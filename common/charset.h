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
QByteArray fromText(const QString &text);

// The character a pane draws for a byte: as toChar(), except that bytes with no
// visible glyph (the C0 controls but tab, CR and LF; DEL; the five C1 controls)
// become visible symbols, so nothing received is invisible.
QChar toVisibleChar(unsigned char byte);
QString toVisibleText(const QByteArray &bytes);
// As a pane shows a text: visible characters, each CR LF pair as one "\n".
QString toDisplayText(const QByteArray &bytes);

} // namespace charset
