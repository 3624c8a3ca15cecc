// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <climits>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// A pane's text: bytes kept in fixed-size chunks, with an index of the line
// breaks and of the rows the lines wrap into at a fixed number of columns,
// both kept up to date as the text changes, so that neither an append nor a
// look-up walks the whole text.
//
// The caller keeps the text normalised: every LF follows a CR and every CR
// precedes an LF, so a line ends at its LF and its CR is not drawn.
class PaneText
{
public:
    // The size of a store block.
    static constexpr int kChunkSize = 1 << 16;
    static constexpr int kTabWidth = 8;

    // Smaller chunks only serve to exercise chunk boundaries in tests.
    explicit PaneText(int chunkSize = kChunkSize);
    ~PaneText();
    PaneText(const PaneText &) = delete;
    PaneText &operator=(const PaneText &) = delete;

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    char at(qsizetype pos) const;
    // 0 for an empty text.
    char lastByte() const;
    QByteArray mid(qsizetype pos, qsizetype length) const;
    QByteArray toByteArray() const;
    // The bytes from `pos` that lie together in memory: a pointer to the
    // first and how many follow, for reading without copying.
    std::pair<const char *, qsizetype> span(qsizetype pos) const;

    // Bytes as they were when it was taken, whatever the text does later. It
    // shares the text's chunks instead of copying them; the text copies a
    // chunk only when it changes one that a snapshot still holds.
    class Snapshot
    {
    public:
        struct Piece
        {
            std::shared_ptr<const char[]> chunk;
            qsizetype offset = 0;
            qsizetype size = 0;
            const char *data() const { return chunk.get() + offset; }
        };
        qsizetype size() const { return m_size; }
        const std::vector<Piece> &pieces() const { return m_pieces; }
        QByteArray toByteArray() const;

    private:
        friend class PaneText;
        std::vector<Piece> m_pieces;
        qsizetype m_size = 0;
    };
    Snapshot snapshot(qsizetype pos, qsizetype length) const;

    void append(const char *data, qsizetype length);
    void insert(qsizetype pos, const char *data, qsizetype length);
    void remove(qsizetype pos, qsizetype length);
    // Frees every chunk.
    void clear();

    // How a change of columns re-wraps: every line at once, or only the
    // lines a look-up reaches and the rest in rewrapSome(). Until that is
    // done the row numbers and rowCount() are estimates, while every row
    // read (RowReader, rowStart, placeOf within a row) is exact.
    enum class Rewrap { Now, Later };
    void setColumnsPerRow(int columns, Rewrap rewrap = Rewrap::Now);
    int columnsPerRow() const { return m_columns; }
    bool rewrapPending() const { return m_rewrapPending; }
    // Re-wraps lines left for later, at least one chunk's and at most
    // `chunks` chunks', until `deadline` has passed or none is left; true
    // while some remain.
    bool rewrapSome(std::chrono::steady_clock::time_point deadline, int chunks = INT_MAX);
    // An empty text, and a text ending with a line break, end with an empty row.
    qint64 rowCount() const;
    qsizetype lineCount() const;

    // The first byte of the line holding `pos`, and the end of its text: the
    // position of its CR, or the end of the whole text for the last line.
    qsizetype lineStart(qsizetype pos) const;
    qsizetype lineEnd(qsizetype pos) const;
    // The number of the line holding `pos`, from 0: the line breaks before it.
    qsizetype lineNumber(qsizetype pos) const;
    // The first byte of line number `line`.
    qsizetype lineBegin(qsizetype line) const;

    // The first position at or after (forward) or the last position at or
    // before (backward) `pos` whose neighbouring byte fails `test`.
    template <typename Test> qsizetype scanForward(qsizetype pos, Test test) const;
    template <typename Test> qsizetype scanBackward(qsizetype pos, Test test) const;

    struct Place
    {
        qint64 row;
        qint64 column;
    };
    // Where a caret standing before byte `pos` is drawn. At a wrap, `atRowEnd`
    // shows it at the end of the upper row rather than the start of the lower.
    Place placeOf(qsizetype pos, bool atRowEnd = false) const;
    // The caret position nearest to `column` (in character cells, fractions
    // allowed) of `row`. `atRowEnd` tells that it lies at the wrap of that row.
    qsizetype positionAt(qint64 row, double column, bool *atRowEnd = nullptr) const;
    qsizetype rowStart(qint64 row) const;

    // A drawn row: the bytes that start in it, each at its cell.
    struct Glyph
    {
        qsizetype pos;
        int cell;
        int width;
        unsigned char byte;
    };
    struct Row
    {
        qsizetype begin = 0;
        // Where the next row begins, or the position of the line's CR.
        qsizetype end = 0;
        // The last row of a line that ends with CR LF at `end`.
        bool endsWithBreak = false;
        std::vector<Glyph> glyphs;
    };
    // Lays out rows one after another from a given row on.
    class RowReader
    {
    public:
        RowReader(const PaneText &text, qint64 firstRow);
        bool next(Row &row);

    private:
        const PaneText &m_text;
        qsizetype m_pos;
        qint64 m_column;
        qint64 m_base;
        bool m_done = false;
    };

private:
    struct Chunk;
    struct RowSpot;

    int chunkAt(qsizetype pos) const;
    int chunkOfBreak(qsizetype n) const;
    qsizetype breakPosition(qsizetype n) const;
    qsizetype breaksBefore(qsizetype pos) const;
    qsizetype totalBreaks() const;
    qint64 rowsFor(qint64 columns) const;
    qint64 chunkRows(const Chunk &c) const;
    // Calls `visit(k, from, lf, width)` for the lines whose LF lies in `c`,
    // k-th from 0, [from, lf) their bytes there and `width` their columns,
    // until it returns false.
    template <typename Visit> static void eachLine(const Chunk &c, Visit visit);
    // Wraps chunk `i` now if it waits for a rewrap, and moves the rows of
    // the chunks after it.
    void settle(int i) const;
    void recountRowsFrom(int i) const;
    void measure(Chunk &c) const;
    qint64 chunkEndColumn(const Chunk &c) const;
    qint64 firstRowOfLine(qsizetype line) const;
    qint64 columnOf(qsizetype pos, qsizetype lineStartPos) const;
    RowSpot locateRow(qint64 row) const;
    void seekColumn(qsizetype lineStartPos, qsizetype lineEndPos, qint64 target, qsizetype *pos,
                    qint64 *column) const;
    void scanChunk(Chunk &c);
    std::shared_ptr<char[]> newChunkData() const;
    Chunk newChunk() const;
    // The chunk's bytes, for changing them: its own copy first if a snapshot
    // shares them.
    char *writable(Chunk &c) const;
    void refresh(int first, int changed);

    int m_chunkSize;
    int m_columns = 80;
    qsizetype m_size = 0;
    // Column at the end of the text, within its last line.
    qint64 m_tailColumns = 0;
    std::vector<Chunk> m_chunks;
    bool m_rewrapPending = false;
    // Where rewrapSome() goes on from.
    std::size_t m_rewrapAt = 0;
};

struct PaneText::Chunk
{
    std::shared_ptr<char[]> data;
    int size = 0;
    int tabs = 0;
    // Offsets of the LF bytes here, each the end of a line.
    std::vector<quint16> breaks;
    qsizetype start = 0;
    qsizetype breaksBefore = 0;
    // The row index is completed by look-ups while a rewrap is pending.
    mutable qint64 rowsBefore = 0;
    // Rows of the lines whose LF lies here: an estimate while `unwrapped`.
    mutable qint64 rows = 0;
    mutable bool unwrapped = false;
    // Column of the first byte within its line.
    qint64 startColumn = 0;
    // The narrowest and the widest of those lines, in columns.
    qint64 narrowest = 0;
    qint64 widest = 0;
};

template <typename Test> qsizetype PaneText::scanForward(qsizetype pos, Test test) const
{
    if (pos >= m_size)
        return m_size;
    for (int i = chunkAt(pos); i < int(m_chunks.size()); ++i) {
        const Chunk &c = m_chunks[i];
        for (qsizetype off = pos - c.start; off < c.size; ++off) {
            if (!test(static_cast<unsigned char>(c.data[off])))
                return c.start + off;
        }
        pos = c.start + c.size;
    }
    return m_size;
}

template <typename Test> qsizetype PaneText::scanBackward(qsizetype pos, Test test) const
{
    if (pos <= 0)
        return 0;
    for (int i = chunkAt(pos - 1); i >= 0; --i) {
        const Chunk &c = m_chunks[i];
        for (qsizetype off = pos - 1 - c.start; off >= 0; --off) {
            if (!test(static_cast<unsigned char>(c.data[off])))
                return c.start + off + 1;
        }
        pos = c.start;
    }
    return 0;
}
