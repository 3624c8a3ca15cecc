// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers

// Received text read as UTF-8 and split at escape sequences, each cut at
// every position of the stream: what comes out never depends on the cuts.
#include "common/ecma48.h"
#include "common/utf8_stream.h"

#include <QtTest>

namespace {

using utf8::Unit;

// The units of `bytes` fed as two pieces cut at `at`.
std::vector<Unit> decodedInTwo(const QByteArray &bytes, qsizetype at)
{
    utf8::StreamDecoder stream;
    // The decoder keeps an unfinished multi-byte sequence between take calls, so a cut inside a
    // character must give the same units as one whole piece; at 0 and at bytes.size() one piece is
    // empty, and that must also work.
    std::vector<Unit> units = stream.take(bytes.left(at));
    for (const Unit &unit : stream.take(bytes.mid(at)))
        units.push_back(unit);
    // finish hands out whatever is still waiting: for "ok" followed by the first three bytes of a
    // four-byte character, those three bytes come out here as stray units and would otherwise be
    // lost.
    for (const Unit &unit : stream.finish())
        units.push_back(unit);
    return units;
}

// "A", "°" and "x81" style: a character as itself, a stray byte as "<XX>".
QString shown(const std::vector<Unit> &units)
{
    QString out;
    for (const Unit &unit : units) {
        // A valid unit is one code point; a stray unit's code is the byte itself, printed as two
        // upper-case hex digits padded with '0', so byte 0xb0 becomes "<B0>".
        if (unit.valid)
            out += QString::fromUcs4(&unit.code, 1);
        else
            out += QStringLiteral("<%1>").arg(unit.code, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// Text as itself, a hidden sequence as "[kind:bytes]".
QString shown(const std::vector<ecma48::Piece> &pieces)
{
    QString out;
    for (const ecma48::Piece &piece : pieces) {
        // Latin-1 turns each byte into exactly one character, so sequences are shown byte for byte
        // with nothing decoded; ESC then reads as '^' and BEL as '!', so "\x1b[0m" shows as
        // "^[0m".
        QString bytes = QString::fromLatin1(piece.bytes);
        bytes.replace(QLatin1Char('\x1b'), QStringLiteral("^"));
        bytes.replace(QLatin1Char('\a'), QStringLiteral("!"));
        switch (piece.kind) {
        case ecma48::Piece::Kind::Text:
            // Text goes in without brackets, so two text pieces side by side read the same as one;
            // this lets a cut split a stretch of text into two pieces without changing what is
            // compared.
            out += bytes;
            break;
        case ecma48::Piece::Kind::ControlSequence:
            out += QStringLiteral("[CSI:%1]").arg(bytes);
            break;
        case ecma48::Piece::Kind::CommandString:
            out += QStringLiteral("[STR:%1]").arg(bytes);
            break;
        case ecma48::Piece::Kind::Escape:
            out += QStringLiteral("[ESC:%1]").arg(bytes);
            break;
        }
    }
    return out;
}

// Feeds the splitter two pieces cut at `at`, then finish, and joins everything it hands out; it
// works the same way as decodedInTwo, but moves the pieces out of the returned vectors.
std::vector<ecma48::Piece> splitInTwo(const QByteArray &bytes, qsizetype at)
{
    ecma48::Splitter splitter;
    std::vector<ecma48::Piece> pieces = splitter.take(bytes.left(at));
    for (ecma48::Piece &piece : splitter.take(bytes.mid(at)))
        pieces.push_back(std::move(piece));
    for (ecma48::Piece &piece : splitter.finish())
        pieces.push_back(std::move(piece));
    return pieces;
}

} // namespace

class tst_StreamText : public QObject
{
    Q_OBJECT
private slots:
    void utf8AtEveryCut_data();
    void utf8AtEveryCut();
    void utf8FieldKeepsEveryByte_data();
    void utf8FieldKeepsEveryByte();
    void sequencesAtEveryCut_data();
    void sequencesAtEveryCut();
    void strayEscapeHidesABoundedStretch();
    void sgrSetsTheStyle_data();
    void sgrSetsTheStyle();
};

// Valid two-, three- and four-byte characters, then each way a sequence is refused; every refused
// byte becomes a stray unit of its own, and a following good byte still decodes.
void tst_StreamText::utf8AtEveryCut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("degrees and micro") << QByteArray("21\xc2\xb0" "C 5\xc2\xb5" "A")
                                       << QStringLiteral("21\u00b0C 5\u00b5A");
    QTest::newRow("three and four bytes") << QByteArray("\xe2\x82\xac\xf0\x9f\x98\x80")
                                          << QStringLiteral("\u20ac\U0001F600");
    QTest::newRow("8-bit text is stray bytes") << QByteArray("\xb0" "C") << QStringLiteral("<B0>C");
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QStringLiteral("<C0><AF>");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("<ED><A0><80>");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("<F4><90><80><80>");
    QTest::newRow("cut short by a letter") << QByteArray("\xe2\x82" "A") << QStringLiteral("<E2><82>A");
    QTest::newRow("cut short by the end") << QByteArray("ok\xf0\x9f\x98") << QStringLiteral("ok<F0><9F><98>");
    // The second lead byte ends the first sequence early and starts one of its own: E2 is stray
    // alone, and C2 B0 still decode to one character.
    QTest::newRow("a new lead in the middle") << QByteArray("\xe2\xc2\xb0") << QStringLiteral("<E2>\u00b0");
}

void tst_StreamText::utf8AtEveryCut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    // The one-shot decode must match first; then every cut from 0 to bytes.size(), both ends
    // included, so a three-byte input is tried at four cuts.
    QCOMPARE(shown(utf8::decode(bytes)), expected);
    for (qsizetype at = 0; at <= bytes.size(); ++at)
        QCOMPARE(shown(decodedInTwo(bytes, at)), expected);
}

// Each row holds the bytes and how the ASCII field shows them: a stray byte appears as 0xF700 plus
// the byte (0xff gives U+F7FF, 0xb0 gives U+F7B0), and a control byte as its Unicode control
// picture (tab as U+2409, CR as U+240D).
void tst_StreamText::utf8FieldKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("field");
    QTest::newRow("characters") << QByteArray("\xc2\xb0" "C") << QStringLiteral("\u00b0C");
    QTest::newRow("a control byte is its picture") << QByteArray("a\tb\r") << QStringLiteral("a\u2409b\u240d");
    QTest::newRow("a stray byte stands for itself") << QByteArray("\xff" "A\xb0")
                                                    << QString(QChar(0xf7ff)) + "A" + QChar(0xf7b0);
    // The field shows control bytes as these pictures: a picture that came as
    // a character keeps its three bytes, and does not go out as one.
    QTest::newRow("a control picture that came as text") << QByteArray("\xe2\x90\x90" "A")
                                                         << QString(QChar(0xf7e2)) + QChar(0xf790) + QChar(0xf790) + "A";
}

// What a decimal list puts into the ASCII field in UTF-8 comes back unchanged.
void tst_StreamText::utf8FieldKeepsEveryByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, field);
    // Both directions for each row, so the field and the bytes round-trip exactly.
    QCOMPARE(utf8::toFieldText(bytes), field);
    QCOMPARE(utf8::fromFieldText(field), bytes);
    // Typed, a character goes out as UTF-8.
    QCOMPARE(utf8::fromFieldText(QStringLiteral("\u00b5A\U0001F600")), QByteArray("\xc2\xb5" "A\xf0\x9f\x98\x80"));
}

// Recognised sequences appear in brackets by kind; a sequence that breaks off is handed back as
// text with its ESC, shown as '^', so no received byte is dropped.
void tst_StreamText::sequencesAtEveryCut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a coloured line") << QByteArray("\x1b[0;32mI (42) boot: ok\x1b[0m\r\n")
                                     << QStringLiteral("[CSI:^[0;32m]I (42) boot: ok[CSI:^[0m]\r\n");
    QTest::newRow("cursor and erase") << QByteArray("\x1b[2K\x1b[1G$ ") << QStringLiteral("[CSI:^[2K][CSI:^[1G]$ ");
    QTest::newRow("private parameters") << QByteArray("\x1b[?25l.") << QStringLiteral("[CSI:^[?25l].");
    QTest::newRow("intermediate byte") << QByteArray("\x1b[1 q") << QStringLiteral("[CSI:^[1 q]");
    QTest::newRow("OSC ends at BEL") << QByteArray("\x1b]0;title\a$") << QStringLiteral("[STR:^]0;title!]$");
    QTest::newRow("OSC ends at ST") << QByteArray("\x1b]8;;x\x1b\\ln") << QStringLiteral("[STR:^]8;;x^\\]ln");
    QTest::newRow("charset designation") << QByteArray("\x1b(Bab") << QStringLiteral("[ESC:^(B]ab");
    QTest::newRow("a line break ends a sequence unfinished")
        << QByteArray("\x1b[31\nred") << QStringLiteral("^[31\nred");
    // A parameter byte after an intermediate byte is out of order, so the whole attempt goes back
    // as text.
    QTest::newRow("a parameter after an intermediate") << QByteArray("\x1b[ 1m") << QStringLiteral("^[ 1m");
    // An ESC inside an unfinished sequence gives up the bytes before it as text and starts a new
    // sequence of its own.
    QTest::newRow("an ESC ends a sequence and begins the next")
        << QByteArray("\x1b[3\x1b[1mB") << QStringLiteral("^[3[CSI:^[1m]B");
    // Inside an OSC string, an ESC not followed by '\' ends the string unfinished: "^]0;t" falls
    // back to text and ESC x is a two-byte escape.
    QTest::newRow("an ESC that does not end a string") << QByteArray("\x1b]0;t\x1bx") << QStringLiteral("^]0;t[ESC:^x]");
    // The first ESC is followed by another ESC, so it alone becomes text, and the second starts
    // the CSI.
    QTest::newRow("ESC ESC") << QByteArray("\x1b\x1b[mA") << QStringLiteral("^[CSI:^[m]A");
    // finish gives back a lone ESC at the very end as text.
    QTest::newRow("an ESC at the end") << QByteArray("A\x1b") << QStringLiteral("A^");
}

void tst_StreamText::sequencesAtEveryCut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    // Every cut, both ends included; the same expected string must come out each time.
    for (qsizetype at = 0; at <= bytes.size(); ++at)
        QCOMPARE(shown(splitInTwo(bytes, at)), expected);
}

// Past 256 bytes an unfinished sequence is text again, and nothing waits longer.
void tst_StreamText::strayEscapeHidesABoundedStretch()
{
    const QByteArray parameters(400, '1');
    ecma48::Splitter splitter;
    std::vector<ecma48::Piece> pieces;
    // One byte per take, so the pending bytes can be checked after every single byte: they must
    // always stay under kLongestSequence, and the splitter gives up before it holds that many.
    for (const char b : QByteArray("\x1b[") + parameters + "m") {
        for (ecma48::Piece &piece : splitter.take(QByteArray(1, b)))
            pieces.push_back(std::move(piece));
        QVERIFY(splitter.pending().size() < ecma48::kLongestSequence);
    }
    // Once it gives up, every piece is text, and joined together they equal the input, with no
    // byte lost or repeated.
    QByteArray text;
    for (const ecma48::Piece &piece : pieces) {
        QCOMPARE(piece.kind, ecma48::Piece::Kind::Text);
        text += piece.bytes;
    }
    QCOMPARE(text, QByteArray("\x1b[") + parameters + "m");

    // The longest that is still a sequence.
    const QByteArray longest = "\x1b[" + QByteArray(ecma48::kLongestSequence - 3, '1') + "m";
    // The final 'm' completes the sequence within one take, so no finish is needed for it to come
    // out as a single piece.
    const std::vector<ecma48::Piece> one = ecma48::Splitter().take(longest);
    QCOMPARE(one.size(), std::size_t(1));
    QCOMPARE(one[0].kind, ecma48::Piece::Kind::ControlSequence);
}

void tst_StreamText::sgrSetsTheStyle_data()
{
    QTest::addColumn<QByteArray>("sequences");
    QTest::addColumn<int>("foreground");
    QTest::addColumn<int>("background");
    QTest::addColumn<bool>("bold");
    // -1 is the default colour, 0x1000000 + RGB a 24-bit one.
    QTest::newRow("green") << QByteArray("\x1b[0;32m") << 2 << -1 << false;
    // 1 sets bold, 31 sets foreground index 1 and 44 sets background index 4.
    QTest::newRow("bold red on blue") << QByteArray("\x1b[1;31;44m") << 1 << 4 << true;
    // 91 and 103 are the bright forms, giving indexes 9 and 11.
    QTest::newRow("bright") << QByteArray("\x1b[91;103m") << 9 << 11 << false;
    QTest::newRow("256 colours") << QByteArray("\x1b[38;5;208;48;5;17m") << 208 << 17 << false;
    // 38;2;R;G;B gives an Rgb colour; 10, 20 and 30 pack to 0x0a141e, which is compared with
    // 0x1000000 added.
    QTest::newRow("24-bit") << QByteArray("\x1b[38;2;10;20;30m") << (0x1000000 | 0x0a141e) << -1 << false;
    // The colon form with an empty field after 2 gives the same colour as the semicolon form.
    QTest::newRow("24-bit with colons") << QByteArray("\x1b[38:2::10:20:30m") << (0x1000000 | 0x0a141e) << -1
                                        << false;
    // An empty parameter list resets everything, bold included.
    QTest::newRow("reset by nothing") << QByteArray("\x1b[1;33m\x1b[m") << -1 << -1 << false;
    // 39 and 49 return the colours to their defaults and 22 clears bold.
    QTest::newRow("defaults") << QByteArray("\x1b[1;33;45m\x1b[39;49;22m") << -1 << -1 << false;
    // Underline (4) and reverse (7) leave these three fields alone; 35 still sets index 5.
    QTest::newRow("other attributes pass") << QByteArray("\x1b[4;35;7m") << 5 << -1 << false;
    // The private sequence "?1m" is still a control sequence, but applySgr leaves the red from
    // before.
    QTest::newRow("not SGR") << QByteArray("\x1b[31m\x1b[?1m") << 1 << -1 << false;
    // An index of 300 is outside 0 to 255, so the earlier green stays.
    QTest::newRow("index out of range") << QByteArray("\x1b[32m\x1b[38;5;300m") << 2 << -1 << false;
}

void tst_StreamText::sgrSetsTheStyle()
{
    QFETCH(QByteArray, sequences);
    QFETCH(int, foreground);
    QFETCH(int, background);
    QFETCH(bool, bold);
    // Folds each colour into one int so the three kinds compare as plain numbers; -2 comes out
    // only for a kind that is none of the three.
    auto number = [](const ecma48::Colour &colour) {
        switch (colour.kind) {
        case ecma48::Colour::Kind::Default:
            return -1;
        case ecma48::Colour::Kind::Indexed:
            return int(colour.value);
        case ecma48::Colour::Kind::Rgb:
            return int(0x1000000 | colour.value);
        }
        return -2;
    };
    ecma48::Style style;
    // Every piece must be a control sequence, and the style is carried from one sequence to the
    // next, so a later sequence overrides an earlier one.
    for (const ecma48::Piece &piece : ecma48::Splitter().take(sequences)) {
        QVERIFY(piece.kind == ecma48::Piece::Kind::ControlSequence);
        style = ecma48::applySgr(style, piece.bytes);
    }
    QCOMPARE(number(style.foreground), foreground);
    QCOMPARE(number(style.background), background);
    QCOMPARE(style.bold, bold);
}

// No QApplication is created; these tests use no widgets.
QTEST_APPLESS_MAIN(tst_StreamText)
#include "tst_stream_text.moc"
