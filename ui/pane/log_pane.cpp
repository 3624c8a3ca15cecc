// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/log_pane.h"

#include "common/charset.h"
#include "common/line_breaks.h"
#include "ui/key_hook.h"
#include "ui/pane/byte_ranges.h"
#include "ui/pane/find_bar.h"
#include "ui/pane/hex_rows.h"
#include "ui/pane/lazy_clipboard.h"
#include "ui/pane/log_pane_accessible.h"
#include "ui/pane/pane_search.h"
#include "ui/pane/pane_text.h"
#include "ui/pane/received_bytes.h"
#include "ui/pane/time_column.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>

namespace {

// Blank pixels kept left of the first cell and above the first row; row y positions, visibleRows
// and the point-to-row maths all add or subtract it.
constexpr int kMargin = 2;
// "HH:MM:SS.mmm" and a blank cell before the text.
constexpr int kTimeCells = 13;
// One layout and repaint per screen frame, however many appends came in it.
constexpr std::chrono::milliseconds kFrame{16};
// The longest the window waits for one slice of re-wrapping a long text, and
// the most storage chunks a slice wraps, which bounds it on any machine.
constexpr std::chrono::milliseconds kRewrapSlice{6};
constexpr int kRewrapChunks = 128;

// Word bytes are '_' and any byte whose character in the pane's character set is a letter or a
// digit. Ctrl+Left, Ctrl+Right and double-click scan runs of them.
bool isWordByte(unsigned char byte)
{
    return byte == '_' || charset::toChar(byte).isLetterOrNumber();
}

// The complement as a function of its own, because scanBackward and scanForward take a predicate.
bool isNotWordByte(unsigned char byte)
{
    return !isWordByte(byte);
}

// Every byte is drawn at cell times charWidth, so the font must be fixed-pitch. When the match for
// Courier turns out proportional, the system's fixed font at 8 points is used instead.
QFont paneFont()
{
    QFont font(QStringLiteral("Courier"), 8);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    // With kerning off, no pair of glyphs moves off its cell.
    font.setKerning(false);
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(8);
        font.setKerning(false);
    }
    return font;
}

// Matches other than the current one (the selection) are marked in a colour
// between the highlight and the background.
QColor matchBackground(const QPalette &palette)
{
    // Each channel is one third highlight and two thirds base. For example, highlight (0, 120,
    // 215) on white gives (170, 210, 241).
    const QColor a = palette.color(QPalette::Highlight);
    const QColor b = palette.color(QPalette::Base);
    return QColor((a.red() + 2 * b.red()) / 3, (a.green() + 2 * b.green()) / 3, (a.blue() + 2 * b.blue()) / 3);
}

// WCAG's relative luminance and the contrast of two colours.
double luminance(const QColor &color)
{
    // Each sRGB channel in 0 to 1 is turned to linear light, then weighted. White gives 1.0 and
    // black gives 0.
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    // std::minmax of two temporaries would hand back references to them.
    const double la = luminance(a);
    const double lb = luminance(b);
    // The result runs from 1 for equal luminances to 21 for white against black: (1 + 0.05) / (0 +
    // 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour of the bytes sent: of a dark and a light blue, the one that
// stands out more from the pane's background (at least 4.5:1 on the light
// and dark themes' own).
QColor sentTextColor(const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Base);
    const QColor dark(0, 80, 190);
    const QColor light(130, 185, 255);
    // On a tie the dark blue wins.
    return contrast(dark, base) >= contrast(light, base) ? dark : light;
}

} // namespace

// Every piece of the pane's state; LogPane forwards to it. The text view shows the editable text,
// with the sent ranges and line times. The hex view shows the received bytes as they came. Each
// view has its own caret, selection and remembered scroll place, and `view` picks which one the
// shared scroll bars, painting and keys serve.
struct LogPane::Impl
{
    // The one capacity bounds the text and the received bytes separately; each append checks its
    // own store against it.
    Impl(LogPane *pane, qsizetype limit) : q(pane), capacity(limit) {}

    LogPane *q;
    PaneText text;
    // One time per line of the text.
    TimeColumn lineTimes;
    ReceivedBytes received;
    // While unset, now() reads the wall clock in milliseconds since the epoch.
    Clock clock;
    View view = View::Text;
    bool times = false;
    // The hex view's own caret and selection, among the received bytes, and
    // the byte a mouse drag started on.
    qsizetype hexCaret = 0;
    // hexCaret and hexAnchor may equal received.size(), the place after the last byte. hexPressed
    // is -1 until a press in the hex view, and again after each change of view.
    qsizetype hexAnchor = 0;
    qsizetype hexPressed = -1;
    // Where the view that is not shown was: the text view by the byte at its
    // top, the hex view by its top row.
    qsizetype textTopByte = 0;
    // textFollowing and hexFollowing keep each view's `following` while the other view is shown,
    // so a switch back returns to the end or to the saved top.
    bool textFollowing = true;
    qint64 hexTop = 0;
    bool hexFollowing = true;
    FindBar *findBar = nullptr;
    std::unique_ptr<panesearch::Needle> highlight;
    View highlightView = View::Text;
    // Received text ends where the kernel cut it, possibly between CR and LF.
    linebreaks::StreamNormalizer raw;
    // The bytes the program sent, where they are shown.
    ByteRanges sent;
    // Checked before each append or typed edit. A change only affects later appends, and nothing
    // already held is dropped.
    qsizetype capacity;
    qsizetype caret = 0;
    qsizetype anchor = 0;
    // The caret sits at a wrap and is drawn at the end of the upper row.
    bool caretAtRowEnd = false;
    // The column that a run of Up/Down/PgUp/PgDn keeps to, or -1.
    double wantedColumn = -1;
    bool tabTypesTab = false;
    // The view is pinned to its last rows. Each syncScrollBar moves it to the maximum, and any
    // scroll that leaves the maximum clears it.
    bool following = true;
    // Set while syncScrollBar changes the bar, so that scrollContentsBy does not take the bar's
    // passing values for a user scroll and reset `following` or wrapTop from them.
    bool settingScroll = false;
    // Scroll bar changes that leave the same rows in sight.
    bool quietScroll = false;
    // While the text is re-wrapped, the first byte of the top row: the rows
    // before it are renumbered as they are wrapped, and it keeps its place.
    qsizetype wrapTop = 0;
    bool caretShown = true;
    // frame is single-shot and coalesces appends. blink toggles the caret. rewrap is single-shot,
    // at zero interval, and runs the next re-wrap slice once pending events are handled.
    QTimer frame;
    QTimer blink;
    QTimer rewrap;
    qreal charWidth = 1;
    int lineHeight = 1;
    qreal ascent = 0;
    // The glyph that draws each byte, looked up once: rows are then drawn
    // glyph by glyph at their cells, with no text shaping per frame. A symbol
    // the pane's font lacks comes from whichever font the system falls back to.
    struct ByteGlyph
    {
        // font is an index into rawFonts, or -1 when the byte draws no glyph: a space, an
        // unassigned byte (boxed instead) or a character no font could shape.
        int font = -1;
        quint32 index = 0;
    };
    // Indexed by byte value. It is filled by updateMetrics and valid only together with rawFonts.
    std::array<ByteGlyph, 256> glyphs{};
    std::vector<QRawFont> rawFonts;

    // All line and row times come from here, so a test clock set through setClock gives every time
    // stamp.
    qint64 now() const { return clock ? clock() : QDateTime::currentMSecsSinceEpoch(); }
    // The x where cell 0 begins. With times shown, thirteen cells are kept for the time column: at
    // charWidth 7 that is 2 + 91 = 93.
    qreal left() const { return kMargin + (times ? kTimeCells * charWidth : 0); }
    qint64 viewRows() const;
    void placeFindBar();
    void linesEdited(qsizetype from, qsizetype removedBreaks, qsizetype addedBreaks);
    void moveHexCaret(qsizetype pos, bool keepAnchor);
    bool hexKey(QKeyEvent *event);
    qsizetype hexByteAtPoint(QPointF point) const;
    QRectF hexCaretRect() const;
    std::vector<std::pair<qsizetype, qsizetype>> visibleMatches(const panesearch::Haystack &hay, qsizetype from,
                                                               qsizetype to) const;
    void paintText(QPainter &painter, const QRect &area) const;
    void paintHex(QPainter &painter, const QRect &area) const;
    void updateMetrics();
    void relayout();
    void rewrapSlice();
    qint64 topRow() const;
    int visibleRows() const;
    void syncScrollBar(qint64 keepTopAt = -1, bool redraw = true);
    void showFrame();
    void appendNormalized(const QByteArray &bytes);
    void replaceSelection(const QByteArray &typed);
    void removeRange(qsizetype from, qsizetype to);
    void edited(qsizetype caretAt);
    void moveCaret(qsizetype pos, bool keepAnchor, bool atRowEnd = false);
    void moveRows(qint64 delta, bool keepAnchor);
    void ensureCaretVisible();
    void restartBlink();
    qsizetype snap(qsizetype pos) const;
    qsizetype nextPosition(qsizetype pos) const;
    qsizetype previousPosition(qsizetype pos) const;
    qsizetype positionAtPoint(QPointF point, bool *atRowEnd) const;
    void paintTimes(QPainter &painter, const QRect &area) const;
    void drawGlyphs(QPainter &painter, const std::vector<QList<quint32>> &indexes,
                    const std::vector<QList<QPointF>> &positions) const;
    // The times of the rows being drawn, gathered while drawing them.
    struct TimeStamp
    {
        qreal y;
        qint64 msecs;
    };
    // paintText and paintHex fill this while drawing rows, and paintTimes empties it after each
    // paint; it is mutable because painting is const.
    mutable std::vector<TimeStamp> timeStamps;
    QRectF caretRect() const;
    void paint(QPainter &painter, const QRect &area) const;
};

void LogPane::Impl::updateMetrics()
{
    // The advance of '0' stands for every cell. A non-positive width is raised to 1 so that
    // relayout and the point look-ups never divide by zero. Font changes and the constructor call
    // this before relayout, because the column count depends on it.
    const QFontMetricsF metrics(q->font());
    charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    if (charWidth <= 0)
        charWidth = 1;
    // Rounded up so that rows never overlap, and at least 1 pixel for the same divisions.
    lineHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    ascent = metrics.ascent();
    // The glyph table is rebuilt from nothing. Its font indexes refer into rawFonts, so both are
    // reset together.
    rawFonts.clear();
    for (int b = 0; b < 256; ++b) {
        ByteGlyph &glyph = glyphs[std::size_t(b)];
        glyph = {};
        const QChar ch = charset::toVisibleChar(static_cast<unsigned char>(b));
        // Bytes with no character of their own are drawn as boxed hex.
        if (ch.isSpace() || charset::isUnassigned(static_cast<unsigned char>(b)))
            continue;
        // Laying out the one character lets Qt's font fallback choose a font that has it. The
        // first glyph of the first run, and that run's raw font, are then kept for the byte.
        QTextLayout layout(QString(ch), q->font(), q->viewport());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (runs.isEmpty() || runs.first().glyphIndexes().isEmpty())
            continue;
        const QRawFont font = runs.first().rawFont();
        // Equal fonts share one index. The painters keep three glyph sets per font index, so fewer
        // distinct fonts mean fewer draw calls.
        auto known = std::find(rawFonts.begin(), rawFonts.end(), font);
        if (known == rawFonts.end())
            known = rawFonts.insert(rawFonts.end(), font);
        // The glyph's font is the position of that font in rawFonts.
        glyph = {int(known - rawFonts.begin()), runs.first().glyphIndexes().first()};
    }
}

void LogPane::Impl::relayout()
{
    // The cells that fit between the left edge of the text and the right margin, at least 1. For a
    // viewport 800 wide at charWidth 7 with times off: (800 - 2 - 2) / 7 gives 113.
    const int columns = std::max(1, int((q->viewport()->width() - kMargin - left()) / charWidth));
    QScrollBar *across = q->horizontalScrollBar();
    // A full hex row plus one cell. The horizontal range is what does not fit: at width 500,
    // charWidth 7 and no times, 498 / 7 gives 71 cells in sight, so the range is 0 to 8. The text
    // view wraps and never scrolls across.
    const int hexCells = hexrows::kRowCells + 1;
    across->setRange(0, view == View::Hex ? std::max(0, hexCells - int((q->viewport()->width() - left()) / charWidth))
                                         : 0);
    across->setPageStep(std::max(1, int(q->viewport()->width() / charWidth)));
    // The same width needs no re-wrap; the bar is only brought up to date.
    if (columns == text.columnsPerRow()) {
        syncScrollBar();
        return;
    }
    // A long text is re-wrapped a slice at a time; the lines in sight are
    // wrapped first, when they are drawn.
    if (view == View::Hex) {
        text.setColumnsPerRow(columns, PaneText::Rewrap::Later);
        syncScrollBar();
    } else {
        // Row numbers change with the width, so the first byte of the top row is taken before the
        // change and its new row after, keeping the same text at the top.
        const qsizetype top = text.rowStart(topRow());
        text.setColumnsPerRow(columns, PaneText::Rewrap::Later);
        syncScrollBar(text.placeOf(top).row);
    }
    // Whatever setColumnsPerRow left unwrapped is wrapped by the rewrap timer, one slice per turn
    // of the event loop.
    if (text.rewrapPending())
        rewrap.start();
}

// Wraps lines of the text at its width for a slice of time. The text view
// keeps its top row where it is; the rows before it, and so the scroll bar,
// come closer to what they will be with each slice.
void LogPane::Impl::rewrapSlice()
{
    // rewrapSome stops at whichever limit comes first, the deadline or the chunk count, and tells
    // whether lines are still left.
    const bool more = text.rewrapSome(std::chrono::steady_clock::now() + kRewrapSlice, kRewrapChunks);
    if (view == View::Text) {
        // The same rows stay in sight, only their numbers change: they need
        // not be drawn again.
        const qsizetype top = wrapTop;
        // With redraw off, quietScroll stops scrollContentsBy from repainting for a bar move that
        // only renumbers rows. A following view stays at the end; any other keeps wrapTop's row at
        // the top.
        syncScrollBar(following ? -1 : text.placeOf(top).row, false);
        // Only when the row now at the bar's value starts at another byte than wrapTop has the
        // content in sight changed, and the viewport is repainted.
        if (!following && text.rowStart(q->verticalScrollBar()->value()) != top)
            q->viewport()->update();
    }
    if (more)
        rewrap.start();
}

// The row at the top of the text view. While the text is re-wrapped, a look-up
// may renumber the rows before the top one, the scroll bar's value included:
// then the top row is found by its first byte.
qint64 LogPane::Impl::topRow() const
{
    const QScrollBar *bar = q->verticalScrollBar();
    // The hex view never re-wraps, and wrapped text has settled row numbers: in both cases the
    // bar's value is exact.
    if (view == View::Hex || !text.rewrapPending())
        return bar->value();
    // A view that follows shows the last rows, however many rows the wrap has made so far.
    if (following)
        return std::max<qint64>(0, text.rowCount() - visibleRows());
    return text.placeOf(wrapTop).row;
}

qint64 LogPane::Impl::viewRows() const
{
    // The hex view counts at least one row, so that for no bytes the bar range is 0 and
    // ensureCaretVisible's clamp to viewRows() - 1 stays at row 0.
    return view == View::Hex ? std::max<qint64>(1, received.rowCount()) : text.rowCount();
}

// The bar sits in a margin below the rows, as wide as they are.
void LogPane::Impl::placeFindBar()
{
    // No bar, or a hidden one, takes no margin, so the rows get the whole height back.
    const int height = findBar && findBar->isVisibleTo(q) ? findBar->sizeHint().height() : 0;
    q->setViewportMargins(0, 0, 0, height);
    if (height > 0) {
        const QRect rows = q->viewport()->geometry();
        // The bar sits just under the viewport's last pixel row, in the bottom margin made for it.
        findBar->setGeometry(rows.left(), rows.bottom() + 1, rows.width(), height);
    }
}

// Keeps one time per line across an edit at `from` that took out and put in
// the given numbers of line breaks: lines that an edit makes begin now.
void LogPane::Impl::linesEdited(qsizetype from, qsizetype removedBreaks, qsizetype addedBreaks)
{
    // The times of the lines after the edited one shift. removedBreaks entries go from just after
    // that line's entry, and addedBreaks new entries stamped now take their place.
    const qsizetype line = text.lineNumber(from);
    lineTimes.erase(line + 1, removedBreaks);
    lineTimes.insert(line + 1, now(), addedBreaks);
}

int LogPane::Impl::visibleRows() const
{
    // Whole rows below the top margin, at least 1: a viewport 300 high with lineHeight 14 gives
    // (300 - 2) / 14 = 21.
    return std::max(1, (q->viewport()->height() - kMargin) / lineHeight);
}

// Brings the scroll bar up to the text; a view that follows the end moves on
// to it, any other keeps its top row (or `keepTopAt`).
void LogPane::Impl::syncScrollBar(qint64 keepTopAt, bool redraw)
{
    QScrollBar *bar = q->verticalScrollBar();
    // During a re-wrap the bar's value may already be stale, so without an explicit top the top
    // row is found again from wrapTop.
    const bool rewrapping = view == View::Text && text.rewrapPending();
    if (rewrapping && keepTopAt < 0)
        keepTopAt = topRow();
    const int rows = visibleRows();
    // The scroll bar holds ints, so rows past INT_MAX from the top cannot be reached by it.
    const int maximum = int(std::min<qint64>(std::max<qint64>(viewRows() - rows, 0), INT_MAX));
    // Both flags hold only for these bar changes, so scrollContentsBy can tell them from the
    // user's scrolling.
    settingScroll = true;
    quietScroll = !redraw;
    bar->setSingleStep(1);
    bar->setPageStep(rows);
    bar->setRange(0, maximum);
    if (following)
        bar->setValue(maximum);
    else if (keepTopAt >= 0)
        bar->setValue(int(std::min<qint64>(keepTopAt, maximum)));
    settingScroll = false;
    quietScroll = false;
    // A view put at the bottom by keepTopAt also starts following, and one that could not reach
    // the end stops.
    following = bar->value() >= maximum;
    // The new top's first byte is recorded, so the next slice keeps this row in place.
    if (rewrapping)
        wrapTop = text.rowStart(bar->value());
    if (redraw)
        q->viewport()->update();
}

void LogPane::Impl::showFrame()
{
    // A frame already pending already covers this append, so a burst of appends within 16 ms ends
    // in one relayout and repaint.
    if (!frame.isActive())
        frame.start();
}

void LogPane::Impl::appendNormalized(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // The check comes before any change, so a refused append leaves the text, the times and the
    // signals untouched.
    if (text.size() + bytes.size() > capacity)
        throw PaneFull();
    const qsizetype at = text.size();
    // This must be read before appending. A text that is empty or ends in LF has an empty last
    // line whose time is still the old one, and it takes the time of the bytes that now begin it.
    const bool lineStart = text.isEmpty() || text.lastByte() == '\n';
    text.append(bytes.constData(), bytes.size());
    const qint64 time = now();
    if (lineStart)
        lineTimes.set(lineTimes.size() - 1, time);
    lineTimes.append(time, bytes.count('\n'));
    showFrame();
    emit q->textInserted(at, bytes.size());
}

void LogPane::Impl::replaceSelection(const QByteArray &typed)
{
    // Typed bytes get the same line-break form as appended ones, so typed breaks count as lines
    // for the times and the caret rules.
    const QByteArray bytes = linebreaks::normalize(typed);
    const qsizetype from = std::min(caret, anchor);
    const qsizetype to = std::max(caret, anchor);
    // Typing past the capacity is refused quietly: the keystroke is lost, the text stays.
    if (text.size() - (to - from) + bytes.size() > capacity)
        return;
    if (to > from) {
        // Lines are counted before the removal, while `to` still exists. Each line break between
        // the ends takes one time with it.
        const qsizetype breaks = text.lineNumber(to) - text.lineNumber(from);
        text.remove(from, to - from);
        linesEdited(from, breaks, 0);
        sent.removed(from, to - from);
        emit q->textRemoved(from, to - from);
    }
    if (!bytes.isEmpty()) {
        // A line that had no bytes takes the time of the first byte typed into it, not the time it
        // was made.
        const bool lineWasEmpty = text.lineStart(from) == text.lineEnd(from);
        text.insert(from, bytes.constData(), bytes.size());
        linesEdited(from, 0, bytes.count('\n'));
        // text.lineNumber(from) is the line that held the empty line's time.
        if (lineWasEmpty)
            lineTimes.set(text.lineNumber(from), now());
        sent.inserted(from, bytes.size());
        emit q->textInserted(from, bytes.size());
    }
    edited(from + bytes.size());
}

void LogPane::Impl::removeRange(qsizetype from, qsizetype to)
{
    if (to <= from)
        return;
    const qsizetype breaks = text.lineNumber(to) - text.lineNumber(from);
    text.remove(from, to - from);
    linesEdited(from, breaks, 0);
    sent.removed(from, to - from);
    emit q->textRemoved(from, to - from);
    edited(from);
}

void LogPane::Impl::edited(qsizetype caretAt)
{
    // The normalizer's memory describes the end of the text before the edit, so it is dropped.
    raw.reset();
    caret = anchor = caretAt;
    caretAtRowEnd = false;
    // The bar takes the new row count but keeps the top row; then ensureCaretVisible scrolls only
    // if the caret has left the screen.
    syncScrollBar(topRow());
    ensureCaretVisible();
    restartBlink();
    emit q->cursorMoved();
}

void LogPane::Impl::moveCaret(qsizetype pos, bool keepAnchor, bool atRowEnd)
{
    // The caret is clamped to the text and never sits inside a CR LF pair; with keepAnchor the
    // anchor stays and the selection grows or shrinks.
    caret = snap(pos);
    if (!keepAnchor)
        anchor = caret;
    caretAtRowEnd = atRowEnd;
    ensureCaretVisible();
    restartBlink();
    q->viewport()->update();
    emit q->cursorMoved();
}

void LogPane::Impl::moveRows(qint64 delta, bool keepAnchor)
{
    const PaneText::Place place = text.placeOf(caret, caretAtRowEnd);
    // The column is taken only on the first key of a vertical run. Every key outside the run, and
    // any click, resets it to -1, so short rows on the way do not pull the caret left. From column
    // 30, Up onto a 10-cell row lands at its end, and the next Up onto a 40-cell row lands at
    // column 30 again.
    if (wantedColumn < 0)
        wantedColumn = double(place.column);
    // The target row is clamped to the text's rows, so Up on the first row or Down on the last
    // stays on it.
    const qint64 row = std::clamp<qint64>(place.row + delta, 0, text.rowCount() - 1);
    bool atRowEnd = false;
    const qsizetype pos = text.positionAt(row, wantedColumn, &atRowEnd);
    // The wanted column is saved across moveCaret and set again afterwards, so the run keeps it.
    const double keep = wantedColumn;
    moveCaret(pos, keepAnchor, atRowEnd);
    wantedColumn = keep;
}

void LogPane::Impl::ensureCaretVisible()
{
    QScrollBar *bar = q->verticalScrollBar();
    // Appends since the last frame may have left the bar's maximum short of the rows. The bar is
    // synced first so that the setValue below is not clamped to the old maximum.
    if (bar->maximum() < viewRows() - visibleRows())
        syncScrollBar(topRow());
    // A hex caret after the last byte of a full row would fall on a row that does not exist. With
    // 32 bytes and the caret at 32, row 2 is clamped to row 1.
    const qint64 row = view == View::Hex ? std::min<qint64>(hexCaret / hexrows::kRowBytes, viewRows() - 1)
                                         : text.placeOf(caret, caretAtRowEnd).row;
    const int rows = visibleRows();
    const qint64 top = topRow();
    // The view scrolls the least it can: a caret above the top becomes the top row, and one below
    // the last row becomes the last row.
    if (row < top)
        bar->setValue(int(std::min<qint64>(row, INT_MAX)));
    else if (row >= top + rows)
        bar->setValue(int(std::min<qint64>(row - rows + 1, INT_MAX)));
}

void LogPane::Impl::restartBlink()
{
    caretShown = true;
    // The flash time is a whole on-off cycle, so each toggle takes half of it. A time of 0 leaves
    // the caret shown without blinking.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // Without focus the timer is not started, and the caret is not drawn at all.
    if (q->hasFocus() && flash > 0)
        blink.start(flash / 2);
}

qsizetype LogPane::Impl::snap(qsizetype pos) const
{
    // Clamped first, so any position from the caller is valid for at(). In "a\r\nb", position 2
    // lies between CR and LF and becomes 1.
    pos = std::clamp<qsizetype>(pos, 0, text.size());
    // A CR LF pair is one character: nothing stands between its two bytes.
    if (pos > 0 && pos < text.size() && text.at(pos) == '\n' && text.at(pos - 1) == '\r')
        --pos;
    return pos;
}

qsizetype LogPane::Impl::nextPosition(qsizetype pos) const
{
    if (pos >= text.size())
        return text.size();
    // A CR followed by LF is stepped over as one character; a lone CR or LF is one byte.
    if (text.at(pos) == '\r' && pos + 1 < text.size() && text.at(pos + 1) == '\n')
        return pos + 2;
    return pos + 1;
}

qsizetype LogPane::Impl::previousPosition(qsizetype pos) const
{
    if (pos <= 0)
        return 0;
    // The mirror of nextPosition: from just after an LF that follows a CR, the step goes back two.
    if (pos >= 2 && text.at(pos - 1) == '\n' && text.at(pos - 2) == '\r')
        return pos - 2;
    return pos - 1;
}

qsizetype LogPane::Impl::positionAtPoint(QPointF point, bool *atRowEnd) const
{
    const qint64 top = topRow();
    // The row is found from y relative to the top row, and the column stays fractional so that
    // positionAt can place the caret on the nearer side of a cell. atRowEnd tells whether the
    // place is the end of a wrapped row.
    const qint64 row = std::max<qint64>(0, top + qint64(std::floor((point.y() - kMargin) / lineHeight)));
    return text.positionAt(row, (point.x() - left()) / charWidth, atRowEnd);
}

QRectF LogPane::Impl::caretRect() const
{
    if (view == View::Hex)
        return hexCaretRect();
    const PaneText::Place place = text.placeOf(caret, caretAtRowEnd);
    const qint64 row = place.row - topRow();
    // A 2-pixel bar that starts one pixel left of the cell edge, so it straddles the boundary
    // between two characters.
    return QRectF(left() + place.column * charWidth - 1, kMargin + double(row) * lineHeight, 2, lineHeight);
}

qsizetype LogPane::Impl::hexByteAtPoint(QPointF point) const
{
    const qint64 row = std::max<qint64>(
        0, q->verticalScrollBar()->value() + qint64(std::floor((point.y() - kMargin) / lineHeight)));
    // The cell counts from the start of the row, horizontal scroll included; byteAtCell takes it
    // to the byte whose digits or character lie at or nearest it.
    const int cell = int(std::floor((point.x() - left()) / charWidth)) + q->horizontalScrollBar()->value();
    // The hex view never re-wraps, so the bar's value is its top row.
    const qsizetype pos = qsizetype(row) * hexrows::kRowBytes + hexrows::byteAtCell(cell);
    // A point past the last byte puts the place at received.size(), after the end.
    return std::clamp<qsizetype>(pos, 0, received.size());
}

QRectF LogPane::Impl::hexCaretRect() const
{
    const qint64 row = hexCaret / hexrows::kRowBytes - q->verticalScrollBar()->value();
    const int k = int(hexCaret % hexrows::kRowBytes);
    // The caret stands before the first hex digit of its byte, shifted by the cells scrolled off
    // to the left.
    const qreal x = left() + (hexrows::hexCell(k) - q->horizontalScrollBar()->value()) * charWidth;
    return QRectF(x - 1, kMargin + double(row) * lineHeight, 2, lineHeight);
}

void LogPane::Impl::moveHexCaret(qsizetype pos, bool keepAnchor)
{
    // The caret may reach received.size(). Moves past either end stop there instead of wrapping.
    hexCaret = std::clamp<qsizetype>(pos, 0, received.size());
    if (!keepAnchor)
        hexAnchor = hexCaret;
    ensureCaretVisible();
    restartBlink();
    q->viewport()->update();
    emit q->cursorMoved();
}

// The hex view's keys: the caret goes by byte and by row of sixteen; the
// received bytes are not for editing.
bool LogPane::Impl::hexKey(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const qsizetype row = hexrows::kRowBytes;
    // A page is sixteen bytes for each row in sight.
    const qsizetype page = row * visibleRows();
    switch (event->key()) {
    case Qt::Key_Left:
        moveHexCaret(hexCaret - 1, shift);
        return true;
    case Qt::Key_Right:
        moveHexCaret(hexCaret + 1, shift);
        return true;
    case Qt::Key_Up:
        moveHexCaret(hexCaret - row, shift);
        return true;
    case Qt::Key_Down:
        moveHexCaret(hexCaret + row, shift);
        return true;
    case Qt::Key_PageUp:
        // The view scrolls first by a page, then the caret moves by the same rows, so the caret
        // keeps about its place on screen. Both clamp at the ends.
        q->verticalScrollBar()->setValue(q->verticalScrollBar()->value() - visibleRows());
        moveHexCaret(hexCaret - page, shift);
        return true;
    case Qt::Key_PageDown:
        q->verticalScrollBar()->setValue(q->verticalScrollBar()->value() + visibleRows());
        moveHexCaret(hexCaret + page, shift);
        return true;
    case Qt::Key_Home:
        // Home goes to the row's first byte and Ctrl+Home to byte 0. With the caret at 37, Home
        // gives 32.
        moveHexCaret(ctrl ? 0 : hexCaret - hexCaret % row, shift);
        return true;
    case Qt::Key_End:
        // End goes to the first byte of the next row, just after this row's last byte; from 37
        // that is 48. moveHexCaret clamps it when the row is the last.
        moveHexCaret(ctrl ? received.size() : hexCaret - hexCaret % row + row, shift);
        return true;
    default:
        return false;
    }
}

// The matches of the highlighted needle that touch [from, to).
std::vector<std::pair<qsizetype, qsizetype>> LogPane::Impl::visibleMatches(const panesearch::Haystack &hay,
                                                                          qsizetype from, qsizetype to) const
{
    std::vector<std::pair<qsizetype, qsizetype>> found;
    // A needle set for the other view is not shown here, because its positions count different
    // bytes.
    if (!highlight || highlight->isEmpty() || highlightView != view)
        return found;
    const qsizetype m = highlight->size();
    // The search starts m - 1 bytes early, so a match that begins above the first row but reaches
    // into it is still marked: with m = 5 and from = 100 it starts at 96. Each next search starts
    // one past the last match, so overlapping matches are all found, at most 4096 per paint.
    // findFirst gives -1 when nothing more is found.
    for (qsizetype at = panesearch::findFirst(hay, *highlight, std::max<qsizetype>(0, from - m + 1), to);
         at >= 0 && found.size() < 4096; at = panesearch::findFirst(hay, *highlight, at + 1, to))
        found.emplace_back(at, at + m);
    return found;
}

// Glyphs gathered per font, plain, selected and sent, drawn in one run each.
void LogPane::Impl::drawGlyphs(QPainter &painter, const std::vector<QList<quint32>> &indexes,
                               const std::vector<QList<QPointF>> &positions) const
{
    const QPalette &palette = q->palette();
    for (std::size_t set = 0; set < indexes.size(); ++set) {
        if (indexes[set].isEmpty())
            continue;
        // The set number is font index times three plus a kind: 0 for plain text, 1 for selected
        // text and 2 for sent text. The kind picks the pen.
        painter.setPen(set % 3 == 1   ? palette.color(QPalette::HighlightedText)
                       : set % 3 == 2 ? sentTextColor(palette)
                                      : palette.color(QPalette::Text));
        QGlyphRun run;
        run.setRawFont(rawFonts[set / 3]);
        run.setGlyphIndexes(indexes[set]);
        run.setPositions(positions[set]);
        // Positions are absolute viewport points, so the run is drawn at the origin.
        painter.drawGlyphRun(QPointF(), run);
    }
}

void LogPane::Impl::paint(QPainter &painter, const QRect &area) const
{
    if (view == View::Hex)
        paintHex(painter, area);
    else
        paintText(painter, area);
}

void LogPane::Impl::paintText(QPainter &painter, const QRect &area) const
{
    const QPalette &palette = q->palette();
    const qreal x0 = left();
    const int columns = text.columnsPerRow();
    const qint64 top = topRow();
    // The rows to draw come from the dirty rectangle in viewport rows and are later offset by the
    // top row. Rows above the area are skipped.
    const int firstRow = std::max(0, (area.top() - kMargin) / lineHeight);
    const int lastRow = std::max(0, (area.bottom() - kMargin) / lineHeight);
    const qsizetype selFrom = std::min(caret, anchor);
    const qsizetype selTo = std::max(caret, anchor);

    // Glyphs gathered per font, plain, selected and sent, and drawn in a few runs.
    const std::size_t sets = rawFonts.size() * 3;
    const QColor sentColor = sentTextColor(palette);
    std::vector<QList<quint32>> indexes(sets);
    std::vector<QList<QPointF>> positions(sets);

    struct HexBox
    {
        QRectF cell;
        unsigned char byte;
        bool selected;
        bool sent;
    };
    std::vector<HexBox> hexBoxes;

    // Rows are read in order from the first one needed; the loop stops early when the text has no
    // more rows.
    PaneText::RowReader reader(text, top + firstRow);
    std::vector<PaneText::Row> rows;
    for (int r = firstRow; r <= lastRow; ++r) {
        rows.emplace_back();
        if (!reader.next(rows.back())) {
            rows.pop_back();
            break;
        }
    }
    const panesearch::Haystack hay{[this](qsizetype pos) { return text.span(pos); }, text.size()};
    // Matches are looked up only over the bytes of the rows just read, and none when no row was
    // read.
    const auto matches =
        rows.empty() ? decltype(visibleMatches(hay, 0, 0)){} : visibleMatches(hay, rows.front().begin, rows.back().end);
    const QColor matchColour = matchBackground(palette);
    std::size_t nextMatch = 0;

    for (int r = firstRow; r < firstRow + int(rows.size()); ++r) {
        const PaneText::Row &row = rows[std::size_t(r - firstRow)];
        const qreal y = kMargin + qreal(r) * lineHeight;
        // Only a row that begins a line (at byte 0 or after an LF) gets its line's time; the rows
        // that continue a wrapped line get none. The empty row after a final line break has no
        // byte and gets no time.
        if (times && row.begin < text.size() && (row.begin == 0 || text.at(row.begin - 1) == '\n'))
            timeStamps.push_back({y, lineTimes.at(text.lineNumber(row.begin))});
        int markFrom = -1;
        int markTo = -1;
        for (const PaneText::Glyph &g : row.glyphs) {
            const bool selected = g.pos >= selFrom && g.pos < selTo;
            // Matches come in ascending order. Dropping those that end at or before this glyph
            // keeps the walk over all rows linear.
            while (nextMatch < matches.size() && matches[nextMatch].second <= g.pos)
                ++nextMatch;
            // Selected glyphs take the selection's colour instead. The match background goes under
            // the glyphs, which are all drawn after every background.
            if (!selected && nextMatch < matches.size() && matches[nextMatch].first <= g.pos)
                painter.fillRect(QRectF(x0 + g.cell * charWidth, y, g.width * charWidth, lineHeight), matchColour);
            if (selected) {
                if (markFrom < 0)
                    markFrom = g.cell;
                // A wide glyph at the end of a row is cut at the row's last column.
                markTo = std::min(columns, g.cell + g.width);
            }
            // A byte that is both selected and sent is drawn as selected.
            const bool wasSent = !selected && !sent.ranges().empty() && sent.contains(g.pos);
            // Bytes the character set leaves unassigned are not in the glyph table; they are kept
            // for the boxed hex drawn after the glyphs.
            if (charset::isUnassigned(g.byte)) {
                hexBoxes.push_back(
                    {QRectF(x0 + g.cell * charWidth, y, charWidth, lineHeight), g.byte, selected, wasSent});
                continue;
            }
            const ByteGlyph glyph = glyphs[g.byte];
            // Spaces and characters with no glyph leave their cell empty but still take it.
            if (glyph.font < 0)
                continue;
            // The kind is chosen so that selection wins over sent.
            const std::size_t set = std::size_t(glyph.font) * 3 + (selected ? 1 : wasSent ? 2 : 0);
            indexes[set].append(glyph.index);
            positions[set].append(QPointF(x0 + g.cell * charWidth, y + ascent));
        }
        // A selected line break shows as one marked cell after the line.
        if (row.endsWithBreak && row.end >= selFrom && row.end + 2 <= selTo) {
            // The break takes the cell after the row's last glyph, and is marked only when that
            // cell is within the row. The selection must hold both bytes of the CR LF pair, from
            // row.end to row.end + 2.
            const int cell = row.glyphs.empty() ? 0 : row.glyphs.back().cell + row.glyphs.back().width;
            if (cell < columns) {
                if (markFrom < 0)
                    markFrom = cell;
                markTo = std::max(markTo, cell + 1);
            }
        }
        // One highlight rectangle per row, from the first selected cell to the last.
        if (markFrom >= 0)
            painter.fillRect(
                QRectF(x0 + markFrom * charWidth, y, (markTo - markFrom) * charWidth, lineHeight),
                palette.highlight());
    }

    // All glyphs are drawn after all backgrounds, so no fill covers text.
    drawGlyphs(painter, indexes, positions);

    // A byte with no character of its own: its two hex digits, one above the
    // other, in a box, so that the five such bytes can be told apart.
    if (!hexBoxes.empty()) {
        QFont small = q->font();
        small.setPixelSize(std::max(4, (lineHeight - 3) / 2));
        painter.setFont(small);
        for (const HexBox &box : hexBoxes) {
            painter.setPen(box.selected ? palette.color(QPalette::HighlightedText)
                           : box.sent   ? sentColor
                                        : palette.color(QPalette::Text));
            const QRectF outline = box.cell.adjusted(0.5, 0.5, -0.5, -0.5);
            painter.drawRect(outline);
            // The digits are in upper case; the first goes in the upper half and the rest in the
            // lower half.
            const QString hex = QString::number(box.byte, 16).toUpper();
            const QRectF upper(outline.left(), outline.top(), outline.width(), outline.height() / 2);
            painter.drawText(upper, Qt::AlignCenter, hex.left(1));
            painter.drawText(upper.translated(0, outline.height() / 2), Qt::AlignCenter, hex.mid(1));
        }
    }

    // The caret is drawn after the glyphs and boxes, so it stands over them.
    if (q->hasFocus() && caretShown)
        painter.fillRect(caretRect(), palette.text());
    paintTimes(painter, area);
}

// The rows of the hex view, drawn glyph by glyph at their cells like the
// text, from the received bytes of the rows in sight alone.
void LogPane::Impl::paintHex(QPainter &painter, const QRect &area) const
{
    const QPalette &palette = q->palette();
    const int across = q->horizontalScrollBar()->value();
    // Cell 0 of a hex row moves left by the cells scrolled across.
    const qreal x0 = left() - across * charWidth;
    const qint64 top = q->verticalScrollBar()->value();
    const int firstRow = std::max(0, (area.top() - kMargin) / lineHeight);
    const int lastRow = std::max(0, (area.bottom() - kMargin) / lineHeight);
    const qsizetype selFrom = std::min(hexCaret, hexAnchor);
    const qsizetype selTo = std::max(hexCaret, hexAnchor);
    const qint64 rowCount = received.rowCount();
    // Rows are clamped to the received rows, and beginRow never passes endRow, so an area below
    // the last row draws nothing.
    const qint64 endRow = std::min<qint64>(rowCount, top + lastRow + 1);
    const qint64 beginRow = std::min<qint64>(top + firstRow, endRow);

    const panesearch::Haystack hay{[this](qsizetype pos) { return received.span(pos); }, received.size()};
    // The matches are looked up only over the bytes of the rows in sight, cut at the received
    // size.
    const auto matches = visibleMatches(hay, beginRow * hexrows::kRowBytes,
                                        std::min(received.size(), qsizetype(endRow) * hexrows::kRowBytes));
    const QColor matchColour = matchBackground(palette);
    std::size_t nextMatch = 0;

    painter.save();
    // The clip stops cells that are scrolled left from being drawn over the time column.
    painter.setClipRect(QRectF(left(), 0, q->viewport()->width() - left(), q->viewport()->height()));
    const std::size_t sets = rawFonts.size() * 3;
    std::vector<QList<quint32>> indexes(sets);
    std::vector<QList<QPointF>> positions(sets);
    for (qint64 row = beginRow; row < endRow; ++row) {
        const qreal y = kMargin + qreal(row - top) * lineHeight;
        if (times)
            timeStamps.push_back({y, received.rowTime(row)});
        // The whole row as cells, with blanks where no glyph goes. Index c is both the cell and
        // its x.
        const QByteArray cells = hexrows::rowBytes(received, row);
        const qsizetype start = qsizetype(row) * hexrows::kRowBytes;
        const int n = int(std::min<qsizetype>(received.size() - start, hexrows::kRowBytes));
        // marked says which cells take the highlighted-text pen: the two hex digits and the
        // character of each selected byte.
        std::array<bool, hexrows::kRowCells + 2> marked{};
        for (int k = 0; k < n; ++k) {
            const qsizetype pos = start + k;
            const bool selected = pos >= selFrom && pos < selTo;
            while (nextMatch < matches.size() && matches[nextMatch].second <= pos)
                ++nextMatch;
            const bool matched = nextMatch < matches.size() && matches[nextMatch].first <= pos;
            if (!selected && !matched)
                continue;
            // The blank after a byte is marked too when the next byte is.
            const bool joins = k + 1 < n && k != 7 && (pos + 1 < selTo || (matched && pos + 1 < matches[nextMatch].second));
            const int hex = hexrows::hexCell(k);
            const QColor colour = selected ? palette.color(QPalette::Highlight) : matchColour;
            // The fill spans the two digits, plus the blank after them when the next byte is
            // selected or in the same match. The blank is left out after byte 7, before the wider
            // gap between the groups, and after the row's last byte. For example, selecting bytes
            // 2 to 4 gives one band from cell 16 to cell 24.
            painter.fillRect(QRectF(x0 + hex * charWidth, y, (joins ? 3 : 2) * charWidth, lineHeight), colour);
            // The byte's cell in the character column is marked too, so both halves of the row
            // show the same bytes.
            painter.fillRect(QRectF(x0 + (hexrows::kCharsCell + k) * charWidth, y, charWidth, lineHeight), colour);
            if (selected) {
                marked[std::size_t(hex)] = marked[std::size_t(hex + 1)] = true;
                marked[std::size_t(hexrows::kCharsCell + k)] = true;
            }
        }
        for (int c = 0; c < cells.size(); ++c) {
            const ByteGlyph glyph = glyphs[static_cast<unsigned char>(cells[c])];
            if (glyph.font < 0)
                continue;
            // The hex view has only plain and selected glyphs; sent bytes are not among the
            // received ones.
            const std::size_t set = std::size_t(glyph.font) * 3 + (marked[std::size_t(c)] ? 1 : 0);
            indexes[set].append(glyph.index);
            positions[set].append(QPointF(x0 + c * charWidth, y + ascent));
        }
    }
    drawGlyphs(painter, indexes, positions);
    if (q->hasFocus() && caretShown)
        painter.fillRect(hexCaretRect(), palette.text());
    painter.restore();
    paintTimes(painter, area);
}

// The margin of times, which is not part of the text: nothing in it is
// selected, copied as text or read as the pane's characters.
void LogPane::Impl::paintTimes(QPainter &painter, const QRect &area) const
{
    if (!times) {
        // Stamps gathered while times were off are dropped, so they cannot show up in a later
        // paint.
        timeStamps.clear();
        return;
    }
    const QPalette &palette = q->palette();
    // The strip stops half a cell before the text, which leaves the blank cell between time and
    // text partly in the base colour.
    painter.fillRect(QRectF(0, area.top(), left() - charWidth / 2, area.height()), palette.alternateBase());
    painter.setPen(palette.color(QPalette::PlaceholderText));
    for (const TimeStamp &stamp : timeStamps)
        painter.drawText(QPointF(kMargin, stamp.y + ascent), hexrows::timeText(stamp.msecs));
    timeStamps.clear();
}
LogPane::LogPane(QWidget *parent, qsizetype capacity)
    : QAbstractScrollArea(parent), d(std::make_unique<Impl>(this, capacity))
{
    // The font is set before updateMetrics below, which measures it.
    setFont(paneFont());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // The vertical bar always takes its width, so the viewport, and with it the wrap width, does
    // not change as rows come and go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // An empty text is one empty line and holds one time; clear() sets the same single entry.
    d->lineTimes.append(0);

    d->frame.setSingleShot(true);
    d->frame.setInterval(kFrame);
    // When a frame ends, the bar is brought up to the appends while the current top row is kept,
    // or the end when following.
    connect(&d->frame, &QTimer::timeout, this, [this] { d->syncScrollBar(d->topRow()); });
    d->rewrap.setSingleShot(true);
    // Zero interval: each re-wrap slice waits only until pending events, input and paints among
    // them, have been handled.
    d->rewrap.setInterval(0);
    connect(&d->rewrap, &QTimer::timeout, this, [this] { d->rewrapSlice(); });
    connect(&d->blink, &QTimer::timeout, this, [this] {
        d->caretShown = !d->caretShown;
        // Only the caret's rectangle is repainted on each toggle.
        viewport()->update(d->caretRect().toAlignedRect());
    });
    // Metrics must exist before the first relayout divides by charWidth.
    d->updateMetrics();
    d->relayout();
    installPaneAccessibility(this);
    // The menu key opens the context menu at the caret, as a right click would at the pointer.
    onMenuKeys(this, [this] {
        const QPoint at = d->caretRect().center().toPoint();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at));
        contextMenuEvent(&event);
    });
}

LogPane::~LogPane() = default;

void LogPane::appendLine(const QByteArray &line)
{
    const bool atLineStart = d->text.isEmpty() || d->text.lastByte() == '\n';
    // The line is put on a line of its own. After a line break it is appended with CR LF after it;
    // after anything else, CR LF goes before it. For example, appending "x" to "ok" gives
    // "ok\r\nx".
    d->appendNormalized(linebreaks::normalize(atLineStart ? line + "\r\n" : "\r\n" + line));
    // The normalizer forgets any CR the received bytes ended with, so an LF that comes next is not
    // paired across this line.
    d->raw.reset();
}

void LogPane::appendRaw(const QByteArray &bytes)
{
    // Checked against the received bytes before the text is changed. appendNormalized checks the
    // text in turn and may still throw.
    if (d->received.size() + bytes.size() > d->capacity)
        throw PaneFull();
    // A CR that ended the last piece already shows as a line break; an LF
    // that starts this one is its pair.
    d->appendNormalized(d->raw.take(bytes));
    // took runs only after the append succeeded, so a PaneFull thrown there leaves the normalizer
    // as it was.
    d->raw.took(bytes);
    addReceived(bytes);
}

void LogPane::addReceived(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (d->received.size() + bytes.size() > d->capacity)
        throw PaneFull();
    const qsizetype at = d->received.size();
    d->received.append(bytes.constData(), bytes.size(), d->now());
    // Only the hex view shows received bytes as they come. The text view got its frame from
    // appendNormalized.
    if (d->view == View::Hex)
        d->showFrame();
    emit receivedAppended(at, bytes.size());
}

void LogPane::appendSent(const QByteArray &bytes)
{
    const qsizetype at = d->text.size();
    d->appendNormalized(linebreaks::normalize(bytes));
    // The sent range covers the bytes after normalizing, from the old end of the text to the new
    // one.
    d->sent.add(at, d->text.size());
    // A CR the received text ended with keeps waiting for its LF: a send
    // that goes out between the two does not cut the line break in two.
}

bool LogPane::isSent(qsizetype position) const
{
    return d->sent.contains(position);
}

void LogPane::clear()
{
    d->text.clear();
    d->received.clear();
    d->lineTimes.clear();
    // Back to the one time of the empty line, as in the constructor.
    d->lineTimes.append(0);
    d->sent.clear();
    d->raw.reset();
    d->caret = d->anchor = 0;
    d->hexCaret = d->hexAnchor = 0;
    d->caretAtRowEnd = false;
    d->following = true;
    d->textTopByte = 0;
    d->textFollowing = d->hexFollowing = true;
    d->hexTop = 0;
    d->syncScrollBar();
    emit cleared();
}

void LogPane::setView(View view)
{
    if (view == d->view)
        return;
    QScrollBar *bar = verticalScrollBar();
    if (d->view == View::Text) {
        // The text view's place is kept by the byte at its top, because row numbers change
        // whenever the width does. The hex view keeps its top row.
        d->textTopByte = d->text.rowStart(d->topRow());
        d->textFollowing = d->following;
    } else {
        d->hexTop = bar->value();
        d->hexFollowing = d->following;
    }
    d->view = view;
    d->wantedColumn = -1;
    d->hexPressed = -1;
    // Only hex rows are wider than the viewport. The new view starts at its left edge.
    setHorizontalScrollBarPolicy(view == View::Hex ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setValue(0);
    d->following = view == View::Hex ? d->hexFollowing : d->textFollowing;
    // The text view finds its top again from the saved byte, in its rows at the current width. A
    // view that follows ignores this and goes to its end.
    const qint64 top = view == View::Hex ? d->hexTop : d->text.placeOf(d->textTopByte).row;
    d->relayout();
    d->syncScrollBar(top);
    viewport()->update();
    emit viewChanged();
    emit cursorMoved();
}

LogPane::View LogPane::view() const
{
    return d->view;
}

void LogPane::setTimesShown(bool on)
{
    if (on == d->times)
        return;
    d->times = on;
    d->relayout();
    viewport()->update();
}

bool LogPane::timesShown() const
{
    return d->times;
}

QByteArray LogPane::receivedBytes() const
{
    return d->received.mid(0, d->received.size());
}

qsizetype LogPane::receivedSize() const
{
    return d->received.size();
}

const ReceivedBytes &LogPane::received() const
{
    return d->received;
}

const PaneText &LogPane::paneText() const
{
    return d->text;
}

qint64 LogPane::lineTime(qsizetype line) const
{
    return d->lineTimes.at(line);
}

void LogPane::setClock(Clock clock)
{
    d->clock = std::move(clock);
}

// Each line after its time and a tab, keeping its own line break. The reserve allows the time and
// tab for each line.
QByteArray LogPane::textWithTimes() const
{
    QByteArray out;
    const qsizetype lines = d->text.lineCount();
    // Each line adds its time and a tab, thirteen cells in all.
    out.reserve(d->text.size() + lines * (kTimeCells + 1));
    for (qsizetype line = 0; line < lines; ++line) {
        const qsizetype begin = d->text.lineBegin(line);
        const qsizetype end = line + 1 < lines ? d->text.lineBegin(line + 1) : d->text.size();
        // The empty line after a last line break has no byte and no time.
        if (begin == end)
            break;
        // The loop stops at the first line with no bytes, which can only be the empty last line.
        out += hexrows::timeText(d->lineTimes.at(line)).toLatin1() + '\t' + d->text.mid(begin, end - begin);
    }
    return out;
}
QByteArray LogPane::text() const
{
    return d->text.toByteArray();
}

qsizetype LogPane::size() const
{
    return d->text.size();
}

qsizetype LogPane::capacity() const
{
    return d->capacity;
}

void LogPane::setCapacity(qsizetype capacity)
{
    // Takes effect on the next append or typed edit; bytes already held are kept even when they
    // exceed it.
    d->capacity = capacity;
}

void LogPane::setTabTypesTab(bool on)
{
    d->tabTypesTab = on;
}

qsizetype LogPane::cursorPosition() const
{
    return d->view == View::Hex ? d->hexCaret : d->caret;
}

void LogPane::setCursorPosition(qsizetype position, bool keepAnchor)
{
    d->wantedColumn = -1;
    if (d->view == View::Hex)
        d->moveHexCaret(position, keepAnchor);
    else
        d->moveCaret(position, keepAnchor);
}

qsizetype LogPane::selectionStart() const
{
    return d->view == View::Hex ? std::min(d->hexCaret, d->hexAnchor) : std::min(d->caret, d->anchor);
}

qsizetype LogPane::selectionEnd() const
{
    return d->view == View::Hex ? std::max(d->hexCaret, d->hexAnchor) : std::max(d->caret, d->anchor);
}

QByteArray LogPane::selectedText() const
{
    const qsizetype from = selectionStart();
    if (d->view == View::Hex)
        return d->received.mid(from, selectionEnd() - from);
    return d->text.mid(from, selectionEnd() - from);
}

void LogPane::selectAll()
{
    if (d->view == View::Hex) {
        // The caret and anchor are set directly, without moveCaret, so selecting everything does
        // not scroll the view to the caret.
        d->hexAnchor = 0;
        d->hexCaret = d->received.size();
    } else {
        d->anchor = 0;
        d->caret = d->text.size();
        d->caretAtRowEnd = false;
    }
    viewport()->update();
    emit cursorMoved();
}

void LogPane::copy() const
{
    // An empty selection leaves the clipboard as it was.
    if (selectionEnd() <= selectionStart())
        return;
    // Plain text is built only when a program asks for it, from the chunks
    // as they were at the copy; the hex rows and the times are built now.
    if (d->view == View::Text && !d->times)
        copyLazily(d->text.snapshot(selectionStart(), selectionEnd() - selectionStart()), copyTextUtf8);
    else
        QGuiApplication::clipboard()->setText(copyText());
}

QString LogPane::copyText() const
{
    qsizetype from = selectionStart();
    const qsizetype to = selectionEnd();
    // Hex copies are built from the received bytes of the selection, with times if shown.
    if (d->view == View::Hex)
        return hexrows::copyText(d->received, from, to, d->times);
    if (!d->times)
        return charset::toCopyText(d->text.mid(from, to - from));
    // Each line of the selection after the time of the line it belongs to.
    QString out;
    for (qsizetype line = d->text.lineNumber(from); from < to; ++line) {
        const qsizetype next = std::min(to, d->text.lineBegin(line + 1) > from ? d->text.lineBegin(line + 1) : to);
        out += hexrows::timeText(d->lineTimes.at(line)) + QLatin1Char('\t') +
               charset::toCopyText(d->text.mid(from, next - from));
        from = next;
    }
    return out;
}

FindBar *LogPane::findBar()
{
    if (!d->findBar) {
        // Made on first use and hidden until opened. Whenever it shows or hides, the bottom margin
        // is made to fit it.
        d->findBar = new FindBar(this);
        d->findBar->hide();
        connect(d->findBar, &FindBar::shownChanged, this, [this] { d->placeFindBar(); });
    }
    return d->findBar;
}

void LogPane::openFindBar()
{
    findBar()->open();
}

void LogPane::setSearchHighlight(const panesearch::Needle &needle, View view)
{
    // The needle is copied, so the caller's may go away. It is marked only in the view it was made
    // for.
    d->highlight = std::make_unique<panesearch::Needle>(needle);
    d->highlightView = view;
    viewport()->update();
}

void LogPane::showMatch(qsizetype from, qsizetype to)
{
    d->wantedColumn = -1;
    if (d->view == View::Hex) {
        // The anchor goes to the match's start, then the caret moves first to that start and then
        // to the end, so the scrolling brings the start into sight before the end.
        d->hexAnchor = std::clamp<qsizetype>(from, 0, d->received.size());
        d->moveHexCaret(from, true);
        d->moveHexCaret(to, true);
    } else {
        d->anchor = d->snap(from);
        // snap keeps the anchor off the inside of a CR LF pair, as moveCaret does for the caret.
        d->moveCaret(from, true);
        d->moveCaret(to, true);
    }
}

qint64 LogPane::hexRowCount() const
{
    return d->received.rowCount();
}

QString LogPane::hexRowText(qint64 row) const
{
    return hexrows::rowText(d->received, row);
}

QRect LogPane::hexCellRect(qsizetype byte) const
{
    const qint64 row = byte / hexrows::kRowBytes - verticalScrollBar()->value();
    // The rectangle covers the byte's two hex digits in the viewport, less the cells scrolled
    // across.
    const int cell = hexrows::hexCell(int(byte % hexrows::kRowBytes)) - horizontalScrollBar()->value();
    return QRectF(d->left() + cell * d->charWidth, kMargin + double(row) * d->lineHeight, 2 * d->charWidth,
                  d->lineHeight)
        .toAlignedRect();
}

qsizetype LogPane::hexByteAt(const QPoint &point) const
{
    return d->hexByteAtPoint(point);
}

QMenu *LogPane::createContextMenu()
{
    auto *menu = new QMenu(this);
    const bool selection = selectionEnd() > selectionStart();
    QAction *copyAction = menu->addAction(QStringLiteral("Copy"), this, [this] { copy(); });
    copyAction->setEnabled(selection);
    QAction *all = menu->addAction(QStringLiteral("Select All"), this, [this] { selectAll(); });
    // Select All is enabled only when the view shown has bytes.
    all->setEnabled((d->view == View::Hex ? d->received.size() : size()) > 0);
    if (!actions().isEmpty()) {
        menu->addSeparator();
        menu->addActions(actions());
    }
    return menu;
}

void LogPane::contextMenuEvent(QContextMenuEvent *event)
{
    // The Menu key may arrive both as a key and as a context-menu event.
    if (QApplication::activePopupWidget())
        return;
    QMenu *menu = createContextMenu();
    // The menu deletes itself when closed, so a menu made for each event does not pile up.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void LogPane::replaceSelection(const QByteArray &bytes)
{
    d->replaceSelection(bytes);
}

QByteArray LogPane::textRange(qsizetype position, qsizetype length) const
{
    return d->text.mid(position, length);
}

qsizetype LogPane::lineCount() const
{
    return d->text.lineCount();
}

qsizetype LogPane::lineNumber(qsizetype position) const
{
    return d->text.lineNumber(position);
}

qsizetype LogPane::lineBegin(qsizetype line) const
{
    return d->text.lineBegin(line);
}

std::pair<qsizetype, qsizetype> LogPane::lineRange(qsizetype position) const
{
    const qsizetype end = d->text.lineEnd(position);
    // The range takes in the CR LF that ends the line, two bytes, except for the last line, which
    // has none. In "ab\r\ncd", position 1 gives 0 to 4.
    return {d->text.lineStart(position), end < d->text.size() ? end + 2 : end};
}

std::pair<qsizetype, qsizetype> LogPane::rowRange(qsizetype position) const
{
    const qint64 row = d->text.placeOf(d->snap(position)).row;
    // The row runs to the start of the next one; the last row runs to the end of the text.
    const qsizetype end = row + 1 < d->text.rowCount() ? d->text.rowStart(row + 1) : d->text.size();
    return {d->text.rowStart(row), end};
}

QRect LogPane::characterRect(qsizetype position) const
{
    const PaneText::Place place = d->text.placeOf(d->snap(position));
    const qint64 row = place.row - d->topRow();
    return QRectF(d->left() + double(place.column) * d->charWidth, kMargin + double(row) * d->lineHeight,
                  d->charWidth, d->lineHeight)
        .toAlignedRect();
}

qsizetype LogPane::positionAt(const QPoint &point) const
{
    return d->snap(d->positionAtPoint(point, nullptr));
}

bool LogPane::isAtBottom() const
{
    return d->following;
}

qint64 LogPane::rowCount() const
{
    return d->text.rowCount();
}

int LogPane::columnsPerRow() const
{
    return d->text.columnsPerRow();
}

QVariant LogPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // The caret's rectangle is in viewport coordinates; the input method wants it in the
        // widget's.
        return d->caretRect().translated(viewport()->pos()).toAlignedRect();
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImSurroundingText:
        // The text is bytes, possibly megabytes in one line; the input method
        // gets no context from it.
        return QVariant();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogPane::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setFont(font());
    d->paint(painter, event->rect());
}

void LogPane::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    d->placeFindBar();
    d->relayout();
}

void LogPane::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;

    // These shortcuts come before the view is checked, so both views have Select All, Copy and
    // Find.
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        openFindBar();
        return;
    }
    if (event->matches(QKeySequence::FindNext) || event->matches(QKeySequence::FindPrevious)) {
        if (d->findBar && d->findBar->isVisible())
            d->findBar->findAgain(event->matches(QKeySequence::FindNext));
        return;
    }
    if (event->key() == Qt::Key_Escape && d->findBar && d->findBar->isVisible()) {
        d->findBar->close();
        return;
    }
    // The hex view takes only its own navigation keys. Any other key is ignored and goes on to the
    // parent, since the received bytes are not edited.
    if (d->view == View::Hex) {
        if (!d->hexKey(event))
            event->ignore();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        // The copy must come first, while the selection still holds the bytes.
        copy();
        d->replaceSelection({});
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        // The clipboard's text is turned into bytes of the pane's character set before it is typed
        // in.
        d->replaceSelection(charset::fromText(QGuiApplication::clipboard()->text()));
        return;
    }

    const int key = event->key();
    // Only the vertical keys keep the wanted column, so each run of them starts at the column
    // where it began.
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_PageUp && key != Qt::Key_PageDown)
        d->wantedColumn = -1;
    const qsizetype caret = d->caret;
    const bool selection = d->caret != d->anchor;
    switch (key) {
    case Qt::Key_Left:
        // Ctrl+Left skips the non-word bytes before the caret and then the word, reaching the
        // start of the previous word. Left over a selection without Shift collapses it to its
        // start, and otherwise steps back one character.
        if (ctrl)
            d->moveCaret(d->text.scanBackward(d->text.scanBackward(caret, isNotWordByte), isWordByte), shift);
        else if (selection && !shift)
            d->moveCaret(selectionStart(), false);
        else
            d->moveCaret(d->previousPosition(caret), shift);
        return;
    case Qt::Key_Right:
        // Ctrl+Right goes past the rest of the word and then the non-word bytes, reaching the
        // start of the next word. Right over a selection without Shift collapses it to its end.
        if (ctrl)
            d->moveCaret(d->text.scanForward(d->text.scanForward(caret, isWordByte), isNotWordByte), shift);
        else if (selection && !shift)
            d->moveCaret(selectionEnd(), false);
        else
            d->moveCaret(d->nextPosition(caret), shift);
        return;
    case Qt::Key_Up:
        d->moveRows(-1, shift);
        return;
    case Qt::Key_Down:
        d->moveRows(1, shift);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // A page is the rows in sight. The view scrolls first and the caret then moves the same
        // rows, keeping its wanted column.
        const int rows = d->visibleRows() * (key == Qt::Key_PageUp ? -1 : 1);
        // The new top is clamped to the int range of the bar, which clamps it again to its
        // maximum.
        verticalScrollBar()->setValue(int(std::clamp<qint64>(d->topRow() + rows, 0, INT_MAX)));
        d->moveRows(rows, shift);
        return;
    }
    case Qt::Key_Home:
        if (ctrl)
            d->moveCaret(0, shift);
        else
            d->moveCaret(d->text.rowStart(d->text.placeOf(caret, d->caretAtRowEnd).row), shift);
        return;
    case Qt::Key_End:
        if (ctrl) {
            d->moveCaret(d->text.size(), shift);
        } else {
            bool atRowEnd = false;
            const qint64 row = d->text.placeOf(caret, d->caretAtRowEnd).row;
            // A column at the row's width lies past its last cell, so positionAt gives the row's
            // end; for a wrapped row atRowEnd keeps the caret drawn there and not at the next
            // row's start.
            const qsizetype pos = d->text.positionAt(row, d->text.columnsPerRow(), &atRowEnd);
            d->moveCaret(pos, shift, atRowEnd);
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter types the pane's line break, CR LF.
        d->replaceSelection("\r\n");
        return;
    case Qt::Key_Backspace:
        // With a selection Backspace and Delete remove it; otherwise they remove one character, a
        // CR LF pair at once.
        if (selection)
            d->replaceSelection({});
        else
            d->removeRange(d->previousPosition(caret), caret);
        return;
    case Qt::Key_Delete:
        if (selection)
            d->replaceSelection({});
        else
            d->removeRange(caret, d->nextPosition(caret));
        return;
    // Backtab and Shift+Tab are never typed: with Ctrl they move the focus backwards, and without
    // it they are ignored and left to the focus chain.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Ctrl+Tab leaves a pane that takes Tab as a character, as in any
        // text area, so the keyboard alone never gets stuck in it.
        if (ctrl && !alt)
            QAbstractScrollArea::focusNextPrevChild(key == Qt::Key_Tab && !shift);
        else if (key == Qt::Key_Tab && d->tabTypesTab && !alt)
            d->replaceSelection("\t");
        else
            event->ignore();
        return;
    default:
        break;
    }

    // AltGr arrives as Ctrl+Alt on some systems; plain Ctrl combinations are
    // commands, not text.
    const QString typed = event->text();
    // Text holding any control character, such as the text Ctrl+letter gives, is not typed.
    const bool printable = !typed.isEmpty() && std::none_of(typed.begin(), typed.end(), [](QChar ch) {
        return ch.category() == QChar::Other_Control;
    });
    // Ctrl alone is a command, but Ctrl with Alt may be AltGr and is typed.
    if (printable && (!ctrl || alt)) {
        d->replaceSelection(charset::fromText(typed));
        return;
    }
    event->ignore();
}

void LogPane::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (d->view == View::Hex) {
        // The pressed byte is kept for a drag, which selects from it to the byte under the
        // pointer.
        const qsizetype pos = d->hexByteAtPoint(event->position());
        d->hexPressed = pos;
        d->moveHexCaret(pos, event->modifiers() & Qt::ShiftModifier);
        return;
    }
    bool atRowEnd = false;
    const qsizetype pos = d->positionAtPoint(event->position(), &atRowEnd);
    d->wantedColumn = -1;
    d->moveCaret(pos, event->modifiers() & Qt::ShiftModifier, atRowEnd);
}

void LogPane::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past the top or bottom edge scrolls on, a row per move.
    const qreal y = event->position().y();
    // A drag beyond the viewport moves the view one row for each move event; the bar clamps at the
    // ends.
    if (y < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (y > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    if (d->view == View::Hex) {
        // A drag selects the bytes from the one pressed to the one under the
        // pointer, both included.
        const qsizetype pos = d->hexByteAtPoint(event->position());
        // When no press was made in this view, the drag starts from the anchor.
        const qsizetype pressed = d->hexPressed < 0 ? d->hexAnchor : d->hexPressed;
        if (pos >= pressed) {
            d->hexAnchor = pressed;
            d->moveHexCaret(pos + 1, true);
        } else {
            // Dragging back from the pressed byte keeps that byte: the anchor goes one past it.
            // Pressing on 20 and dragging to 15 selects bytes 15 to 20, that is 15 up to 21.
            d->hexAnchor = std::min(pressed + 1, d->received.size());
            d->moveHexCaret(pos, true);
        }
        return;
    }
    bool atRowEnd = false;
    const qsizetype pos = d->positionAtPoint(event->position(), &atRowEnd);
    d->moveCaret(pos, true, atRowEnd);
}

void LogPane::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the left button's release is taken, matching the presses handled.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void LogPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || d->view == View::Hex) {
        event->ignore();
        return;
    }
    const qsizetype pos = d->positionAtPoint(event->position(), nullptr);
    const PaneText &text = d->text;
    qsizetype from = pos;
    qsizetype to = pos;
    // The word may lie right of the point or end just left of it. Both scans then start at the
    // point, so the whole word is selected. Elsewhere one character is selected, a CR LF pair at
    // once.
    const bool wordRight = pos < text.size() && isWordByte(static_cast<unsigned char>(text.at(pos)));
    const bool wordLeft = pos > 0 && isWordByte(static_cast<unsigned char>(text.at(pos - 1)));
    if (wordRight || wordLeft) {
        from = text.scanBackward(pos, isWordByte);
        to = text.scanForward(pos, isWordByte);
    } else {
        to = d->nextPosition(pos);
    }
    d->anchor = from;
    d->moveCaret(to, true);
}

void LogPane::inputMethodEvent(QInputMethodEvent *event)
{
    // Committed text is typed only in the text view. The event is always accepted, so the input
    // method's text is never passed on.
    if (!event->commitString().isEmpty() && d->view == View::Text)
        d->replaceSelection(charset::fromText(event->commitString()));
    event->accept();
}

void LogPane::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Gaining focus shows the caret at once and starts it blinking.
    d->restartBlink();
    viewport()->update();
}

void LogPane::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Without focus no caret is drawn, so the blinking stops and the caret's cell is repainted
    // empty.
    d->blink.stop();
    viewport()->update();
}

bool LogPane::focusNextPrevChild(bool next)
{
    // In the data pane Tab is a character; Shift+Tab still leaves the pane.
    // Tab in the find bar goes from control to control there.
    const bool inBar = d->findBar && d->findBar->isAncestorOf(QApplication::focusWidget());
    // Returning false keeps the focus in the pane, and Tab reaches keyPressEvent to be typed. This
    // holds only in the text view and not when the focus is in the find bar.
    if (next && d->tabTypesTab && d->view == View::Text && !inBar)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void LogPane::scrollContentsBy(int, int)
{
    // quietScroll is set only by syncScrollBar, for moves that leave the same rows in sight.
    if (!d->quietScroll)
        viewport()->update();
    if (!d->settingScroll) {
        // A scroll by the user or by the keys decides whether the view follows, and during a
        // re-wrap which byte is kept at the top.
        d->following = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
        if (d->view == View::Text && d->text.rewrapPending())
            d->wrapTop = d->text.rowStart(verticalScrollBar()->value());
    }
}

void LogPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange && d) {
        // The metrics come first, because the new column count in relayout depends on them.
        d->updateMetrics();
        d->relayout();
    }
}
