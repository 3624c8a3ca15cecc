// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/pane_colours.h"

#include <QPalette>

#include <algorithm>
#include <array>
#include <cmath>

namespace panecolours {

// Relative luminance from 0 for black to 1 for white: each channel is made linear, then weighted,
// green most.
double luminance(const QColor &color)
{
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// The lighter luminance plus 0.05 over the darker plus 0.05, so the ratio runs from 1 for equal
// colours to 21 for black on white (1.05 / 0.05).
double contrast(const QColor &a, const QColor &b)
{
    // std::minmax of two temporaries would hand back references to them.
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor indexedColour(unsigned index)
{
    static constexpr std::array<QRgb, 16> named = {
        0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
        0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
    };
    if (index < 16)
        return QColor(named[index]);
    // Indices 16 to 231 form a six-level cube with red the slowest digit: 196 gives n = 180 and
    // levels 5, 0, 0, so (255, 0, 0).
    if (index < 232) {
        static constexpr std::array<int, 6> level = {0, 95, 135, 175, 215, 255};
        const unsigned n = index - 16;
        return QColor(level[n / 36], level[n / 6 % 6], level[n % 6]);
    }
    // The rest are a grey ramp in steps of 10, with 232 giving 8 and 255 giving 238; larger
    // indices are held at 255.
    const int grey = 8 + 10 * int(std::min(index, 255u) - 232);
    return QColor(grey, grey, grey);
}

QColor readableOn(const QColor &colour, const QColor &background)
{
    constexpr double kWanted = 4.5;
    if (contrast(colour, background) >= kWanted)
        return colour;
    // Towards whichever end stands out more from the background.
    const QColor end = contrast(Qt::black, background) >= contrast(Qt::white, background) ? Qt::black : Qt::white;
    QColor mixed = colour;
    // Mixes towards the end in twenty 5% steps and stops at the first that reaches the ratio. The
    // last step is the end colour itself, so that is returned when no step suffices.
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        mixed = QColor::fromRgbF(float(colour.redF() + (end.redF() - colour.redF()) * t),
                                 float(colour.greenF() + (end.greenF() - colour.greenF()) * t),
                                 float(colour.blueF() + (end.blueF() - colour.blueF()) * t));
        if (contrast(mixed, background) >= kWanted)
            break;
    }
    return mixed;
}

namespace {

QColor colourOf(const ecma48::Colour &colour)
{
    return colour.kind == ecma48::Colour::Kind::Rgb ? QColor(QRgb(colour.value)) : indexedColour(colour.value);
}

} // namespace

Look lookOf(const ecma48::Style &style, const QPalette &palette)
{
    using Kind = ecma48::Colour::Kind;
    Look look;
    look.bold = style.bold;
    // A default background leaves look.background invalid, so the foreground is judged against the
    // palette's base instead.
    if (style.background.kind != Kind::Default)
        look.background = colourOf(style.background);
    const QColor ground = look.background.isValid() ? look.background : palette.color(QPalette::Base);
    const QColor text = style.foreground.kind == Kind::Default ? palette.color(QPalette::Text)
                                                               : colourOf(style.foreground);
    look.foreground = readableOn(text, ground);
    return look;
}

} // namespace panecolours
