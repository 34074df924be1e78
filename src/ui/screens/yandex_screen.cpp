/*
 * Turns a playlist link into a searchable list of tracks with matching maps, which can be
 * filtered, downloaded and saved as a game playlist. The store holds the tracks, verdicts and
 * ticked difficulties; the screen keeps view state such as the filter, the folded controls and the
 * rows on show. A link is read in a coroutine whose answer goes to the store, and the store's
 * signals then drive the progress text, single rows or a paced rebuild of the list. Widgets and
 * timers are made in build(), whose final full refresh needs them in place.
 */
#include "ui/screens/yandex_screen.h"

#include "catalogue/beatsaver_api.h"
#include "app/game_playlists.h"

#include "catalogue/bs_util.h"
#include "import/playlist_data.h"
#include "import/spotify_music.h"
#include "import/yandex_music.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "covers/image_cache.h"
#include "import/yandex_store.h"
#include "library/download_manager.h"
#include "settings/difficulty_filter.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/screens/research_dialog.h"
#include "ui/widgets/loading_row.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/match_row.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/virtual_list.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSet>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

using BSModels::MapPtr;

namespace {

// Takes the host part alone of the service's SITE constant, so the hint texts below follow that
// constant and can name it without a scheme.
QString yandex_host()
{
    return QUrl(YandexMusic::SITE).host();
}

QString spotify_host()
{
    return QUrl(SpotifyMusic::SITE).host();
}


QLabel* wrapped(Screen* screen, int font_size, const QColor& color)
{
    QLabel* label = screen->make_wrapped_label(QString(), font_size, color);
    return label;
}

}  // namespace

// Pages in one place, of one height whichever is on show: the controls
// under it never move when the link row gives way to the chips or comes back.
// Both stay in the layout while hidden, so the taller one sets the height.
class EvenStack : public QWidget {
public:
    EvenStack()
    {
        _grid = new QGridLayout(this);
        _grid->setContentsMargins(0, 0, 0, 0);
    }
    void addWidget(QWidget* page)
    {
        // Pages share one grid cell, so they overlap and the cell takes the larger size. A page's
        // index is the order it was added in: it shows at once only when that index equals the
        // current one, so with _current at 0 the first page is visible and the second starts
        // hidden.
        QSizePolicy policy = page->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        page->setSizePolicy(policy);
        _grid->addWidget(page, 0, 0);
        _pages.append(page);
        page->setVisible(_pages.size() - 1 == _current);
    }
    void setCurrentIndex(int index)
    {
        _current = index;
        for (int i = 0; i < _pages.size(); ++i)
            _pages.at(i)->setVisible(i == index);
    }
    int currentIndex() const { return _current; }

private:
    QGridLayout* _grid = nullptr;
    QList<QWidget*> _pages;
    int _current = 0;
};

QStringList YandexScreen::FILTERS()
{
    return {FILTER_EXACT, FILTER_SIMILAR, FILTER_NONE, FILTER_ALL};
}

YandexScreen::YandexScreen(QWidget* parent) : Screen(parent) {}

YandexScreen::~YandexScreen() = default;

QString YandexScreen::screen_title() const
{
    return QStringLiteral("Импорт плейлиста");
}

QString YandexScreen::screen_subtitle() const
{
    return QStringLiteral("Яндекс.Музыка или Spotify → карты BeatSaver");
}

QString YandexScreen::explanation_text()
{
    return QStringLiteral("Вставь ссылку на плейлист Яндекс.Музыки или Spotify (публичный) — приложение возьмёт "
                          "список треков и поищет каждый в BeatSaver. Ссылка вида ")
        + yandex_host() + QStringLiteral("/playlists/… или ") + spotify_host() + QStringLiteral("/playlist/…");
}

QString YandexScreen::link_placeholder()
{
    return QStringLiteral("https://") + yandex_host() + QStringLiteral("/playlists/lk.… или https://")
        + spotify_host() + QStringLiteral("/playlist/…");
}

QString YandexScreen::no_playlist_text()
{
    return QStringLiteral("Плейлист ещё не взят. Вставь ссылку выше — например https://") + yandex_host()
        + QStringLiteral("/playlists/lk.… или https://") + spotify_host() + QStringLiteral("/playlist/…");
}

// Null when the services are gone or hold no store, so it is looked up anew at each use and not
// kept.
YandexStore* YandexScreen::_store() const
{
    return services ? services->yandex.data() : nullptr;
}

// Lays out, from top to bottom, the line with the link row or the chips, the action buttons, the
// folded settings, the list and the messages. A refresh method can run only once the widgets it
// writes to exist, which is why the store's signals are connected late and _refresh_all() comes
// last.
void YandexScreen::build()
{
    QFrame* panel = make_panel();
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The first line: the link row until a playlist is taken, then the
    // verdict chips with the progress and the fold's button. Both pages have
    // the same height, so nothing below moves when one replaces the other.
    _top = new EvenStack;
    auto* link_page = new QWidget;
    auto* link_row = new QHBoxLayout(link_page);
    link_row->setContentsMargins(0, 0, 0, 0);
    link_row->setSpacing(10);
    _link = new QLineEdit;
    _link->setPlaceholderText(link_placeholder());
    _link->setMinimumSize(320, 48);
    _link->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    AppTheme::style_line_edit(_link);
    connect(_link, &QLineEdit::returnPressed, this, &YandexScreen::take_playlist);
    link_row->addWidget(_link, 1);
    _take = make_button(QStringLiteral("Взять плейлист"), true);
    _take->setMinimumSize(220, 48);
    connect(_take, &QPushButton::clicked, this, &YandexScreen::take_playlist);
    link_row->addWidget(_take);
    _top->addWidget(link_page);

    // The chips, the progress and the fold's button wrap as one row in a
    // narrow window.
    _filter_row = make_flow_row(8, 8);
    _top->addWidget(_filter_row);
    column->addWidget(_top);
    // Needs _filter_row, and runs before the progress text and the fold's button are added, so the
    // chips come first in the row.
    _build_chips();
    _progress = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::ACCENT);
    _progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // It takes what the chips leave of their line instead of a line of its own.
    // Its width never follows its text, so a search under way never wraps the line.
    _progress->set_hint_cap(0);
    _progress->setMinimumWidth(140);
    _progress->setMinimumHeight(44);
    _filter_row->layout()->addWidget(_progress);
    _more_controls = make_button(QString(), false, AppTheme::FONT_SMALL);
    _more_controls->setToolTip(QStringLiteral("Плейлист, сложности и порог схожести"));
    _more_controls->setMinimumHeight(44);
    connect(_more_controls, &QPushButton::clicked, this, [this] {
        // The release that ends a drag can arrive as a click too, and must not fold or unfold
        // anything.
        if (DragState::was_drag())
            return;
        set_controls_open(!_controls_open);
    });
    _filter_row->layout()->addWidget(_more_controls);

    QWidget* controls = make_flow_row(10, 8);
    _search = make_button(QStringLiteral("Искать в BeatSaver"), true);
    _search->setMinimumSize(240, 48);
    connect(_search, &QPushButton::clicked, this, &YandexScreen::_on_search);
    controls->layout()->addWidget(_search);
    // Hidden while no search runs, but its place is kept: the buttons after it
    // never move under the pointer when a search starts or stops.
    _stop = make_button(QStringLiteral("Стоп"));
    _stop->setMinimumSize(120, 48);
    keep_place(_stop);
    _stop->hide();
    connect(_stop, &QPushButton::clicked, this, &YandexScreen::_on_stop);
    controls->layout()->addWidget(_stop);
    _spinner = Spinner::make(22, 3.0);
    _spinner->stop();
    keep_place(_spinner);
    _spinner->hide();
    controls->layout()->addWidget(_spinner);
    _download = make_button(QStringLiteral("Скачать найденные"));
    // Wide enough for a four-digit count in either text.
    _download->setMinimumSize(300, 48);
    connect(_download, &QPushButton::clicked, this, &YandexScreen::download_by_filter);
    controls->layout()->addWidget(_download);
    // After the playlist was read again it offers to update the game
    // playlist saved from it; both texts fit its width.
    _save_playlist = make_button(QStringLiteral("Сохранить как плейлист игры"));
    _save_playlist->setMinimumSize(300, 48);
    connect(_save_playlist, &QPushButton::clicked, this, &YandexScreen::save_playlist);
    controls->layout()->addWidget(_save_playlist);
    _clear = make_button(QStringLiteral("Очистить"));
    _clear->setMinimumSize(140, 48);
    connect(_clear, &QPushButton::clicked, this, &YandexScreen::_confirm_clear);
    controls->layout()->addWidget(_clear);
    // One height whatever their texts: a glyph taken from another font must
    // not make a line of the row taller.
    for (QPushButton* button : {_search, _stop, _download, _save_playlist, _clear})
        AppTheme::set_fixed_height(button, 48);
    column->addWidget(controls);

    // What is set once and then left alone folds away under the chips' line:
    // the playlist with its two actions, the difficulties and the threshold.
    _fold = new QWidget;
    auto* fold = new QVBoxLayout(_fold);
    fold->setContentsMargins(0, 0, 0, 0);
    fold->setSpacing(6);
    auto* summary_line = new QWidget;
    auto* summary = new QHBoxLayout(summary_line);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(10);
    _playlist = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::ACCENT);
    _playlist->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _playlist->setMinimumHeight(44);
    summary->addWidget(_playlist, 1);
    _refresh_source = make_button(QStringLiteral("Обновить из источника"), false, AppTheme::FONT_SMALL);
    _refresh_source->setMinimumHeight(44);
    _refresh_source->setToolTip(QStringLiteral("Прочитать плейлист заново: новые треки добавятся, ручной выбор останется"));
    connect(_refresh_source, &QPushButton::clicked, this, &YandexScreen::refresh_from_source);
    summary->addWidget(_refresh_source);
    _other_link = make_button(QStringLiteral("Назад к плейлисту"), false, AppTheme::FONT_SMALL);
    _other_link->setMinimumHeight(44);
    // Both of its texts fit, so the button never changes its width.
    _other_link->ensurePolished();
    // The first text is the longer one and is measured after polishing, when the style's font and
    // padding count; only then does the button get its usual text.
    _other_link->setMinimumWidth(_other_link->sizeHint().width());
    _other_link->setText(QStringLiteral("Другая ссылка"));
    _other_link->setToolTip(QStringLiteral("Вставить ссылку на другой плейлист"));
    connect(_other_link, &QPushButton::clicked, this, [this] {
        YandexStore* store = _store();
        // Over a taken playlist it opens the link row, and a second press
        // goes back to the playlist's chips.
        _link_open = !_link_open || !(store && store->has_playlist());
        _refresh_top();
        if (_link_open) {
            _link->setFocus();
            _link->selectAll();
        }
    });
    summary->addWidget(_other_link);
    fold->addWidget(summary_line);

    QWidget* settings = make_flow_row(12, 6);
    // The label and its boxes wrap as one group.
    auto* group = new QWidget;
    auto* group_layout = new QHBoxLayout(group);
    group_layout->setContentsMargins(0, 0, 0, 0);
    group_layout->setSpacing(10);
    QLabel* label = make_label(QStringLiteral("Сложности:"), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    label->setMinimumHeight(44);
    group_layout->addWidget(label);
    for (const QString& option : DifficultyFilter::OPTIONS()) {
        auto* box = new QCheckBox(BSUtil::difficulty_short(option));
        box->setMinimumHeight(44);
        AppTheme::set_font_size(box, AppTheme::FONT_SMALL);
        AppTheme::set_text_color(box, AppTheme::TEXT);
        connect(box, &QCheckBox::clicked, this, [this, box, option](bool pressed) {
            // By the time clicked arrives the box has already changed, so a drag has to undo it:
            // pressed is the new state and its opposite the old one. The store is not touched.
            if (DragState::was_drag()) {
                const QSignalBlocker blocker(box);
                box->setChecked(!pressed);
                return;
            }
            toggle_difficulty(option, pressed);
        });
        group_layout->addWidget(box);
        _difficulty_checks.insert(option, box);
    }
    settings->layout()->addWidget(group);

    auto* threshold = new QWidget;
    auto* threshold_row = new QHBoxLayout(threshold);
    threshold_row->setContentsMargins(0, 0, 0, 0);
    threshold_row->setSpacing(12);
    QLabel* key = make_label(QStringLiteral("Порог схожести"), AppTheme::FONT_SMALL);
    key->setMinimumHeight(44);
    threshold_row->addWidget(key);
    _slider = new QSlider(Qt::Horizontal);
    _slider->setRange(50, 100);
    _slider->setSingleStep(5);
    _slider->setPageStep(5);
    _slider->setTickInterval(5);
    _slider->setMinimumSize(260, 36);
    _slider->setFocusPolicy(Qt::StrongFocus);
    const int percent = _store() ? _store()->match_percent : BSMatcher::DEFAULT_PERCENT;
    // Set before valueChanged is connected: set_threshold() writes to _slider_value and
    // _threshold_hint, which are made further down and do not exist yet.
    _slider->setValue(percent);
    connect(_slider, &QSlider::valueChanged, this, &YandexScreen::set_threshold);
    // set_threshold() changes the setting in memory at each step; the file is written here, when
    // the slider is let go, instead of for each value a drag passes through.
    connect(_slider, &QSlider::sliderReleased, this, [this] {
        if (services && services->settings)
            services->settings->save_to_disk();
    });
    threshold_row->addWidget(_slider, 1);
    _slider_value = make_label(QStringLiteral("%1 %").arg(percent), AppTheme::FONT_SMALL);
    _slider_value->setMinimumSize(60, 36);
    threshold_row->addWidget(_slider_value);
    settings->layout()->addWidget(threshold);
    _threshold_hint = make_label(threshold_hint(percent), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _threshold_hint->setMinimumHeight(36);
    settings->layout()->addWidget(_threshold_hint);
    fold->addWidget(settings);
    _fold->hide();
    column->addWidget(_fold);

    _body->addWidget(panel);

    const ScrollList list = make_scroll();
    _scroll = list.scroll;
    _list = list.list;
    _list_layout = list.layout;
    // The list alone gives up height when the window is short.
    _scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    _body->addWidget(_scroll, 1);
    // A row widget exists only for tracks near the view; one that goes far
    // is handed the next track that comes near.
    _rows_view = new VirtualList;
    _rows_view->set_spacing(AppTheme::GAP);
    _rows_view->set_estimated_height(ROW_ESTIMATE_LANDSCAPE);
    // The view asks by position in the filtered list, not by track number; _row_tracks translates
    // one into the other. The first callback makes a widget, the second gives an existing one
    // another track.
    _rows_view->set_factory([this](int position) { return _make_row(position); },
                            [this](QWidget* widget, int position) { return _bind_row(widget, position); });
    _list_layout->addWidget(_rows_view);
    // Messages stand under the list: in landscape one line (the whole text in
    // its tooltip), so that the list keeps its rows; in portrait, where there
    // is height to spare, they wrap. A longer one takes room from the list's
    // bottom and moves neither a control nor a row.
    auto* messages = new QHBoxLayout;
    messages->setContentsMargins(0, 0, 0, 0);
    messages->setSpacing(12);
    _status = wrapped(this, AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _status->setObjectName(QStringLiteral("ImportStatus"));
    messages->addWidget(_status, 1);
    _status_line = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _status_line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    messages->addWidget(_status_line, 1);
    _rate_wait = make_label(QString(), AppTheme::FONT_SMALL, AppTheme::WARNING);
    _rate_wait->hide();
    messages->addWidget(_rate_wait, 0, Qt::AlignTop);
    _loading = LoadingRow::make(QStringLiteral("Читаю плейлист…"), 24);
    messages->addWidget(_loading, 0, Qt::AlignTop);
    _body->addLayout(messages);
    _explanation = make_wrapped_label(explanation_text(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _body->addWidget(_explanation);
    _set_status(QString());
    _refresh_fold_button();

    // The timer must exist before the first _refresh_all(), because _rebuild_rows() stops it. When
    // it fires it updates buttons and chips as well as rows, so the counts and the list change
    // together.
    _rebuild_timer = new QTimer(this);
    _rebuild_timer->setSingleShot(true);
    connect(_rebuild_timer, &QTimer::timeout, this, [this] {
        _refresh_buttons();
        _rebuild_filter_row();
        _rebuild_rows();
    });

    // The signals divide the work: changed updates the progress text outside a search,
    // search_progress one track's row, and the other two the buttons and the closing message.
    if (YandexStore* store = _store()) {
        connect(store, &YandexStore::changed, this, &YandexScreen::_on_changed);
        connect(store, &YandexStore::search_progress, this, &YandexScreen::_on_progress);
        connect(store, &YandexStore::search_state_changed, this, &YandexScreen::_on_state_changed);
        connect(store, &YandexStore::search_finished, this, &YandexScreen::_on_finished);
    }
    if (services && services->api)
        connect(services->api.get(), &BeatSaverAPI::rate_limit_wait, this, &YandexScreen::_on_rate_limit_wait);
    if (DownloadManager* downloads = services ? services->downloads.data() : nullptr) {
        // What is queued or installed changes what the download button counts
        // and what the rows offer; a burst of job events is taken together.
        _jobs_timer = new QTimer(this);
        _jobs_timer->setSingleShot(true);
        _jobs_timer->setInterval(150);
        connect(_jobs_timer, &QTimer::timeout, this, [this] {
            _refresh_buttons();
            for (MatchRow* row : rows())
                row->refresh();
        });
        // Each start() restarts the 150 ms, so the refresh comes that long after the last event of
        // a burst: with jobs added at 0, 100 and 200 ms it runs once, at 350 ms.
        const auto later = [this] { _jobs_timer->start(); };
        connect(downloads, &DownloadManager::job_added, this, later);
        connect(downloads, &DownloadManager::job_finished, this, later);
    }
    // An import never searched opens on its tracks.
    if (YandexStore* store = _store(); store && store->has_playlist() && store->checked_count() == 0) {
        // _filter_auto records that the screen picked this filter, not the user. set_filter()
        // clears it, and _on_finished() may switch to the found tracks only while it is set.
        _filter = FILTER_ALL;
        _filter_auto = true;
    }
    _refresh_all();
}

void YandexScreen::keep_place(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// Names the two limits of the verdicts: at percent or above a title counts as found, and down to
// SIMILAR_MARGIN points lower as similar. The lower limit is kept from going below zero.
QString YandexScreen::threshold_hint(int percent)
{
    return QStringLiteral("название от %1 % — «найдено», от %2 % — «похоже»")
        .arg(QString::number(percent), QString::number(std::max(0, percent - BSMatcher::SIMILAR_MARGIN)));
}

// Decides which page the top line shows. The chips need a taken playlist and a closed link row;
// without a playlist the link row shows whatever _link_open says. Reading the source again also
// needs a stored link, no search under way and no read in flight.
void YandexScreen::_refresh_top()
{
    YandexStore* store = _store();
    const bool taken = store && store->has_playlist();
    _top->setCurrentIndex(taken && !_link_open ? 1 : 0);
    _other_link->setText(taken && _link_open ? QStringLiteral("Назад к плейлисту") : QStringLiteral("Другая ссылка"));
    _other_link->setEnabled(taken);
    _explanation->setVisible(!taken);
    _refresh_source->setEnabled(taken && !store->searching() && !_reading && !store->link.isEmpty());
}

void YandexScreen::apply_layout()
{
    // The null checks let a layout pass come before build() has made the widgets. A change of
    // orientation swaps the wrapped status for the one-line one and changes the height guessed for
    // rows not yet measured.
    if (_status)
        _show_status();
    if (_rows_view)
        _rows_view->set_estimated_height(portrait() ? ROW_ESTIMATE_PORTRAIT : ROW_ESTIMATE_LANDSCAPE);
    _place_layers();
}

void YandexScreen::on_resume()
{
    _refresh_all();
}

// ---- refreshing -------------------------------------------------------------

void YandexScreen::_refresh_all()
{
    YandexStore* store = _store();
    // The stored link fills the field only while it is blank, so a refresh never overwrites an
    // address being typed.
    if (store && _link->text().trimmed().isEmpty() && !store->link.isEmpty())
        _link->setText(store->link);
    _refresh_playlist_line();
    _refresh_buttons();
    _rebuild_filter_row();
    _rebuild_rows();
}

void YandexScreen::_refresh_playlist_line()
{
    YandexStore* store = _store();
    if (!store || !store->has_playlist()) {
        _playlist->setText(QString());
        _refresh_top();
        return;
    }
    const QString service = store->source == QLatin1String("spotify") ? QStringLiteral("Spotify")
                                                                       : QStringLiteral("Яндекс.Музыка");
    // The four values go in through one arg() call, which replaces the markers in a single pass: a
    // title that itself contains "%2" stays as it is. Chained calls would put the next value into
    // it.
    const QString line = QStringLiteral("«%1» · %2 · треков %3%4")
                             .arg(store->title, service, QString::number(store->track_count()),
                                  store->warning.isEmpty() ? QString() : QStringLiteral(" · ") + store->warning);
    _playlist->setText(line);
    _playlist->setToolTip(line);
    _refresh_top();
}

// Collects the ids of maps that have an active job; jobs without a map are passed over. Callers
// take the set once before their loop, so each track then needs only a lookup.
QSet<QString> YandexScreen::_pending_ids() const
{
    QSet<QString> ids;
    if (DownloadManager* downloads = services ? services->downloads.data() : nullptr) {
        for (const DownloadManager::JobPtr& job : downloads->active_jobs())
            if (job->map)
                ids.insert(job->map->id);
    }
    return ids;
}

// Counts the tracks under the current filter whose map is neither installed nor held by an active
// job. Without a store the loop does not run and the count is zero; without a download manager
// nothing counts as installed or pending.
int YandexScreen::downloadable_count() const
{
    YandexStore* store = _store();
    DownloadManager* downloads = services ? services->downloads.data() : nullptr;
    const QSet<QString> pending = _pending_ids();
    int available = 0;
    for (int i = 0; store && i < store->track_count(); ++i) {
        if (!filter_shows(_filter, i))
            continue;
        const MapPtr map = store->light_map_for(i);
        if (map && !pending.contains(map->id) && !(downloads && downloads->is_installed(map)))
            ++available;
    }
    return available;
}

// Derives the state of the buttons from the store, the queue and the filter, so it has to run
// after a change to any of them. It may also write the status line: without a playlist it clears
// it, and before the first search it shows the hint to start one. A message that must survive in
// those two states is set after this call.
void YandexScreen::_refresh_buttons()
{
    YandexStore* store = _store();
    const bool has = store && store->has_playlist();
    const bool searching = store && store->searching();

    _search->setEnabled(has && !searching);
    if (searching)
        _search->setText(QStringLiteral("Идёт поиск…"));
    else if (store && (store->checked_count() > 0 || store->failed_count() > 0))
        _search->setText(QStringLiteral("Продолжить поиск"));
    else
        _search->setText(QStringLiteral("Искать в BeatSaver"));
    _stop->setVisible(searching);

    // What a press would queue: maps neither installed nor already waiting.
    int mapped = 0;
    int waiting = 0;
    const QSet<QString> pending = _pending_ids();
    for (int i = 0; store && i < store->track_count(); ++i) {
        if (!filter_shows(_filter, i))
            continue;
        if (const MapPtr map = store->light_map_for(i)) {
            ++mapped;
            if (pending.contains(map->id))
                ++waiting;
        }
    }
    // With 10 mapped tracks of which 4 are queued and 6 installed, available is 0 and waiting 4,
    // so the button says that all is queued. Once those 4 are installed waiting is 0 as well, and
    // the text changes to all downloaded.
    const int available = downloadable_count();
    _save_playlist->setEnabled(mapped > 0);
    _download->setEnabled(available > 0);
    // Never "everything downloaded" before anything was found, nor while
    // some of it only waits in the queue.
    if (available == 0 && waiting > 0)
        _download->setText(QStringLiteral("Всё уже в очереди"));
    else if (available == 0 && mapped > 0)
        _download->setText(QStringLiteral("Всё уже скачано"));
    else if (_filter == FILTER_EXACT)
        _download->setText(QStringLiteral("Скачать найденные (%1)").arg(available));
    else
        _download->setText(QStringLiteral("Скачать по фильтру (%1)").arg(available));
    _save_playlist->setText(_offer_update && has && !store->game_playlist.isEmpty()
                                ? QStringLiteral("Обновить плейлист игры")
                                : QStringLiteral("Сохранить как плейлист игры"));

    _refresh_progress();
    _refresh_top();

    if (!has) {
        _set_status(QString());
    } else if (!searching && store->checked_count() == 0 && store->failed_count() == 0
               && store->next_unchecked() >= 0) {
        _set_status(QStringLiteral("Треков %1 — нажми «Искать в BeatSaver»").arg(store->track_count()));
    }
}

// Kept apart from _refresh_buttons() so that a running search can update the counts and the
// spinner for each answer without going through the filtered tracks again.
void YandexScreen::_refresh_progress()
{
    YandexStore* store = _store();
    const bool searching = store && store->searching();
    if (!store || !store->has_playlist()) {
        _progress->setText(QString());
    } else {
        _progress->setText(QStringLiteral("проверено %1 из %2 · найдено %3 · похоже %4")
                               .arg(QString::number(store->checked_count()), QString::number(store->track_count()),
                                    QString::number(store->found_count()), QString::number(store->similar_count())));
    }
    _spinner->setVisible(searching);
    if (searching)
        _spinner->start();
    else
        _spinner->stop();
}

// The one test for whether a track belongs under a filter; counts, rows, downloads and the saved
// playlist go through it, so they agree. FILTER_ALL skips the verdict comparison, but ticked
// difficulties still apply, so even that chip can count fewer tracks than the playlist has. An
// index out of range belongs nowhere.
bool YandexScreen::filter_shows(const QString& filter, int index) const
{
    YandexStore* store = _store();
    if (!store || index < 0 || index >= store->track_count())
        return false;
    if (filter != FILTER_ALL && BSMatcher::verdict_name(store->tracks().at(index).status) != filter)
        return false;
    return store->track_matches_difficulties(index);
}

int YandexScreen::filter_count(const QString& filter) const
{
    YandexStore* store = _store();
    if (!store)
        return 0;
    int count = 0;
    for (int i = 0; i < store->track_count(); ++i) {
        if (filter_shows(filter, i))
            ++count;
    }
    return count;
}

// Chips start without text; _rebuild_filter_row() fills them in and relies on _chips having the
// order of FILTERS(). The empty text is also its sign that a chip has not been styled yet.
void YandexScreen::_build_chips()
{
    const QStringList filters = FILTERS();
    for (const QString& id : filters) {
        QPushButton* chip = make_button(QString(), id == _filter, AppTheme::FONT_SMALL);
        chip->setMinimumHeight(44);
        chip->setProperty("filter", id);
        connect(chip, &QPushButton::clicked, this, [this, id] {
            if (DragState::was_drag())
                return;
            set_filter(id);
        });
        _filter_row->layout()->addWidget(chip);
        _chips.append(chip);
    }
}

void YandexScreen::_rebuild_filter_row()
{
    // Captions pair with FILTERS() by position: exact, similar, none, all. A change to one list
    // needs the same change in the other.
    const QStringList captions{QStringLiteral("Найденные (%1)"), QStringLiteral("Похожие (%1)"),
                               QStringLiteral("Не найдено (%1)"), QStringLiteral("Все (%1)")};
    const QStringList filters = FILTERS();
    // Each chip is as wide as its text with the largest count it can show,
    // so counts that change never move the chips after it.
    const int tracks = _store() ? _store()->track_count() : 0;
    // At least three digits are assumed: 40 tracks are measured as "888", 1200 as "8888". A chip
    // is thus measured again only when the number of digits changes.
    const QString widest = QString(std::max(3, int(QString::number(tracks).size())), QLatin1Char('8'));
    for (int i = 0; i < filters.size() && i < _chips.size(); ++i) {
        QPushButton* chip = _chips.at(i);
        const QString id = filters.at(i);
        const bool current = id == _filter;
        // An unset property reads as false, so a new chip that is not current would look up to
        // date; the empty text makes sure it is styled on the first pass. Later, only chips whose
        // state changed are styled again.
        if (chip->property("current").toBool() != current || chip->text().isEmpty()) {
            chip->setProperty("current", current);
            if (current)
                AppTheme::style_button_primary(chip, AppTheme::FONT_SMALL);
            else
                AppTheme::style_button_secondary(chip, AppTheme::FONT_SMALL);
        }
        const QString wide = captions.at(i).arg(widest);
        if (chip->property("wide_text").toString() != wide) {
            // The wide text is set just to be measured; the real count replaces it below, before
            // the chip can be painted.
            chip->setProperty("wide_text", wide);
            chip->setText(wide);
            chip->ensurePolished();
            chip->setMinimumWidth(chip->sizeHint().width());
        }
        chip->setText(captions.at(i).arg(filter_count(id)));
    }
    const QStringList ticked = _store() ? _store()->difficulties : QStringList();
    for (auto it = _difficulty_checks.cbegin(); it != _difficulty_checks.cend(); ++it) {
        const QSignalBlocker blocker(it.value());
        it.value()->setChecked(ticked.contains(it.key()));
    }
    _refresh_fold_button();
}

void YandexScreen::set_controls_open(bool open)
{
    _controls_open = open;
    _fold->setVisible(open);
    _refresh_fold_button();
}

void YandexScreen::_refresh_fold_button()
{
    if (!_more_controls)
        return;
    const QString name = QStringLiteral("Плейлист и фильтры");
    // An empty text marks the first call. The widths with both arrows are measured then, and later
    // calls only change the text and the mark.
    if (_more_controls->text().isEmpty()) {
        // As wide as its wider text: the chips' line never shifts.
        _more_controls->setText(QStringLiteral("▾ ") + name);
        _more_controls->ensurePolished();
        const int open_width = _more_controls->sizeHint().width();
        _more_controls->setText(QStringLiteral("▸ ") + name);
        _more_controls->setMinimumWidth(std::max(open_width, _more_controls->sizeHint().width()));
    }
    _more_controls->setText((_controls_open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + name);
    // Folded away, ticked difficulties still show: they hide rows.
    const bool marked = !_controls_open && _store() && !_store()->difficulties.isEmpty();
    if (_more_controls->property("marked").toBool() != marked) {
        _more_controls->setProperty("marked", marked);
        if (marked)
            AppTheme::style_button_primary(_more_controls, AppTheme::FONT_SMALL);
        else
            AppTheme::style_button_secondary(_more_controls, AppTheme::FONT_SMALL);
    }
}

MatchRow* YandexScreen::_make_row(int position)
{
    YandexStore* store = _store();
    // A position outside _row_tracks gives -1, which the range check rejects together with an
    // index the store no longer has; the view then gets null in place of a row.
    const int index = _row_tracks.value(position, -1);
    if (!store || index < 0 || index >= store->track_count())
        return nullptr;
    auto* row = new MatchRow;
    row->track_index = index;
    row->setup(services, store->tracks().at(index));
    if (_open_alternatives.contains(index))
        row->bind(store->tracks().at(index), index, true);
    connect(row, &MatchRow::download_requested, this, &YandexScreen::_on_download);
    connect(row, &MatchRow::open_requested, this, &YandexScreen::_on_open);
    connect(row, &MatchRow::research_requested, this, &YandexScreen::open_research);
    connect(row, &MatchRow::candidate_chosen, this, &YandexScreen::_on_candidate);
    // The track comes with the signal and is not captured: _bind_row() may since have given this
    // widget to another track, and a captured index would then mark the wrong one.
    connect(row, &MatchRow::alternatives_toggled, this, [this](int track, bool open) {
        if (open)
            _open_alternatives.insert(track);
        else
            _open_alternatives.remove(track);
    });
    return row;
}

// Hands a row that already exists to another track. Its alternatives open or close by the track's
// entry in _open_alternatives, so the state follows the track and not the widget.
bool YandexScreen::_bind_row(QWidget* widget, int position)
{
    auto* row = qobject_cast<MatchRow*>(widget);
    YandexStore* store = _store();
    const int index = _row_tracks.value(position, -1);
    if (!row || !store || index < 0 || index >= store->track_count())
        return false;
    row->bind(store->tracks().at(index), index, _open_alternatives.contains(index));
    return true;
}

void YandexScreen::_show_tracks(const QList<int>& tracks)
{
    // Both lists are in playlist order, so one walk finds what left and what
    // came; the rows of tracks that stay keep their widgets and places. A
    // change of many pieces starts the list over, with the heights met so
    // far as the guess for rows not yet measured.
    const QList<int> old = std::exchange(_row_tracks, tracks);
    // _row_tracks is already replaced, and the reverse index follows, before the view is told of
    // anything, because the view's callbacks translate positions through the new list.
    _row_position.clear();
    for (int i = 0; i < _row_tracks.size(); ++i)
        _row_position.insert(_row_tracks.at(i), i);
    // A run of rows to insert or remove. Its position counts in the list as it stands after the
    // steps before it, so the steps must be applied in order.
    struct Step {
        bool insert;
        int at;
        int count;
    };
    std::vector<Step> steps;
    int i = 0;
    int j = 0;
    int at = 0;
    // Joins neighbouring changes into one step. Removals repeat the same position, since the rows
    // after them move up; insertions advance by one each. Three removals at 4, 4, 4 become one
    // step of three, and so do three insertions at 4, 5, 6.
    const auto add = [&steps](bool insert, int position, int count) {
        if (!steps.empty() && steps.back().insert == insert && steps.back().at + (insert ? steps.back().count : 0) == position)
            steps.back().count += count;
        else
            steps.push_back({insert, position, count});
    };
    // From tracks 1, 2, 5 to 1, 5, 7: 1 matches and at becomes 1; 2 is smaller than 5, so one row
    // is removed at 1; 5 matches and at becomes 2; 7 is left over, so one row is inserted at 2.
    // Both lists must ascend without repeats for this comparison to hold.
    while (i < old.size() || j < tracks.size()) {
        if (i < old.size() && j < tracks.size() && old.at(i) == tracks.at(j)) {
            ++i;
            ++j;
            ++at;
        } else if (j >= tracks.size() || (i < old.size() && old.at(i) < tracks.at(j))) {
            add(false, at, 1);
            ++i;
        } else {
            add(true, at, 1);
            ++at;
            ++j;
        }
    }
    if (steps.size() > MAX_LIST_STEPS || old.isEmpty()) {
        // Averages the heights of the rows that have widgets and divides by the scale, giving the
        // estimate in the same unscaled terms as the ROW_ESTIMATE constants. Rows of 90, 110 and
        // 130 at a scale of 2 average 110 and give 55. With no row made yet the former estimate
        // stays.
        int sum = 0;
        int measured = 0;
        for (int position : _rows_view->made_rows()) {
            sum += _rows_view->row_height(position);
            ++measured;
        }
        if (measured > 0)
            _rows_view->set_estimated_height(double(sum) / measured / AppTheme::scale());
        _rows_view->set_count(int(tracks.size()));
        return;
    }
    for (const Step& step : steps) {
        if (step.insert)
            _rows_view->insert(step.at, step.count);
        else
            _rows_view->remove(step.at, step.count);
    }
    // The rows kept show their tracks' records as they are now.
    _rows_view->rebind();
}

// Makes the list match the current filter: remembers the old scroll position, swaps the rows,
// renews what stands below them and returns to the position last used for this filter.
void YandexScreen::_rebuild_rows()
{
    if (!_scroll || !_list_layout)
        return;
    // This pass takes the place of a rebuild still pending, and the clock started here is what
    // _request_rebuild() paces the next one by.
    _rebuild_timer->stop();
    ++_rebuilds;
    _since_rebuild.start();

    // _filter may already hold the new choice, so the position is stored under _shown_filter, the
    // one the visible rows were built for. That is empty on the first pass, when there is nothing
    // to remember.
    QScrollBar* bar = _scroll->verticalScrollBar();
    if (!_shown_filter.isEmpty())
        _scroll_positions.insert(_shown_filter, bar->value());
    _shown_filter = _filter;

    // What stands under the rows is made anew; it is removed at once and
    // deleted later, since it may be the sender of the press being handled.
    for (QWidget* widget : {static_cast<QWidget*>(_more.data()), static_cast<QWidget*>(_shown_label.data()),
                            static_cast<QWidget*>(_hint.data())}) {
        if (!widget)
            continue;
        _list_layout->removeWidget(widget);
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
    _more = nullptr;
    _shown_label = nullptr;
    _hint = nullptr;
    // A rebuilt list starts folded.
    _open_alternatives.clear();

    YandexStore* store = _store();
    if (!store || !store->has_playlist()) {
        _show_tracks({});
        _hint = make_wrapped_label(no_playlist_text(), AppTheme::FONT_BODY, AppTheme::TEXT_MUTED);
        _list_layout->addWidget(_hint);
        return;
    }

    // With a rows_page of 50 and 130 matching tracks, the first pass shows 50 and offers 50 more,
    // the next shows 100 and offers 30, and the third shows all and drops the button. The scan
    // ends as soon as the limit is reached; filter_count() then goes through the whole playlist
    // for the total.
    const int limit = std::max(rows_page, _shown_limits.value(_filter, 0));
    QList<int> tracks;
    for (int i = 0; i < store->track_count() && tracks.size() < limit; ++i) {
        if (filter_shows(_filter, i))
            tracks.append(i);
    }
    _show_tracks(tracks);
    const int made = int(tracks.size());

    const int total = filter_count(_filter);
    if (total > made) {
        _shown_label = make_label(QStringLiteral("Показано %1 из %2").arg(QString::number(made), QString::number(total)), AppTheme::FONT_SMALL,
                                  AppTheme::TEXT_DIM);
        _list_layout->addWidget(_shown_label);
        _more = make_button(QStringLiteral("Показать ещё %1").arg(std::min(rows_page, total - made)), false,
                            AppTheme::FONT_SMALL);
        _more->setMinimumHeight(48);
        connect(_more, &QPushButton::clicked, this, &YandexScreen::_on_more);
        _list_layout->addWidget(_more, 0, Qt::AlignLeft);
    } else if (made == 0) {
        _hint = make_wrapped_label(empty_hint(), AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
        _list_layout->addWidget(_hint);
    }

    // A filter opened for the first time starts at the top, not where the
    // filter shown before it was.
    const int offset = _scroll_positions.value(_filter, 0);
    // The top can be reached at once, so it is set directly; a lower position may lie beyond the
    // end of a list whose rows have no sizes yet.
    if (offset > 0)
        _restore_scroll(offset, RESTORE_TRIES);
    else
        bar->setValue(0);
}

void YandexScreen::_restore_scroll(int offset, int tries)
{
    // A frame later, once the new rows have their sizes; a loaded machine may
    // need a few frames before the list is long enough again.
    QTimer::singleShot(16, this, [this, offset, tries] {
        if (!_scroll)
            return;
        // If the bar is still too short the wait is repeated with one try fewer. When the tries
        // run out the value is set anyway, and Qt limits it to the bar's maximum. The timer is
        // bound to the screen, so it does not fire after the screen is gone.
        QScrollBar* bar = _scroll->verticalScrollBar();
        if (bar->maximum() < offset && tries > 0) {
            _restore_scroll(offset, tries - 1);
            return;
        }
        bar->setValue(offset);
    });
}

// Explains an empty list. With no difficulty ticked the text stays general. Otherwise it names the
// difficulties that the found and similar maps do have, each once and in the order met, whatever
// verdict filter is on, so the user sees what could be ticked instead.
QString YandexScreen::empty_hint() const
{
    YandexStore* store = _store();
    if (!store || store->difficulties.isEmpty())
        return QStringLiteral("Под этот фильтр ничего не подходит.");
    const QString names = BSUtil::difficulty_names_text(store->difficulties);
    QStringList available;
    for (int i = 0; i < store->track_count(); ++i) {
        const BSMatcher::Verdict status = store->tracks().at(i).status;
        if (status != BSMatcher::Verdict::Exact && status != BSMatcher::Verdict::Similar)
            continue;
        if (const MapPtr map = store->light_map_for(i)) {
            for (const QString& label : map->difficulty_names()) {
                const QString short_label = BSUtil::difficulty_short(label);
                if (!available.contains(short_label))
                    available.append(short_label);
            }
        }
    }
    if (available.isEmpty())
        return QStringLiteral("Среди найденных карт нет сложности «%1» — сними галочку.").arg(names);
    return QStringLiteral("Нет карт со сложностью «%1» — сними галочку. У найденных есть: %2")
        .arg(names, available.join(QStringLiteral(", ")));
}

void YandexScreen::_refresh_row(int index)
{
    // A track without a widget needs nothing here: it gets its current record when the view makes
    // or binds its row.
    const QPointer<MatchRow> row = row_for(index);
    YandexStore* store = _store();
    if (!row || !store)
        return;
    row->track = store->track(index);
    row->mark_dirty();
    row->refresh();
}

void YandexScreen::_request_rebuild()
{
    // A search that finds a map every few milliseconds would otherwise
    // rebuild the whole list each time. The rebuild runs in a turn of its
    // own, so the event that asked for it stays short.
    if (_rebuild_timer->isActive())
        return;
    // Before the first rebuild the interval counts as already passed. Otherwise the wait is what
    // remains of it: 100 ms after a rebuild it is the interval less 100, and after a longer pause
    // 0, which still means a later turn of the event loop.
    const qint64 since = _since_rebuild.isValid() ? _since_rebuild.elapsed() : REBUILD_INTERVAL_MSEC;
    _rebuild_timer->start(int(std::max<qint64>(0, REBUILD_INTERVAL_MSEC - since)));
}

// Both labels get the text, and _show_status() shows the one that suits the orientation, so a
// rotation needs no copying. An empty text hides both.
void YandexScreen::_set_status(const QString& text, bool danger)
{
    _status->setText(text);
    _status_line->setText(text);
    _status_line->setToolTip(text);
    _status_danger = danger;
    AppTheme::set_text_color(_status, danger ? AppTheme::DANGER : AppTheme::TEXT_MUTED);
    AppTheme::set_text_color(_status_line, danger ? AppTheme::DANGER : AppTheme::TEXT_MUTED);
    _show_status();
}

void YandexScreen::_show_status()
{
    const bool any = !_status->text().isEmpty();
    const bool tall = portrait();
    _status->setVisible(any && tall);
    _status_line->setVisible(any && !tall);
}

QString YandexScreen::status_text() const
{
    return _status ? _status->text() : QString();
}

QString YandexScreen::playlist_text() const
{
    return _playlist ? _playlist->text() : QString();
}

QString YandexScreen::progress_text() const
{
    return _progress ? _progress->text() : QString();
}

QList<QPushButton*> YandexScreen::filter_chips() const
{
    return _chips;
}

QHash<QString, QCheckBox*> YandexScreen::difficulty_checks() const
{
    return _difficulty_checks;
}

QList<MatchRow*> YandexScreen::rows() const
{
    QList<MatchRow*> out;
    for (int position : _rows_view->made_rows()) {
        if (auto* row = qobject_cast<MatchRow*>(_rows_view->row_widget(position)))
            out.append(row);
    }
    return out;
}

MatchRow* YandexScreen::row_for(int index) const
{
    const int position = _row_position.value(index, -1);
    return position < 0 ? nullptr : qobject_cast<MatchRow*>(_rows_view->row_widget(position));
}

MatchRow* YandexScreen::show_track(int index)
{
    const int position = _row_position.value(index, -1);
    if (position < 0)
        return nullptr;
    // Scrolled to first, since a row far from the view may have no widget to return.
    _rows_view->scroll_to(position);
    return row_for(index);
}

// ---- store events -----------------------------------------------------------

void YandexScreen::_on_changed()
{
    // During a search _on_progress() updates the counts, so they are not refreshed twice for one
    // answer.
    YandexStore* store = _store();
    if (store && !store->searching())
        _refresh_progress();
}

void YandexScreen::_on_progress(int, int, int index)
{
    YandexStore* store = _store();
    if (!store)
        return;
    _refresh_progress();
    // Only the track that got its answer changed.
    _refresh_row(index);
    const int found = store->found_count();
    const int similar = store->similar_count();
    // An answer that moves neither number costs just the progress text and one row; the paced
    // rebuild is kept for those that do.
    if (found != _shown_found || similar != _shown_similar) {
        _shown_found = found;
        _shown_similar = similar;
        _request_rebuild();
    }
}

void YandexScreen::_on_state_changed()
{
    _refresh_buttons();
}

void YandexScreen::_on_finished(bool)
{
    YandexStore* store = _store();
    if (!store)
        return;
    // The outage is tested first, so that it is not reported as a finished run or as one the user
    // stopped.
    if (store->outage()) {
        _set_status(QStringLiteral("BeatSaver недоступен — поиск остановлен"), true);
    } else if (store->next_unchecked() < 0) {
        _set_status(QStringLiteral("Поиск закончен: проверено %1 треков, найдено %2")
                        .arg(QString::number(store->track_count()), QString::number(store->found_count())));
    } else {
        _set_status(QStringLiteral("Поиск остановлен: проверено %1 из %2, найдено %3")
                        .arg(QString::number(store->checked_count()), QString::number(store->track_count()),
                             QString::number(store->found_count())));
    }
    // The tracks were shown while nothing was found; once a search found
    // some, the list opens on them, unless the user chose a filter meanwhile.
    if (_filter_auto && store->found_count() > 0)
        _filter = FILTER_EXACT;
    // Cleared even if nothing was found, so a later run leaves the filter alone. The filter is
    // settled before _refresh_buttons(), which counts by it.
    _filter_auto = false;
    _refresh_buttons();
    _shown_found = store->found_count();
    _shown_similar = store->similar_count();
    // Through the same pacing as the rebuilds during the run.
    _request_rebuild();
}

// ---- actions ----------------------------------------------------------------

void YandexScreen::_on_search()
{
    // A failure shown for the last run is over once another starts.
    if (_status_danger)
        _set_status(QString());
    if (YandexStore* store = _store())
        store->start_search();
    // With every track checked the run ends at once; otherwise the state event
    // has already updated the buttons.
    _refresh_buttons();
}

void YandexScreen::_on_stop()
{
    if (YandexStore* store = _store())
        store->stop_search();
    _set_status(QStringLiteral("Поиск останавливаю…"));
}

void YandexScreen::take_playlist()
{
    const QString link = _link->text().trimmed();
    if (link.isEmpty()) {
        _set_status(QStringLiteral("Вставь ссылку на плейлист Яндекс.Музыки или Spotify"));
        return;
    }
    _set_status(QStringLiteral("Читаю плейлист…"));
    _loading->busy(QStringLiteral("Читаю плейлист…"));
    // The task begins at once and runs on after its first suspension without being awaited; its
    // result arrives through _apply_taken() or the status line.
    _read_playlist(link, false);
}

// Reads a playlist and gives it to the store, as a new import or, with again, merged into the
// present one. The link is taken by value because the coroutine outlives the caller's string, and
// store->link may change during the wait.
QCoro::Task<> YandexScreen::_read_playlist(QString link, bool again)
{
    if (!services)
        co_return;
    // The screen can be deleted while the read is suspended; after the await no member may be
    // touched until self is checked.
    const QPointer<YandexScreen> self(this);
    const QPointer<AppServices> registry = services;
    // Both serials are noted before the wait and compared after it. If link A gets 1 and link B 2,
    // A's answer finds _read_serial at 2 and is dropped even if it comes last. _import_serial
    // rises with each new or cleared import, which voids a re-read of the earlier one.
    const quint64 serial = ++_read_serial;
    const quint64 import = _import_serial;
    // A count and not a flag, as several reads can overlap: the re-read button stays off until the
    // last of them has returned.
    ++_reading;
    _refresh_top();
    const PlaylistDataPtr record = co_await registry->read_playlist(link);
    if (!self)
        co_return;
    --_reading;
    _refresh_top();
    // Only the read started last may apply its answer: a slow older link
    // must never replace the newer import, and a re-read gives way to
    // another import taken meanwhile.
    if (serial != _read_serial || (again && import != _import_serial))
        co_return;
    _loading->idle();
    if (!record || !record->ok) {
        // A missing record gives an empty text, which hides the status line; a failed one shows
        // its own error.
        _set_status(record ? record->error : QString(), true);
        co_return;
    }
    if (!_store())
        co_return;
    if (again)
        _apply_reread(*record, link);
    else
        _apply_taken(*record);
}

// Replaces the store's playlist with a new one; the caller has checked that the store exists. The
// shown counts are taken over right away, so the first progress event is compared with this import
// and not the one before.
void YandexScreen::_apply_taken(const PlaylistData& record)
{
    YandexStore* store = _store();
    close_layers();
    ++_import_serial;
    store->set_playlist(record);
    store->save_to_disk();
    _shown_found = store->found_count();
    _shown_similar = store->similar_count();
    // Nothing is found yet: the list shows the playlist's tracks.
    _filter = FILTER_ALL;
    _filter_auto = true;
    _link_open = false;
    _offer_update = false;
    _refresh_all();
    const QString owner = record.owner.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(record.owner);
    const QString warning = record.warning.isEmpty() ? QString() : QStringLiteral(" ") + record.warning + QStringLiteral(".");
    // Set after _refresh_all(), which writes its own shorter hint for an unsearched playlist and
    // would replace this text.
    _set_status(QStringLiteral("Плейлист %1: «%2»%3 · треков %4.%5 Список собран — нажми «Искать в BeatSaver», "
                               "чтобы проверить их все. Поиск идёт по всем трекам плейлиста подряд, его можно "
                               "остановить кнопкой «Стоп».")
                    .arg(record.source_name(), record.title, owner, QString::number(record.size()), warning));
}

void YandexScreen::set_filter(const QString& filter)
{
    if (!FILTERS().contains(filter))
        return;
    _filter = filter;
    _filter_auto = false;
    _refresh_buttons();
    _rebuild_filter_row();
    _rebuild_rows();
}

void YandexScreen::toggle_difficulty(const QString& label, bool ticked)
{
    YandexStore* store = _store();
    if (!store)
        return;
    // Works on a copy and sorts it back into the order of the options, so the order of ticking
    // does not matter. Ticking a label already in the list adds nothing.
    QStringList list = store->difficulties;
    if (ticked && !list.contains(label))
        list.append(label);
    if (!ticked)
        list.removeAll(label);
    store->difficulties = DifficultyFilter::sort_by_options(list);
    _refresh_buttons();
    _rebuild_filter_row();
    _rebuild_rows();
}

void YandexScreen::set_threshold(int value)
{
    // The slider moves in steps of 5, also when dragged.
    const int percent = std::clamp((value + 2) / 5 * 5, 50, 100);
    // Adding 2 before the integer division rounds to the nearest 5: 52 becomes 50, 53 becomes 55,
    // 98 becomes 100. The slider is moved to the rounded value with its signals blocked, or it
    // would call this method again.
    if (percent != value) {
        const QSignalBlocker blocker(_slider);
        _slider->setValue(percent);
    }
    _slider_value->setText(QStringLiteral("%1 %").arg(percent));
    _threshold_hint->setText(threshold_hint(percent));
    YandexStore* store = _store();
    if (!store)
        return;
    store->set_match_percent(percent);
    if (services && services->settings)
        services->settings->import_match_percent = percent;
    _refresh_all();
}

void YandexScreen::download_by_filter()
{
    // The compact maps do for the queue, as they do for the rows' alternatives.
    const QList<MapPtr> maps = _filter_maps_or_say();
    if (maps.isEmpty())
        return;
    // A list that is not empty proves that services is set, as _filter_maps_or_say() returns
    // nothing without it. The download manager itself may still be missing and is tested.
    DownloadManager* downloads = services->downloads.data();
    const QString target = services->default_target_id();
    QSet<QString> pending = _pending_ids();
    int queued = 0;
    int skipped = 0;
    for (const MapPtr& map : std::as_const(maps)) {
        if (downloads && downloads->is_installed(map)) {
            ++skipped;
            continue;
        }
        // Already waiting or on its way: a second job would fetch it twice.
        if (pending.contains(map->id))
            continue;
        // The set grows as jobs are added, so a map matched to two tracks is queued once.
        pending.insert(map->id);
        if (downloads)
            downloads->enqueue(map, target);
        ++queued;
    }
    // Nothing queued has two causes: if at least one map was installed the first text is used,
    // otherwise all of them were waiting already.
    if (queued == 0) {
        _set_status(skipped > 0 ? QStringLiteral("Эти карты уже скачаны — качать нечего")
                                : QStringLiteral("Эти карты уже в очереди загрузок"));
        return;
    }
    _set_status(QStringLiteral("В очередь загрузок добавлено карт: %1").arg(queued)
                + (skipped > 0 ? QStringLiteral(" · уже скачано: %1").arg(skipped) : QString()));
    notify(QStringLiteral("Скачиваю карты по фильтру: %1").arg(queued));
}

// The message appears only when the filter is what left the list empty; without a store or
// services the result is empty and the screen stays silent.
QList<MapPtr> YandexScreen::_filter_maps_or_say()
{
    const QList<MapPtr> maps = _store() && services ? _filter_maps() : QList<MapPtr>();
    if (maps.isEmpty() && _store() && services)
        _set_status(QStringLiteral("Под этот фильтр карт нет — выбери другой фильтр или сначала поиск"));
    return maps;
}

QList<MapPtr> YandexScreen::_filter_maps() const
{
    QList<MapPtr> maps;
    YandexStore* store = _store();
    for (int i = 0; store && i < store->track_count(); ++i) {
        if (!filter_shows(_filter, i))
            continue;
        if (const MapPtr map = store->light_map_for(i))
            maps.append(map);
    }
    return maps;
}

// Saves the maps under the current filter, not the whole import. Blank titles and owners get fixed
// names. On success the store keeps the file's path, which is what later lets _apply_reread()
// offer an update; on failure the former path stays.
void YandexScreen::save_playlist()
{
    const QList<MapPtr> maps = _filter_maps_or_say();
    if (maps.isEmpty())
        return;
    YandexStore* store = _store();
    Bplist::Playlist playlist;
    playlist.title = store->title.trimmed().isEmpty() ? QStringLiteral("Импорт Tundrel") : store->title;
    playlist.author = store->owner_name.trimmed().isEmpty() ? QStringLiteral("Tundrel") : store->owner_name;
    playlist.description = QStringLiteral("Карты к плейлисту %1 «%2», подобранные в Tundrel")
                               .arg(store->source == QLatin1String("spotify") ? QStringLiteral("Spotify")
                                                                               : QStringLiteral("Яндекс.Музыки"),
                                    store->title);
    const Bplist::Export result =
        Bplist::save_maps(playlist, maps, store->difficulties, services->images, services->downloads);
    _set_status(result.message(), !result.saved.ok);
    if (result.saved.ok) {
        store->game_playlist = result.saved.path;
        store->save_to_disk();
        _offer_update = false;
        _refresh_buttons();
        notify(QStringLiteral("Плейлист игры сохранён: карт %1").arg(result.maps));
    } else {
        notify_failure(result.message());
    }
}

void YandexScreen::refresh_from_source()
{
    YandexStore* store = _store();
    // A call without a playlist or a stored link does nothing, and neither does one during a
    // search, whose tracks the merge would change.
    if (!store || !store->has_playlist() || store->link.isEmpty() || store->searching())
        return;
    _set_status(QStringLiteral("Читаю плейлист заново…"));
    _loading->busy(QStringLiteral("Читаю плейлист…"));
    _read_playlist(store->link, true);
}

void YandexScreen::_apply_reread(const PlaylistData& record, const QString& link)
{
    YandexStore* store = _store();
    // The store may have moved on during the read: a search may be running, or the link may differ
    // from the one that was read. Merging then would mix two states, so the user is asked to try
    // again.
    if (store->searching() || store->link != link) {
        _set_status(QStringLiteral("Плейлист изменился, пока шло чтение — обнови ещё раз"));
        return;
    }
    close_layers();
    const YandexStore::Merge merge = store->merge_playlist(record);
    store->save_to_disk();
    _shown_found = store->found_count();
    _shown_similar = store->similar_count();
    const bool changed = merge.added > 0 || merge.removed > 0;
    // The save button offers an update only if the merge added or removed tracks and a game
    // playlist had been saved from this import before.
    _offer_update = changed && !store->game_playlist.isEmpty();
    QString text = changed ? QStringLiteral("Обновлено из источника: +%1, −%2")
                                 .arg(QString::number(merge.added), QString::number(merge.removed))
                           : QStringLiteral("Обновлено из источника: изменений нет");
    if (merge.added > 0)
        text += QStringLiteral(" — новые треки ищу в BeatSaver, ручной выбор остался");
    if (_offer_update)
        text += QStringLiteral(". Сохранённый плейлист игры обновит кнопка «Обновить плейлист игры»");
    _refresh_all();
    // Comes after _refresh_all() for the same reason as in _apply_taken(). The search starts later
    // still, and while it runs _refresh_buttons() leaves the text standing.
    _set_status(text);
    // Only the new tracks are unchecked, so only they are searched.
    if (merge.added > 0)
        store->start_search();
    _refresh_buttons();
}

void YandexScreen::_on_rate_limit_wait(int seconds)
{
    _rate_wait->setText(QStringLiteral("BeatSaver просит подождать: %1 с").arg(seconds));
    // A wait of zero hides the label, so the same signal both shows and ends the notice.
    _rate_wait->setVisible(seconds > 0);
}

void YandexScreen::clear_import()
{
    YandexStore* store = _store();
    if (!store)
        return;
    close_layers();
    // Raising the serial keeps a re-read still in flight from being applied to the emptied store.
    // The message comes last, as the refresh of an empty screen clears the status.
    ++_import_serial;
    store->reset();
    store->save_to_disk();
    _shown_found = store->found_count();
    _shown_similar = store->similar_count();
    _offer_update = false;
    _link_open = false;
    _refresh_all();
    _set_status(QStringLiteral("Импорт очищен"));
}

void YandexScreen::_on_more()
{
    if (DragState::was_drag())
        return;
    // The limit grows by one page for the current filter alone; the others keep theirs.
    const int current = std::max(rows_page, _shown_limits.value(_filter, 0));
    _shown_limits.insert(_filter, current + rows_page);
    _rebuild_rows();
}

void YandexScreen::_on_download(const MapPtr& map)
{
    if (!services || !services->downloads || !map)
        return;
    services->downloads->enqueue(map, services->default_target_id());
    notify(QStringLiteral("Скачиваю «%1»").arg(map->name));
}

void YandexScreen::_on_open(const MapPtr& map)
{
    if (!map)
        return;
    open_map(map);
}

void YandexScreen::_on_candidate(int index, int candidate_index)
{
    YandexStore* store = _store();
    // A refused choice changes nothing, so nothing is saved or announced.
    if (!store || !store->select_candidate(index, candidate_index))
        return;
    _after_choice(index);
}

// A track got another map by hand: save, recount, and show it where it now belongs.
void YandexScreen::_after_choice(int index)
{
    YandexStore* store = _store();
    if (!store)
        return;
    store->save_to_disk();
    _shown_found = store->found_count();
    _shown_similar = store->similar_count();
    _refresh_playlist_line();
    _refresh_buttons();
    _rebuild_filter_row();
    // If the track still has its place under the filter, one row is refreshed, which keeps the
    // scroll position and the other rows' open alternatives. When it enters or leaves the list a
    // rebuild is needed, and that folds the rows.
    if (_row_position.contains(index) && filter_shows(_filter, index))
        _refresh_row(index);
    else
        _rebuild_rows();
    _report_choice(index);
}

void YandexScreen::_report_choice(int index)
{
    YandexStore* store = _store();
    if (!store)
        return;
    const MapPtr map = store->map_for(index);
    if (!map) {
        _set_status(QStringLiteral("В карточке теперь пусто"));
        return;
    }
    // Song and mapper come from the metadata when present; without it the map's name stands in and
    // the mapper is left out.
    const QString song = map->metadata ? map->metadata->song_name : map->name;
    const QString mapper = map->metadata ? map->metadata->level_author_name : QString();
    QStringList parts{QStringLiteral("В карточке: «%1»").arg(song)};
    if (!mapper.isEmpty())
        parts.append(QStringLiteral("маппер %1").arg(mapper));
    parts.append(QStringLiteral("голосов %1").arg(map->votes()));
    parts.append(MatchRow::STATUS_TEXT(store->track(index).status));
    QString text = parts.join(QStringLiteral(" · ")) + QStringLiteral(".");
    // The choice can change the verdict, so the row may have just left the list; the message then
    // says so.
    if (!filter_shows(_filter, index))
        text += QStringLiteral(" Строка скрыта текущим фильтром.");
    _set_status(text);
    notify(QStringLiteral("В карточке теперь «%1»").arg(song));
}

void YandexScreen::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) && (_research_layer || _results_layer)) {
        // The key is accepted here, so it closes the layers and goes no further; with none open it
        // is left to the base class.
        close_layers();
        event->accept();
        return;
    }
    Screen::keyPressEvent(event);
}

void YandexScreen::resizeEvent(QResizeEvent* event)
{
    Screen::resizeEvent(event);
    _place_layers();
}

bool YandexScreen::link_row_shown() const
{
    return _top && _top->currentIndex() == 0;
}
