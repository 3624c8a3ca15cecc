#include "ui/pane/log_pane.h"

#include "common/charset.h"
#include "common/line_breaks.h"
#include "ui/key_hook.h"
#include "ui/pane/byte_ranges.h"
#include "ui/pane/log_pane_accessible.h"
#include "ui/pane/pane_text.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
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

constexpr int kMargin = 2;
// One layout and repaint per screen frame, however many appends came in it.
constexpr std::chrono::milliseconds kFrame{16};

bool isWordByte(unsigned char byte)
{
    return byte == '_' || charset::toChar(byte).isLetterOrNumber();
}

bool isNotWordByte(unsigned char byte)
{
    return !isWordByte(byte);
}

QFont paneFont()
{
    QFont font(QStringLiteral("Courier"), 8);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setKerning(false);
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(8);
        font.setKerning(false);
    }
    return font;
}

// WCAG's relative luminance and the contrast of two colours.
double luminance(const QColor &color)
{
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const auto [dark, light] = std::minmax(luminance(a), luminance(b));
    return (light + 0.05) / (dark + 0.05);
}

// The colour of the bytes sent: of a dark and a light blue, the one that
// stands out more from the pane's background (at least 4.5:1 on the light
// and dark themes' own).
QColor sentTextColor(const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Base);
    const QColor dark(0, 80, 190);
    const QColor light(130, 185, 255);
    return contrast(dark, base) >= contrast(light, base) ? dark : light;
}

} // namespace

struct LogPane::Impl
{
    Impl(LogPane *pane, qsizetype limit) : q(pane), capacity(limit) {}

    LogPane *q;
    PaneText text;
    // Received text ends where the kernel cut it, possibly between CR and LF.
    linebreaks::StreamNormalizer raw;
    // The bytes the program sent, where they are shown.
    ByteRanges sent;
    qsizetype capacity;
    qsizetype caret = 0;
    qsizetype anchor = 0;
    // The caret sits at a wrap and is drawn at the end of the upper row.
    bool caretAtRowEnd = false;
    // The column that a run of Up/Down/PgUp/PgDn keeps to, or -1.
    double wantedColumn = -1;
    bool tabTypesTab = false;
    bool following = true;
    bool settingScroll = false;
    bool caretShown = true;
    QTimer frame;
    QTimer blink;
    qreal charWidth = 1;
    int lineHeight = 1;
    qreal ascent = 0;
    // The glyph that draws each byte, looked up once: rows are then drawn
    // glyph by glyph at their cells, with no text shaping per frame. A symbol
    // the pane's font lacks comes from whichever font the system falls back to.
    struct ByteGlyph
    {
        int font = -1;
        quint32 index = 0;
    };
    std::array<ByteGlyph, 256> glyphs{};
    std::vector<QRawFont> rawFonts;

    void updateMetrics();
    void relayout();
    int visibleRows() const;
    void syncScrollBar(qint64 keepTopAt = -1);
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
    QRectF caretRect() const;
    void paint(QPainter &painter, const QRect &area) const;
};

void LogPane::Impl::updateMetrics()
{
    const QFontMetricsF metrics(q->font());
    charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    if (charWidth <= 0)
        charWidth = 1;
    lineHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    ascent = metrics.ascent();
    rawFonts.clear();
    for (int b = 0; b < 256; ++b) {
        ByteGlyph &glyph = glyphs[std::size_t(b)];
        glyph = {};
        const QChar ch = charset::toVisibleChar(static_cast<unsigned char>(b));
        // Bytes with no character of their own are drawn as boxed hex.
        if (ch.isSpace() || charset::isUnassigned(static_cast<unsigned char>(b)))
            continue;
        QTextLayout layout(QString(ch), q->font(), q->viewport());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (runs.isEmpty() || runs.first().glyphIndexes().isEmpty())
            continue;
        const QRawFont font = runs.first().rawFont();
        auto known = std::find(rawFonts.begin(), rawFonts.end(), font);
        if (known == rawFonts.end())
            known = rawFonts.insert(rawFonts.end(), font);
        glyph = {int(known - rawFonts.begin()), runs.first().glyphIndexes().first()};
    }
}

void LogPane::Impl::relayout()
{
    const int columns = std::max(1, int((q->viewport()->width() - 2 * kMargin) / charWidth));
    if (columns == text.columnsPerRow()) {
        syncScrollBar();
        return;
    }
    const qsizetype top = text.rowStart(q->verticalScrollBar()->value());
    text.setColumnsPerRow(columns);
    syncScrollBar(text.placeOf(top).row);
}

int LogPane::Impl::visibleRows() const
{
    return std::max(1, (q->viewport()->height() - kMargin) / lineHeight);
}

// Brings the scroll bar up to the text; a view that follows the end moves on
// to it, any other keeps its top row (or `keepTopAt`).
void LogPane::Impl::syncScrollBar(qint64 keepTopAt)
{
    QScrollBar *bar = q->verticalScrollBar();
    const int rows = visibleRows();
    const int maximum = int(std::min<qint64>(std::max<qint64>(text.rowCount() - rows, 0), INT_MAX));
    settingScroll = true;
    bar->setSingleStep(1);
    bar->setPageStep(rows);
    bar->setRange(0, maximum);
    if (following)
        bar->setValue(maximum);
    else if (keepTopAt >= 0)
        bar->setValue(int(std::min<qint64>(keepTopAt, maximum)));
    settingScroll = false;
    following = bar->value() >= maximum;
    q->viewport()->update();
}

void LogPane::Impl::showFrame()
{
    if (!frame.isActive())
        frame.start();
}

void LogPane::Impl::appendNormalized(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (text.size() + bytes.size() > capacity)
        throw PaneFull();
    const qsizetype at = text.size();
    text.append(bytes.constData(), bytes.size());
    showFrame();
    emit q->textInserted(at, bytes.size());
}

void LogPane::Impl::replaceSelection(const QByteArray &typed)
{
    const QByteArray bytes = linebreaks::normalize(typed);
    const qsizetype from = std::min(caret, anchor);
    const qsizetype to = std::max(caret, anchor);
    // Typing past the capacity is refused quietly: the keystroke is lost, the text stays.
    if (text.size() - (to - from) + bytes.size() > capacity)
        return;
    if (to > from) {
        text.remove(from, to - from);
        sent.removed(from, to - from);
        emit q->textRemoved(from, to - from);
    }
    if (!bytes.isEmpty()) {
        text.insert(from, bytes.constData(), bytes.size());
        sent.inserted(from, bytes.size());
        emit q->textInserted(from, bytes.size());
    }
    edited(from + bytes.size());
}

void LogPane::Impl::removeRange(qsizetype from, qsizetype to)
{
    if (to <= from)
        return;
    text.remove(from, to - from);
    sent.removed(from, to - from);
    emit q->textRemoved(from, to - from);
    edited(from);
}

void LogPane::Impl::edited(qsizetype caretAt)
{
    raw.reset();
    caret = anchor = caretAt;
    caretAtRowEnd = false;
    syncScrollBar(q->verticalScrollBar()->value());
    ensureCaretVisible();
    restartBlink();
    emit q->cursorMoved();
}

void LogPane::Impl::moveCaret(qsizetype pos, bool keepAnchor, bool atRowEnd)
{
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
    if (wantedColumn < 0)
        wantedColumn = double(place.column);
    const qint64 row = std::clamp<qint64>(place.row + delta, 0, text.rowCount() - 1);
    bool atRowEnd = false;
    const qsizetype pos = text.positionAt(row, wantedColumn, &atRowEnd);
    const double keep = wantedColumn;
    moveCaret(pos, keepAnchor, atRowEnd);
    wantedColumn = keep;
}

void LogPane::Impl::ensureCaretVisible()
{
    QScrollBar *bar = q->verticalScrollBar();
    if (bar->maximum() < text.rowCount() - visibleRows())
        syncScrollBar(bar->value());
    const qint64 row = text.placeOf(caret, caretAtRowEnd).row;
    const int rows = visibleRows();
    if (row < bar->value())
        bar->setValue(int(std::min<qint64>(row, INT_MAX)));
    else if (row >= qint64(bar->value()) + rows)
        bar->setValue(int(std::min<qint64>(row - rows + 1, INT_MAX)));
}

void LogPane::Impl::restartBlink()
{
    caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (q->hasFocus() && flash > 0)
        blink.start(flash / 2);
}

qsizetype LogPane::Impl::snap(qsizetype pos) const
{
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
    if (text.at(pos) == '\r' && pos + 1 < text.size() && text.at(pos + 1) == '\n')
        return pos + 2;
    return pos + 1;
}

qsizetype LogPane::Impl::previousPosition(qsizetype pos) const
{
    if (pos <= 0)
        return 0;
    if (pos >= 2 && text.at(pos - 1) == '\n' && text.at(pos - 2) == '\r')
        return pos - 2;
    return pos - 1;
}

qsizetype LogPane::Impl::positionAtPoint(QPointF point, bool *atRowEnd) const
{
    const qint64 top = q->verticalScrollBar()->value();
    const qint64 row = std::max<qint64>(0, top + qint64(std::floor((point.y() - kMargin) / lineHeight)));
    return text.positionAt(row, (point.x() - kMargin) / charWidth, atRowEnd);
}

QRectF LogPane::Impl::caretRect() const
{
    const PaneText::Place place = text.placeOf(caret, caretAtRowEnd);
    const qint64 row = place.row - q->verticalScrollBar()->value();
    return QRectF(kMargin + place.column * charWidth - 1, kMargin + double(row) * lineHeight, 2, lineHeight);
}

void LogPane::Impl::paint(QPainter &painter, const QRect &area) const
{
    const QPalette &palette = q->palette();
    const int columns = text.columnsPerRow();
    const qint64 top = q->verticalScrollBar()->value();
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

    PaneText::RowReader reader(text, top + firstRow);
    PaneText::Row row;
    for (int r = firstRow; r <= lastRow && reader.next(row); ++r) {
        const qreal y = kMargin + qreal(r) * lineHeight;
        int markFrom = -1;
        int markTo = -1;
        for (const PaneText::Glyph &g : row.glyphs) {
            const bool selected = g.pos >= selFrom && g.pos < selTo;
            if (selected) {
                if (markFrom < 0)
                    markFrom = g.cell;
                markTo = std::min(columns, g.cell + g.width);
            }
            const bool wasSent = !selected && !sent.ranges().empty() && sent.contains(g.pos);
            if (charset::isUnassigned(g.byte)) {
                hexBoxes.push_back(
                    {QRectF(kMargin + g.cell * charWidth, y, charWidth, lineHeight), g.byte, selected, wasSent});
                continue;
            }
            const ByteGlyph glyph = glyphs[g.byte];
            if (glyph.font < 0)
                continue;
            const std::size_t set = std::size_t(glyph.font) * 3 + (selected ? 1 : wasSent ? 2 : 0);
            indexes[set].append(glyph.index);
            positions[set].append(QPointF(kMargin + g.cell * charWidth, y + ascent));
        }
        // A selected line break shows as one marked cell after the line.
        if (row.endsWithBreak && row.end >= selFrom && row.end + 2 <= selTo) {
            const int cell = row.glyphs.empty() ? 0 : row.glyphs.back().cell + row.glyphs.back().width;
            if (cell < columns) {
                if (markFrom < 0)
                    markFrom = cell;
                markTo = std::max(markTo, cell + 1);
            }
        }
        if (markFrom >= 0)
            painter.fillRect(
                QRectF(kMargin + markFrom * charWidth, y, (markTo - markFrom) * charWidth, lineHeight),
                palette.highlight());
    }

    for (std::size_t set = 0; set < sets; ++set) {
        if (indexes[set].isEmpty())
            continue;
        painter.setPen(set % 3 == 1 ? palette.color(QPalette::HighlightedText)
                       : set % 3 == 2 ? sentColor
                                      : palette.color(QPalette::Text));
        QGlyphRun run;
        run.setRawFont(rawFonts[set / 3]);
        run.setGlyphIndexes(indexes[set]);
        run.setPositions(positions[set]);
        painter.drawGlyphRun(QPointF(), run);
    }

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
            const QString hex = QString::number(box.byte, 16).toUpper();
            const QRectF upper(outline.left(), outline.top(), outline.width(), outline.height() / 2);
            painter.drawText(upper, Qt::AlignCenter, hex.left(1));
            painter.drawText(upper.translated(0, outline.height() / 2), Qt::AlignCenter, hex.mid(1));
        }
    }

    if (q->hasFocus() && caretShown)
        painter.fillRect(caretRect(), palette.text());
}

LogPane::LogPane(QWidget *parent, qsizetype capacity)
    : QAbstractScrollArea(parent), d(std::make_unique<Impl>(this, capacity))
{
    setFont(paneFont());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    d->frame.setSingleShot(true);
    d->frame.setInterval(kFrame);
    connect(&d->frame, &QTimer::timeout, this, [this] { d->syncScrollBar(verticalScrollBar()->value()); });
    connect(&d->blink, &QTimer::timeout, this, [this] {
        d->caretShown = !d->caretShown;
        viewport()->update(d->caretRect().toAlignedRect());
    });
    d->updateMetrics();
    d->relayout();
    installPaneAccessibility(this);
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
    d->appendNormalized(linebreaks::normalize(atLineStart ? line + "\r\n" : "\r\n" + line));
    d->raw.reset();
}

void LogPane::appendRaw(const QByteArray &bytes)
{
    // A CR that ended the last piece already shows as a line break; an LF
    // that starts this one is its pair.
    d->appendNormalized(d->raw.take(bytes));
    d->raw.took(bytes);
}

void LogPane::appendSent(const QByteArray &bytes)
{
    const qsizetype at = d->text.size();
    d->appendNormalized(linebreaks::normalize(bytes));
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
    d->sent.clear();
    d->raw.reset();
    d->caret = d->anchor = 0;
    d->caretAtRowEnd = false;
    d->following = true;
    d->syncScrollBar();
    emit cleared();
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
    d->capacity = capacity;
}

void LogPane::setTabTypesTab(bool on)
{
    d->tabTypesTab = on;
}

qsizetype LogPane::cursorPosition() const
{
    return d->caret;
}

void LogPane::setCursorPosition(qsizetype position, bool keepAnchor)
{
    d->wantedColumn = -1;
    d->moveCaret(position, keepAnchor);
}

qsizetype LogPane::selectionStart() const
{
    return std::min(d->caret, d->anchor);
}

qsizetype LogPane::selectionEnd() const
{
    return std::max(d->caret, d->anchor);
}

QByteArray LogPane::selectedText() const
{
    return d->text.mid(selectionStart(), selectionEnd() - selectionStart());
}

void LogPane::selectAll()
{
    d->anchor = 0;
    d->caret = d->text.size();
    d->caretAtRowEnd = false;
    viewport()->update();
    emit cursorMoved();
}

void LogPane::copy() const
{
    if (selectionEnd() > selectionStart())
        QGuiApplication::clipboard()->setText(charset::toCopyText(selectedText()));
}

QMenu *LogPane::createContextMenu()
{
    auto *menu = new QMenu(this);
    const bool selection = selectionEnd() > selectionStart();
    QAction *copyAction = menu->addAction(QStringLiteral("Copy"), this, [this] { copy(); });
    copyAction->setEnabled(selection);
    QAction *all = menu->addAction(QStringLiteral("Select All"), this, [this] { selectAll(); });
    all->setEnabled(size() > 0);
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
    return {d->text.lineStart(position), end < d->text.size() ? end + 2 : end};
}

std::pair<qsizetype, qsizetype> LogPane::rowRange(qsizetype position) const
{
    const qint64 row = d->text.placeOf(d->snap(position)).row;
    const qsizetype end = row + 1 < d->text.rowCount() ? d->text.rowStart(row + 1) : d->text.size();
    return {d->text.rowStart(row), end};
}

QRect LogPane::characterRect(qsizetype position) const
{
    const PaneText::Place place = d->text.placeOf(d->snap(position));
    const qint64 row = place.row - verticalScrollBar()->value();
    return QRectF(kMargin + double(place.column) * d->charWidth, kMargin + double(row) * d->lineHeight,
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
    d->relayout();
}

void LogPane::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;

    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        copy();
        d->replaceSelection({});
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        d->replaceSelection(charset::fromText(QGuiApplication::clipboard()->text()));
        return;
    }

    const int key = event->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_PageUp && key != Qt::Key_PageDown)
        d->wantedColumn = -1;
    const qsizetype caret = d->caret;
    const bool selection = d->caret != d->anchor;
    switch (key) {
    case Qt::Key_Left:
        if (ctrl)
            d->moveCaret(d->text.scanBackward(d->text.scanBackward(caret, isNotWordByte), isWordByte), shift);
        else if (selection && !shift)
            d->moveCaret(selectionStart(), false);
        else
            d->moveCaret(d->previousPosition(caret), shift);
        return;
    case Qt::Key_Right:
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
        const int rows = d->visibleRows() * (key == Qt::Key_PageUp ? -1 : 1);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rows);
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
            const qsizetype pos = d->text.positionAt(row, d->text.columnsPerRow(), &atRowEnd);
            d->moveCaret(pos, shift, atRowEnd);
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        d->replaceSelection("\r\n");
        return;
    case Qt::Key_Backspace:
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
    const bool printable = !typed.isEmpty() && std::none_of(typed.begin(), typed.end(), [](QChar ch) {
        return ch.category() == QChar::Other_Control;
    });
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
    if (y < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (y > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    bool atRowEnd = false;
    const qsizetype pos = d->positionAtPoint(event->position(), &atRowEnd);
    d->moveCaret(pos, true, atRowEnd);
}

void LogPane::mouseReleaseEvent(QMouseEvent *event)
{
    event->setAccepted(event->button() == Qt::LeftButton);
}

void LogPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const qsizetype pos = d->positionAtPoint(event->position(), nullptr);
    const PaneText &text = d->text;
    qsizetype from = pos;
    qsizetype to = pos;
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
    if (!event->commitString().isEmpty())
        d->replaceSelection(charset::fromText(event->commitString()));
    event->accept();
}

void LogPane::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    d->restartBlink();
    viewport()->update();
}

void LogPane::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    d->blink.stop();
    viewport()->update();
}

bool LogPane::focusNextPrevChild(bool next)
{
    // In the data pane Tab is a character; Shift+Tab still leaves the pane.
    if (next && d->tabTypesTab)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void LogPane::scrollContentsBy(int, int)
{
    viewport()->update();
    if (!d->settingScroll)
        d->following = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void LogPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange && d) {
        d->updateMetrics();
        d->relayout();
    }
}
