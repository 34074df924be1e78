#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "app/app_services.h"
#include "app/endpoints.h"
#include "ui/app.h"
#include "ui/drag_scroll_container.h"
#include "app/image_cache.h"
#include "app/layout_mode.h"
#include "ui/screen.h"
#include "ui/screens/search_screen.h"
#include "version.h"

namespace {

// Start-up probe for the smoke test and the start-up benchmark, on only with
// TUNDREL_SMOKE set. It reports when the search tab shows its first rows and,
// with TUNDREL_SMOKE_ROWS=N, switches to the most played maps and scrolls the
// list until N rows are shown and their covers have settled. TUNDREL_SMOKE_QUIT ends the run once done.
class SmokeProbe : public QObject {
public:
    static constexpr int POLL_MSEC = 20;
    static constexpr int SETTLE_MSEC = 1500;

    SmokeProbe(App* app, int wanted_rows, bool quit)
        : QObject(app), _app(app), _wanted(wanted_rows), _quit(quit)
    {
        _clock.start();
        connect(&_timer, &QTimer::timeout, this, &SmokeProbe::_poll);
        _timer.start(POLL_MSEC);
    }

private:
    void _poll()
    {
        if (!_app)
            return;
        if (!_covers_hooked && _app->services->images) {
            _covers_hooked = true;
            connect(_app->services->images, &ImageCache::loaded, this, [this] {
                ++_covers;
                _last_change = _clock.elapsed();
            });
            connect(_app->services->images, &ImageCache::failed, this, [this] {
                ++_cover_failures;
                _last_change = _clock.elapsed();
            });
        }
        auto* search = qobject_cast<SearchScreen*>(_app->tab_screen(Screen::TARGET_SEARCH));
        if (!search)
            return;
        const int rows = int(search->rows().size());
        if (rows != _rows) {
            _rows = rows;
            _last_change = _clock.elapsed();
        }
        if (rows > 0 && !_first_page) {
            _first_page = true;
            _say(QStringLiteral("TUNDREL_FIRST_PAGE rows=%1").arg(rows));
            if (_wanted <= 0) {
                _finish();
                return;
            }
        }
        if (!_first_page || _done)
            return;
        if (rows < _wanted) {
            // The newest maps are one page; the most played ones page on.
            if (search->mode() == SearchScreen::Mode::LATEST) {
                search->set_mode(SearchScreen::Mode::PLAYS);
                return;
            }
            if (search->end_reached()) {
                _done = true;
                _say(QStringLiteral("TUNDREL_ROWS rows=%1 covers=%2 end=true").arg(rows).arg(_covers));
                _finish();
                return;
            }
            // Towards the end of the list, so the screen asks for the next page.
            if (QScrollArea* scroll = search->scroll()) {
                QScrollBar* bar = scroll->verticalScrollBar();
                if (!search->loading() && bar->value() != bar->maximum())
                    bar->setValue(bar->maximum());
            }
            return;
        }
        const bool covers_settled = _covers + _cover_failures >= rows
            || _clock.elapsed() - _last_change > SETTLE_MSEC;
        if (!covers_settled)
            return;
        _done = true;
        _say(QStringLiteral("TUNDREL_ROWS rows=%1 covers=%2").arg(rows).arg(_covers));
        _finish();
    }

    void _finish()
    {
        _timer.stop();
        if (_quit)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    static void _say(const QString& line)
    {
        const QByteArray bytes = line.toUtf8();
        std::fputs(bytes.constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    QPointer<App> _app;
    int _wanted;
    bool _quit;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last_change = 0;
    int _rows = 0;
    int _covers = 0;
    int _cover_failures = 0;
    bool _covers_hooked = false;
    bool _first_page = false;
    bool _done = false;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tundrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TUNDREL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tundrel: карты BeatSaver для Beat Saber и Song Beater"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption endpoint_option(
        QStringLiteral("endpoint"),
        QStringLiteral("Адрес внешней службы для разработки и тестов, ИМЯ одно из: %1. Можно повторять.")
            .arg(Endpoints::NAMES().join(QStringLiteral(", "))),
        QStringLiteral("ИМЯ=АДРЕС"));
    parser.addOption(endpoint_option);
    parser.process(application);

    const Endpoints::Parsed endpoints = Endpoints::parse(parser.values(endpoint_option));
    if (!endpoints.ok) {
        QTextStream(stderr) << "tundrel: " << endpoints.error << '\n';
        return 2;
    }

    App app(AppServices::build(endpoints.endpoints));
    app.resize(LayoutMode::BASE_LANDSCAPE);
    app.start();
    app.show();

    if (qEnvironmentVariableIsSet("TUNDREL_SMOKE")) {
        new SmokeProbe(&app, qEnvironmentVariableIntValue("TUNDREL_SMOKE_ROWS"),
                       qEnvironmentVariableIsSet("TUNDREL_SMOKE_QUIT"));
    }
    return application.exec();
}
