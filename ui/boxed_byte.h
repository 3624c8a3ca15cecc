// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QRectF>

class QFont;
class QPainter;

// A byte with no character of its own, drawn as its two hex digits, one above
// the other, in a box filling `cell`, so that such bytes can be told apart
// wherever they show: the data pane and the input fields. The painter's pen
// draws it; `font` is the text's font, made smaller to fit two digits.
void drawBoxedByte(QPainter &painter, const QRectF &cell, unsigned char byte, const QFont &font);
