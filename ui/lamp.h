#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

// A round indicator: a circle with a pen of width 2, filled with its colour.
// The colour is the state the program reads back. Output lamps take clicks and,
// with the keyboard focus, Space or Return, and announce the state as text.
class Lamp : public QWidget
{
    Q_OBJECT
public:
    Lamp(const QColor &on, const QColor &off, QWidget *parent = nullptr);

    QColor color() const;
    void setColor(const QColor &color);
    bool isOn() const;

    // Output lamps are toggled by the user; input lamps only show.
    void setClickable(bool on);
    bool isClickable() const;

signals:
    // A mouse button was released over the lamp, or Space/Return pressed on it.
    void released();
    void colorChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPixmap face() const;

    QColor m_on;
    QColor m_off;
    QColor m_color;
    bool m_clickable = false;
    mutable QPixmap m_onFace;
    mutable QPixmap m_offFace;
    mutable QColor m_faceBackground;
};
