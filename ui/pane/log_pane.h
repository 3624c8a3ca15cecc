// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

class FindBar;
class PaneText;
class QMenu;
class ReceivedBytes;
namespace panesearch {
class Needle;
}

// Raised when an append would grow a pane past its capacity.
class PaneFull : public std::runtime_error
{
public:
    PaneFull() : std::runtime_error("Text exceeds memo capacity") {}
};

// One of the two log panes: a multi-line, wrapping, editable text of bytes in a
// fixed-pitch font. It holds tens of megabytes, lines of any length included,
// at full speed: an append costs in proportion to the appended text, and only
// the visible rows are laid out and drawn.
class LogPane : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // A minute of the fastest stream a pseudo-terminal delivers fits, so that
    // a pane cleared once a minute never refuses data.
    static constexpr qsizetype kCapacity = qsizetype(4) << 30;

    explicit LogPane(QWidget *parent = nullptr, qsizetype capacity = kCapacity);
    ~LogPane() override;

    // Adds `line` as the new last line: with CR LF after it when the pane is
    // empty or ends with a line break, otherwise CR LF before it and none after,
    // so that a later raw append continues that line.
    void appendLine(const QByteArray &line);
    // Appends received bytes with their line breaks normalised. The result
    // does not depend on where the stream was cut: a CR that ended the last
    // append and an LF that starts this one are one line break. Any other
    // change of the text forgets such a CR. Throws PaneFull, appending
    // nothing, past capacity. The bytes are kept as received too, for the
    // hex view.
    void appendRaw(const QByteArray &bytes);
    // Keeps received bytes for the hex view alone, where the text shows them
    // otherwise (the Binary-LED panel logs a line of its own for each).
    // Throws PaneFull, keeping nothing, past capacity.
    void addReceived(const QByteArray &bytes);
    // Appends bytes the program sent, with their line breaks normalised, as a
    // stretch that is drawn in a colour of its own. The received stream goes
    // on around it: a CR it ended with still pairs with the LF that follows.
    void appendSent(const QByteArray &bytes);
    // Whether the byte at `position` came from appendSent().
    bool isSent(qsizetype position) const;
    // Empties the text and the received bytes.
    void clear();

    // The text view shows the text; the hex view the received bytes since
    // the last clear, as the device sent them, sixteen to a row.
    enum class View { Text, Hex };
    void setView(View view);
    View view() const;
    // A margin left of each line (text) or row (hex) with the local time at
    // which its first byte came.
    void setTimesShown(bool on);
    bool timesShown() const;

    QByteArray receivedBytes() const;
    qsizetype receivedSize() const;
    const ReceivedBytes &received() const;
    const PaneText &paneText() const;
    // When line `line` of the text got its first byte, in milliseconds since
    // the epoch.
    qint64 lineTime(qsizetype line) const;
    // Where times come from, in milliseconds since the epoch; tests set a
    // clock of their own.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);
    // The text with each line after its time and a tab, line breaks as CR LF.
    QByteArray textWithTimes() const;

    // The pane's whole text as bytes, line breaks as CR LF.
    QByteArray text() const;
    qsizetype size() const;
    qsizetype capacity() const;
    // Below kCapacity where a pane is to hold less.
    void setCapacity(qsizetype capacity);

    // The data pane takes Tab as a character; the protocol pane leaves it to
    // focus navigation.
    void setTabTypesTab(bool on);

    // Byte offsets of the caret and of the selection, among the bytes the
    // view shows: the text, or in the hex view the received bytes.
    qsizetype cursorPosition() const;
    void setCursorPosition(qsizetype position, bool keepAnchor = false);
    qsizetype selectionStart() const;
    qsizetype selectionEnd() const;
    QByteArray selectedText() const;
    void selectAll();
    void copy() const;
    // What Copy gives for the selection: its text, or its hex rows, each line
    // or row after its time and a tab while times are shown.
    QString copyText() const;

    // The find bar under the pane (Ctrl+F), made when first asked for.
    FindBar *findBar();
    void openFindBar();
    // Marks the matches of `needle` in view `view` while it is shown; an
    // empty needle marks none.
    void setSearchHighlight(const panesearch::Needle &needle, View view);
    // Selects [from, to) of the bytes the view shows and scrolls it into view.
    void showMatch(qsizetype from, qsizetype to);

    // The hex view for assistive technology: its rows as text, and the cell
    // of a byte and the byte nearest a point, in viewport coordinates.
    qint64 hexRowCount() const;
    QString hexRowText(qint64 row) const;
    QRect hexCellRect(qsizetype byte) const;
    qsizetype hexByteAt(const QPoint &point) const;

    // The context menu: Copy and Select All, then the actions added to the
    // pane with QWidget::addAction. It opens with the right mouse button, the
    // Menu key and Shift+F10.
    QMenu *createContextMenu();

    // Replaces the selection with `bytes` as typing does: line breaks
    // normalised, and nothing changed when the result would pass capacity.
    void replaceSelection(const QByteArray &bytes);

    // What assistive technology reads: `length` bytes from `position`, the
    // number of lines, the number of the line holding `position` and where a
    // line begins, and the byte ranges of the line and of the wrapped row
    // holding `position`, each with its line break.
    QByteArray textRange(qsizetype position, qsizetype length) const;
    qsizetype lineCount() const;
    qsizetype lineNumber(qsizetype position) const;
    qsizetype lineBegin(qsizetype line) const;
    std::pair<qsizetype, qsizetype> lineRange(qsizetype position) const;
    std::pair<qsizetype, qsizetype> rowRange(qsizetype position) const;
    // The cell of byte `position`, and the byte nearest a point, both in
    // viewport coordinates.
    QRect characterRect(qsizetype position) const;
    qsizetype positionAt(const QPoint &point) const;

    // True while the view shows the end of the text; then appends scroll it on.
    bool isAtBottom() const;

    // The wrapped layout: rows of the whole text, and character cells per row.
    qint64 rowCount() const;
    int columnsPerRow() const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // `length` bytes were inserted at byte `position` (appends and typing).
    void textInserted(qsizetype position, qsizetype length);
    void textRemoved(qsizetype position, qsizetype length);
    void cleared();
    // Received bytes were kept at the end of the received bytes.
    void receivedAppended(qsizetype position, qsizetype length);
    void viewChanged();
    // The caret or the selection moved, by the user or the program.
    void cursorMoved();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
