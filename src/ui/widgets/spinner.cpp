#include "ui/widgets/spinner.h"

#include "ui/widgets/plain_widget.h"

#include "net/frame_clock.h"

#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Angles in radians from the right-hand side, clockwise on the screen;
// Qt counts degrees counter-clockwise.
void draw_arc(QPainter& painter, const QRectF& box, double from, double span)
{
    const double start_degrees = -from * 180.0 / std::numbers::pi;
    const double span_degrees = -span * 180.0 / std::numbers::pi;
    painter.drawArc(box, int(std::lround(start_degrees * 16.0)),
                    int(std::lround(span_degrees * 16.0)));
}

// One drawn step of a turn, for a size, pixel ratio, line and colour.
struct FrameKey {
    int width;
    int height;
    int ratio;  // hundredths
    int line;   // hundredths of a pixel
    QRgb color;
    int step;   // -1: stopped
    bool operator==(const FrameKey&) const = default;
};

size_t qHash(const FrameKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.width, key.height, key.ratio, key.line, key.color, key.step);
}

}  // namespace

Spinner::Spinner(int diameter, double line, const QColor& tint, QWidget* parent)
    : QWidget(parent)
    , color(tint)
    , thickness(line)
    , _diameter(diameter)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(diameter, diameter);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

Spinner* Spinner::make(int diameter, double line, const QColor& tint)
{
    return new Spinner(diameter, line, tint);
}

QSize Spinner::sizeHint() const
{
    return AppTheme::px(QSize(_diameter, _diameter));
}

QSize Spinner::minimumSizeHint() const
{
    return sizeHint();
}

void Spinner::start()
{
    running = true;
    _update_ticking();
    update();
}

void Spinner::stop()
{
    running = false;
    _update_ticking();
    update();
}

void Spinner::advance(double delta)
{
    if (!running)
        return;
    _angle = std::fmod(_angle + SPEED * delta, TWO_PI);
    if (_angle < 0.0)
        _angle += TWO_PI;
    if (isVisible() && _on_screen())
        update();
}

bool Spinner::_on_screen() const
{
    // Scrolled out of its list's view, a repaint would cost the list a walk
    // over its rows and show nothing; each ancestor clips the rectangle.
    QRect box = rect();
    const QWidget* widget = this;
    while (!widget->isWindow()) {
        const QWidget* parent = widget->parentWidget();
        if (!parent)
            break;
        box = box.translated(widget->pos()) & parent->rect();
        if (box.isEmpty())
            return false;
        widget = parent;
    }
    return true;
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _update_ticking();
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _update_ticking();
}

void Spinner::_update_ticking()
{
    const bool wanted = running && isVisible();
    if (wanted == _ticking)
        return;
    _ticking = wanted;
    if (wanted)
        FrameClock::instance()->subscribe(this, [this](double delta) { advance(delta); });
    else
        FrameClock::instance()->unsubscribe(this);
}

void Spinner::set_backdrop(const QColor& backdrop)
{
    _backdrop = backdrop;
    // Opaque, a frame repaints the spinner alone, not the panels beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent, backdrop.isValid() && backdrop.alpha() == 255);
    update();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (_backdrop.isValid())
        painter.fillRect(rect(), _backdrop);
    // The line follows the interface's scale like every other size.
    const double line = thickness * AppTheme::scale();
    if (std::min(width(), height()) / 2.0 - line <= 0.0)
        return;
    // Each of a turn's steps is drawn once per look and then only copied: a
    // list can show many spinners at once, every frame.
    const int step = running ? int(std::lround(_angle / TWO_PI * STEPS)) % STEPS : -1;
    const double ratio = devicePixelRatioF();
    const FrameKey key{width(), height(), int(std::lround(ratio * 100.0)), int(std::lround(line * 100.0)),
                       color.rgba(), step};
    static QHash<FrameKey, QPixmap>& frames = *[] {
        // Emptied as the application goes, before the pixmaps' system does.
        static QHash<FrameKey, QPixmap> drawn;
        qAddPostRoutine([] { drawn.clear(); });
        return &drawn;
    }();
    auto found = frames.constFind(key);
    if (found == frames.constEnd()) {
        if (frames.size() >= FRAME_CACHE_LIMIT)
            frames.clear();
        QPixmap frame(QSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio))));
        frame.setDevicePixelRatio(ratio);
        frame.fill(Qt::transparent);
        QPainter drawing(&frame);
        _draw(drawing, size(), line, step < 0 ? -1.0 : step * TWO_PI / STEPS);
        drawing.end();
        found = frames.insert(key, frame);
    }
    painter.drawPixmap(0, 0, *found);
}

void Spinner::_draw(QPainter& painter, QSize size, double line, double angle) const
{
    const double radius = std::min(size.width(), size.height()) / 2.0 - line;
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const QRectF box(centre.x() - radius, centre.y() - radius, radius * 2.0, radius * 2.0);
    QPen pen(AppTheme::with_opacity(color, 0.16), line);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box);

    if (angle >= 0.0) {
        pen.setColor(color);
        painter.setPen(pen);
        draw_arc(painter, box, angle, TWO_PI * TAIL);
    } else {
        pen.setColor(AppTheme::with_opacity(color, 0.5));
        painter.setPen(pen);
        draw_arc(painter, box, -std::numbers::pi / 2.0, TWO_PI * TAIL);
    }
}

bool Spinner::event(QEvent* event)
{
    // Painted by hand: the style sheet has nothing to add (see PlainWidget).
    return PlainWidget::polish_plainly(this, event) || QWidget::event(event);
}
