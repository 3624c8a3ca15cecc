// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRawFont>

#include <vector>

class QPainter;

// Glyphs gathered by font and by pen while rows are laid out, then drawn in
// one run each, so that a frame costs a few draw calls however many colours
// it shows.
class GlyphBatch
{
public:
    struct Pen
    {
        QColor colour;
        // Drawn twice, a pixel apart, as terminals embolden a fixed font.
        bool bold = false;
    };
    explicit GlyphBatch(std::vector<Pen> pens) : m_pens(std::move(pens)) {}
    // The pen of that colour and weight, added where it is new.
    int pen(const QColor &colour, bool bold);
    void add(int font, int pen, quint32 index, QPointF at);
    void draw(QPainter &painter, const std::vector<QRawFont> &fonts) const;

private:
    struct Set
    {
        QList<quint32> indexes;
        QList<QPointF> positions;
    };
    std::vector<Pen> m_pens;
    // By pen, then by font.
    std::vector<std::vector<Set>> m_sets;
};
