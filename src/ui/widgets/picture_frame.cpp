/*
 * Paints an image cropped to a square widget through a rounded or circular clip. set_image() only
 * drops the scaled copy; the next paint rebuilds it in device pixels, as it does when the size or
 * pixel ratio changes.
 */
#include "ui/widgets/picture_frame.h"

#include "ui/shell/app_theme.h"

#include <QPainter>
#include <QPainterPath>

PictureFrame::PictureFrame(int side, int radius, QWidget* parent)
    : QWidget(parent)
    , _radius(radius)
{
    setFixedSize(side, side);
}

void PictureFrame::set_image(const QImage& image)
{
    _image = image;
    _scaled = QPixmap();
    update();
}

void PictureFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    if (_radius < 0)
        clip.addEllipse(QRectF(rect()));
    else
        clip.addRoundedRect(QRectF(rect()), AppTheme::px(_radius), AppTheme::px(_radius));
    // This fill is all that shows without an image, and it lies behind transparent pixels of one.
    painter.fillPath(clip, AppTheme::SURFACE_RAISED);
    if (_image.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize target = size() * ratio;
    if (_scaled.isNull() || _scaled.size() != target) {
        const QImage covered = _image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // A 200x100 image for a 50x50 target is scaled to 100x50, then cut from x = 25.
        const QRect crop((covered.width() - target.width()) / 2, (covered.height() - target.height()) / 2,
                         target.width(), target.height());
        _scaled = QPixmap::fromImage(covered.copy(crop));
        _scaled.setDevicePixelRatio(ratio);
    }
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, _scaled);
}
