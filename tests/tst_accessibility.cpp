// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
// The window for a screen reader and for the keyboard alone: the panes as
// accessible text, what each control is called, and the ways Tab, Ctrl+Tab
// and Space take through the controls.
#include "common/charset.h"
#include "common/line_breaks.h"
#include "port/serial/comm_port.h"
#include "pty.h"
#include "ui/labeled_edit.h"
#include "ui/lamp.h"
#include "ui/pane/hex_rows.h"
#include "ui/pane/log_pane.h"
#include "ui/pane/log_pane_accessible.h"
#include "ui/tarvoli_frm.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <tuple>
#include <vector>

namespace {

// COM1 on a pseudo-terminal, the other ports on no device.
struct OnePort
{
    // Members are built in the order they are declared and destroyed in reverse, so these two
    // exist before the window is made and outlive it.
    ErrorRecorder errors;
    BeepCounter beeps;
    // Declared before the window because the window's port map is built from its path; the
    // pseudo-terminal must already exist when the window is constructed.
    Pty com1;
    TTARVOLI_FRM w{mapPorts({com1.path()})};
};

// What a pane should read as: each byte as drawn, each CR LF as one "\n".
QString shown(const QByteArray &bytes)
{
    // The replacement runs on the converted text, so only a CR LF pair becomes one "\n"; a lone CR
    // or LF stays as toVisibleText gives it. For "A\r\nB" the result has three characters.
    return charset::toVisibleText(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The byte at which each character starts, and the end of the text last.
std::vector<qsizetype> characterStarts(const QByteArray &bytes)
{
    // Entry k is the byte where character k of shown() begins. For "a\r\nb" the starts are 0, 1, 3
    // and then 4, the end.
    std::vector<qsizetype> starts;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        starts.push_back(i);
        // A CR LF pair counts as one character, so the index skips its LF. The bound check keeps a
        // CR in the last byte from reading past the end, and that CR stays a character of its own.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
    }
    // The closing entry lets an offset equal to the character count map to the byte size, which
    // the caret checks rely on.
    starts.push_back(bytes.size());
    return starts;
}

// Null when the widget has no accessible interface, and also when its interface offers no text.
QAccessibleTextInterface *textOf(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->textInterface() : nullptr;
}

// There is no null check, so this is only for widgets whose interface offers text.
QString wholeText(QWidget *widget)
{
    QAccessibleTextInterface *text = textOf(widget);
    // The range from 0 to the character count covers the whole text.
    return text->text(0, text->characterCount());
}

// One event from the panes as assistive technology would have heard it.
struct Heard
{
    // Which of the four recorded event kinds this is.
    QAccessible::Event type;
    // The change position for inserts and removals, the selection start for selection changes, and
    // -1 when the event carries neither.
    int position;
    // The inserted or removed text; for a selection change it holds the selection end as a decimal
    // number.
    QString text;
    // The caret as the event reported it, or -1 when there is none.
    int cursor;

    // All four fields take part, so QCOMPARE can compare whole vectors of events.
    bool operator==(const Heard &other) const
    {
        return type == other.type && position == other.position && text == other.text &&
               cursor == other.cursor;
    }
};

// QCOMPARE prints both sides of a failed comparison through an overload of this name. Each event
// appears as its type number, position, quoted text and caret, and events are separated by
// semicolons.
char *toString(const std::vector<Heard> &list)
{
    QStringList parts;
    for (const Heard &h : list)
        parts << QStringLiteral("%1 at %2 \"%3\" caret %4")
                     .arg(int(h.type))
                     .arg(h.position)
                     .arg(h.text)
                     .arg(h.cursor);
    // QTest::toString hands back a newly allocated C string, which QTest frees after printing.
    return QTest::toString(parts.join(QStringLiteral("; ")));
}

char *toString(const Heard &h)
{
    // A single event is printed as a one-element list.
    return toString(std::vector<Heard>{h});
}

// The sink takes the plain function hear, which cannot capture state, so what it records lives
// here at file scope. Each entry pairs the object the event came from with what was heard.
std::vector<std::pair<QObject *, Heard>> heard;

// Only the four text event kinds are kept. Each case reads its own event subclass and copies the
// fields that subclass carries.
void hear(QAccessibleEvent *event)
{
    // The defaults stand for fields that a kind of event does not carry.
    Heard h{event->type(), -1, {}, -1};
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        h = {e->type(), e->changePosition(), e->textInserted(), e->cursorPosition()};
        break;
    }
    case QAccessible::TextRemoved: {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        h = {e->type(), e->changePosition(), e->textRemoved(), e->cursorPosition()};
        break;
    }
    case QAccessible::TextSelectionChanged: {
        auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        // The selection end goes into the text field, which is why the expected selection events
        // compare against strings such as "7".
        h = {e->type(), e->selectionStart(), QString::number(e->selectionEnd()), e->cursorPosition()};
        break;
    }
    case QAccessible::TextCaretMoved:
        h = {event->type(), -1, {}, static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition()};
        break;
    // Every other event kind is dropped.
    default:
        return;
    }
    // The source object is kept so that Listener::of can pick out the events of one pane.
    heard.emplace_back(event->object(), h);
}

// Stands in for a screen reader while it lives: accessibility is on, and the
// text events of the panes are recorded.
class Listener
{
public:
    // Earlier events are cleared first. The sink is installed before accessibility is switched on,
    // so the first event is already heard.
    Listener()
    {
        heard.clear();
        m_previous = setPaneEventSink(hear);
        QAccessible::setActive(true);
    }
    // Teardown runs in the reverse order of setup and restores the sink that was in place before.
    // Clearing the list afterwards keeps this listener's events out of later tests.
    ~Listener()
    {
        QAccessible::setActive(false);
        setPaneEventSink(m_previous);
        heard.clear();
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Returns the events of one object and one kind, in the order they arrived.
    static std::vector<Heard> of(QObject *pane, QAccessible::Event type)
    {
        std::vector<Heard> found;
        for (const auto &[object, h] : heard) {
            if (object == pane && h.type == type)
                found.push_back(h);
        }
        return found;
    }

private:
    // The sink that was installed before this listener, put back by the destructor.
    PaneEventSink m_previous;
};

// Each step sends Tab with the given modifiers to whichever widget has focus and records the
// object name of the widget that has focus afterwards. A widget must have focus before every step,
// since the result of focusWidget is used without a check.
QStringList tabWalk(int steps, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QStringList names;
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        names << QApplication::focusWidget()->objectName();
    }
    return names;
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies rows to the slot of the same name
// without that suffix.
class tst_Accessibility : public QObject
{
    Q_OBJECT
private slots:
    void panesAreNamedEditableText();
    void dataPaneReadsWhatArrivedAndWasTyped();
    void offsetsMapBothWaysAcrossALongText();
    void boundariesFollowWordsRowsAndLines();
    void editingThroughTheInterfaceIsTyping();
    void changesAreAnnouncedOnlyWhileSomeoneListens();
    void hexViewReadsItsRows();

    void everyFocusableControlIsNamed();
    void controlsSayWhatTheyAre_data();
    void controlsSayWhatTheyAre();
    void dropDownsAreLabelled();
    void statusPanelReadsThePortState();
    void lampsTellTheirState();
    void hiddenPanelDoesNothing();
    void valuesSetFromOutsideAreTheUsers();

    void tabVisitsEveryControl_data();
    void tabVisitsEveryControl();
    void tabFromTheAsciiFieldReachesSend();
    void ctrlTabLeavesTheDataPane();
    void keyboardAloneDrivesTheOutputLamps();
};

// Accessibility is switched on here, so the window's interfaces exist while the test runs.
void tst_Accessibility::panesAreNamedEditableText()
{
    OnePort f;
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&f.w);
    // Both panes are found from the window down, as a screen reader finds them.
    QStringList found;
    // A depth-first walk with a stack, starting at the window's interface. It collects the names
    // of every EditableText node whose object is a LogPane.
    std::vector<QAccessibleInterface *> todo{window};
    while (!todo.empty()) {
        QAccessibleInterface *at = todo.back();
        todo.pop_back();
        if (at->role() == QAccessible::EditableText && qobject_cast<LogPane *>(at->object()))
            found << at->text(QAccessible::Name);
        for (int i = 0; i < at->childCount(); ++i)
            todo.push_back(at->child(i));
    }
    // Sorting removes any dependence on the order in which the children are listed.
    found.sort();
    QCOMPARE(found, QStringList({"Data", "Protocol"}));

    for (LogPane *pane : {f.w.PROTOKOLL, f.w.DATEN}) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(pane);
        QVERIFY(iface->textInterface());
        QVERIFY(iface->editableTextInterface());
        QVERIFY(iface->state().editable);
        QVERIFY(iface->state().multiLine);
        QVERIFY(iface->state().focusable);
    }
    // The protocol pane reads its lines as they are drawn.
    QVERIFY(f.w.PROTOKOLL->size() > 0);
    QCOMPARE(wholeText(f.w.PROTOKOLL), shown(f.w.PROTOKOLL->text()));
}

void tst_Accessibility::dataPaneReadsWhatArrivedAndWasTyped()
{
    OnePort f;
    // The port must be open for bytes written to the master side to reach the data pane.
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());

    // A bare LF arrives and the pane stores it as CR LF. That pair is one accessible character, so
    // "A\r\nB" counts 3.
    f.com1.write("A\nB");
    QTRY_COMPARE(f.w.DATEN->text(), QByteArray("A\r\nB"));
    QAccessibleTextInterface *text = textOf(f.w.DATEN);
    QCOMPARE(text->characterCount(), 3);
    QCOMPARE(wholeText(f.w.DATEN), QStringLiteral("A\nB"));

    // The explicit length of 5 keeps the NUL byte; built from the literal alone, the array would
    // stop at the NUL.
    f.com1.write(QByteArray("x\0y\x07\x7f", 5));
    // The pane held 4 bytes, and 5 more arrive, which makes 9.
    QTRY_COMPARE(f.w.DATEN->size(), 9);
    // Control bytes read as their Unicode Control Pictures: NUL becomes U+2400, BEL becomes U+2407
    // and DEL becomes U+2421.
    const QString controls =
        QStringLiteral("x") + QChar(0x2400) + QStringLiteral("y") + QChar(0x2407) + QChar(0x2421);
    QCOMPARE(wholeText(f.w.DATEN), QStringLiteral("A\nB") + controls);

    QVERIFY(activate(f.w));
    f.w.DATEN->setFocus();
    // Ctrl+End puts the caret at the end, so the typed text is appended after what was received.
    QTest::keyClick(f.w.DATEN, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(f.w.DATEN, "hi");
    QTest::keyClick(f.w.DATEN, Qt::Key_Return);
    QTest::keyClick(f.w.DATEN, Qt::Key_Tab);
    // Return reads back as a line break and Tab as a tab character, because the data pane keeps
    // Tab for itself.
    QCOMPARE(wholeText(f.w.DATEN), QStringLiteral("A\nB") + controls + QStringLiteral("hi\n\t"));
    // After typing, the caret stands at the end of the accessible text.
    QCOMPARE(text->cursorPosition(), text->characterCount());
}

void tst_Accessibility::offsetsMapBothWaysAcrossALongText()
{
    // Well past the pane's index blocks, with a line break across the first
    // block boundary and runs of breaks elsewhere.
    QByteArray bytes(65535, 'a');
    // The CR is byte 65535 and the LF byte 65536, so this break sits across that boundary.
    bytes += "\r\n";
    for (int line = 0; bytes.size() < 300000; ++line)
        bytes += QByteArray::number(line) + QByteArray(line % 7, '\t') + QByteArray(line % 3 * 2, '\0') +
                 QByteArray(line % 5 == 0 ? "\r\n\r\n\r\n" : "\r\n");
    LogPane pane;
    pane.appendRaw(bytes);
    // appendRaw keeps the bytes exactly, so the pane's bytes serve as the reference.
    QCOMPARE(pane.text(), bytes);

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&pane);
    QAccessibleTextInterface *text = iface->textInterface();
    // For each offset the check compares five characters of accessible text against the reference.
    // It then sets the caret there and checks two things: that it lands on the byte where that
    // character starts, and that it reads back as the same offset.
    auto check = [&](const QByteArray &expected) {
        const QString reference = shown(expected);
        const std::vector<qsizetype> starts = characterStarts(expected);
        QCOMPARE(text->characterCount(), int(reference.size()));
        // At the last offset, mid returns an empty string and starts[last] is the byte size, so
        // the end of the text is covered as well.
        const int last = int(reference.size());
        // The order matters: the end first, then the start, then jumps both ways.
        for (int at :
             {last, last - 1, 0, 1, 65534, 65535, 65536, 65537, 200000, last - 3, 131072, 70000, 131070}) {
            // Around the split break, offset 65535 is the break itself and 65536 is the character
            // after it. That character starts at byte 65537, past both bytes of the pair.
            QCOMPARE(text->text(at, at + 5), reference.mid(at, 5));
            text->setCursorPosition(at);
            QCOMPARE(pane.cursorPosition(), starts[std::size_t(at)]);
            QCOMPARE(text->cursorPosition(), at);
        }
    };
    check(bytes);
    // A failed QCOMPARE only returns from the lambda, so this test has to stop itself here.
    if (QTest::currentTestFailed())
        return;

    // An edit near the start moves every offset after it.
    iface->editableTextInterface()->insertText(3, QStringLiteral("X\nY"));
    bytes.insert(3, "X\r\nY");
    QCOMPARE(pane.text(), bytes);
    check(bytes);
    if (QTest::currentTestFailed())
        return;
    iface->editableTextInterface()->deleteText(65530, 65540);
    // The starts are taken from the text after the insertion. Character 65538 is now the split
    // break at bytes 65539 and 65540, and the deleted range 65530 to 65540 takes both of its
    // bytes.
    const std::vector<qsizetype> starts = characterStarts(bytes);
    bytes.remove(starts[65530], starts[65540] - starts[65530]);
    QCOMPARE(pane.text(), bytes);
    check(bytes);
}

void tst_Accessibility::boundariesFollowWordsRowsAndLines()
{
    LogPane pane;
    // The pane is given a fixed size and shown, so that it has a row width before columnsPerRow is
    // read.
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const int columns = pane.columnsPerRow();
    // With more than 12 columns, the first line of 10 characters and its break fit in one row.
    QVERIFY(columns > 12);
    // "alpha beta", a line that wraps once, and "gamma".
    const QByteArray wrapped(columns + 3, 'w');
    pane.appendRaw("alpha beta\r\n" + wrapped + "\r\ngamma");
    QAccessibleTextInterface *text = textOf(&pane);
    // The 10 characters of "alpha beta" plus one for its break.
    const int second = 11;
    // With 30 columns, for example, second is 11, third is 45, and the whole text, ending in
    // "gamma", is 50 characters long.
    const int third = second + int(wrapped.size()) + 1;

    struct Case
    {
        const char *what;
        // A pointer to member, so that each case chooses textAtOffset, textAfterOffset or
        // textBeforeOffset.
        QString (QAccessibleTextInterface::*near)(int, QAccessible::TextBoundaryType, int *, int *) const;
        int offset;
        QAccessible::TextBoundaryType type;
        int start;
        int end;
    };
    using T = QAccessibleTextInterface;
    // Rows include their line break. Before the first row and after the last one, the range is
    // empty at the edge, as the two "no row" cases show.
    const Case cases[] = {
        {"word at", &T::textAtOffset, 2, QAccessible::WordBoundary, 0, 5},
        {"word after", &T::textAfterOffset, 2, QAccessible::WordBoundary, 5, 6},
        {"word before", &T::textBeforeOffset, 8, QAccessible::WordBoundary, 5, 6},
        {"character at a break", &T::textAtOffset, 10, QAccessible::CharBoundary, 10, 11},
        {"row at, with its break", &T::textAtOffset, 3, QAccessible::LineBoundary, 0, second},
        {"upper row of a wrapped line", &T::textAtOffset, second + 1, QAccessible::LineBoundary, second,
         second + columns},
        {"lower row of a wrapped line", &T::textAtOffset, second + columns + 1, QAccessible::LineBoundary,
         second + columns, third},
        {"row after", &T::textAfterOffset, 3, QAccessible::LineBoundary, second, second + columns},
        {"row before", &T::textBeforeOffset, third + 2, QAccessible::LineBoundary, second + columns, third},
        {"no row before the first", &T::textBeforeOffset, 3, QAccessible::LineBoundary, 0, 0},
        {"no row after the last", &T::textAfterOffset, third + 1, QAccessible::LineBoundary, third + 5,
         third + 5},
        {"last row at the end", &T::textAtOffset, third + 5, QAccessible::LineBoundary, third, third + 5},
        {"a line is all its rows", &T::textAtOffset, second + columns + 1, QAccessible::ParagraphBoundary,
         second, third},
        {"line before", &T::textBeforeOffset, second + 1, QAccessible::ParagraphBoundary, 0, second},
        {"the whole text", &T::textAtOffset, 4, QAccessible::NoBoundary, 0, third + 5},
    };
    const QString all = text->text(0, text->characterCount());
    QCOMPARE(all.size(), third + 5);
    for (const Case &c : cases) {
        // The sentinels show whether the call wrote both ends of the range, since no real boundary
        // is negative.
        int start = -9;
        int end = -9;
        const QString found = (text->*c.near)(c.offset, c.type, &start, &end);
        QVERIFY2(start == c.start && end == c.end,
                 qPrintable(QStringLiteral("%1: %2..%3").arg(QLatin1String(c.what)).arg(start).arg(end)));
        // The returned text must be exactly the slice between the reported boundaries.
        QCOMPARE(found, all.mid(c.start, c.end - c.start));
    }

    // -2 stands for the caret.
    pane.setCursorPosition(pane.size());
    int start = 0;
    int end = 0;
    QCOMPARE(text->textAtOffset(-2, QAccessible::WordBoundary, &start, &end), QString());
    QCOMPARE(text->textBeforeOffset(-2, QAccessible::WordBoundary, &start, &end), QStringLiteral("gamma"));
    QCOMPARE(start, third);
}

// In the hex view a screen reader reads the rows as they are drawn, row by
// row, and the caret where the hex digits of its byte are.
void tst_Accessibility::hexViewReadsItsRows()
{
    LogPane pane;
    pane.resize(600, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // The explicit length of 28 counts the NUL bytes: 8 bytes, then 4, then 16.
    const QByteArray bytes("\x01\x03\x00\x00\x00\x0a\xc5\xcd" "OK\r\n" "boot log line 2\n", 28);
    pane.appendRaw(bytes);
    // The view is switched after the bytes are in, so the same content is read both ways.
    pane.setView(LogPane::View::Hex);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&pane);
    QVERIFY(iface->state().readOnly);
    QVERIFY(!iface->state().editable);
    QAccessibleTextInterface *text = iface->textInterface();
    const QString first = QStringLiteral("00000000  01 03 00 00 00 0A C5 CD  4F 4B 0D 0A 62 6F 6F 74  |......\u00C5\u00CDOK..boot|");
    const QString second = QStringLiteral("00000010  20 6C 6F 67 20 6C 69 6E  65 20 32 0A              | log line 2.|");
    QCOMPARE(pane.hexRowText(0), first);
    QCOMPARE(pane.hexRowText(1), second);
    // One row plus the "\n" that joins it to the next row.
    const int line = int(first.size()) + 1;
    // Two rows of equal width and a single joining "\n", with no break after the last row.
    QCOMPARE(text->characterCount(), 2 * line - 1);
    QCOMPARE(text->text(0, text->characterCount()),
             first + QLatin1Char('\n') + second.leftJustified(first.size(), u' '));
    int start = -1;
    int end = -1;
    // The text at a row includes its joining "\n", so the range runs from 0 to line.
    QCOMPARE(text->textAtOffset(5, QAccessible::LineBoundary, &start, &end), first + QLatin1Char('\n'));
    QCOMPARE(start, 0);
    QCOMPARE(end, line);
    QCOMPARE(text->textAfterOffset(5, QAccessible::LineBoundary, &start, &end),
             second.leftJustified(first.size(), u' '));
    QCOMPARE(start, line);
    QCOMPARE(text->textBeforeOffset(line + 3, QAccessible::ParagraphBoundary, &start, &end),
             first + QLatin1Char('\n'));
    // The offset column and its two spaces take 10 characters, and "01 " fills offsets 10 to 12,
    // so offset 13 falls on "03".
    QCOMPARE(text->textAtOffset(13, QAccessible::WordBoundary, &start, &end), QStringLiteral("03"));
    // The caret on byte 17 (" l" of the second row's "6C") is read there.
    pane.setCursorPosition(17);
    // Byte 17 is byte 1 of the second row, so its offset is that row's start, line, plus the cell
    // of byte 1.
    QCOMPARE(text->cursorPosition(), line + hexrows::hexCell(1));
    // This offset is one character inside the digits of byte 9 of the second row, and any
    // character there still maps to byte 16 + 9 = 25.
    text->setCursorPosition(line + hexrows::hexCell(9) + 1);
    QCOMPARE(pane.cursorPosition(), 25);
    // The end lands on character 3 of the second row's character column, which is byte 19 and
    // exclusive. The selection is therefore bytes 2 through 18, which is 17 bytes.
    text->setSelection(0, hexrows::hexCell(2), line + hexrows::kCharsCell + 3);
    QCOMPARE(pane.selectedText(), bytes.mid(2, 17));
    // Nothing is typed into what was received.
    QAccessibleEditableTextInterface *edit = iface->editableTextInterface();
    // The hex view may offer no editable interface at all. If it does, the insertion has to change
    // nothing.
    if (edit)
        edit->insertText(0, QStringLiteral("x"));
    // The received bytes stay raw, while the text is their normalized form.
    QCOMPARE(pane.receivedBytes(), bytes);
    QCOMPARE(pane.text(), linebreaks::normalize(bytes));
    // Back in the text view it reads the text again.
    pane.setView(LogPane::View::Text);
    QCOMPARE(text->text(0, text->characterCount()), shown(linebreaks::normalize(bytes)));
}

void tst_Accessibility::editingThroughTheInterfaceIsTyping()
{
    LogPane pane;
    pane.appendRaw("one\r\ntwo");
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&pane);
    QAccessibleTextInterface *text = iface->textInterface();
    QAccessibleEditableTextInterface *edit = iface->editableTextInterface();

    // The inserted LF is stored as CR LF, just as typed text is.
    edit->insertText(3, QStringLiteral("!\n"));
    QCOMPARE(pane.text(), QByteArray("one!\r\n\r\ntwo"));
    // The break is one character; deleting it takes both bytes.
    edit->deleteText(4, 5);
    QCOMPARE(pane.text(), QByteArray("one!\r\ntwo"));
    // Characters 5 to 7 are "two". The lone CR in the replacement is stored as CR LF as well.
    edit->replaceText(5, 8, QStringLiteral("Zwei\r"));
    QCOMPARE(pane.text(), QByteArray("one!\r\nZwei\r\n"));

    // Characters 1 to 6 cover bytes 1 to 7, because the break at character 4 takes two bytes.
    text->setSelection(0, 1, 6);
    QCOMPARE(text->selectionCount(), 1);
    QCOMPARE(pane.selectionStart(), 1);
    QCOMPARE(pane.selectionEnd(), 7);
    QCOMPARE(pane.selectedText(), QByteArray("ne!\r\nZ"));
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    QCOMPARE(start, 1);
    QCOMPARE(end, 6);
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);
    text->selection(0, &start, &end);
    // Once the selection is removed, it reads back as empty.
    QCOMPARE(end - start, 0);

    // Past the capacity nothing changes, as when typing.
    pane.setCapacity(pane.size() + 2);
    // Three more bytes would make 15, so the insertion is refused as a whole rather than cut
    // short.
    edit->insertText(0, QStringLiteral("abc"));
    QCOMPARE(pane.text(), QByteArray("one!\r\nZwei\r\n"));
    // Two more bytes make exactly 14, which fits.
    edit->insertText(0, QStringLiteral("ab"));
    QCOMPARE(pane.text(), QByteArray("abone!\r\nZwei\r\n"));
}

void tst_Accessibility::changesAreAnnouncedOnlyWhileSomeoneListens()
{
    OnePort f;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());
    LogPane *pane = f.w.DATEN;
    {
        Listener listener;
        // The sink is installed but accessibility is off, so the panes must announce nothing.
        QAccessible::setActive(false);
        f.com1.write("quiet");
        // The check has to wait, because the bytes come in through the event loop.
        QTRY_COMPARE(pane->size(), 5);
        pane->setCursorPosition(2);
        for (const auto &[object, h] : heard)
            QVERIFY(object != pane && object != f.w.PROTOKOLL);
    }

    Listener listener;
    f.com1.write("A\nB");
    // The 5 bytes of "quiet" plus the 4 bytes of "A\r\nB".
    QTRY_COMPARE(pane->size(), 9);
    // The caret stayed at 2 while the text grew at the end.
    QTRY_COMPARE(Listener::of(pane, QAccessible::TextInserted),
                 std::vector<Heard>({{QAccessible::TextInserted, 5, "A\nB", 2}}));

    // Typing at the caret: the insertion, then the caret after it.
    heard.clear();
    QVERIFY(activate(f.w));
    pane->setFocus();
    // The caret stayed at 2, so "x" goes in between "qu" and "iet".
    QTest::keyClick(pane, Qt::Key_X);
    QCOMPARE(Listener::of(pane, QAccessible::TextInserted),
             std::vector<Heard>({{QAccessible::TextInserted, 2, "x", 3}}));
    QCOMPARE(Listener::of(pane, QAccessible::TextCaretMoved).back().cursor, 3);

    // Backspace over a line break removes one character.
    heard.clear();
    // The pane now holds "quxietA\r\nB", 10 bytes, so the caret lands on byte 9, just after the
    // break. Backspace takes both bytes of the pair.
    pane->setCursorPosition(pane->size() - 1);
    QTest::keyClick(pane, Qt::Key_Backspace);
    QCOMPARE(pane->text(), QByteArray("quxiet"
                                      "AB"));
    // The break was character 7, after "quxietA", and its removal is reported as a single
    // character.
    QCOMPARE(Listener::of(pane, QAccessible::TextRemoved),
             std::vector<Heard>({{QAccessible::TextRemoved, 7, " ", 7}}));

    // Selecting from the caret at 7 back to the start gives a selection from 0 to 7 with the caret
    // at 0.
    QTest::keyClick(pane, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(Listener::of(pane, QAccessible::TextSelectionChanged).back(),
             (Heard{QAccessible::TextSelectionChanged, 0, "7", 0}));

    heard.clear();
    f.w.CLEAR_CMD->click();
    // The pane held "quxietAB", eight characters, and clearing reports all eight as one removal
    // starting at 0.
    QCOMPARE(Listener::of(pane, QAccessible::TextRemoved),
             std::vector<Heard>({{QAccessible::TextRemoved, 0, "        ", 0}}));
}

void tst_Accessibility::everyFocusableControlIsNamed()
{
    OnePort f;
    QStringList unnamed;
    QStringList seen;
    // The walk starts after the window and goes round the focus chain until it comes back to the
    // window. The chain also lists widgets that are not shown, so the hidden panel is checked too.
    QWidget *at = f.w.nextInFocusChain();
    do {
        // Only widgets that Tab can reach and that lie inside the window are checked.
        if ((at->focusPolicy() & Qt::TabFocus) && f.w.isAncestorOf(at)) {
            seen << at->objectName();
            // Qt falls back on the title of the group a control sits in, which
            // says where it is but not what it is.
            const auto *group = qobject_cast<QGroupBox *>(at->parentWidget());
            const QString name = QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name).trimmed();
            if (name.isEmpty() || (group && name == group->title()))
                unnamed << at->objectName();
        }
        at = at->nextInFocusChain();
    } while (at != &f.w);
    // These names confirm that the walk covered each part of the window; a short chain would
    // otherwise pass with an empty unnamed list.
    for (const char *name : {"COM1_RAD", "BAUD_CMB", "RING_CBOX", "SEND_CMD", "DATEN", "BIN_OUTPUT_BAR",
                             "BIN_OUT_BIT_SHP0", "INPUT_INTERFACE_CMB"})
        QVERIFY2(seen.contains(QLatin1String(name)), name);
    QCOMPARE(unnamed, QStringList());
}

void tst_Accessibility::controlsSayWhatTheyAre_data()
{
    // Each row gives an object name, the accessible name it must have and its role.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::newRow("window") << "TARVOLI_FRM" << TTARVOLI_FRM::caption() << QAccessible::Window;
    QTest::newRow("port radio") << "COM3_RAD"
                                << "COM 3" << QAccessible::RadioButton;
    QTest::newRow("open button") << "COMOPEN_CMD"
                                 << "Open COM" << QAccessible::Button;
    QTest::newRow("output line") << "DTR_CBOX"
                                 << "DTR Pin 4 (OUT)" << QAccessible::CheckBox;
    QTest::newRow("input line") << "RING_CBOX"
                                << "RING Pin9 (IN)" << QAccessible::CheckBox;
    QTest::newRow("text field") << "ASCII_SEND_LBE"
                                << "ASCII" << QAccessible::EditableText;
    QTest::newRow("integer field") << "DEC_SEND_LBE"
                                   << "Integer" << QAccessible::EditableText;
    QTest::newRow("binary output field") << "BIN_OUTPUT_LBE"
                                         << "Binary Output" << QAccessible::EditableText;
    QTest::newRow("line feed") << "LINEFEED_CBX"
                               << "Add linefeed" << QAccessible::CheckBox;
    QTest::newRow("send") << "SEND_CMD"
                          << "Send" << QAccessible::Button;
    QTest::newRow("send byte") << "BIN_SEND_CMD"
                               << "Send byte" << QAccessible::Button;
    QTest::newRow("input lamp") << "BIN_IN_BIT_SHP3"
                                << "Input bit 3" << QAccessible::CheckBox;
    QTest::newRow("interface selector") << "INPUT_INTERFACE_CMB"
                                        << "Interface" << QAccessible::ComboBox;
    QTest::newRow("auto-send") << "BIN_AUTOSEND_CBX"
                               << "Auto-Send" << QAccessible::CheckBox;
    QTest::newRow("slider") << "BIN_OUTPUT_BAR"
                            << "Binary output value" << QAccessible::Slider;
    QTest::newRow("input bar") << "BIN_INPUT_BAR"
                               << "Binary input bar" << QAccessible::ProgressBar;
    QTest::newRow("clear") << "CLEAR_CMD"
                           << "Clear-Protocolls" << QAccessible::Button;
}

void tst_Accessibility::controlsSayWhatTheyAre()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QAccessible::Role, role);
    OnePort f;
    // The window is not among its own children, so it is matched by its object name.
    auto *widget = control == f.w.objectName() ? &f.w : f.w.findChild<QWidget *>(control);
    QVERIFY(widget);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->role(), role);
    // Named apart from the Line-Feed panel's button, it keeps the same caption.
    if (widget == f.w.BIN_SEND_CMD)
        QCOMPARE(f.w.BIN_SEND_CMD->text(), QStringLiteral("Send"));
}

void tst_Accessibility::dropDownsAreLabelled()
{
    OnePort f;
    // Where a drop-down's name is its current item, as on Linux, its label
    // says what it sets.
    const std::tuple<QComboBox *, const char *, const char *> rows[] = {
        {f.w.BAUD_CMB, "Baud rate", "Baud:"},
        {f.w.DATABITS_CMB, "Data bits", "Databits:"},
        {f.w.STOPBITS_CMB, "Stop bits", "Stopbits:"},
        {f.w.PARITY_CMB, "Parity", "Parity:"},
        {f.w.INPUT_INTERFACE_CMB, "Interface", nullptr},
    };
    for (const auto &[combo, name, label] : rows) {
        QCOMPARE(combo->accessibleName(), QLatin1String(name));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(combo);
        QStringList labels;
        // The Label relation yields the interfaces that label this combo box.
        for (const auto &[other, relation] : iface->relations(QAccessible::Label))
            labels << other->text(QAccessible::Name);
        if (label)
            QVERIFY2(labels.contains(QLatin1String(label)), qPrintable(labels.join(QLatin1Char('|'))));
        // Whatever a platform takes as the name, the name must never be empty.
        QVERIFY(!iface->text(QAccessible::Name).isEmpty());
    }

    // The interface selector has no label: its name is its own, and its
    // current item is its value and its text.
    QAccessibleInterface *selector = QAccessible::queryAccessibleInterface(f.w.INPUT_INTERFACE_CMB);
    QCOMPARE(selector->text(QAccessible::Name), QStringLiteral("Interface"));
    // Index 1 comes first, so the value changes once each way and ends on item 0.
    for (int index : {1, 0}) {
        f.w.INPUT_INTERFACE_CMB->setCurrentIndex(index);
        const QString item = f.w.INPUT_INTERFACE_CMB->currentText();
        QCOMPARE(selector->text(QAccessible::Value), item);
        QVERIFY(selector->textInterface());
        QCOMPARE(selector->textInterface()->text(0, selector->textInterface()->characterCount()), item);
    }
    QCOMPARE(selector->childCount(), 1);
    // Its one child is the interface of the popup's item view.
    QCOMPARE(selector->child(0)->object(), static_cast<QObject *>(f.w.INPUT_INTERFACE_CMB->view()));
    // The labelled ones read their current item as their name.
    QCOMPARE(QAccessible::queryAccessibleInterface(f.w.BAUD_CMB)->text(QAccessible::Name),
             QStringLiteral("9600"));
    QVERIFY(!QAccessible::queryAccessibleInterface(f.w.BAUD_CMB)->textInterface());
}

void tst_Accessibility::statusPanelReadsThePortState()
{
    OnePort f;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QLabel *panel = nullptr;
    // The panel is recognised by its text; when several labels match, the last one found is used.
    for (QLabel *label : f.w.STATUSBAR->findChildren<QLabel *>()) {
        if (label->text() == f.w.statusText())
            panel = label;
    }
    QVERIFY(panel);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(panel);
    QCOMPARE(iface->role(), QAccessible::StaticText);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Port Open"));
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Port state"));
}

void tst_Accessibility::lampsTellTheirState()
{
    OnePort f;
    // Setting the index does not switch the panel by itself here, so the change handler is called
    // directly.
    f.w.INPUT_INTERFACE_CMB->setCurrentIndex(1);
    f.w.INPUT_INTERFACE_CMBChange();
    QVERIFY(activate(f.w));
    Lamp *lamp = f.w.outputLamp(2);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(lamp);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Output bit 2"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("off"));
    QVERIFY(!iface->state().checked);

    // A click turns the lamp on, and the value and checked state follow it.
    QTest::mouseClick(lamp, Qt::LeftButton);
    QVERIFY(lamp->isOn());
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("on"));
    QVERIFY(iface->state().checked);
    // A screen reader's toggle does what the click did.
    iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(!lamp->isOn());
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("off"));

    // Both rows are check boxes, which a screen reader speaks as checked or
    // not; the input row is read-only and cannot be toggled.
    for (int bit = 0; bit < 8; ++bit) {
        QAccessibleInterface *input = QAccessible::queryAccessibleInterface(f.w.inputLamp(bit));
        QCOMPARE(input->text(QAccessible::Name), QStringLiteral("Input bit %1").arg(bit));
        QCOMPARE(input->role(), QAccessible::CheckBox);
        QVERIFY(input->state().readOnly);
        QVERIFY(
            !input->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        QAccessibleInterface *output = QAccessible::queryAccessibleInterface(f.w.outputLamp(bit));
        QCOMPARE(output->text(QAccessible::Name), QStringLiteral("Output bit %1").arg(bit));
        QCOMPARE(output->role(), QAccessible::CheckBox);
        QVERIFY(!output->state().readOnly);
    }
    f.w.inputLamp(4)->setOn(true);
    QVERIFY(QAccessible::queryAccessibleInterface(f.w.inputLamp(4))->state().checked);
}

void tst_Accessibility::hiddenPanelDoesNothing()
{
    OnePort f;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());
    // With Auto-Send on, any change to the output would send a byte, so silence on the line shows
    // that nothing acted.
    f.w.BIN_AUTOSEND_CBX->setChecked(true);
    QVERIFY(activate(f.w));
    QVERIFY(!f.w.BINARY_INTERFACE_FRA->isVisible());

    // In Line-Feed mode nothing of the Binary panel acts, though assistive
    // technology still reaches it.
    QAccessibleInterface *lamp = QAccessible::queryAccessibleInterface(f.w.outputLamp(0));
    // While hidden, the lamp does not offer toggle, and the call after this is made anyway.
    QVERIFY(!lamp->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    lamp->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QAccessible::queryAccessibleInterface(f.w.BIN_SEND_CMD)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    QAccessible::queryAccessibleInterface(f.w.BIN_OUTPUT_BAR)->valueInterface()->setCurrentValue(200);
    QAccessible::queryAccessibleInterface(f.w.BIN_OUTPUT_LBE)
        ->editableTextInterface()
        ->replaceText(0, 1, "9");
    QAccessible::queryAccessibleInterface(f.w.BIN_AUTOSEND_CBX)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(!f.w.outputLamp(0)->isOn());
    QCOMPARE(f.w.BIN_OUTPUT_BAR->value(), 0);
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QStringLiteral("0"));
    QVERIFY(f.w.BIN_AUTOSEND_CBX->isChecked());

    // And in Binary-LED mode nothing of the Line-Feed panel.
    f.w.ASCII_SEND_LBE->setText(QStringLiteral("x"));
    f.w.INPUT_INTERFACE_CMB->setCurrentIndex(1);
    f.w.INPUT_INTERFACE_CMBChange();
    QVERIFY(f.w.BINARY_INTERFACE_FRA->isVisible());
    QAccessible::queryAccessibleInterface(f.w.SEND_CMD)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    QAccessible::queryAccessibleInterface(f.w.ASCII_SEND_LBE)
        ->setText(QAccessible::Value, QStringLiteral("AB"));
    QCOMPARE(f.w.ASCII_SEND_LBE->text(), QStringLiteral("x"));
    QCOMPARE(f.w.DEC_SEND_LBE->text(), QString());
    QCOMPARE(f.w.DATEN->text(), QByteArray());
    // Nothing went out on the line from either panel.
    QCOMPARE(f.com1.readAvailable(), QByteArray());

    // Shown again, the same lamp acts.
    lamp->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(f.w.outputLamp(0)->isOn());
    QCOMPARE(f.com1.read(1), QByteArray("\x01"));
}

void tst_Accessibility::valuesSetFromOutsideAreTheUsers()
{
    OnePort f;
    f.w.COMOPEN_CMDClick();
    f.w.INPUT_INTERFACE_CMB->setCurrentIndex(1);
    f.w.INPUT_INTERFACE_CMBChange();
    f.w.BIN_AUTOSEND_CBX->setChecked(true);
    QVERIFY(activate(f.w));
    // The keyboard focus is elsewhere: a screen reader sets a control where
    // it is, and the control follows as if typed into.
    f.w.DATEN->setFocus();
    QTRY_VERIFY(f.w.DATEN->hasFocus());
    // Bit n of the result is lamp n, so 5 means lamps 0 and 2 are on.
    auto lamps = [&f] {
        int value = 0;
        for (int bit = 0; bit < 8; ++bit)
            value |= f.w.outputLamp(bit)->isOn() ? 1 << bit : 0;
        return value;
    };

    // The output field never sends; the lamps and the slider follow it.
    QAccessible::queryAccessibleInterface(f.w.BIN_OUTPUT_LBE)
        ->editableTextInterface()
        ->replaceText(0, 1, "5");
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QStringLiteral("5"));
    QCOMPARE(lamps(), 5);
    QCOMPARE(f.w.BIN_OUTPUT_BAR->value(), 5);
    QCOMPARE(f.w.DATEN->text(), QByteArray());

    // The slider sends with Auto-Send, and the field and lamps follow.
    QAccessible::queryAccessibleInterface(f.w.BIN_OUTPUT_BAR)->valueInterface()->setCurrentValue(77);
    QCOMPARE(f.w.BIN_OUTPUT_LBE->text(), QStringLiteral("77"));
    QCOMPARE(lamps(), 77);
    QCOMPARE(f.com1.read(1), QByteArray("M"));
    QCOMPARE(paneLines(f.w.DATEN), QByteArrayList{"Sending Byte:\tDEC:77\tBIN:01001101"});

    // The program's own updates on the way stay the program's: the field set
    // by the slider did not move the slider back, and one set now by the
    // program moves nothing.
    f.w.BIN_OUTPUT_LBE->setText(QStringLiteral("3"));
    QCOMPARE(f.w.BIN_OUTPUT_BAR->value(), 77);
    QCOMPARE(lamps(), 77);

    // The same holds in the Line-Feed panel.
    f.w.INPUT_INTERFACE_CMB->setCurrentIndex(0);
    f.w.INPUT_INTERFACE_CMBChange();
    QAccessible::queryAccessibleInterface(f.w.ASCII_SEND_LBE)
        ->setText(QAccessible::Value, QStringLiteral("AB"));
    // Each character of the ASCII field appears in the integer field as its code, separated by
    // commas.
    QCOMPARE(f.w.DEC_SEND_LBE->text(), QStringLiteral("65,66"));
    // Appending ",67" after character 5 gives "65,66,67", so the ASCII field becomes "ABC".
    QAccessible::queryAccessibleInterface(f.w.DEC_SEND_LBE)->editableTextInterface()->insertText(5, ",67");
    QCOMPARE(f.w.ASCII_SEND_LBE->text(), QStringLiteral("ABC"));
    // The focus was never moved by any of these changes.
    QVERIFY(f.w.DATEN->hasFocus());
}

void tst_Accessibility::tabVisitsEveryControl_data()
{
    QTest::addColumn<int>("panel");
    QTest::addColumn<QStringList>("order");
    // From the selected port radio: the settings group, the lines group (the
    // input lines are disabled), the visible panel, the panes, and the
    // window's own row, round to the start.
    const QStringList settings = {"BAUD_CMB",    "DATABITS_CMB", "STOPBITS_CMB", "PARITY_CMB",
                                  "COMOPEN_CMD", "DTR_CBOX",     "RTS_CBOX"};
    // Both panels end on the window's own row and come back round to the first port radio.
    const QStringList end = {"CLEAR_CMD", "INPUT_INTERFACE_CMB", "COM1_RAD"};
    QTest::newRow("line-feed panel") << 0
                                     << settings +
                                            QStringList{"SEND_CMD",     "ASCII_SEND_LBE",      "DEC_SEND_LBE",
                                                        "LINEFEED_CBX", "LINE_FEED_CLEAR_CMD", "PROTOKOLL",
                                                        "DATEN"} +
                                            end;
    QStringList binary = settings + QStringList{"PROTOKOLL",      "DATEN",        "BIN_INPUT_LBE",
                                                "BIN_OUTPUT_LBE", "BIN_SEND_CMD", "BIN_AUTOSEND_CBX",
                                                "BIN_OUTPUT_BAR"};
    // The output lamps come after the slider, from bit 7 down to bit 0.
    for (int bit = 7; bit >= 0; --bit)
        binary << QStringLiteral("BIN_OUT_BIT_SHP%1").arg(bit);
    QTest::newRow("binary panel") << 1 << binary + end;
}

void tst_Accessibility::tabVisitsEveryControl()
{
    QFETCH(int, panel);
    QFETCH(QStringList, order);
    TwoPorts f;
    // Index 0 selects the Line-Feed panel and 1 the Binary panel. As in the other tests, the
    // handler is called after setting the index.
    f.w.INPUT_INTERFACE_CMB->setCurrentIndex(panel);
    f.w.INPUT_INTERFACE_CMBChange();
    QVERIFY(activate(f.w));
    // The port radios are one stop, as a group of radio buttons is; the
    // arrow keys choose among them.
    QVERIFY(f.w.COM1_RAD->isChecked());
    f.w.COM1_RAD->setFocus();
    QTest::keyClick(f.w.COM1_RAD, Qt::Key_Down);
    QVERIFY(f.w.COM2_RAD->hasFocus());
    QVERIFY(f.w.COM2_RAD->isChecked());
    QTest::keyClick(f.w.COM2_RAD, Qt::Key_Up);
    QVERIFY(f.w.COM1_RAD->isChecked());
    QStringList walked;
    // The walk goes one step at a time, so that each step can decide whether it starts in the data
    // pane.
    while (walked.size() < order.size()) {
        // The data pane keeps Tab for itself.
        const bool inDataPane = QApplication::focusWidget() == f.w.DATEN;
        // Plain Tab in the data pane would type a tab and stay, so Ctrl+Tab is used there.
        walked << tabWalk(1, inDataPane ? Qt::ControlModifier : Qt::NoModifier);
    }
    QCOMPARE(walked, order);
}

void tst_Accessibility::tabFromTheAsciiFieldReachesSend()
{
    OnePort f;
    f.w.COMOPEN_CMDClick();
    QVERIFY(f.w.RS232_COM->IsOpen());
    QVERIFY(activate(f.w));
    f.w.ASCII_SEND_LBE->setFocus();
    // Nothing has been sent yet; only the field holds "hi".
    QTest::keyClicks(f.w.ASCII_SEND_LBE, "hi");

    // "Send" comes first in its panel, so Shift+Tab from the field reaches it.
    QCOMPARE(tabWalk(1, Qt::ShiftModifier), QStringList{"SEND_CMD"});
    QTest::keyClick(f.w.SEND_CMD, Qt::Key_Space);
    QCOMPARE(f.com1.read(2), QByteArray("hi"));
    // Tab from Send comes back to the field, so the two are neighbours in both directions.
    QCOMPARE(tabWalk(1), QStringList{"ASCII_SEND_LBE"});
}

void tst_Accessibility::ctrlTabLeavesTheDataPane()
{
    OnePort f;
    QVERIFY(activate(f.w));
    f.w.DATEN->setFocus();
    // Tab is a character here; Ctrl+Tab and Ctrl+Shift+Tab move on, as the
    // pane tells a screen reader's user.
    const QString description =
        QAccessible::queryAccessibleInterface(f.w.DATEN)->text(QAccessible::Description);
    QVERIFY2(description.contains(QLatin1String("Tab types a tab")) &&
                 description.contains(QLatin1String("Ctrl+Tab")),
             qPrintable(description));
    QCOMPARE(tabWalk(1), QStringList{"DATEN"});
    // That Tab typed into the pane and did not move the focus.
    QCOMPARE(f.w.DATEN->text(), QByteArray("\t"));
    // Ctrl+Tab goes on to the control after the pane.
    QCOMPARE(tabWalk(1, Qt::ControlModifier), QStringList{"CLEAR_CMD"});
    QCOMPARE(tabWalk(1), QStringList{"INPUT_INTERFACE_CMB"});
    f.w.DATEN->setFocus();
    // Ctrl+Shift+Tab goes back to the pane before it.
    QCOMPARE(tabWalk(1, Qt::ControlModifier | Qt::ShiftModifier), QStringList{"PROTOKOLL"});
    // In the protocol pane Ctrl+Tab moves on as Tab does.
    QCOMPARE(tabWalk(1, Qt::ControlModifier), QStringList{"DATEN"});
    // The tab typed earlier is still the only character, so Ctrl+Tab in the protocol pane typed
    // nothing.
    QCOMPARE(f.w.DATEN->text(), QByteArray("\t"));
}

void tst_Accessibility::keyboardAloneDrivesTheOutputLamps()
{
    OnePort f;
    QVERIFY(activate(f.w));
    // The interface selector by its arrow keys.
    f.w.INPUT_INTERFACE_CMB->setFocus();
    // Down picks item 1, the Binary panel, and the panels switch without a call to the handler.
    QTest::keyClick(f.w.INPUT_INTERFACE_CMB, Qt::Key_Down);
    QVERIFY(f.w.BINARY_INTERFACE_FRA->isVisible());
    QVERIFY(!f.w.LINEINPUT_INTERFACE_FRA->isVisible());

    f.w.BIN_OUTPUT_BAR->setFocus();
    // The lamps follow the slider in the Tab order, from bit 7 down.
    QCOMPARE(tabWalk(2), QStringList({"BIN_OUT_BIT_SHP7", "BIN_OUT_BIT_SHP6"}));
    Lamp *lamp = f.w.outputLamp(6);
    // Comparing against the lamp's state before the key press keeps the check independent of how
    // the lamp started.
    const bool wasOn = lamp->isOn();
    QTest::keyClick(lamp, Qt::Key_Space);
    QCOMPARE(lamp->isOn(), !wasOn);
    QCOMPARE(bool(QAccessible::queryAccessibleInterface(lamp)->state().checked), !wasOn);
    QTest::keyClick(lamp, Qt::Key_Space);
    QCOMPARE(lamp->isOn(), wasOn);
}

// Creates the application, then runs every test slot in the order the slots are declared.
QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
