// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include "common/ecma48.h"

#include <QColor>

class QPalette;

namespace panecolours {

// WCAG's relative luminance of a colour, and the contrast of two.
double luminance(const QColor &color);
double contrast(const QColor &a, const QColor &b);

// One of the 256 indexed colours as terminals give them: the 16 named ones,
// the 6 × 6 × 6 cube and the 24 greys.
QColor indexedColour(unsigned index);
// `colour`, made lighter or darker as far as needed to stand out from
// `background` by at least 4.5:1.
QColor readableOn(const QColor &colour, const QColor &background);

// How a style draws on the pane's palette: its text colour, readable on its
// background, and the background, invalid where it is the pane's own.
struct Look
{
    QColor foreground;
    QColor background;
    bool bold;
};
Look lookOf(const ecma48::Style &style, const QPalette &palette);

} // namespace panecolours
