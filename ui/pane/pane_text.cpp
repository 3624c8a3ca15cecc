// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/pane_text.h"

#include "ui/pane/store_blocks.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Full-size chunk buffers are taken from the store's block pool, so a chunk and a block must be
// the same size.
static_assert(std::size_t(PaneText::kChunkSize) == storeblocks::kBlockSize, "a full chunk is one store block");

namespace {

constexpr int kTab = PaneText::kTabWidth;

// Tab stops fall every kTab columns, and a tab that sits exactly on a stop still moves a full
// stop. With a width of 8, column 5 goes to 8 and column 8 goes to 16.
qint64 nextTabStop(qint64 column)
{
    return (column / kTab + 1) * kTab;
}

// Each byte other than tab, CR and LF takes one cell, so a multi-byte character counts one cell
// per byte.
int cellWidth(unsigned char byte, qint64 column)
{
    if (byte == '\t')
        return int(nextTabStop(column) - column);
    return byte == '\r' || byte == '\n' ? 0 : 1;
}

const char *findByte(const char *from, const char *end, char byte)
{
    return static_cast<const char *>(std::memchr(from, byte, std::size_t(end - from)));
}

// The column after the bytes [b, e) drawn from `column`. The run holds no LF,
// so a CR can only be its last byte, and a CR takes no cell.
qint64 advance(qint64 column, const char *b, const char *e, bool tabs)
{
    if (e > b && e[-1] == '\r')
        --e;
    // Callers pass `tabs` false only when the run can hold no tab, so the width is then simply the
    // byte count.
    if (!tabs)
        return column + (e - b);
    // Jumps from tab to tab with memchr. Only the tab positions need rounding up to a stop.
    while (b < e) {
        const char *t = findByte(b, e, '\t');
        if (!t)
            return column + (e - b);
        column = nextTabStop(column + (t - b));
        b = t + 1;
    }
    return column;
}

} // namespace

// Lines without a tab are measured by their length alone: the tabs are looked
// for once through the chunk rather than once in every line.
template <typename Visit> void PaneText::eachLine(const Chunk &c, Visit visit)
{
    // `visit` receives the line's index in the chunk, its first offset, its LF offset and its
    // width, and returns false to stop. The first line begins at `startColumn`, which carries the
    // width of that line's earlier bytes from previous chunks. Bytes after the chunk's last LF are
    // not visited.
    const char *d = c.data.get();
    const char *end = d + c.size;
    const char *tab = c.tabs > 0 ? findByte(d, end, '\t') : nullptr;
    qint64 column = c.startColumn;
    int from = 0;
    for (std::size_t k = 0; k < c.breaks.size(); ++k) {
        const int lf = c.breaks[k];
        // `tab` is the next tab at or after this line's start. Only if it lies before the LF is
        // the line measured tab by tab, and the search then moves on past the LF.
        const bool tabbed = tab && tab < d + lf;
        const qint64 width = advance(column, d + from, d + lf, tabbed);
        if (tabbed)
            tab = findByte(d + lf, end, '\t');
        if (!visit(k, from, lf, width))
            return;
        column = 0;
        from = lf + 1;
    }
}

// Where a display row begins: `pos` is its first byte and `column` that byte's column within its
// line. `base` is the row's index within the line times the columns per row. `lineStart` and
// `lineEnd` bound the line that holds the row.
struct PaneText::RowSpot
{
    qsizetype pos = 0;
    qint64 column = 0;
    qint64 base = 0;
    qsizetype lineStart = 0;
    qsizetype lineEnd = 0;
};

// The chunk size is clamped to [1, kChunkSize]. Chunks smaller than a store block get plain heap
// buffers.
PaneText::PaneText(int chunkSize) : m_chunkSize(std::clamp(chunkSize, 1, kChunkSize)) {}

PaneText::~PaneText() = default;

// There is no bounds check, so `pos` must lie in [0, size()).
char PaneText::at(qsizetype pos) const
{
    const Chunk &c = m_chunks[chunkAt(pos)];
    return c.data[pos - c.start];
}

char PaneText::lastByte() const
{
    if (m_chunks.empty())
        return 0;
    const Chunk &c = m_chunks.back();
    return c.data[c.size - 1];
}

QByteArray PaneText::mid(qsizetype pos, qsizetype length) const
{
    pos = std::clamp<qsizetype>(pos, 0, m_size);
    length = std::clamp<qsizetype>(length, 0, m_size - pos);
    QByteArray out(length, Qt::Uninitialized);
    char *o = out.data();
    // When `length` is 0, `i` starts past the last chunk and the loop never reads one, which also
    // covers an empty text.
    for (int i = length ? chunkAt(pos) : int(m_chunks.size()); length > 0; ++i) {
        const Chunk &c = m_chunks[i];
        const qsizetype off = pos - c.start;
        const qsizetype n = std::min<qsizetype>(c.size - off, length);
        std::memcpy(o, c.data.get() + off, std::size_t(n));
        o += n;
        pos += n;
        length -= n;
    }
    return out;
}

QByteArray PaneText::toByteArray() const
{
    return mid(0, m_size);
}

// The chunk buffers are shared rather than copied. The extra owners make `writable` copy a buffer
// before any later edit writes to it, so the snapshot keeps the bytes it saw.
PaneText::Snapshot PaneText::snapshot(qsizetype pos, qsizetype length) const
{
    pos = std::clamp<qsizetype>(pos, 0, m_size);
    length = std::clamp<qsizetype>(length, 0, m_size - pos);
    Snapshot s;
    s.m_size = length;
    for (int i = length ? chunkAt(pos) : int(m_chunks.size()); length > 0; ++i) {
        const Chunk &c = m_chunks[i];
        const qsizetype off = pos - c.start;
        const qsizetype n = std::min<qsizetype>(c.size - off, length);
        s.m_pieces.push_back({c.data, off, n});
        pos += n;
        length -= n;
    }
    return s;
}

QByteArray PaneText::Snapshot::toByteArray() const
{
    QByteArray out(m_size, Qt::Uninitialized);
    char *o = out.data();
    for (const Piece &p : m_pieces) {
        std::memcpy(o, p.data(), std::size_t(p.size));
        o += p.size;
    }
    return out;
}

std::shared_ptr<char[]> PaneText::newChunkData() const
{
    if (m_chunkSize == kChunkSize)
        return storeblocks::takeShared();
    return std::shared_ptr<char[]>(new char[std::size_t(m_chunkSize)]);
}

// Gives the pointer to `pos` and the number of bytes left in its chunk, as `Haystack::span`
// expects. Outside the text it gives {nullptr, 0}.
std::pair<const char *, qsizetype> PaneText::span(qsizetype pos) const
{
    if (pos < 0 || pos >= m_size)
        return {nullptr, 0};
    const Chunk &c = m_chunks[std::size_t(chunkAt(pos))];
    return {c.data.get() + (pos - c.start), c.start + c.size - pos};
}

PaneText::Chunk PaneText::newChunk() const
{
    Chunk c;
    c.data = newChunkData();
    return c;
}

// Copy-on-write: while another owner, such as a snapshot, holds this buffer, the chunk's live
// bytes are first copied into a buffer of its own.
char *PaneText::writable(Chunk &c) const
{
    if (c.data.use_count() > 1) {
        std::shared_ptr<char[]> own = newChunkData();
        std::memcpy(own.get(), c.data.get(), std::size_t(c.size));
        c.data = std::move(own);
    }
    return c.data.get();
}

// Fills the last chunk and opens new ones as needed. The new bytes are indexed as they arrive: tab
// count, LF offsets, and each finished line's width and rows.
void PaneText::append(const char *data, qsizetype length)
{
    while (length > 0) {
        if (m_chunks.empty() || m_chunks.back().size == m_chunkSize) {
            Chunk c = newChunk();
            if (!m_chunks.empty()) {
                Chunk &p = m_chunks.back();
                c.start = p.start + p.size;
                c.breaksBefore = p.breaksBefore + qsizetype(p.breaks.size());
                c.rowsBefore = p.rowsBefore + p.rows;
                // The previous chunk is full, so its break list stops growing and its spare
                // capacity can be released.
                p.breaks.shrink_to_fit();
            }
            // A new chunk can begin in the middle of a line, so it starts at the column the text
            // had reached.
            c.startColumn = m_tailColumns;
            m_chunks.push_back(std::move(c));
        }
        Chunk &c = m_chunks.back();
        const int n = int(std::min<qsizetype>(m_chunkSize - c.size, length));
        char *dst = writable(c) + c.size;
        std::memcpy(dst, data, std::size_t(n));
        const char *p = dst;
        const char *e = dst + n;

        int tabs = 0;
        for (const char *t = p; (t = findByte(t, e, '\t')); ++t)
            ++tabs;
        c.tabs += tabs;

        // Only the new bytes are looked at: the last line's column carries
        // the state of everything before them.
        qint64 column = m_tailColumns;
        const char *tab = tabs > 0 ? findByte(p, e, '\t') : nullptr;
        while (const char *lf = findByte(p, e, '\n')) {
            const bool tabbed = tab && tab < lf;
            const qint64 width = advance(column, p, lf, tabbed);
            if (tabbed)
                tab = findByte(lf, e, '\t');
            // `column` starts at `m_tailColumns`, so a line begun in an earlier call or chunk is
            // measured whole. All its rows are counted in the chunk that holds its LF.
            c.rows += rowsFor(width);
            c.narrowest = c.breaks.empty() ? width : std::min(c.narrowest, width);
            c.widest = std::max(c.widest, width);
            c.breaks.push_back(quint16(lf - c.data.get()));
            column = 0;
            p = lf + 1;
        }
        // Bytes after the last LF are not counted in the chunk's rows. Their width is kept in
        // `m_tailColumns`, and `rowCount` adds their rows.
        m_tailColumns = advance(column, p, e, tab != nullptr);

        c.size += n;
        m_size += n;
        data += n;
        length -= n;
    }
}

// Past the end, the bytes are appended. If they fit in the chunk, its tail is shifted. Otherwise
// the chunk's bytes and the new ones are split into near-equal pieces of at most three quarters of
// a chunk. For example, with 4096-byte chunks, 4000 bytes plus 500 gives fill 3072 and two pieces
// of 2250.
void PaneText::insert(qsizetype pos, const char *data, qsizetype length)
{
    if (length <= 0)
        return;
    if (pos >= m_size) {
        append(data, length);
        return;
    }
    pos = std::max<qsizetype>(pos, 0);
    const int i = chunkAt(pos);
    Chunk &c = m_chunks[i];
    const qsizetype off = pos - c.start;
    int changed = 1;
    if (c.size + length <= m_chunkSize) {
        char *d = writable(c);
        std::memmove(d + off + length, d + off, std::size_t(c.size - off));
        std::memcpy(d + off, data, std::size_t(length));
        c.size += int(length);
    } else {
        QByteArray all;
        all.reserve(c.size + length);
        all.append(c.data.get(), off).append(data, length).append(c.data.get() + off, c.size - off);
        // Leave room in each piece so that further typing here does not
        // split again at once.
        const qsizetype fill = std::max(1, m_chunkSize * 3 / 4);
        const qsizetype pieces = (all.size() + fill - 1) / fill;
        std::vector<Chunk> made;
        made.reserve(std::size_t(pieces));
        qsizetype done = 0;
        for (qsizetype k = 0; k < pieces; ++k) {
            // Dividing what remains by the pieces still to make spreads the bytes evenly. Any odd
            // bytes go to the later pieces.
            const qsizetype n = (all.size() - done) / (pieces - k);
            Chunk piece = newChunk();
            std::memcpy(piece.data.get(), all.constData() + done, std::size_t(n));
            piece.size = int(n);
            // This is provisional: `refresh` sets every piece's start column again from the chunk
            // before it.
            piece.startColumn = c.startColumn;
            done += n;
            made.push_back(std::move(piece));
        }
        m_chunks.erase(m_chunks.begin() + i);
        m_chunks.insert(m_chunks.begin() + i, std::make_move_iterator(made.begin()),
                        std::make_move_iterator(made.end()));
        changed = int(pieces);
    }
    m_size += length;
    refresh(i, changed);
}

// Within one chunk, the tail is shifted down. Across chunks, the first chunk is cut short, the
// front of the last is cut, and the chunks between are dropped. Emptied chunks are then removed,
// small neighbours merged, and the index refreshed.
void PaneText::remove(qsizetype pos, qsizetype length)
{
    pos = std::max<qsizetype>(pos, 0);
    length = std::min(length, m_size - pos);
    if (length <= 0)
        return;
    const qsizetype end = pos + length;
    int first = chunkAt(pos);
    const int last = chunkAt(end - 1);
    if (first == last) {
        Chunk &c = m_chunks[first];
        char *d = writable(c);
        const qsizetype off = pos - c.start;
        std::memmove(d + off, d + off + length, std::size_t(c.size - off - length));
        c.size -= int(length);
    } else {
        Chunk &a = m_chunks[first];
        a.size = int(pos - a.start);
        Chunk &z = m_chunks[last];
        const qsizetype cut = end - z.start;
        char *zd = writable(z);
        std::memmove(zd, zd + cut, std::size_t(z.size - cut));
        z.size -= int(cut);
        // After this erase the last chunk sits at `first + 1`, so two chunks count as edited
        // below.
        m_chunks.erase(m_chunks.begin() + first + 1, m_chunks.begin() + last);
    }
    m_size -= length;

    int changed = first == last ? 1 : 2;
    // Goes from the higher index down, so an erase never shifts a chunk that is still to be
    // checked.
    for (int k = first + changed - 1; k >= first; --k) {
        if (m_chunks[k].size == 0) {
            m_chunks.erase(m_chunks.begin() + k);
            --changed;
        }
    }
    // Fold what is left of the edited chunks into a neighbour when they fit
    // together, so that much deleting does not leave many small chunks.
    auto merge = [this](int into) {
        Chunk &a = m_chunks[into];
        Chunk &b = m_chunks[into + 1];
        std::memcpy(writable(a) + a.size, b.data.get(), std::size_t(b.size));
        a.size += b.size;
        m_chunks.erase(m_chunks.begin() + into + 1);
    };
    const auto fits = [this](int k) {
        return k >= 0 && k + 1 < int(m_chunks.size()) &&
               m_chunks[k].size + m_chunks[k + 1].size <= m_chunkSize;
    };
    // With 100-byte chunks and sizes 30, 20 and 40 from `first` on, the first merge gives 50 and
    // 40, and the second gives 90. Only then is the chunk before `first` tried.
    if (changed > 0) {
        if (fits(first)) {
            merge(first);
            changed = 1;
            if (fits(first))
                merge(first);
        }
        if (changed == 1 && fits(first - 1)) {
            merge(first - 1);
            --first;
        }
    }
    // `changed` is 0 when every edited chunk was emptied. `refresh` then only re-links offsets
    // from `first` on and re-measures until the columns agree.
    refresh(first, changed);
}

void PaneText::clear()
{
    // Swapping with an empty vector releases the vector's capacity, which `clear()` would keep.
    std::vector<Chunk>().swap(m_chunks);
    m_size = 0;
    m_tailColumns = 0;
    m_rewrapPending = false;
    m_rewrapAt = 0;
#ifdef __GLIBC__
    // The line-break lists come from the main heap, where freed blocks below
    // a live one stay with the process; hand the free pages back to the system.
    malloc_trim(0);
#endif
}

// Rebuilds only the LF offsets and the tab count from the bytes. Rows and widths are left to
// `measure`.
void PaneText::scanChunk(Chunk &c)
{
    const char *d = c.data.get();
    const char *e = d + c.size;
    c.breaks.clear();
    for (const char *p = d; (p = findByte(p, e, '\n')); ++p)
        c.breaks.push_back(quint16(p - d));
    c.tabs = 0;
    for (const char *p = d; (p = findByte(p, e, '\t')); ++p)
        ++c.tabs;
}

// Brings the index up to date after the bytes of chunks [first, first +
// changed) changed. Offsets and counts move for every later chunk; columns and
// rows only as far as the edited line reaches.
void PaneText::refresh(int first, int changed)
{
    const int n = int(m_chunks.size());
    if (n == 0) {
        m_tailColumns = 0;
        return;
    }
    for (int k = first; k < first + changed; ++k)
        scanChunk(m_chunks[k]);
    // The first changed chunk starts at the column where the chunk before it ended.
    qint64 column = first == 0 ? 0 : chunkEndColumn(m_chunks[first - 1]);
    bool settled = false;
    for (int k = first; k < n; ++k) {
        Chunk &c = m_chunks[k];
        if (k == 0) {
            c.start = 0;
            c.breaksBefore = 0;
            c.rowsBefore = 0;
        } else {
            const Chunk &p = m_chunks[k - 1];
            c.start = p.start + p.size;
            c.breaksBefore = p.breaksBefore + qsizetype(p.breaks.size());
            c.rowsBefore = p.rowsBefore + p.rows;
        }
        if (settled)
            continue;
        // An unchanged chunk that still starts at its old column keeps its rows and widths, and so
        // does every chunk after it. From there on, only offsets and counts are carried forward.
        if (k >= first + changed && c.startColumn == column) {
            settled = true;
            continue;
        }
        c.startColumn = column;
        measure(c);
        column = chunkEndColumn(c);
    }
    if (!settled)
        m_tailColumns = column;
}

// Every chunk's rows depend on the columns per row. They are recomputed exactly where this is
// cheap and estimated elsewhere. The estimates are wrapped now when asked, or when at most 64
// chunks hold them.
void PaneText::setColumnsPerRow(int columns, Rewrap rewrap)
{
    columns = std::max(1, columns);
    if (columns == m_columns) {
        if (rewrap == Rewrap::Now)
            rewrapSome(std::chrono::steady_clock::time_point::max());
        return;
    }
    const qint64 before = m_columns;
    m_columns = columns;
    int waiting = 0;
    for (Chunk &c : m_chunks) {
        // Where every line here takes as many rows as every other, as lines
        // of one length do, the rows are counted without reading them.
        const qint64 each = rowsFor(c.widest);
        const qint64 lines = qint64(c.breaks.size());
        c.unwrapped = false;
        if (c.breaks.empty()) {
            c.rows = 0;
        } else if (rowsFor(c.narrowest) == each) {
            // For example, with widest 100, narrowest 90 and 80 columns, every line takes 2 rows,
            // so the rows are the line count times 2.
            c.rows = lines * each;
        } else {
            // Until the lines are read: the rows past each line's first as
            // many times more as the rows grew narrower.
            c.rows = lines + (c.rows - lines) * before / columns;
            c.unwrapped = true;
            ++waiting;
        }
    }
    // A short text is read at once either way.
    constexpr int kWrapAtOnce = 64;
    m_rewrapPending = waiting > 0;
    m_rewrapAt = 0;
    if (rewrap == Rewrap::Now || waiting <= kWrapAtOnce) {
        for (Chunk &c : m_chunks) {
            if (c.unwrapped) {
                c.rows = chunkRows(c);
                c.unwrapped = false;
            }
        }
        m_rewrapPending = false;
    }
    // Any chunk's rows may have changed, so every `rowsBefore` is summed again.
    recountRowsFrom(0);
}

// Wraps estimated chunks in order from `m_rewrapAt`. At least one is wrapped per call, because the
// budget and deadline are checked only after one has been. Returns whether any remain.
bool PaneText::rewrapSome(std::chrono::steady_clock::time_point deadline, int chunks)
{
    if (!m_rewrapPending)
        return false;
    const std::size_t n = m_chunks.size();
    std::size_t first = n;
    bool wrapped = false;
    // A pass that began at 0 and reaches the end has seen every chunk. Otherwise the scan starts
    // once more from 0 to catch chunks before where it started.
    bool fromStart = m_rewrapAt == 0;
    while (true) {
        if (m_rewrapAt >= n) {
            if (fromStart) {
                m_rewrapPending = false;
                break;
            }
            // Edits move chunks about: once at the end, look again from the start.
            m_rewrapAt = 0;
            fromStart = true;
            continue;
        }
        const Chunk &c = m_chunks[m_rewrapAt];
        if (c.unwrapped) {
            if (wrapped && (chunks <= 0 || std::chrono::steady_clock::now() >= deadline))
                break;
            --chunks;
            c.rows = chunkRows(c);
            c.unwrapped = false;
            first = std::min(first, m_rewrapAt);
            wrapped = true;
        }
        ++m_rewrapAt;
    }
    if (first < n)
        recountRowsFrom(int(first) + 1);
    return m_rewrapPending;
}

// Replaces one chunk's estimated rows with its exact rows, then fixes the row offsets of every
// later chunk.
void PaneText::settle(int i) const
{
    const Chunk &c = m_chunks[std::size_t(i)];
    if (!c.unwrapped)
        return;
    c.rows = chunkRows(c);
    c.unwrapped = false;
    recountRowsFrom(i + 1);
}

void PaneText::recountRowsFrom(int i) const
{
    const int n = int(m_chunks.size());
    // Chunk 0 starts at row 0, and each later chunk starts where the one before it ends.
    if (i <= 0 && n > 0) {
        m_chunks[0].rowsBefore = 0;
        i = 1;
    }
    for (int k = i; k < n; ++k)
        m_chunks[std::size_t(k)].rowsBefore = m_chunks[std::size_t(k - 1)].rowsBefore + m_chunks[std::size_t(k - 1)].rows;
}

// An empty text still shows one row. The line after the last LF adds at least one row, so a text
// ending in LF shows an empty row after it.
qint64 PaneText::rowCount() const
{
    if (m_chunks.empty())
        return 1;
    const Chunk &c = m_chunks.back();
    return c.rowsBefore + c.rows + rowsFor(m_tailColumns);
}

qsizetype PaneText::lineCount() const
{
    return totalBreaks() + 1;
}

qsizetype PaneText::totalBreaks() const
{
    if (m_chunks.empty())
        return 0;
    const Chunk &c = m_chunks.back();
    return c.breaksBefore + qsizetype(c.breaks.size());
}

// Finds the last chunk that starts at or before `pos`. Negative positions give chunk 0, and
// positions past the end give the last chunk.
int PaneText::chunkAt(qsizetype pos) const
{
    const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), pos,
                                     [](qsizetype p, const Chunk &c) { return p < c.start; });
    return std::max(0, int(it - m_chunks.begin()) - 1);
}

// Chunks that hold no LF share `breaksBefore` with the chunk after them. upper_bound lands past
// all of them, so the chunk chosen is the one that holds break n.
int PaneText::chunkOfBreak(qsizetype n) const
{
    const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), n,
                                     [](qsizetype v, const Chunk &c) { return v < c.breaksBefore; });
    return int(it - m_chunks.begin()) - 1;
}

qsizetype PaneText::breakPosition(qsizetype n) const
{
    const Chunk &c = m_chunks[chunkOfBreak(n)];
    return c.start + c.breaks[std::size_t(n - c.breaksBefore)];
}

// Counts the LFs strictly before `pos`. With LFs at offsets 3 and 9, offset 9 gives 1, since an LF
// belongs to the line it ends.
qsizetype PaneText::breaksBefore(qsizetype pos) const
{
    if (m_chunks.empty())
        return 0;
    const Chunk &c = m_chunks[chunkAt(pos)];
    const auto off = pos - c.start;
    const auto it =
        std::lower_bound(c.breaks.begin(), c.breaks.end(), off, [](quint16 b, qsizetype o) { return b < o; });
    return c.breaksBefore + qsizetype(it - c.breaks.begin());
}

// Ceiling division, with an empty line still taking one row. With 80 columns, widths 0 and 80 take
// 1 row and 81 takes 2.
qint64 PaneText::rowsFor(qint64 columns) const
{
    return columns <= 0 ? 1 : (columns + m_columns - 1) / m_columns;
}

void PaneText::measure(Chunk &c) const
{
    c.rows = 0;
    c.narrowest = 0;
    c.widest = 0;
    c.unwrapped = false;
    eachLine(c, [&](std::size_t k, int, int, qint64 width) {
        c.rows += rowsFor(width);
        c.narrowest = k == 0 ? width : std::min(c.narrowest, width);
        c.widest = std::max(c.widest, width);
        return true;
    });
}

qint64 PaneText::chunkRows(const Chunk &c) const
{
    qint64 rows = 0;
    eachLine(c, [&](std::size_t, int, int, qint64 width) {
        rows += rowsFor(width);
        return true;
    });
    return rows;
}

// With no LF in the chunk, its single line continues from `startColumn`. Otherwise the column is
// measured from just after the last LF.
qint64 PaneText::chunkEndColumn(const Chunk &c) const
{
    const char *d = c.data.get();
    if (c.breaks.empty())
        return advance(c.startColumn, d, d + c.size, c.tabs > 0);
    return advance(0, d + c.breaks.back() + 1, d + c.size, c.tabs > 0);
}

// A line begins one byte past the LF that ends the line before it.
qsizetype PaneText::lineStart(qsizetype pos) const
{
    const qsizetype n = breaksBefore(std::clamp<qsizetype>(pos, 0, m_size));
    return n ? breakPosition(n - 1) + 1 : 0;
}

qsizetype PaneText::lineEnd(qsizetype pos) const
{
    const qsizetype n = breaksBefore(std::clamp<qsizetype>(pos, 0, m_size));
    return n < totalBreaks() ? breakPosition(n) - 1 : m_size;
}

qsizetype PaneText::lineNumber(qsizetype pos) const
{
    return breaksBefore(std::clamp<qsizetype>(pos, 0, m_size));
}

qsizetype PaneText::lineBegin(qsizetype line) const
{
    line = std::clamp<qsizetype>(line, 0, totalBreaks());
    return line ? breakPosition(line - 1) + 1 : 0;
}

// Sums the rows of the lines before `line`. If break `line - 1` is its chunk's last, they end with
// that chunk. Otherwise the chunk is settled and the rows of its first `count` lines are added to
// `rowsBefore`.
qint64 PaneText::firstRowOfLine(qsizetype line) const
{
    if (line == 0)
        return 0;
    const int i = chunkOfBreak(line - 1);
    const Chunk &c = m_chunks[std::size_t(i)];
    const qsizetype count = line - c.breaksBefore;
    if (count == qsizetype(c.breaks.size()))
        return c.rowsBefore + c.rows;
    settle(i);
    qint64 rows = c.rowsBefore;
    eachLine(c, [&](std::size_t k, int, int, qint64 width) {
        if (qsizetype(k) >= count)
            return false;
        rows += rowsFor(width);
        return true;
    });
    return rows;
}

// If the line starts in this chunk, its width is measured from there. Otherwise measuring starts
// from `startColumn`, which already holds the width of the line's bytes in earlier chunks.
qint64 PaneText::columnOf(qsizetype pos, qsizetype lineStartPos) const
{
    if (pos >= m_size)
        return m_tailColumns;
    const Chunk &c = m_chunks[chunkAt(pos)];
    const char *d = c.data.get();
    if (lineStartPos >= c.start)
        return advance(0, d + (lineStartPos - c.start), d + (pos - c.start), c.tabs > 0);
    return advance(c.startColumn, d, d + (pos - c.start), c.tabs > 0);
}

PaneText::RowSpot PaneText::locateRow(qint64 row) const
{
    RowSpot s;
    if (m_chunks.empty())
        return s;
    // Gives the first chunk whose rows end after row `r`.
    const auto chunkOfRow = [this](qint64 r) {
        return std::partition_point(m_chunks.begin(), m_chunks.end(),
                                    [r](const Chunk &c) { return c.rowsBefore + c.rows <= r; });
    };
    row = std::clamp<qint64>(row, 0, rowCount() - 1);
    auto it = chunkOfRow(row);
    // A chunk whose rows are an estimate is wrapped before a row is read in
    // it; the row asked for may then lie in a later one.
    while (it != m_chunks.end() && it->unwrapped) {
        settle(int(it - m_chunks.begin()));
        row = std::clamp<qint64>(row, 0, rowCount() - 1);
        it = chunkOfRow(row);
    }
    qint64 rowInLine = 0;
    // The row lies past every LF, in the last line, which has no break. `rowInLine` counts rows
    // into that line.
    if (it == m_chunks.end()) {
        const Chunk &last = m_chunks.back();
        const qsizetype n = totalBreaks();
        s.lineStart = n ? breakPosition(n - 1) + 1 : 0;
        s.lineEnd = m_size;
        rowInLine = row - (last.rowsBefore + last.rows);
    } else {
        const Chunk &c = *it;
        qint64 r = c.rowsBefore;
        // Lines' rows are stepped over until one covers `row`. Its first line may begin in an
        // earlier chunk, so that line's start comes from the LF before the chunk.
        eachLine(c, [&](std::size_t k, int from, int lf, qint64 width) {
            const qint64 rows = rowsFor(width);
            if (row >= r + rows) {
                r += rows;
                return true;
            }
            s.lineEnd = c.start + lf - 1;
            if (k > 0)
                s.lineStart = c.start + from;
            else
                s.lineStart = c.breaksBefore ? breakPosition(c.breaksBefore - 1) + 1 : 0;
            rowInLine = row - r;
            return false;
        });
    }
    // This is the first column of the row within its line. With 80 columns, the third row of a
    // line has base 160.
    s.base = rowInLine * m_columns;
    if (rowInLine == 0) {
        s.pos = s.lineStart;
        s.column = 0;
    } else {
        seekColumn(s.lineStart, s.lineEnd, s.base, &s.pos, &s.column);
    }
    return s;
}

// Finds the first byte of the line [lineStartPos, lineEndPos) that starts at
// `target` or further right, or the line's end when none does. Only the chunk
// where the column is reached is read, however long the line.
void PaneText::seekColumn(qsizetype lineStartPos, qsizetype lineEndPos, qint64 target, qsizetype *pos,
                          qint64 *column) const
{
    const int a = chunkAt(lineStartPos);
    const int z = chunkAt(lineEndPos);
    int from = a;
    qsizetype p = lineStartPos;
    qint64 col = 0;
    // For a line spanning chunks, start from the last chunk whose start column is at or before
    // `target`. Start columns only grow along a line, so the earlier chunks need no reading.
    if (z > a) {
        const auto begin = m_chunks.begin() + a + 1;
        const auto it = std::partition_point(begin, m_chunks.begin() + z + 1,
                                             [target](const Chunk &c) { return c.startColumn <= target; });
        if (it != begin) {
            from = int(it - m_chunks.begin()) - 1;
            p = m_chunks[from].start;
            col = m_chunks[from].startColumn;
        }
    }
    for (int i = from; i < int(m_chunks.size()) && p < lineEndPos; ++i) {
        const Chunk &c = m_chunks[i];
        const qsizetype chunkEnd = std::min(c.start + c.size, lineEndPos);
        // In a tab-free chunk each byte is one cell, so the target byte is found by arithmetic.
        // For example, col 0, target 160 and p 1000 give 1160, if that lies before `chunkEnd`.
        if (c.tabs == 0) {
            // A tab in an earlier chunk may already have carried the column past the target.
            if (col >= target) {
                *pos = p;
                *column = col;
                return;
            }
            if (p + (target - col) < chunkEnd) {
                *pos = p + (target - col);
                *column = target;
                return;
            }
            col += chunkEnd - p;
            p = chunkEnd;
            continue;
        }
        for (; p < chunkEnd; ++p) {
            if (col >= target) {
                *pos = p;
                *column = col;
                return;
            }
            col += cellWidth(static_cast<unsigned char>(c.data[p - c.start]), col);
        }
    }
    *pos = lineEndPos;
    *column = col;
}

// Returns the row and column where `pos` is drawn: the line's first row plus its column divided by
// the columns per row.
PaneText::Place PaneText::placeOf(qsizetype pos, bool atRowEnd) const
{
    if (m_chunks.empty())
        return {0, 0};
    pos = std::clamp<qsizetype>(pos, 0, m_size);
    const qsizetype line = breaksBefore(pos);
    const qsizetype start = line ? breakPosition(line - 1) + 1 : 0;
    const qsizetype end = line < totalBreaks() ? breakPosition(line) - 1 : m_size;
    // The line's rows belong to the chunk of its LF: wrapped, they may be
    // more than it was thought to have.
    if (line < totalBreaks())
        settle(chunkOfBreak(line));
    const qint64 first = firstRowOfLine(line);
    const qint64 column = columnOf(pos, start);
    // A line that fills its last row exactly has its end there, not on a row
    // of its own.
    if ((pos == end || atRowEnd) && column > 0 && column % m_columns == 0)
        return {first + column / m_columns - 1, m_columns};
    return {first + column / m_columns, column % m_columns};
}

// Walks the row from its first byte. Reaching the row's column limit means the row's end, which is
// flagged through `atRowEnd`.
qsizetype PaneText::positionAt(qint64 row, double column, bool *atRowEnd) const
{
    if (atRowEnd)
        *atRowEnd = false;
    if (m_chunks.empty())
        return 0;
    const RowSpot s = locateRow(row);
    const qint64 limit = s.base + m_columns;
    const double target = double(s.base) + std::max(0.0, column);
    qint64 col = s.column;
    for (qsizetype q = s.pos; q < s.lineEnd; ++q) {
        if (col >= limit) {
            if (atRowEnd)
                *atRowEnd = true;
            return q;
        }
        const int w = cellWidth(static_cast<unsigned char>(at(q)), col);
        // The click lands on whichever side of the cell's midpoint it falls. A byte at column 10
        // of width 1 is chosen for 10.4, and the next byte for 10.6.
        if (target < double(col) + w / 2.0)
            return q;
        col += w;
    }
    return s.lineEnd;
}

qsizetype PaneText::rowStart(qint64 row) const
{
    return locateRow(row).pos;
}

PaneText::RowReader::RowReader(const PaneText &text, qint64 firstRow) : m_text(text)
{
    const RowSpot s = text.locateRow(firstRow);
    m_pos = s.pos;
    m_column = s.column;
    m_base = s.base;
}

// Collects the glyphs of one row until its column limit, a line break or the text's end. A CR is
// stepped over together with the byte after it, as the first half of a CR LF pair.
bool PaneText::RowReader::next(Row &row)
{
    if (m_done)
        return false;
    row.begin = m_pos;
    row.endsWithBreak = false;
    row.glyphs.clear();
    const qint64 limit = m_base + m_text.m_columns;
    int i = m_pos < m_text.m_size ? m_text.chunkAt(m_pos) : 0;
    while (true) {
        row.end = m_pos;
        if (m_pos >= m_text.m_size) {
            // A tab that overhangs the last row still owns the rows it covers.
            if (m_column > limit) {
                m_base = limit;
                return true;
            }
            m_done = true;
            return true;
        }
        while (m_pos >= m_text.m_chunks[i].start + m_text.m_chunks[i].size)
            ++i;
        const Chunk &c = m_text.m_chunks[i];
        const auto byte = static_cast<unsigned char>(c.data[m_pos - c.start]);
        if (byte == '\r' || byte == '\n') {
            // A tab that ran past the row's limit first gets a row for its overhang, and the break
            // is taken on the next call.
            if (m_column > limit) {
                m_base = limit;
                return true;
            }
            row.endsWithBreak = true;
            m_pos += byte == '\r' ? 2 : 1;
            m_column = 0;
            m_base = 0;
            return true;
        }
        // A glyph that starts at the limit begins the next row. A tab that starts before the limit
        // stays whole in this row, even when it runs past it.
        if (m_column >= limit) {
            m_base = limit;
            return true;
        }
        const int w = cellWidth(byte, m_column);
        // Glyph columns are counted from the row's first column.
        row.glyphs.push_back({m_pos, int(m_column - m_base), w, byte});
        m_column += w;
        ++m_pos;
    }
}
