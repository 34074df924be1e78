#pragma once

#include <QWidget>

class QFrame;
class QVBoxLayout;

// A layer over a whole screen: black at 60 % opacity that takes every
// pointer event reaching it, with one panel in the raised surface colour
// centred on it. Dialogs of a screen are such layers.
class OverlayLayer : public QWidget {
    Q_OBJECT
public:
    OverlayLayer(QWidget* host, int min_width, int max_width);

    QFrame* panel() const { return _panel; }
    QVBoxLayout* content() const { return _content; }
    // Covers the host and sizes the panel: the host's width less 48, kept
    // between the layer's least and largest width.
    void place();
    // A part of the panel that gives up height on a short host: it wants
    // `wanted` pixels but keeps at least `least`.
    void set_shrinkable(QWidget* part, int wanted, int least);

Q_SIGNALS:
    // The cancel key reached the layer.
    void cancel_requested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFrame* _panel = nullptr;
    QVBoxLayout* _content = nullptr;
    int _min_width;
    int _max_width;
    QWidget* _shrinkable = nullptr;
    int _wanted = 0;
    int _least = 0;
};
