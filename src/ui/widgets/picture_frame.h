#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

// A fixed square that shows a picture scaled to cover it (the overflow cut
// off evenly), clipped to rounded corners or to a circle. The scaled pixmap
// is kept per size, so repaints only blit it.
class PictureFrame : public QWidget {
    Q_OBJECT
public:
    // radius < 0: a circle.
    explicit PictureFrame(int side, int radius, QWidget* parent = nullptr);

    void set_image(const QImage& image);
    QImage image() const { return _image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _radius;
    QImage _image;
    QPixmap _scaled;
};
