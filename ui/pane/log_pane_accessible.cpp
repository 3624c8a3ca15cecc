// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/log_pane_accessible.h"

#include "common/charset.h"
#include "ui/accessible_factory.h"
#include "ui/editable_text_accessible.h"
#include "ui/pane/hex_rows.h"
#include "ui/pane/log_pane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace {

// How far around an offset word and sentence boundaries are looked for.
constexpr int kStretch = 4096;
// Appends arrive far faster than a screen reader can take them; those that
// come within this time are announced as one insertion.
constexpr std::chrono::milliseconds kAnnounceDelay{100};

// The characters the pane draws for `bytes`, which start and end between
// characters.
QString readable(const QByteArray &bytes)
{
    return charset::toDisplayText(bytes);
}

PaneEventSink eventSink = &QAccessible::updateAccessibility;

// QAccessible::isActive() reads the platform bridge's flag. A client that
// switches accessibility on through QAccessible::setActive() instead, as tests
// do on a platform with no bridge, is heard only by an activation observer.
bool switchedOn = false;

class ActivationWatch : public QAccessible::ActivationObserver
{
public:
    void accessibilityActiveChanged(bool active) override { switchedOn = active; }
};

bool listening()
{
    return switchedOn || QAccessible::isActive();
}

void announce(QAccessibleEvent &event)
{
    eventSink(&event);
}

int toInt(qsizetype n)
{
    return int(std::clamp<qsizetype>(n, INT_MIN, INT_MAX));
}

// The hex view as characters: its rows as drawn, each padded to the width of
// a full row and ending in "\n" but the last, so that row r begins at
// character r * kHexLine.
constexpr qsizetype kHexLine = hexrows::kRowCells + 1;

bool showsHex(const LogPane *pane)
{
    return pane->view() == LogPane::View::Hex;
}

qsizetype hexCount(const LogPane *pane)
{
    const qint64 rows = pane->hexRowCount();
    return rows ? rows * kHexLine - 1 : 0;
}

QString hexText(const LogPane *pane, qsizetype from, qsizetype to)
{
    from = std::clamp<qsizetype>(from, 0, hexCount(pane));
    to = std::clamp<qsizetype>(to, from, hexCount(pane));
    QString out;
    const qint64 rows = pane->hexRowCount();
    for (qint64 row = from / kHexLine; row * kHexLine < to && row < rows; ++row) {
        QString line = pane->hexRowText(row).leftJustified(hexrows::kRowCells, u' ');
        if (row + 1 < rows)
            line += u'\n';
        const qsizetype begin = row * kHexLine;
        const qsizetype a = std::max(from, begin) - begin;
        const qsizetype b = std::min(to, begin + kHexLine) - begin;
        out += line.mid(a, b - a);
    }
    return out;
}

// The character of the first hex digit of a byte; the end of the bytes is the
// end of the text.
qsizetype hexCharacterOf(const LogPane *pane, qsizetype byte)
{
    if (byte >= pane->receivedSize())
        return hexCount(pane);
    return (byte / hexrows::kRowBytes) * kHexLine + hexrows::hexCell(int(byte % hexrows::kRowBytes));
}

qsizetype hexByteOf(const LogPane *pane, qsizetype character)
{
    const qsizetype row = std::max<qsizetype>(character, 0) / kHexLine;
    const int cell = int(std::max<qsizetype>(character, 0) % kHexLine);
    return std::min(pane->receivedSize(), row * hexrows::kRowBytes + hexrows::byteAtCell(cell));
}

// The pane's text as characters: maps offsets both ways and announces the
// pane's changes. A mapping needs the number of line breaks before a byte,
// which the pane's own index of lines gives; nothing is counted here.
class PaneCharacters : public QObject
{
    Q_OBJECT
public:
    explicit PaneCharacters(LogPane *pane);

    qsizetype count() const;
    qsizetype characterAt(qsizetype byte) const;
    qsizetype byteAt(qsizetype character) const;
    QString text(qsizetype from, qsizetype to) const;

private:
    // The character at which line `line` begins.
    qsizetype lineCharacter(qsizetype line) const { return m_pane->lineBegin(line) - line; }

    void inserted(qsizetype position, qsizetype length);
    void removed(qsizetype position, qsizetype length);
    void cleared();
    void cursorMoved();
    void flush();
    int caret() const
    {
        return toInt(showsHex(m_pane) ? hexCharacterOf(m_pane, m_pane->cursorPosition())
                                      : characterAt(m_pane->cursorPosition()));
    }

    LogPane *m_pane;
    // Characters after the last change: a removal is announced with its
    // length, and the removed bytes are gone by then.
    qsizetype m_count = 0;
    // Insertions at the end, not yet announced.
    struct Pending
    {
        qsizetype byteEnd = -1;
        qsizetype character = 0;
        QString text;
    };
    Pending m_pending;
    QTimer m_announce;
    std::pair<qsizetype, qsizetype> m_selection{0, 0};
};

PaneCharacters::PaneCharacters(LogPane *pane) : QObject(pane), m_pane(pane), m_count(count())
{
    m_announce.setSingleShot(true);
    m_announce.setInterval(kAnnounceDelay);
    connect(&m_announce, &QTimer::timeout, this, &PaneCharacters::flush);
    connect(pane, &LogPane::textInserted, this, &PaneCharacters::inserted);
    connect(pane, &LogPane::textRemoved, this, &PaneCharacters::removed);
    connect(pane, &LogPane::cleared, this, &PaneCharacters::cleared);
    connect(pane, &LogPane::cursorMoved, this, &PaneCharacters::cursorMoved);
}

qsizetype PaneCharacters::count() const
{
    return m_pane->size() - (m_pane->lineCount() - 1);
}

qsizetype PaneCharacters::characterAt(qsizetype byte) const
{
    const qsizetype size = m_pane->size();
    byte = std::clamp<qsizetype>(byte, 0, size);
    if (byte > 0 && byte < size && m_pane->textRange(byte, 1).front() == '\n')
        --byte;
    // Every CR before `byte` has its LF before it too, so only the LFs drop out.
    return byte - m_pane->lineNumber(byte);
}

qsizetype PaneCharacters::byteAt(qsizetype character) const
{
    const qsizetype total = count();
    character = std::clamp<qsizetype>(character, 0, total);
    if (character == total)
        return m_pane->size();
    // The last line that begins at or before the character holds it. Within a
    // line bytes and characters go one for one, its CR being the character of
    // the line break.
    qsizetype low = 0;
    qsizetype high = m_pane->lineCount();
    while (high - low > 1) {
        const qsizetype middle = low + (high - low) / 2;
        if (lineCharacter(middle) <= character)
            low = middle;
        else
            high = middle;
    }
    return m_pane->lineBegin(low) + (character - lineCharacter(low));
}

QString PaneCharacters::text(qsizetype from, qsizetype to) const
{
    const qsizetype begin = byteAt(from);
    const qsizetype end = byteAt(std::max(from, to));
    return readable(m_pane->textRange(begin, end - begin));
}

void PaneCharacters::inserted(qsizetype position, qsizetype length)
{
    m_count = count();
    // Nothing is built for an append while no assistive technology listens,
    // nor for the text while the hex view is shown in its place.
    if (!listening() || showsHex(m_pane)) {
        m_pending = {};
        return;
    }
    const QString text = readable(m_pane->textRange(position, length));
    if (position + length < m_pane->size()) {
        flush();
        QAccessibleTextInsertEvent event(m_pane, toInt(characterAt(position)), text);
        announce(event);
        return;
    }
    if (m_pending.byteEnd != position) {
        flush();
        m_pending.character = characterAt(position);
    }
    m_pending.byteEnd = position + length;
    m_pending.text += text;
    if (!m_announce.isActive())
        m_announce.start();
}

void PaneCharacters::removed(qsizetype position, qsizetype)
{
    const qsizetype before = m_count;
    m_count = count();
    if (!listening())
        return;
    flush();
    // The removed text is gone; as in Qt's own text edits, spaces of its
    // length stand for it.
    QAccessibleTextRemoveEvent event(m_pane, toInt(characterAt(position)), QString(before - m_count, u' '));
    announce(event);
}

void PaneCharacters::cleared()
{
    const qsizetype before = m_count;
    m_count = 0;
    m_selection = {0, 0};
    if (!listening())
        return;
    flush();
    if (before > 0) {
        QAccessibleTextRemoveEvent event(m_pane, 0, QString(before, u' '));
        announce(event);
    }
}

void PaneCharacters::cursorMoved()
{
    if (!listening())
        return;
    flush();
    const std::pair<qsizetype, qsizetype> selection{m_pane->selectionStart(), m_pane->selectionEnd()};
    if (selection != m_selection) {
        m_selection = selection;
        const bool hex = showsHex(m_pane);
        QAccessibleTextSelectionEvent event(
            m_pane, toInt(hex ? hexCharacterOf(m_pane, selection.first) : characterAt(selection.first)),
            toInt(hex ? hexCharacterOf(m_pane, selection.second) : characterAt(selection.second)));
        event.setCursorPosition(caret());
        announce(event);
    }
    QAccessibleTextCursorEvent event(m_pane, caret());
    announce(event);
}

void PaneCharacters::flush()
{
    m_announce.stop();
    if (m_pending.byteEnd < 0)
        return;
    QAccessibleTextInsertEvent event(m_pane, toInt(m_pending.character), m_pending.text);
    m_pending = {};
    // Appends leave the caret where it was.
    event.setCursorPosition(caret());
    announce(event);
}

PaneCharacters *paneCharacters(LogPane *pane)
{
    auto *found = pane->findChild<PaneCharacters *>(QString(), Qt::FindDirectChildrenOnly);
    return found ? found : new PaneCharacters(pane);
}

// Word, sentence and character items in a stretch of text, as Qt's text
// edits find them: an item ends where the next begins, so the blanks between
// two words are an item of their own.
class Items
{
public:
    Items(QTextBoundaryFinder::BoundaryType type, const QString &text)
        : m_finder(type, text), m_size(int(text.size()))
    {
    }

    // The item edge at `pos`, or the last one before it.
    int edgeAtOrBefore(int pos)
    {
        m_finder.setPosition(pos);
        return pos == 0 || pos == m_size || isEdge() ? pos : edgeBefore(pos);
    }

    int edgeBefore(int pos)
    {
        m_finder.setPosition(pos);
        for (;;) {
            const int at = int(m_finder.toPreviousBoundary());
            if (at <= 0)
                return 0;
            if (isEdge())
                return at;
        }
    }

    int edgeAfter(int pos)
    {
        m_finder.setPosition(pos);
        for (;;) {
            const int at = int(m_finder.toNextBoundary());
            if (at < 0 || at >= m_size)
                return m_size;
            if (isEdge())
                return at;
        }
    }

private:
    bool isEdge() const
    {
        return m_finder.boundaryReasons() &
               (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem);
    }

    QTextBoundaryFinder m_finder;
    int m_size;
};

// A pane as assistive technology sees it: an editable, multi-line text.
class LogPaneAccessible : public QAccessibleWidget, public EditableTextAccessible
{
public:
    explicit LogPaneAccessible(LogPane *pane)
        : QAccessibleWidget(pane, QAccessible::EditableText), m_characters(paneCharacters(pane))
    {
    }

    bool isValid() const override { return QAccessibleWidget::isValid() && m_characters; }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (void *text = castToText(type))
            return text;
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The received bytes are shown, not edited.
        s.editable = !hex();
        s.readOnly = hex();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || pane()->selectionStart() == pane()->selectionEnd())
            return;
        *startOffset = toInt(characterOf(pane()->selectionStart()));
        *endOffset = toInt(characterOf(pane()->selectionEnd()));
    }

    int selectionCount() const override { return pane()->selectionStart() == pane()->selectionEnd() ? 0 : 1; }

    // The pane has one selection: a new one takes its place.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }

    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            pane()->setCursorPosition(pane()->cursorPosition());
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        pane()->setCursorPosition(byteOf(startOffset));
        pane()->setCursorPosition(byteOf(endOffset), true);
    }

    int cursorPosition() const override { return toInt(characterOf(pane()->cursorPosition())); }

    void setCursorPosition(int position) override { pane()->setCursorPosition(byteOf(position)); }

    QString text(int startOffset, int endOffset) const override { return characters(startOffset, endOffset); }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override
    {
        return textNear(Before, offset, boundaryType, startOffset, endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override
    {
        return textNear(After, offset, boundaryType, startOffset, endOffset);
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override
    {
        return textNear(At, offset, boundaryType, startOffset, endOffset);
    }

    int characterCount() const override { return toInt(total()); }

    QRect characterRect(int offset) const override
    {
        const QRect cell =
            hex() ? pane()->hexCellRect(byteOf(offset)) : pane()->characterRect(m_characters->byteAt(offset));
        return cell.translated(pane()->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = pane()->viewport()->mapFromGlobal(point);
        if (!pane()->viewport()->rect().contains(local))
            return -1;
        if (hex())
            return toInt(hexCharacterOf(pane(), pane()->hexByteAt(local)));
        return toInt(m_characters->characterAt(pane()->positionAt(local)));
    }

    // Scrolls the first row of the stretch into view, leaving the caret alone.
    void scrollToSubstring(int startIndex, int) override
    {
        const QRect cell =
            hex() ? pane()->hexCellRect(byteOf(startIndex)) : pane()->characterRect(m_characters->byteAt(startIndex));
        if (cell.top() >= 0 && cell.bottom() < pane()->viewport()->height())
            return;
        QScrollBar *bar = pane()->verticalScrollBar();
        bar->setValue(bar->value() + int(std::floor(double(cell.top()) / cell.height())));
    }

    // Through the pane's own typing, so capacity and line breaks hold as for a
    // user's keys.
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        if (hex())
            return;
        setSelection(0, startOffset, endOffset);
        pane()->replaceSelection(charset::fromText(text));
    }

private:
    enum Where { Before, At, After };

    LogPane *pane() const { return static_cast<LogPane *>(widget()); }
    bool hex() const { return showsHex(pane()); }

    // Characters and bytes of what the view shows: the text, or the hex rows.
    qsizetype total() const { return hex() ? hexCount(pane()) : m_characters->count(); }
    QString characters(qsizetype from, qsizetype to) const
    {
        return hex() ? hexText(pane(), from, to) : m_characters->text(from, to);
    }
    qsizetype characterOf(qsizetype byte) const
    {
        return hex() ? hexCharacterOf(pane(), byte) : m_characters->characterAt(byte);
    }
    qsizetype byteOf(qsizetype character) const
    {
        return hex() ? hexByteOf(pane(), character) : m_characters->byteAt(character);
    }

    QString textNear(Where where, int offset, QAccessible::TextBoundaryType type, int *startOffset,
                     int *endOffset) const
    {
        const qsizetype count = total();
        // By convention -2 stands for the caret and -1 for the end.
        if (offset == -2)
            offset = cursorPosition();
        else if (offset == -1)
            offset = toInt(count);
        if (offset < 0 || offset > count) {
            *startOffset = *endOffset = -1;
            return {};
        }
        if (hex() && (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary)) {
            // A row of the hex view is its line and its paragraph.
            qsizetype row = std::min<qsizetype>(offset, count - 1) / kHexLine;
            if (where == Before)
                --row;
            else if (where == After)
                ++row;
            if (row < 0 || row * kHexLine > count) {
                *startOffset = *endOffset = where == Before ? 0 : toInt(count);
                return {};
            }
            *startOffset = toInt(row * kHexLine);
            *endOffset = toInt(std::min(count, (row + 1) * kHexLine));
            return hexText(pane(), *startOffset, *endOffset);
        }
        switch (type) {
        case QAccessible::LineBoundary:
            return rangeNear(where, offset, startOffset, endOffset,
                             [this](qsizetype byte) { return pane()->rowRange(byte); });
        case QAccessible::ParagraphBoundary:
            return rangeNear(where, offset, startOffset, endOffset,
                             [this](qsizetype byte) { return pane()->lineRange(byte); });
        case QAccessible::NoBoundary:
            *startOffset = 0;
            *endOffset = toInt(count);
            return characters(0, count);
        default:
            break;
        }
        // Items are looked for in a stretch around the offset: the whole text
        // can be far too long to go through each time.
        const qsizetype from = std::max<qsizetype>(0, offset - kStretch);
        const qsizetype to = std::min<qsizetype>(count, qsizetype(offset) + kStretch);
        const QString stretch = characters(from, to);
        const int at = offset - int(from);
        Items items(type == QAccessible::CharBoundary       ? QTextBoundaryFinder::Grapheme
                    : type == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence
                                                            : QTextBoundaryFinder::Word,
                    stretch);
        int start = at;
        int end = at;
        if (where == Before && at > 0) {
            end = items.edgeAtOrBefore(at);
            start = items.edgeBefore(end);
        } else if (where == At && at < stretch.size()) {
            start = items.edgeAtOrBefore(at);
            end = items.edgeAfter(at);
        } else if (where == After && at < stretch.size()) {
            start = items.edgeAfter(at);
            end = items.edgeAfter(start);
        }
        *startOffset = int(from) + start;
        *endOffset = int(from) + end;
        return stretch.mid(start, end - start);
    }

    // Rows and lines come from the pane's own index; each ends after its
    // line break, if it has one.
    template <typename Range>
    QString rangeNear(Where where, int offset, int *startOffset, int *endOffset, Range range) const
    {
        const qsizetype size = pane()->size();
        std::pair<qsizetype, qsizetype> bytes = range(m_characters->byteAt(offset));
        if (where == Before) {
            if (bytes.first == 0)
                bytes = {0, 0};
            else
                bytes = range(bytes.first - 1);
        } else if (where == After) {
            if (bytes.second >= size)
                bytes = {size, size};
            else
                bytes = range(bytes.second);
        }
        *startOffset = toInt(m_characters->characterAt(bytes.first));
        *endOffset = toInt(m_characters->characterAt(bytes.second));
        return readable(pane()->textRange(bytes.first, bytes.second - bytes.first));
    }

    QPointer<PaneCharacters> m_characters;
};

} // namespace

void installPaneAccessibility(LogPane *pane)
{
    installAccessibleFactory<LogPane, LogPaneAccessible>();
    static const bool watching = [] {
        QAccessible::installActivationObserver(new ActivationWatch);
        return true;
    }();
    Q_UNUSED(watching);
    paneCharacters(pane);
}

#include "log_pane_accessible.moc"

PaneEventSink setPaneEventSink(PaneEventSink sink)
{
    const PaneEventSink previous = eventSink;
    eventSink = sink;
    return previous;
}
