// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/byte_text.h"
#include "common/charset.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace bytetext;

namespace {

// The message toInt() gives for `text`, or an empty string if it accepts it.
QString conversionMessage(const QByteArray &text)
{
    try {
        toInt(text);
    } catch (const ConversionError &e) {
        return QString::fromUtf8(e.what());
    }
    // An empty result means toInt accepted the text, so toIntRefuses compares it against a
    // non-empty message and any row that is wrongly accepted fails there.
    return {};
}

// Works like conversionMessage but for bytesFromDecimalList; its message quotes only the refused
// piece, which lets listRefusesPiece check which piece of the list was refused.
QString listMessage(const QByteArray &list)
{
    try {
        bytesFromDecimalList(list);
    } catch (const ConversionError &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

// QtTest runs each slot once per row of the table that its matching _data slot fills; the charset
// slots check the 256-byte character set in both directions.
class tst_ByteText : public QObject
{
    Q_OBJECT
private slots:
    void toIntAccepts_data();
    void toIntAccepts();
    void toIntRefuses_data();
    void toIntRefuses();
    void messageQuotesHighBytesAsCharacters();

    void decimal_data();
    void decimal();

    void decimalList_data();
    void decimalList();
    void listBecomesBytes_data();
    void listBecomesBytes();
    void listRefusesPiece_data();
    void listRefusesPiece();
    void decimalListRoundTrip();

    void bitString_data();
    void bitString();

    void charsetRoundTripsEveryByte();
    void charsetKeepsUnassignedBytes();
    void charsetOutOfSetIsQuestionMark();
    void charsetFromText_data();
    void charsetFromText();
    void charsetFieldAndCopyTextRoundTrip();
    void charsetCopyUtf8WhereverCut();
    void charsetVisibleChars();
};

// Accepted forms are optional leading spaces, one sign (decimal only) and hex after $, x, X, 0x or
// 0X. Hex covers all 32 bits, so $80000000 through $FFFFFFFF wrap to negatives; for example,
// $FFFFFFFF gives -1.
void tst_ByteText::toIntAccepts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("minus zero") << QByteArray("-0") << 0;
    QTest::newRow("plus sign") << QByteArray("+5") << 5;
    QTest::newRow("leading blank") << QByteArray(" 7") << 7;
    QTest::newRow("several leading blanks, negative") << QByteArray("   -12") << -12;
    QTest::newRow("leading zeros decimal") << QByteArray("00042") << 42;
    QTest::newRow("int max") << QByteArray("2147483647") << 2147483647;
    // int(-2147483647 - 1) spells INT_MIN without the literal 2147483648, which does not fit in an
    // int and would be negated as a wider type.
    QTest::newRow("int min") << QByteArray("-2147483648") << int(-2147483647 - 1);
    QTest::newRow("long run of zeros decimal") << QByteArray("0000000000000000000001") << 1;
    QTest::newRow("dollar hex") << QByteArray("$1F") << 31;
    QTest::newRow("x hex") << QByteArray("x1F") << 31;
    QTest::newRow("X hex lower digits") << QByteArray("Xff") << 255;
    QTest::newRow("0x hex") << QByteArray("0x10") << 16;
    QTest::newRow("0X hex mixed case") << QByteArray("0XaB") << 171;
    QTest::newRow("hex after blanks") << QByteArray("  $A") << 10;
    QTest::newRow("hex max positive") << QByteArray("$7FFFFFFF") << 2147483647;
    QTest::newRow("hex 80000000 is int min") << QByteArray("$80000000") << int(-2147483647 - 1);
    QTest::newRow("hex FFFFFFFF is -1") << QByteArray("$FFFFFFFF") << -1;
    // Nine hex digits pass when the extra ones are leading zeros, so the digit count alone does
    // not decide overflow; compare $100000000 among the refusals.
    QTest::newRow("hex nine digits with leading zero") << QByteArray("$000000001") << 1;
    QTest::newRow("hex many leading zeros to max") << QByteArray("0x0000000000FFFFFFFF") << -1;
    QTest::newRow("0x followed by zero") << QByteArray("0x0") << 0;
}

void tst_ByteText::toIntAccepts()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(toInt(text), value);
}

// Every refused row must give the same message quoting the whole text. Only a space counts as a
// leading blank, trailing blanks are refused, and a sign is allowed only before decimal digits.
void tst_ByteText::toIntRefuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blank only") << QByteArray(" ");
    QTest::newRow("blank after number") << QByteArray("7 ");
    QTest::newRow("trailing letter") << QByteArray("12a");
    QTest::newRow("sign only") << QByteArray("-");
    QTest::newRow("plus only") << QByteArray("+");
    QTest::newRow("two signs") << QByteArray("+-1");
    QTest::newRow("blank between sign and digits") << QByteArray("- 5");
    QTest::newRow("dollar only") << QByteArray("$");
    QTest::newRow("x only") << QByteArray("x");
    QTest::newRow("0x only") << QByteArray("0x");
    QTest::newRow("0X only") << QByteArray("0X");
    QTest::newRow("signed hex") << QByteArray("-$1");
    QTest::newRow("hex digit in decimal") << QByteArray("1F");
    QTest::newRow("non-hex digit after prefix") << QByteArray("$1G");
    QTest::newRow("double prefix") << QByteArray("0x$1");
    // 00x1 is refused while 0x0000000000FFFFFFFF passes: zeros may follow a prefix but may not
    // precede one.
    QTest::newRow("00x is not a prefix") << QByteArray("00x1");
    QTest::newRow("tab is not a blank") << QByteArray("\t1");
    QTest::newRow("above int max") << QByteArray("2147483648");
    QTest::newRow("below int min") << QByteArray("-2147483649");
    QTest::newRow("far out of range") << QByteArray("99999999999999999999999");
    QTest::newRow("hex above FFFFFFFF") << QByteArray("$100000000");
    QTest::newRow("decimal point") << QByteArray("1.0");
}

void tst_ByteText::toIntRefuses()
{
    QFETCH(QByteArray, text);
    // The message wraps the input in single quotes. fromLatin1 matches here because every row is
    // ASCII; messageQuotesHighBytesAsCharacters covers other bytes.
    QCOMPARE(conversionMessage(text),
             QLatin1Char('\'') + QString::fromLatin1(text) + QLatin1String("' is not a valid integer value"));
}

// The quoted text goes through the program's character set rather than Latin-1, so high bytes
// appear as their mapped characters.
void tst_ByteText::messageQuotesHighBytesAsCharacters()
{
    // 0x80 is the euro sign and 0xE9 is e-acute in the program's character set.
    QCOMPARE(conversionMessage(QByteArray("\x80\xe9")),
             QString::fromUtf8("'\u20ac\u00e9' is not a valid integer value"));
}

void tst_ByteText::decimal_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0 << QByteArray("0");
    QTest::newRow("minus one") << -1 << QByteArray("-1");
    QTest::newRow("byte") << 255 << QByteArray("255");
    // INT_MIN is the one int whose magnitude has no positive int, which makes it the edge case for
    // the minus sign.
    QTest::newRow("int min") << int(-2147483647 - 1) << QByteArray("-2147483648");
}

void tst_ByteText::decimal()
{
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(bytetext::decimal(value), text);
}

// Bytes are read as unsigned, so 0xFF gives 255 and not -1, and zero bytes are listed like any
// other.
void tst_ByteText::decimalList_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("list");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("text") << QByteArray("Hi!") << QByteArray("72,105,33");
    QTest::newRow("high bytes stay positive") << QByteArray("\xff\x80") << QByteArray("255,128");
    // The explicit length 3 is needed: without it the constructor stops at the first NUL and the
    // array would be empty.
    QTest::newRow("zero bytes kept") << QByteArray("\0a\0", 3) << QByteArray("0,97,0");
}

void tst_ByteText::decimalList()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, list);
    QCOMPARE(bytetext::decimalList(bytes), list);
}

// Each comma-separated piece goes through toInt, so blanks before a piece, signs and hex prefixes
// all work, and then only the low 8 bits are kept. For example, 300 = 0x12C keeps 0x2C, a comma,
// and -1 keeps 0xFF.
void tst_ByteText::listBecomesBytes_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("text") << QByteArray("72,105,33") << QByteArray("Hi!");
    // A single trailing comma is allowed, while a leading or doubled comma is refused, as
    // listRefusesPiece shows.
    QTest::newRow("trailing comma") << QByteArray("72,") << QByteArray("H");
    QTest::newRow("blank before a piece") << QByteArray("72, 105") << QByteArray("Hi");
    QTest::newRow("hex and signs") << QByteArray("$48,+105,x21") << QByteArray("Hi!");
    QTest::newRow("256 wraps to zero") << QByteArray("256") << QByteArray(1, '\0');
    QTest::newRow("minus one wraps to 255") << QByteArray("-1") << QByteArray("\xff");
    QTest::newRow("300 wraps to 44") << QByteArray("300") << QByteArray(",");
    // $80000001 is the int -2147483647; its low byte is 0x01.
    QTest::newRow("int min keeps low byte") << QByteArray("$80000001") << QByteArray("\x01");
    QTest::newRow("zero bytes kept") << QByteArray("0,65,0") << QByteArray("\0A\0", 3);
}

void tst_ByteText::listBecomesBytes()
{
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, bytes);
    QCOMPARE(bytesFromDecimalList(list), bytes);
}

// An empty piece is quoted as nothing, giving the message '' is not a valid integer value.
// Conversion stops at the first bad piece, so 1,x,y names x.
void tst_ByteText::listRefusesPiece_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("piece");
    QTest::newRow("leading comma") << QByteArray(",72") << QString();
    QTest::newRow("two commas") << QByteArray("72,,105") << QString();
    QTest::newRow("comma only") << QByteArray(",") << QString();
    QTest::newRow("blank piece") << QByteArray("72, ,105") << QStringLiteral(" ");
    QTest::newRow("blank after number") << QByteArray("72 ,105") << QStringLiteral("72 ");
    QTest::newRow("bad last piece") << QByteArray("72,105,abc") << QStringLiteral("abc");
    QTest::newRow("first bad piece is named") << QByteArray("1,x,y") << QStringLiteral("x");
    QTest::newRow("out of range piece") << QByteArray("1,2147483648") << QStringLiteral("2147483648");
}

void tst_ByteText::listRefusesPiece()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, piece);
    QCOMPARE(listMessage(list), QLatin1Char('\'') + piece + QLatin1String("' is not a valid integer value"));
}

void tst_ByteText::decimalListRoundTrip()
{
    // A fixed seed makes every run try the same 500 arrays, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 500; ++round) {
        // Lengths from 0 to 39 include the empty array, and the bytes span all 256 values, high
        // ones included.
        QByteArray bytes(random.bounded(40), Qt::Uninitialized);
        for (char &b : bytes)
            b = static_cast<char>(random.bounded(256));
        const QByteArray list = bytetext::decimalList(bytes);
        QCOMPARE(bytesFromDecimalList(list), bytes);
    }
}

// bitString keeps the low 8 bits of the int, most significant bit first: 300 = 0x12C keeps 0x2C,
// giving 00101100, and -1 gives all ones.
void tst_ByteText::bitString_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("bits");
    QTest::newRow("zero") << 0 << QByteArray("00000000");
    QTest::newRow("five") << 5 << QByteArray("00000101");
    QTest::newRow("bit 7 first") << 0x80 << QByteArray("10000000");
    QTest::newRow("low 8 bits of 300") << 300 << QByteArray("00101100");
    QTest::newRow("minus one") << -1 << QByteArray("11111111");
}

void tst_ByteText::bitString()
{
    QFETCH(int, value);
    QFETCH(QByteArray, bits);
    QCOMPARE(bytetext::bitString(value), bits);
}

void tst_ByteText::charsetRoundTripsEveryByte()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    const QString text = charset::toText(all);
    QCOMPARE(text.size(), 256);
    // All 256 characters must differ, or fromText could not give the original array back.
    QCOMPARE(QSet<QChar>(text.begin(), text.end()).size(), 256);
    QCOMPARE(charset::fromText(text), all);
}

// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the code point of the same value, while 0x80 maps
// to the euro sign.
void tst_ByteText::charsetKeepsUnassignedBytes()
{
    for (unsigned char byte : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        QCOMPARE(charset::toChar(byte).unicode(), char16_t(byte));
    QCOMPARE(charset::toChar(0x80).unicode(), char16_t(0x20AC));
}

void tst_ByteText::charsetOutOfSetIsQuestionMark()
{
    QCOMPARE(charset::toByte(QChar(0x0100)), static_cast<unsigned char>('?'));
    // U+0085 fits in a byte yet gives '?', so toByte goes by the character set's mapping and not
    // by code point value.
    QCOMPARE(charset::toByte(QChar(0x0085)), static_cast<unsigned char>('?'));
    QCOMPARE(charset::fromText(QStringLiteral("a\u4e2db")), QByteArray("a?b"));
}

void tst_ByteText::charsetFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // An emoji is a surrogate pair of two QChars yet gives a single '?', while a lone surrogate
    // gives its own '?'.
    QTest::newRow("emoji is one '?'") << QStringLiteral("a\U0001F600b") << QByteArray("a?b");
    QTest::newRow("lone surrogate is '?'") << QString(QChar(0xD800)) << QByteArray("?");
    // Control pictures U+2400 to U+241F map back to bytes 0x00 to 0x1F, and U+2421 maps back to
    // 0x7F, so text drawn with them converts back.
    QTest::newRow("control pictures are their bytes")
        << QStringLiteral("\u2400\u2401\u2409\u240A\u240D\u241F\u2421")
        << QByteArray("\0\1\t\n\r\x1f\x7f", 7);
    // The raw control characters convert too, so fromText accepts both forms of the same byte.
    QTest::newRow("control bytes are themselves")
        << QStringLiteral("\u0001\u0081\u009D") << QByteArray("\x01\x81\x9d");
}

void tst_ByteText::charsetFromText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(charset::fromText(text), bytes);
}

void tst_ByteText::charsetFieldAndCopyTextRoundTrip()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    // A field draws every control byte visibly, and every other byte as its
    // character; each comes back.
    const QString field = charset::toFieldText(all);
    QCOMPARE(field.size(), 256);
    QCOMPARE(QSet<QChar>(field.begin(), field.end()).size(), 256);
    for (int b = 0; b < 256; ++b) {
        const QChar ch = field[b];
        if (b < 0x20 || b == 0x7F)
            QVERIFY2(ch.isPrint() && !ch.isSpace(), qPrintable(QString::number(b, 16)));
        else
            QCOMPARE(ch, charset::toChar(static_cast<unsigned char>(b)));
    }
    // fromText turns the pictures back into their bytes, so a field's text converts without loss.
    QCOMPARE(charset::fromText(field), all);

    // Copying gives the characters themselves, a line break as "\n".
    const QByteArray line("A\x01"
                          "B\x81"
                          "C\xe9\0Z",
                          8);
    // In copy text a CR LF pair becomes one \n, while other control bytes, NUL included, stay as
    // toText gives them.
    QCOMPARE(charset::toCopyText(line + "\r\n" + line),
             charset::toText(line) + QLatin1Char('\n') + charset::toText(line));
    QCOMPARE(charset::fromText(charset::toCopyText(line)), line);
}

void tst_ByteText::charsetCopyUtf8WhereverCut()
{
    // Every byte, and line breaks whole, alone and doubled, cut in two at
    // every place: the pieces' UTF-8 joined is the copy text's.
    QByteArray bytes("\r\nA\r\r\n\n\rB\r", 10);
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    // The bytes end in line breaks so that some cuts fall inside a pair at the very end, where the
    // tail has no byte after it.
    bytes += "\r\n\r";
    const QByteArray whole = charset::toCopyText(bytes).toUtf8();
    // The cut runs from 0 to the size inclusive, so an empty head and an empty tail are both
    // tried.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        // The head is measured with the byte after the cut as next, or -1 at the end. This lets a
        // CR cut from its LF count as the whole copy text counts it; the tail gets -1 because
        // nothing follows it.
        const int next = cut < bytes.size() ? static_cast<unsigned char>(bytes[cut]) : -1;
        const qsizetype head = charset::copyUtf8Size(bytes.constData(), cut, next);
        const qsizetype tail = charset::copyUtf8Size(bytes.constData() + cut, bytes.size() - cut, -1);
        // For every cut, the two sizes must add up to the UTF-8 length of the whole copy text.
        QCOMPARE(head + tail, whole.size());
        QByteArray joined(head + tail, Qt::Uninitialized);
        char *end = charset::writeCopyUtf8(bytes.constData(), cut, next, joined.data());
        // writeCopyUtf8 returns the end of what it wrote, where the tail then continues; that end
        // must sit exactly head bytes in, so sizing and writing agree.
        QCOMPARE(end - joined.constData(), head);
        charset::writeCopyUtf8(bytes.constData() + cut, bytes.size() - cut, -1, end);
        QCOMPARE(joined, whole);
    }
}

void tst_ByteText::charsetVisibleChars()
{
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<unsigned char>(byte);
        const QChar visible = charset::toVisibleChar(b);
        // Tab, CR and LF stay themselves so text keeps its layout. The other control bytes and the
        // five bytes kept as their own code points get a printable, non-space character, and every
        // other byte shows as toChar gives it.
        const bool keepsLayout = b == '\t' || b == '\r' || b == '\n';
        if (keepsLayout) {
            QCOMPARE(visible, QChar(b));
            continue;
        }
        const bool hidden =
            b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        if (hidden)
            QVERIFY2(visible.isPrint() && !visible.isSpace(), qPrintable(QString::number(byte, 16)));
        else
            QCOMPARE(visible, charset::toChar(b));
    }
}

// QTEST_APPLESS_MAIN runs the slots without creating an application object.
QTEST_APPLESS_MAIN(tst_ByteText)
#include "tst_byte_text.moc"
