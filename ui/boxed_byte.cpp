// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/boxed_byte.h"

#include <QFont>
#include <QPainter>
#include <QString>

#include <algorithm>

void drawBoxedByte(QPainter &painter, const QRectF &cell, unsigned char byte, const QFont &font)
{
    QFont small = font;
    // Half the cell height less three pixels, so that two digits stack inside the box, and never
    // below 4; a 21-pixel cell gives (21 - 3) / 2 = 9 pixels.
    small.setPixelSize(std::max(4, (int(cell.height()) - 3) / 2));
    painter.save();
    painter.setFont(small);
    // Half a pixel in from each edge, so that the box lines fall inside the cell.
    const QRectF outline = cell.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRect(outline);
    // Always two upper-case digits: the byte 10 gives "0A", with 0 drawn in the upper half and A
    // in the lower.
    const QString hex = QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    const QRectF upper(outline.left(), outline.top(), outline.width(), outline.height() / 2);
    painter.drawText(upper, Qt::AlignCenter, hex.left(1));
    painter.drawText(upper.translated(0, outline.height() / 2), Qt::AlignCenter, hex.mid(1));
    painter.restore();
}
