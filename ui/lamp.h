// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QColor>
#include <QPixmap>

// The two colours of a row of lamps: on (1) and off (0).
struct LampColors
{
    QColor on;
    QColor off;
};
// Output lamps are lime and green, input lamps red and maroon.
inline const LampColors kOutputLampColors{QColor(0, 255, 0), QColor(0, 128, 0)};
inline const LampColors kInputLampColors{QColor(255, 0, 0), QColor(128, 0, 0)};

// A round indicator: a circle with a pen of width 2, filled with the colour of
// its state. Output lamps take clicks and, with the keyboard focus, Space or
// Return, and announce the state as text.
//
// A lamp is a button only so that a row of them can be one button group; it
// takes its events as a plain widget does. It is never checkable: its state
// is the one it is given, and a click only tells whoever listens.
class Lamp : public QAbstractButton
{
    Q_OBJECT
public:
    explicit Lamp(const LampColors &colors, QWidget *parent = nullptr);

    bool isOn() const;
    void setOn(bool on);
    // What the lamp shows for its state.
    QColor color() const;

    // Output lamps are toggled by the user; input lamps only show.
    void setClickable(bool on);
    bool isClickable() const;

    // released(), and its group's idReleased(), come when any mouse button is
    // released over the lamp or Space or Return is pressed on it.

signals:
    void stateChanged(bool on);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    QPixmap face() const;

    LampColors m_colors;
    bool m_on = false;
    bool m_clickable = false;
    mutable QPixmap m_onFace;
    mutable QPixmap m_offFace;
    mutable QColor m_faceBackground;
};

// The lamps of one byte, bit 7 to bit 0: a non-exclusive group in which each
// lamp's id is its bit, so that the byte is read from the row and shown on it
// by one loop.
class LampRow : public QButtonGroup
{
    Q_OBJECT
public:
    explicit LampRow(QObject *parent = nullptr);

    void addLamp(Lamp *lamp, int bit);
    Lamp *lamp(int bit) const;
    // The sum of 2^bit over the lamps that are on.
    int value() const;
    // Lamp k is on when bit k of `value` is set; only the low 8 bits count.
    void setValue(int value);
};
