#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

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
class Lamp : public QWidget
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

signals:
    // A mouse button was released over the lamp, or Space/Return pressed on it.
    void released();
    void stateChanged(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPixmap face() const;

    LampColors m_colors;
    bool m_on = false;
    bool m_clickable = false;
    mutable QPixmap m_onFace;
    mutable QPixmap m_offFace;
    mutable QColor m_faceBackground;
};
