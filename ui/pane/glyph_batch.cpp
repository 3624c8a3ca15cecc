// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/glyph_batch.h"

#include <QGlyphRun>
#include <QPainter>

// Pens are searched in order and the first equal one wins. Pens are only ever appended, so the
// indexes handed out stay valid, and the constructor's pens keep indexes 0 to n-1.
int GlyphBatch::pen(const QColor &colour, bool bold)
{
    for (std::size_t k = 0; k < m_pens.size(); ++k) {
        if (m_pens[k].colour == colour && m_pens[k].bold == bold)
            return int(k);
    }
    m_pens.push_back({colour, bold});
    return int(m_pens.size() - 1);
}

// The sets grow on demand. `pen` and `font` must not be negative, and `font` indexes the same
// vector that is later passed to draw.
void GlyphBatch::add(int font, int pen, quint32 index, QPointF at)
{
    if (m_sets.size() <= std::size_t(pen))
        m_sets.resize(std::size_t(pen) + 1);
    std::vector<Set> &byFont = m_sets[std::size_t(pen)];
    if (byFont.size() <= std::size_t(font))
        byFont.resize(std::size_t(font) + 1);
    byFont[std::size_t(font)].indexes.append(index);
    byFont[std::size_t(font)].positions.append(at);
}

// There is one glyph run per non-empty pen and font pair, drawn twice for a bold pen. The
// positions are absolute, so each run is drawn at the origin.
void GlyphBatch::draw(QPainter &painter, const std::vector<QRawFont> &fonts) const
{
    for (std::size_t p = 0; p < m_sets.size(); ++p) {
        for (std::size_t f = 0; f < m_sets[p].size(); ++f) {
            const Set &set = m_sets[p][f];
            if (set.indexes.isEmpty())
                continue;
            painter.setPen(m_pens[p].colour);
            QGlyphRun run;
            run.setRawFont(fonts[f]);
            run.setGlyphIndexes(set.indexes);
            run.setPositions(set.positions);
            painter.drawGlyphRun(QPointF(), run);
            // The second run is one pixel to the right, which thickens each stroke.
            if (m_pens[p].bold)
                painter.drawGlyphRun(QPointF(1, 0), run);
        }
    }
}
