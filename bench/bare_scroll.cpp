// The floor under a real scroll: a window with nothing in it but the list's
// scroll container and one tall widget that paints flat bands where rows
// would stand. window_scroll.py drives it with the same X input as the
// real window, so the toolkit's own cost of that input (the X events, the
// wheel or drag handling, moving the content and painting the band a
// scroll uncovers, the flush) stands beside the figures of the real list.
// With --paced the window paints at most once a frame while scrolled, as
// the application's window does.
//
//   DISPLAY=:N build/bench/bench_bare_scroll [--rows 5000] [--row 144] [--gap 8] [--paced]
#include "ui/shell/scroll_pacing.h"
#include "ui/widgets/drag_scroll_container.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

class Bands : public QWidget {
public:
    Bands(int rows, int row, int gap) : _rows(rows), _row(row), _gap(gap)
    {
        setFixedHeight(rows * (row + gap));
        // Opaque, so that a scroll moves what is painted, as in the real list.
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(0x0f, 0x14, 0x1d));
        setPalette(colours);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const int step = _row + _gap;
        const int first = std::max(0, event->rect().top() / step);
        const int last = std::min(_rows - 1, event->rect().bottom() / step);
        for (int row = first; row <= last; ++row)
            painter.fillRect(QRect(0, row * step, width(), _row), row % 2 ? QColor(0x1a, 0x21, 0x2e) : QColor(0x1d, 0x25, 0x33));
    }

private:
    int _rows;
    int _row;
    int _gap;
};

class Pacer : public QObject {
public:
    explicit Pacer(QWidget* window) : _pacing(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override { return _pacing.holds(watched, event); }

private:
    ScrollPacing _pacing;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption rows_option(QStringLiteral("rows"), QStringLiteral("bands"), QStringLiteral("N"), QStringLiteral("5000"));
    const QCommandLineOption row_option(QStringLiteral("row"), QStringLiteral("band height, px"), QStringLiteral("PX"), QStringLiteral("144"));
    const QCommandLineOption gap_option(QStringLiteral("gap"), QStringLiteral("gap, px"), QStringLiteral("PX"), QStringLiteral("8"));
    const QCommandLineOption paced_option(QStringLiteral("paced"), QStringLiteral("at most one paint a frame while scrolled"));
    parser.addOptions({rows_option, row_option, gap_option, paced_option});
    parser.process(application);

    QWidget window;
    window.setWindowTitle(QStringLiteral("bench_bare_scroll"));
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new DragScrollContainer;
    scroll->setWidgetResizable(true);
    scroll->setWidget(new Bands(std::max(1, parser.value(rows_option).toInt()), std::max(1, parser.value(row_option).toInt()),
                                std::max(0, parser.value(gap_option).toInt())));
    layout->addWidget(scroll);
    window.resize(1280, 720);
    Pacer pacer(&window);
    if (parser.isSet(paced_option))
        application.installEventFilter(&pacer);
    window.show();
    return application.exec();
}
