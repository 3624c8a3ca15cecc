// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "common/charset.h"
#include "common/line_breaks.h"
#include "ui/pane/pane_text.h"
#include "ui/pane/log_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The pane leaves this many pixels free around its text.
constexpr int kPaneMargin = 2;

// Bytes with breaks in every arrangement, zero and tab among them.
QByteArray randomBytes(QRandomGenerator &random, int length)
{
    // CR and LF each appear twice, so each is drawn with a chance of 2 in 10 and breaks come often
    // in every order. Tab, zero, space and one byte above 0x7F complete the set.
    static const char kAlphabet[] = {'\r', '\n', '\r', '\n', 'a', 'b', '\t', '\0', ' ', char(0xE9)};
    QByteArray bytes;
    for (int i = 0; i < length; ++i)
        bytes += kAlphabet[random.bounded(int(sizeof kAlphabet))];
    return bytes;
}

// The wrapped layout worked out the slow way, from the bytes alone: for every
// caret position, its row and column as the pane should draw it.
struct Layout
{
    qint64 rows = 0;
    // An LF that closes a CR LF pair keeps {-1, -1}.
    std::vector<PaneText::Place> places;
    std::vector<qsizetype> rowStarts;
};

// Lines are split at CR LF. Inside a line, the column grows by one per byte, and a tab jumps to
// the next multiple of 8. Worked example: "a\tb" at 8 columns puts a at column 0, the tab moves
// the column to 8, b lands on row 1 at column 0, and the end column of 9 gives 2 rows.
Layout referenceLayout(const QByteArray &text, int columns)
{
    Layout layout;
    // The extra entry is the caret position after the last byte.
    layout.places.resize(std::size_t(text.size() + 1), {-1, -1});
    qsizetype pos = 0;
    while (true) {
        qsizetype end = text.indexOf("\r\n", pos);
        const bool last = end < 0;
        if (last)
            end = text.size();
        const qint64 first = layout.rows;
        qint64 column = 0;
        for (qsizetype p = pos; p < end; ++p) {
            const qint64 row = column / columns;
            // resize fills new rows with p, which also covers rows that a wide tab jumps over.
            // Example: "\tx" at 3 columns moves the column to 8, so x is on row 2, and rows 1 and
            // 2 both start at byte 1.
            if (first + row >= qint64(layout.rowStarts.size()))
                layout.rowStarts.resize(std::size_t(first + row + 1), p);
            layout.places[std::size_t(p)] = {first + row, column % columns};
            column = text[p] == '\t' ? (column / 8 + 1) * 8 : column + 1;
        }
        // An empty line still takes one row; any other line takes the column divided by the width,
        // rounded up.
        const qint64 rows = column == 0 ? 1 : (column + columns - 1) / columns;
        // Rows that a tab at the end of a line reaches without a byte on them begin at the line's
        // end.
        layout.rowStarts.resize(std::size_t(first + rows), end);
        // A line that fills its last row exactly keeps its end caret on that row, at column
        // columns. For example, 80 bytes at 80 columns gives the place {0, 80} and one row, not a
        // new empty row.
        layout.places[std::size_t(end)] = column > 0 && column % columns == 0
                                              ? PaneText::Place{first + column / columns - 1, columns}
                                              : PaneText::Place{first + column / columns, column % columns};
        layout.rows += rows;
        if (last)
            break;
        // Skipping 2 bytes passes the CR LF pair, which leaves the LF's place unset.
        pos = end + 2;
    }
    return layout;
}

// Checks every look-up of `text` against the reference layout of its bytes.
void verifyLayout(const PaneText &text, const QByteArray &expectedBytes)
{
    QCOMPARE(text.toByteArray(), expectedBytes);
    const int columns = text.columnsPerRow();
    const Layout layout = referenceLayout(expectedBytes, columns);
    QCOMPARE(text.rowCount(), layout.rows);
    for (qsizetype p = 0; p <= expectedBytes.size(); ++p) {
        const PaneText::Place want = layout.places[std::size_t(p)];
        if (want.row < 0)
            continue; // the LF of a pair: no caret stands there
        const PaneText::Place got = text.placeOf(p);
        if (got.row != want.row || got.column != want.column)
            QFAIL(qPrintable(
                QStringLiteral("position %1 at columns %2: row %3 column %4, want row %5 column %6")
                    .arg(p)
                    .arg(columns)
                    .arg(got.row)
                    .arg(got.column)
                    .arg(want.row)
                    .arg(want.column)));
    }
    // The line index, which assistive technology maps its offsets with.
    qsizetype line = 0;
    for (qsizetype p = 0; p <= expectedBytes.size(); ++p) {
        // Only LF starts a new line here, because normalised text has no CR without an LF after
        // it.
        if (p > 0 && expectedBytes[p - 1] == '\n') {
            ++line;
            QCOMPARE(text.lineBegin(line), p);
        }
        QCOMPARE(text.lineNumber(p), line);
    }
    QCOMPARE(text.lineBegin(0), qsizetype(0));
    QCOMPARE(text.lineCount(), line + 1);
    PaneText::RowReader reader(text, 0);
    PaneText::Row row;
    qint64 r = 0;
    while (reader.next(row)) {
        QVERIFY(r < layout.rows);
        QCOMPARE(row.begin, layout.rowStarts[std::size_t(r)]);
        QCOMPARE(text.rowStart(r), row.begin);
        for (const PaneText::Glyph &g : row.glyphs) {
            QCOMPARE(text.placeOf(g.pos).row, r);
            QCOMPARE(text.positionAt(r, g.cell), g.pos);
        }
        ++r;
    }
    QCOMPARE(r, layout.rows);
}

// Lines of every length up to `longest`, a tab now and then, so that a
// chunk's lines take different numbers of rows.
QByteArray linesOfManyLengths(QRandomGenerator &random, qsizetype size, int longest)
{
    QByteArray out;
    out.reserve(size + longest + 2);
    while (out.size() < size) {
        const int length = random.bounded(longest + 1);
        for (int k = 0; k < length; ++k)
            out += "abcdefg\t"[random.bounded(8)];
        out += "\r\n";
    }
    return out;
}

// A press with Qt::Key_unknown and some text delivers characters that match no key on the
// keyboard. No release is sent.
void typeKey(QWidget *widget, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
}

} // namespace

class tst_LogPane : public QObject
{
    Q_OBJECT

private slots:
    void appendRules_data();
    void appendRules();
    void rawAppendDoesNotDependOnTheCuts();
    void capacityRefusesWholeAppend();
    void clearEmptiesThePane();
    void typing_data();
    void typing();
    void typedCharactersUseTheCharacterSet();
    void tabTypesTabOnlyInDataPane();
    void selectCopyAndPaste();
    void copyKeepsWhatWasSelected_data();
    void copyKeepsWhatWasSelected();
    void mouseSelects();
    void wrappedRows_data();
    void wrappedRows();
    void longLineWrapsAtPaneWidth();
    void layoutSurvivesEdits();
    void rewrapLaterIsExactWhereRead();
    void rewrapKeepsTheTopRowInSight();
    void viewFollowsOnlyAtBottom();
    void zeroBytesAreDrawn();
    void unassignedBytesAreToldApart();
};

// The rows test how line breaks are normalised to CR LF, across separate appends as well.
void tst_LogPane::appendRules_data()
{
    // Each step is "L" + text for appendLine, "R" + bytes for appendRaw, or
    // "C" for clear.
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("line into empty pane") << QByteArrayList{"Labc"} << QByteArray("abc\r\n");
    QTest::newRow("line after a line break")
        << QByteArrayList{"Labc", "Ldef"} << QByteArray("abc\r\ndef\r\n");
    QTest::newRow("line after raw text") << QByteArrayList{"Rabc", "Ldef"} << QByteArray("abc\r\ndef");
    QTest::newRow("raw continues that line")
        << QByteArrayList{"Rabc", "Ldef", "Rghi"} << QByteArray("abc\r\ndefghi");
    // A lone LF and a lone CR each become CR LF, and appendLine then adds its own break after
    // them.
    QTest::newRow("breaks inside a line") << QByteArrayList{"Lx\ny\r"} << QByteArray("x\r\ny\r\n\r\n");
    QTest::newRow("LF CR is two breaks") << QByteArrayList{"Ra\n\rb"} << QByteArray("a\r\n\r\nb");
    QTest::newRow("CR LF pair stays") << QByteArrayList{"Ra\r\nb"} << QByteArray("a\r\nb");
    QTest::newRow("split CR LF is one break") << QByteArrayList{"Ra\r", "R\nb"} << QByteArray("a\r\nb");
    QTest::newRow("split CR LF, LF alone") << QByteArrayList{"Ra\r", "R\n", "Rb"} << QByteArray("a\r\nb");
    QTest::newRow("CR then CR LF") << QByteArrayList{"Ra\r", "R\r\nb"} << QByteArray("a\r\n\r\nb");
    QTest::newRow("LF CR split is two breaks") << QByteArrayList{"Ra\n", "R\rb"} << QByteArray("a\r\n\r\nb");
    // Once the pending CR is forgotten, the LF that follows is a break on its own.
    QTest::newRow("clear forgets a pending CR") << QByteArrayList{"Ra\r", "C", "R\nb"} << QByteArray("\r\nb");
    QTest::newRow("a line between forgets it")
        << QByteArrayList{"Ra\r", "Lx", "R\nb"} << QByteArray("a\r\nx\r\n\r\nb");
    QTest::newRow("CR at end then text") << QByteArrayList{"Ra\r", "Rb"} << QByteArray("a\r\nb");
    QTest::newRow("lone LF") << QByteArrayList{"Ra\nb"} << QByteArray("a\r\nb");
    QTest::newRow("zero byte keeps later text")
        << QByteArrayList{QByteArray("Ra\0b", 4), QByteArray("Lc\0d", 4), QByteArray("R\0", 2)}
        << QByteArray("a\0b\r\nc\0d\0", 9);
}

// After clear, the spy is emptied as well, since the insertions made before it no longer exist in
// the text.
void tst_LogPane::appendRules()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArray, text);
    LogPane pane;
    QSignalSpy inserted(&pane, &LogPane::textInserted);
    for (const QByteArray &step : steps) {
        if (step.startsWith('L')) {
            pane.appendLine(step.mid(1));
        } else if (step == "C") {
            pane.clear();
            inserted.clear();
        } else {
            pane.appendRaw(step.mid(1));
        }
    }
    QCOMPARE(pane.text(), text);
    QCOMPARE(pane.size(), text.size());
    // The insertions, read in order, tile the whole text.
    qsizetype covered = 0;
    for (const QList<QVariant> &signal : inserted) {
        // Each insertion must start exactly where the previous one ended, so the insertions never
        // overlap and never leave a gap.
        QCOMPARE(signal.at(0).value<qsizetype>(), covered);
        covered += signal.at(1).value<qsizetype>();
    }
    QCOMPARE(covered, text.size());
}

// The fixed seed makes any failure come back the same way on every run. Pieces can be 0 to 5 bytes
// long, so empty appends and splits between CR and LF both happen.
void tst_LogPane::rawAppendDoesNotDependOnTheCuts()
{
    // Streams rich in CR and LF, cut at random places, must show exactly what
    // the whole stream shows appended at once.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 2000; ++round) {
        const QByteArray whole = randomBytes(random, random.bounded(1, 40));
        LogPane once;
        once.appendRaw(whole);
        QCOMPARE(once.text(), linebreaks::normalize(whole));

        LogPane cut;
        for (qsizetype at = 0; at < whole.size();) {
            const qsizetype length = random.bounded(0, 6);
            cut.appendRaw(whole.mid(at, length));
            at += length;
        }
        QCOMPARE(cut.text(), once.text());
    }
}

// Worked numbers: after 8 bytes, "9\n" would become "9\r\n" and make 11, which is more than 10, so
// the whole append is refused and nothing is inserted.
void tst_LogPane::capacityRefusesWholeAppend()
{
    LogPane pane(nullptr, 10);
    QCOMPARE(pane.capacity(), 10);
    pane.appendRaw("12345678");
    QSignalSpy inserted(&pane, &LogPane::textInserted);
    try {
        pane.appendRaw("9\n");
        QFAIL("an append past the capacity went through");
    } catch (const PaneFull &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("Text exceeds memo capacity"));
    }
    // appendLine("9") adds "9\r\n" as well, which is also 11 bytes, so it is refused too.
    QVERIFY_THROWS_EXCEPTION(PaneFull, pane.appendLine("9"));
    QCOMPARE(pane.text(), QByteArray("12345678"));
    QCOMPARE(inserted.count(), 0);

    // The limit counts the bytes after normalising: one LF becomes two.
    pane.appendRaw("\n");
    QCOMPARE(pane.text(), QByteArray("12345678\r\n"));

    // Typing into a full pane is refused, not thrown.
    pane.setCursorPosition(0);
    QTest::keyClick(&pane, Qt::Key_A);
    QCOMPARE(pane.text(), QByteArray("12345678\r\n"));
}

// Even after clear, the empty pane still has one row, the caret goes back to 0, and the pane takes
// new lines afterwards.
void tst_LogPane::clearEmptiesThePane()
{
    LogPane pane;
    for (int i = 0; i < 1000; ++i)
        pane.appendLine("a line of the protocol");
    pane.setCursorPosition(5);
    QSignalSpy cleared(&pane, &LogPane::cleared);
    pane.clear();
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(pane.text(), QByteArray());
    QCOMPARE(pane.rowCount(), 1);
    QCOMPARE(pane.cursorPosition(), 0);
    pane.appendLine("again");
    QCOMPARE(pane.text(), QByteArray("again\r\n"));
}

void tst_LogPane::typing_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QByteArray>("after");

    QTestEventList middle;
    middle.addKeyClicks(", big");
    QTest::newRow("in the middle") << QByteArray("hello world\r\n") << 5 << middle
                                   << QByteArray("hello, big world\r\n");
    QTestEventList end;
    end.addKeyClicks("cd");
    QTest::newRow("at the end") << QByteArray("ab") << 2 << end << QByteArray("abcd");
    QTestEventList enter;
    enter.addKeyClick(Qt::Key_Return);
    QTest::newRow("enter inserts CR LF") << QByteArray("ab") << 1 << enter << QByteArray("a\r\nb");
    QTestEventList backspace;
    backspace.addKeyClick(Qt::Key_Backspace);
    // Caret 3 sits just before b, after the pair, so Backspace removes both bytes of the pair.
    QTest::newRow("backspace takes a CR LF as one")
        << QByteArray("a\r\nb") << 3 << backspace << QByteArray("ab");
    QTestEventList del;
    del.addKeyClick(Qt::Key_Delete);
    QTest::newRow("delete takes a CR LF as one") << QByteArray("a\r\nb") << 1 << del << QByteArray("ab");
    QTestEventList right;
    right.addKeyClick(Qt::Key_Right);
    right.addKeyClick('x');
    QTest::newRow("right steps over a CR LF") << QByteArray("a\r\nb") << 1 << right << QByteArray("a\r\nxb");
    QTestEventList down;
    down.addKeyClick(Qt::Key_Down);
    down.addKeyClick('x');
    QTest::newRow("down keeps the column")
        << QByteArray("abc\r\ndef") << 1 << down << QByteArray("abc\r\ndxef");
    QTestEventList up;
    up.addKeyClick(Qt::Key_Up);
    up.addKeyClick('x');
    // Caret 6 is at column 3 of "bcd". The line above has only one column, so the caret stops at
    // its end, at position 1.
    QTest::newRow("up to a shorter line ends it")
        << QByteArray("a\r\nbcd") << 6 << up << QByteArray("ax\r\nbcd");
    QTestEventList replace;
    replace.addKeyClick(Qt::Key_Left, Qt::ShiftModifier);
    replace.addKeyClick(Qt::Key_Left, Qt::ShiftModifier);
    replace.addKeyClick('X');
    QTest::newRow("typing replaces the selection")
        << QByteArray("abcdef") << 4 << replace << QByteArray("abXef");
    QTestEventList ends;
    ends.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    ends.addKeyClick('z');
    ends.addKeyClick(Qt::Key_Home, Qt::ControlModifier);
    ends.addKeyClick('y');
    ends.addKeyClick(Qt::Key_End);
    ends.addKeyClick('w');
    QTest::newRow("ctrl+end, ctrl+home, end")
        << QByteArray("ab\r\ncd") << 3 << ends << QByteArray("yabw\r\ncdz");
    QTestEventList zero;
    zero.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    zero.addKeyClicks("q");
    QTest::newRow("after a zero byte") << QByteArray("a\0b", 3) << 0 << zero << QByteArray("a\0bq", 4);
}

void tst_LogPane::typing()
{
    QFETCH(QByteArray, before);
    QFETCH(int, caret);
    QFETCH(QTestEventList, keys);
    QFETCH(QByteArray, after);
    LogPane pane;
    // The size gives the pane rows, so that Up and Down have somewhere to move.
    pane.resize(400, 200);
    pane.appendRaw(before);
    pane.setCursorPosition(caret);
    keys.simulate(&pane);
    QCOMPARE(pane.text(), after);
}

void tst_LogPane::typedCharactersUseTheCharacterSet()
{
    LogPane pane;
    QSignalSpy inserted(&pane, &LogPane::textInserted);
    QSignalSpy removed(&pane, &LogPane::textRemoved);
    // The three characters become one insertion of 3 bytes, one byte per character. A character
    // missing from the set is stored as '?'.
    typeKey(&pane, QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xC5\x82")); // é € ł
    QCOMPARE(pane.text(), QByteArray("\xE9\x80?"));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).value<qsizetype>(), 3);

    // The anchor stays after the last byte, so this selects bytes 1 to 3, and Return replaces them
    // with a CR LF, removing 2 bytes at position 1.
    pane.setCursorPosition(1, true);
    QTest::keyClick(&pane, Qt::Key_Return);
    QCOMPARE(pane.text(), QByteArray("\xE9\r\n"));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).value<qsizetype>(), 1);
    QCOMPARE(removed.at(0).at(1).value<qsizetype>(), 2);
}

// By default Tab moves the focus on to the next widget and types nothing. After
// setTabTypesTab(true), it types a tab and the focus stays in the pane.
void tst_LogPane::tabTypesTabOnlyInDataPane()
{
    QWidget window;
    auto *before = new QLineEdit(&window);
    auto *pane = new LogPane(&window);
    auto *after = new QLineEdit(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(pane);
    layout->addWidget(after);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Tab);
    QCOMPARE(window.focusWidget(), after);
    QCOMPARE(pane->text(), QByteArray());

    pane->setTabTypesTab(true);
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Tab);
    QCOMPARE(window.focusWidget(), pane);
    QCOMPARE(pane->text(), QByteArray("\t"));
}

void tst_LogPane::selectCopyAndPaste()
{
    LogPane pane;
    pane.appendRaw(QByteArray("ab\tc\r\n\x01z\0", 9));
    pane.setCursorPosition(1);
    QTest::keyClick(&pane, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&pane, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(pane.selectedText(), QByteArray("b\t"));

    // The clipboard gets the received characters, control bytes and zeros
    // included, and "\n" for a break; pasted back, they are the same bytes.
    QTest::keyClick(&pane, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(pane.selectionStart(), 0);
    QCOMPARE(pane.selectionEnd(), 9);
    QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf16(u"ab\tc\n\u0001z\u0000", 8));

    // A lone LF and a lone CR in pasted text each become CR LF, just as they do in appended text.
    QGuiApplication::clipboard()->setText(QStringLiteral("x\ny\r"));
    QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&pane, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(pane.text(), QByteArray("ab\tc\r\n\x01z\0x\r\ny\r\n", 15));
}

void tst_LogPane::copyKeepsWhatWasSelected_data()
{
    QTest::addColumn<QString>("after");
    QTest::newRow("more arrives") << "append";
    QTest::newRow("typing inside the selection") << "type";
    QTest::newRow("the selection deleted") << "delete";
    QTest::newRow("the pane cleared") << "clear";
}

void tst_LogPane::copyKeepsWhatWasSelected()
{
    QFETCH(QString, after);
    LogPane pane;
    // Several storage chunks, and a selection that starts and ends inside them.
    QByteArray received;
    // Each record is the number followed by 11 bytes, and records are added until the text reaches
    // 300000 bytes.
    for (int i = 0; received.size() < 300000; ++i)
        received += QByteArray::number(i) + QByteArray(" \xe9\x80\t\0line\r\n", 11);
    pane.appendRaw(received);
    const qsizetype from = 70001, to = 250003;
    pane.setCursorPosition(from);
    pane.setCursorPosition(to, true);
    // The expected text is worked out before any edit, so the clipboard must still hold what the
    // selection held at the time of copy.
    const QString wanted = charset::toCopyText(received.mid(from, to - from));
    pane.copy();

    if (after == QLatin1String("append")) {
        pane.appendRaw("tail");
    } else if (after == QLatin1String("type")) {
        pane.setCursorPosition(from + 10);
        QTest::keyClicks(&pane, QStringLiteral("typed"));
    } else if (after == QLatin1String("delete")) {
        QTest::keyClick(&pane, Qt::Key_Delete);
        // Delete with a selection removes all of it: to - from = 180002 bytes.
        QCOMPARE(pane.size(), received.size() - (to - from));
    } else {
        pane.clear();
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), wanted);
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")), wanted.toUtf8());
}

void tst_LogPane::mouseSelects()
{
    LogPane pane;
    pane.resize(400, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.appendLine("hello world");
    pane.appendLine("second");
    const qreal cw = QFontMetricsF(pane.font()).horizontalAdvance(QLatin1Char('0'));
    const int lineHeight = int(std::ceil(QFontMetricsF(pane.font()).lineSpacing()));
    // Points at the middle of a character cell: the margin, plus column + 0.5 character widths
    // across, plus half a line height into the row.
    const auto cell = [&](int column, int row) {
        return QPoint(int(kPaneMargin + (column + 0.5) * cw),
                      kPaneMargin + row * lineHeight + lineHeight / 2);
    };
    QWidget *view = pane.viewport();

    QTest::mouseClick(view, Qt::LeftButton, {}, cell(3, 1));
    // "hello world\r\n" is 13 bytes long, so column 3 of row 1 is position 16.
    QCOMPARE(pane.cursorPosition(), 13 + 3);

    QTest::mousePress(view, Qt::LeftButton, {}, cell(1, 0));
    QMouseEvent drag(QEvent::MouseMove, cell(4, 0), view->mapToGlobal(cell(4, 0)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    QTest::mouseRelease(view, Qt::LeftButton, {}, cell(4, 0));
    // Dragging from column 1 to column 4 selects bytes 1 to 4 of the first line.
    QCOMPARE(pane.selectedText(), QByteArray("ell"));

    QTest::mouseDClick(view, Qt::LeftButton, {}, cell(8, 0));
    QCOMPARE(pane.selectedText(), QByteArray("world"));
}

void tst_LogPane::wrappedRows_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<qint64>("rows");
    // Even empty text has one row. The long single line gives 200000 / 80 = 2500 rows.
    QTest::newRow("empty text") << QByteArray() << 80 << qint64(1);
    QTest::newRow("short line") << QByteArray("abc") << 80 << qint64(1);
    QTest::newRow("exactly one row") << QByteArray(80, 'a') << 80 << qint64(1);
    QTest::newRow("one past a row") << QByteArray(81, 'a') << 80 << qint64(2);
    QTest::newRow("long single line") << QByteArray(200000, 'a') << 80 << qint64(2500);
    QTest::newRow("break ends in an empty row") << QByteArray("abc\r\n") << 80 << qint64(2);
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n") << 80 << qint64(3);
    QTest::newRow("tab goes to the next stop") << QByteArray("a\tb") << 8 << qint64(2);
    // Worked numbers: the tab at column 3 moves the column to 8, and 8 at 5 columns rounds up to 2
    // rows.
    QTest::newRow("tab overhangs the row") << QByteArray("abc\t") << 5 << qint64(2);
    QTest::newRow("tab wider than a row") << QByteArray("\tx") << 3 << qint64(3);
    QTest::newRow("control bytes take a cell") << QByteArray("\0\0\0\0", 4) << 2 << qint64(2);
}

void tst_LogPane::wrappedRows()
{
    QFETCH(QByteArray, text);
    QFETCH(int, columns);
    QFETCH(qint64, rows);
    // The store gets the whole text in one append. typed uses chunks of 16 bytes and is built up
    // from the back.
    PaneText store;
    store.setColumnsPerRow(columns);
    store.append(text.constData(), text.size());
    QCOMPARE(store.rowCount(), rows);

    // The same text typed in pieces at the front lays out alike.
    PaneText typed(16);
    typed.setColumnsPerRow(columns);
    // Pieces of up to 7 bytes are inserted at position 0, last piece first. For 10 bytes, bytes 3
    // to 9 go in first, then bytes 0 to 2.
    for (qsizetype i = text.size(); i > 0; i -= std::min<qsizetype>(i, 7)) {
        const qsizetype from = std::max<qsizetype>(0, i - 7);
        typed.insert(0, text.constData() + from, i - from);
    }
    QCOMPARE(typed.toByteArray(), text);
    QCOMPARE(typed.rowCount(), rows);
}

void tst_LogPane::longLineWrapsAtPaneWidth()
{
    LogPane pane;
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const int columns = pane.columnsPerRow();
    const qreal cw = QFontMetricsF(pane.font()).horizontalAdvance(QLatin1Char('0'));
    // The column count is the viewport width minus both margins, divided by the width of one
    // character and rounded down.
    QCOMPARE(columns, int((pane.viewport()->width() - 2 * kPaneMargin) / cw));

    // Far longer than a storage chunk, received in small pieces.
    const qsizetype length = 300000;
    for (qsizetype done = 0; done < length; done += 1000)
        pane.appendRaw(QByteArray(1000, 'x'));
    QCOMPARE(pane.rowCount(), (length + columns - 1) / columns);

    // Making the pane narrower has to wrap the whole line again, at fewer columns per row.
    pane.resize(200, 300);
    const int narrower = pane.columnsPerRow();
    QVERIFY(narrower < columns);
    QCOMPARE(pane.rowCount(), (length + narrower - 1) / narrower);
}

void tst_LogPane::layoutSurvivesEdits()
{
    QRandomGenerator random(7);
    for (int round = 0; round < 40; ++round) {
        // Chunks of a few bytes put every kind of boundary in the way.
        PaneText text(random.bounded(1, 12));
        QByteArray model;
        const int columns = QList<int>{1, 3, 5, 8, 13, 80}[random.bounded(6)];
        // The pane starts at a width different from columns, so the change at step 15 and the
        // final set both make it wrap again.
        text.setColumnsPerRow(columns == 1 ? 2 : 1);
        // Snapshots taken on the way keep what they saw, whatever the later
        // edits do to the chunks they share.
        std::vector<std::pair<PaneText::Snapshot, QByteArray>> snapshots;
        for (int step = 0; step < 30; ++step) {
            if (random.bounded(3) == 0) {
                const qsizetype from = random.bounded(model.size() + 1);
                const qsizetype length = random.bounded(model.size() - from + 1);
                snapshots.emplace_back(text.snapshot(from, length), model.mid(from, length));
            }
            const auto snap = [&model](qsizetype pos) {
                // A position on the LF of a pair moves back onto its CR, so no edit ever splits a
                // CR LF.
                return pos > 0 && pos < model.size() && model[pos] == '\n' ? pos - 1 : pos;
            };
            const int kind = random.bounded(4);
            // Kinds 0 and 1 append, 2 inserts and 3 removes, so appends come about half the time.
            // An empty text always gets an append, since there is nothing in it to remove.
            if (kind <= 1 || model.isEmpty()) {
                const QByteArray added = linebreaks::normalize(randomBytes(random, random.bounded(1, 30)));
                text.append(added.constData(), added.size());
                model += added;
            } else if (kind == 2) {
                const qsizetype pos = snap(random.bounded(model.size() + 1));
                const QByteArray added = linebreaks::normalize(randomBytes(random, random.bounded(1, 30)));
                text.insert(pos, added.constData(), added.size());
                model.insert(pos, added);
            } else {
                const qsizetype from = snap(random.bounded(model.size() + 1));
                const qsizetype to = snap(std::min<qsizetype>(model.size(), from + random.bounded(1, 40)));
                text.remove(from, to - from);
                model.remove(from, to - from);
            }
            if (step == 15)
                text.setColumnsPerRow(columns);
        }
        text.setColumnsPerRow(columns);
        verifyLayout(text, model);
        if (QTest::currentTestFailed())
            return;
        // Clearing the text before the snapshots are read shows that each snapshot keeps its own
        // bytes.
        text.clear();
        for (const auto &[snapshot, saw] : snapshots) {
            QCOMPARE(snapshot.size(), saw.size());
            QCOMPARE(snapshot.toByteArray(), saw);
        }
    }
}

void tst_LogPane::rewrapLaterIsExactWhereRead()
{
    QRandomGenerator random(11);
    for (int round = 0; round < 8; ++round) {
        PaneText text(random.bounded(100, 200));
        QByteArray model = linesOfManyLengths(random, 20000, 60);
        text.setColumnsPerRow(50);
        text.append(model.constData(), model.size());
        int columns = QList<int>{7, 13, 20}[random.bounded(3)];
        // With Rewrap::Later the rows are not all redone at once, and each rewrapSome call below
        // carries on the pending work.
        text.setColumnsPerRow(columns, PaneText::Rewrap::Later);
        QVERIFY(text.rewrapPending());
        // While a wrap is still pending, row numbers may differ from the final ones, so only the
        // columns and row starts are compared, and each row number is only used through rowStart.
        for (int step = 0; text.rewrapPending(); ++step) {
            // Wherever it is read before the wrap is done, a row is the row
            // the finished wrap has there.
            const Layout layout = referenceLayout(model, columns);
            for (int k = 0; k < 4; ++k) {
                qsizetype p = random.bounded(model.size() + 1);
                // A position on the LF of a pair moves back to its CR, which has a place.
                if (layout.places[std::size_t(p)].row < 0)
                    --p;
                const PaneText::Place want = layout.places[std::size_t(p)];
                const PaneText::Place got = text.placeOf(p);
                QCOMPARE(got.column, want.column);
                QCOMPARE(text.rowStart(got.row), layout.rowStarts[std::size_t(want.row)]);
                PaneText::RowReader reader(text, got.row);
                PaneText::Row row;
                QVERIFY(reader.next(row));
                QCOMPARE(row.begin, layout.rowStarts[std::size_t(want.row)]);
            }
            // Edits and a change of width on the way.
            const QByteArray added = linesOfManyLengths(random, random.bounded(1, 300), 60);
            const auto snap = [&model](qsizetype pos) {
                return pos > 0 && pos < model.size() && model[pos] == '\n' ? pos - 1 : pos;
            };
            // With step % 4 equal to 0 there is no edit, so some steps only read and wrap.
            if (step % 4 == 1) {
                text.append(added.constData(), added.size());
                model += added;
            } else if (step % 4 == 2) {
                const qsizetype pos = snap(random.bounded(model.size() + 1));
                text.insert(pos, added.constData(), added.size());
                model.insert(pos, added);
            } else if (step % 4 == 3) {
                const qsizetype from = snap(random.bounded(model.size() + 1));
                const qsizetype to = snap(std::min<qsizetype>(model.size(), from + random.bounded(1, 500)));
                text.remove(from, to - from);
                model.remove(from, to - from);
            }
            if (step == 5) {
                columns = columns == 7 ? 9 : 7;
                text.setColumnsPerRow(columns, PaneText::Rewrap::Later);
            }
            text.rewrapSome(std::chrono::steady_clock::now());
        }
        verifyLayout(text, model);
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_LogPane::rewrapKeepsTheTopRowInSight()
{
    LogPane pane;
    pane.resize(400, 300);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Enough storage chunks of lines of many lengths that the wrap is left
    // for later, and takes more than one slice.
    QRandomGenerator random(5);
    // 20 << 20 is 20971520 bytes of lines up to 200 long.
    pane.appendRaw(linesOfManyLengths(random, qsizetype(20) << 20, 200));
    QScrollBar *bar = pane.verticalScrollBar();
    // Waits until the scroll range covers every row: maximum plus pageStep equals the row count.
    QTRY_COMPARE(qint64(bar->maximum()) + bar->pageStep(), pane.rowCount());
    bar->setValue(bar->maximum() / 2);
    const qsizetype top = pane.paneText().rowStart(bar->value());

    // Showing the times makes the text column narrower, which leaves a wrap pending.
    pane.setTimesShown(true);
    QVERIFY(pane.paneText().rewrapPending());
    // The first byte in sight: right of the times, in the top row.
    const qreal cw = QFontMetricsF(pane.font()).horizontalAdvance(QLatin1Char('0'));
    // The times take 13 cells to the left, and one extra pixel puts the point inside the first
    // text cell.
    const QPoint topLeft(int(kPaneMargin + 13 * cw) + 1, kPaneMargin + 1);
    const qsizetype shown = pane.positionAt(topLeft);
    QCOMPARE(shown, pane.paneText().rowStart(pane.paneText().placeOf(top).row));
    QDeadlineTimer limit(std::chrono::seconds(60));
    // Looking up places every 400000 bytes from the start wraps rows above the view out of turn,
    // and the first byte in sight must not move, whether or not queued events have run. The loop
    // gives up after 60 seconds.
    for (qsizetype early = 0; pane.paneText().rewrapPending() && !limit.hasExpired(); early += 400000) {
        // Looking up a place above the top (as a caret there or a screen
        // reader does) wraps its lines out of turn.
        pane.characterRect(early);
        QCOMPARE(pane.positionAt(topLeft), shown);
        QCoreApplication::processEvents();
        QCOMPARE(pane.positionAt(topLeft), shown);
    }
    QVERIFY(!pane.paneText().rewrapPending());

    // Then the rows are those of the text wrapped all at once.
    PaneText wrapped;
    wrapped.setColumnsPerRow(pane.columnsPerRow());
    const QByteArray all = pane.text();
    wrapped.append(all.constData(), all.size());
    QCOMPARE(pane.rowCount(), wrapped.rowCount());
    QCOMPARE(qint64(bar->maximum()) + bar->pageStep(), wrapped.rowCount());
    // The view is left on the row where the first byte in sight falls in the finished wrap.
    QCOMPARE(qint64(bar->value()), wrapped.placeOf(shown).row);
}

void tst_LogPane::viewFollowsOnlyAtBottom()
{
    LogPane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QScrollBar *bar = pane.verticalScrollBar();
    for (int i = 0; i < 200; ++i)
        pane.appendLine("line");
    QTRY_COMPARE(qint64(bar->maximum()) + bar->pageStep(), pane.rowCount());
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(pane.isAtBottom());

    // At value 10 the view is no longer at the bottom, so new lines must not scroll it.
    bar->setValue(10);
    QVERIFY(!pane.isAtBottom());
    const int before = bar->maximum();
    for (int i = 0; i < 100; ++i)
        pane.appendLine("more");
    QTRY_COMPARE(bar->maximum(), before + 100);
    QCOMPARE(bar->value(), 10);
    QVERIFY(!pane.isAtBottom());

    bar->setValue(bar->maximum());
    QVERIFY(pane.isAtBottom());
    // The last line's empty row takes "a", and "b" and "c" each add a row, so the maximum grows by
    // 2.
    pane.appendRaw("a\r\nb\r\nc");
    QTRY_COMPARE(bar->maximum(), before + 102);
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_LogPane::zeroBytesAreDrawn()
{
    LogPane pane;
    pane.resize(200, 100);
    const QImage empty = pane.grab().toImage();
    pane.appendRaw(QByteArray(3, '\0'));
    const QImage zeros = pane.grab().toImage();
    pane.appendRaw("ab");
    // Selects bytes 1 to 4, so the selected image must differ from the image of the zero bytes.
    pane.setCursorPosition(1);
    pane.setCursorPosition(4, true);
    const QImage selected = pane.grab().toImage();
    QVERIFY(zeros != empty);
    QVERIFY(selected != zeros);
}

void tst_LogPane::unassignedBytesAreToldApart()
{
    // Each of the five bytes with no character is drawn, and drawn unlike
    // the others.
    QList<QImage> drawn;
    // A new pane for each byte means each image shows that byte alone.
    for (unsigned char byte : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        LogPane pane;
        pane.resize(200, 100);
        const QImage empty = pane.grab().toImage();
        pane.appendRaw(QByteArray(1, char(byte)));
        drawn.append(pane.grab().toImage());
        QVERIFY(drawn.last() != empty);
    }
    // Every pair of images is compared once, and a failure names the two indices.
    for (int i = 0; i < drawn.size(); ++i) {
        for (int j = i + 1; j < drawn.size(); ++j)
            QVERIFY2(drawn[i] != drawn[j], qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
    }
}

QTEST_MAIN(tst_LogPane)
#include "tst_log_pane.moc"
