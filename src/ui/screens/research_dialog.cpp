// The re-search dialog of one import track, the layer with its results, and
// the question before clearing the import: the layers of the import screen.
#include "ui/screens/research_dialog.h"
#include "ui/widgets/overlay_layer.h"

#include "catalogue/bs_util.h"
#include "net/json.h"
#include "app/app_services.h"
#include "import/yandex_store.h"
#include "ui/shell/app_theme.h"
#include "settings/difficulty_filter.h"
#include "ui/widgets/drag_scroll_container.h"
#include "settings/layout_mode.h"
#include "ui/widgets/narrow_row.h"
#include "ui/screens/yandex_screen.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/match_row.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using BSModels::MapPtr;

namespace {

// The least height given to the list of results, the step it grows by for a card, and the floor to
// which the layer may shrink it.
constexpr int RESULT_ROW_HEIGHT = 132;
// Three times RESULT_ROW_HEIGHT: from the fourth card on the list stays this tall and is scrolled.
constexpr int RESULT_LIST_MAX = 396;

int percent_of(double score)
{
    // Rounds to the nearest whole percent instead of cutting off: 0.896 shows as 90, where a plain
    // cast would give 89. Nothing is clamped, so the score is expected to lie between 0 and 1.
    return int(std::lround(score * 100.0));
}

}  // namespace

QString ResearchDialog::intro_text(const QString& title, const QString& artists)
{
    // Both texts go into a single arg() call, which fills the places in one pass. With two chained
    // calls a title that itself contains "%2" would have the artists put inside it. Without
    // artists the dash goes too, so the sentence reads «title». and nothing more.
    return QStringLiteral("Трек из плейлиста: «%1»%2. Ниже — то, что уйдёт в BeatSaver.")
        .arg(title, artists.isEmpty() ? QString() : QStringLiteral(" — ") + artists);
}

QString ResearchDialog::results_heading(const QString& title)
{
    return QStringLiteral("Что нашлось: «%1»").arg(title);
}

QString ResearchDialog::result_badge(bool best, bool in_card)
{
    // The double case has to be asked first: either of the single tests below would also match it
    // and drop half of the badge.
    if (best && in_card)
        return QStringLiteral("лучшая · сейчас в карточке");
    if (in_card)
        return QStringLiteral("сейчас в карточке");
    return best ? QStringLiteral("лучшая") : QString();
}

QString ResearchDialog::result_note(const std::optional<BSMatcher::Verdict>& verdict, double title_score,
                                    double artist_score)
{
    // A missing verdict counts as similar, so the note claims a found map only when there is a
    // verdict that says something other than Similar. _result_card picks the note's colour by the
    // same test; change both together or the wording and the colour will disagree.
    const bool similar = !verdict || *verdict == BSMatcher::Verdict::Similar;
    // Scores of 0.9 and 0.8 give "название 90 % · исполнитель 80 %". The percent signs that stay
    // in the text are not followed by a digit, so arg() does not take them for places to fill.
    return QStringLiteral("%1 · сходство: название %2 % · исполнитель %3 %")
        .arg(similar ? QStringLiteral("похоже") : QStringLiteral("найдено"),
             QString::number(percent_of(title_score)), QString::number(percent_of(artist_score)));
}

// Narrow cards are drawn in the small print of a side column; in a dialog
// read at arm's length every text is at least the body's small size.
void YandexScreen::_legible(QWidget* card)
{
    // The search goes down through all levels below the card but leaves out the card itself. It
    // reaches only widgets that exist at this moment, so _result_card calls it after setup().
    for (QWidget* part : card->findChildren<QWidget*>())
        AppTheme::set_font_size(part, AppTheme::FONT_SMALL);
}

// ---- the layers of the import screen -----------------------------------------

void YandexScreen::_place_layers()
{
    // These pointers turn null once their layer is destroyed, so a layer that is gone is skipped
    // here without further bookkeeping.
    for (OverlayLayer* layer : {_research_layer.data(), _results_layer.data(), _confirm_layer.data()}) {
        if (layer)
            layer->place();
    }
}

// Closes the search dialog and the results together and forgets what belonged to them; the
// clearing question in _confirm_layer is left alone. It may be called with nothing open, which is
// why open_research can begin with it.
void YandexScreen::close_layers()
{
    // Deleted later: a button of the layer may be the sender of this call.
    for (QPointer<OverlayLayer>* layer : {&_research_layer, &_results_layer}) {
        // The deletion waits for the event loop, so the layer is hidden first to vanish at once.
        // The pointer is cleared by hand below because until that deletion it would still point at
        // the dying layer.
        if (*layer) {
            (*layer)->hide();
            (*layer)->deleteLater();
        }
        *layer = nullptr;
    }
    // The fields and boxes live inside the layer just closed and stay alive until its deferred
    // deletion. Dropping the pointers now makes a late _run_research stop at its test of
    // _research_title instead of reading a closed dialog.
    _research_title = nullptr;
    _research_artist = nullptr;
    _research_checks.clear();
    _research_find = nullptr;
    // -1 stands for no track; real positions start at 0.
    _research_index = -1;
    _results_entries.clear();
}

QHash<QString, QCheckBox*> YandexScreen::research_checks() const
{
    QHash<QString, QCheckBox*> out;
    for (auto it = _research_checks.cbegin(); it != _research_checks.cend(); ++it) {
        // Boxes destroyed along with their layer are left out. The keys are the full option names,
        // not the short captions shown on the boxes.
        if (it.value())
            out.insert(it.key(), it.value().data());
    }
    return out;
}

QList<MapRow*> YandexScreen::result_cards() const
{
    // An entry whose map is missing is shown as a plain label, so it does not appear here, and a
    // position in this list may then differ from the position in the found list.
    return _results_layer ? _results_layer->findChildren<MapRow*>() : QList<MapRow*>();
}

void YandexScreen::open_research(int index)
{
    YandexStore* store = _store();
    // The index may come from a card drawn before the list changed, so it is checked against the
    // present number of tracks before it is used.
    if (!store || index < 0 || index >= store->track_count())
        return;
    // Done before the new dialog is built: closing afterwards would clear the fields and boxes
    // that were just recorded.
    close_layers();
    const ImportTrack track = store->track(index);

    auto* layer = new OverlayLayer(this, 360, 780);
    connect(layer, &OverlayLayer::cancel_requested, this, &YandexScreen::close_layers);
    _research_layer = layer;
    _research_index = index;
    QVBoxLayout* content = layer->content();
    content->addWidget(make_label(QStringLiteral("Повторить поиск"), AppTheme::FONT_HEADING));
    content->addWidget(make_wrapped_label(ResearchDialog::intro_text(track.title, track.artists), AppTheme::FONT_SMALL));

    // Builds one labelled line and returns its edit, so that the caller can keep the pointer. The
    // edit has the stretch and takes the width left over by the label.
    const auto field_line = [this, content](const QString& key, const QString& text, const QString& placeholder) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        QLabel* label = make_key_label(key, 160, AppTheme::FONT_SMALL);
        line->addWidget(label);
        auto* edit = new QLineEdit(text);
        edit->setPlaceholderText(placeholder);
        edit->setMinimumSize(220, 44);
        AppTheme::style_line_edit(edit);
        line->addWidget(edit, 1);
        content->addLayout(line);
        return edit;
    };
    // Filled with the store's query text, which can differ from the title and artists in the
    // sentence above. What stands in these fields when the button is pressed is what gets
    // searched.
    _research_title = field_line(QStringLiteral("Название"), YandexStore::query_title_for(track),
                                 QStringLiteral("Название песни"));
    _research_artist = field_line(QStringLiteral("Исполнитель"), YandexStore::query_artists_for(track),
                                  QStringLiteral("Исполнитель"));

    QWidget* difficulties = make_flow_row(8, 6);
    QLabel* label = make_label(QStringLiteral("Сложности:"), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    label->setMinimumHeight(44);
    difficulties->layout()->addWidget(label);
    const QStringList ticked = store->query_difficulties_for(track);
    for (const QString& option : DifficultyFilter::OPTIONS()) {
        auto* box = new QCheckBox(BSUtil::difficulty_short(option));
        box->setMinimumHeight(44);
        AppTheme::set_font_size(box, AppTheme::FONT_SMALL);
        AppTheme::set_text_color(box, AppTheme::TEXT);
        box->setChecked(ticked.contains(option));
        difficulties->layout()->addWidget(box);
        // Kept under the full option name while the box shows the short one; _run_research looks
        // the boxes up by the same full names.
        _research_checks.insert(option, box);
    }
    content->addWidget(difficulties);
    content->addWidget(make_wrapped_label(
        QStringLiteral("Ни одной галочки — любая сложность. После поиска появится список найденных и похожих карт: "
                       "любая из них встанет в карточку, а прежняя останется под спойлером."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_DIM));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    _research_find = make_button(QStringLiteral("Найти"), true);
    _research_find->setMinimumSize(180, 48);
    // Remembers which import this dialog was opened for. If _import_serial has moved on by the
    // time of the press, _run_research returns without searching.
    const quint64 generation = _import_serial;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. Index and generation are passed by value, so they live in the coroutine and do not
    // depend on the dialog.
    connect(_research_find, &QPushButton::clicked, this,
            [this, index, generation] { _run_research(index, generation); });
    QPushButton* cancel = make_button(QStringLiteral("Отмена"));
    cancel->setMinimumSize(140, 48);
    connect(cancel, &QPushButton::clicked, this, &YandexScreen::close_layers);
    // Enter in either field goes through click(), so it takes the same path as the button and does
    // nothing while the button is disabled.
    connect(_research_title, &QLineEdit::returnPressed, _research_find, &QPushButton::click);
    connect(_research_artist, &QLineEdit::returnPressed, _research_find, &QPushButton::click);
    buttons->addWidget(_research_find);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    content->addLayout(buttons);
    // Placed once all the content is in, so the layer is measured with everything it has to show;
    // only then does the title get the focus.
    layer->place();
    _research_title->setFocus();
}

// Reads the dialog, waits for the store to search, then replaces the dialog with the results. All
// input is taken from the widgets before the wait, because the dialog may be closed and deleted
// while it lasts.
QCoro::Task<> YandexScreen::_run_research(int index, quint64 generation)
{
    YandexStore* store = _store();
    if (!store || !_research_title || generation != _import_serial)
        co_return;
    const QString title = _research_title->text().trimmed();
    // The dialog stays open, so the user can type a title and try again. Artists may be empty.
    if (title.isEmpty()) {
        _set_status(QStringLiteral("Название пустое — искать нечего"));
        co_return;
    }
    const QString artists = _research_artist ? _research_artist->text().trimmed() : QString();
    QStringList wanted;
    // Walks the options rather than the hash, so the chosen names come in the fixed order of
    // OPTIONS(). With nothing ticked the list is empty, which the dialog's text describes as any
    // difficulty.
    for (const QString& option : DifficultyFilter::OPTIONS()) {
        const QPointer<QCheckBox> box = _research_checks.value(option);
        if (box && box->isChecked())
            wanted.append(option);
    }
    _set_status(QStringLiteral("Ищу «%1» в BeatSaver…").arg(title));
    // Noted before the wait, since the connection may come or go during the search; the message
    // below is about the state at the start.
    const bool connected = bool(store->api());
    // Two presses take, say, 5 and 6. When the answer to 5 arrives the counter stands at 6, so
    // that answer is dropped and only the one to 6 is shown.
    const quint64 serial = ++_research_serial;
    // Both the screen and the store can be destroyed during the wait. Guards are needed for both,
    // and they must be tested before any member is touched, because even reading _research_serial
    // goes through this.
    const QPointer<YandexScreen> self(this);
    const QPointer<YandexStore> held(store);
    co_await store->search_candidates(index, title, artists, wanted);
    if (!self || !held)
        co_return;
    // Only the newest "Найти" of the import it was pressed for may answer.
    if (serial != _research_serial || generation != _import_serial)
        co_return;
    // Checked a second time: the index was valid for the list as it was before the wait.
    if (index < 0 || index >= store->track_count())
        co_return;
    // Only now does the dialog go, so it stays readable during the search. An outdated answer has
    // returned above and does not close a newer dialog.
    close_layers();
    if (!connected) {
        _set_status(QStringLiteral("Нет связи с BeatSaver — поиск не выполнен"));
        co_return;
    }
    // The cards come from the list the store kept, so card k always chooses entry k.
    QList<BSMatcher::Entry> found;
    for (const ImportCandidate& entry : store->track(index).found_candidates) {
        BSMatcher::Entry item;
        item.score = entry.score;
        item.title_score = entry.title_score;
        item.artist_score = entry.artist_score;
        item.automapper = entry.automapper;
        item.map = BSModels::Map::from_dict(entry.map.object());
        // The verdict is worked out again from the title and artist scores and the store's
        // match_percent, so the note follows the threshold in force when the results are shown.
        item.verdict = BSMatcher::verdict_for_parts(item.title_score, item.artist_score, store->match_percent,
                                                    item.automapper);
        // Entries are added even when their map came out null. Skipping one would shift the later
        // cards, and "Выбрать" would pick the wrong entry of the store's list.
        found.append(item);
    }
    // An empty result still goes on to open_results, which shows a layer saying that nothing was
    // found.
    if (found.isEmpty())
        _set_status(QStringLiteral("Ничего не нашлось. Попробуй другое название или сними галочки сложностей."));
    else
        _set_status(QStringLiteral("Нашлось вариантов: %1 — выбери карту").arg(found.size()));
    open_results(index, found);
}

void YandexScreen::open_results(int index, const QList<BSMatcher::Entry>& found)
{
    YandexStore* store = _store();
    if (!store || index < 0 || index >= store->track_count())
        return;
    // Replaces only an earlier results layer. The search dialog, if one is open, is not closed
    // here; _run_research has done that beforehand.
    if (_results_layer) {
        _results_layer->hide();
        _results_layer->deleteLater();
        _results_layer = nullptr;
    }
    const ImportTrack track = store->track(index);
    auto* layer = new OverlayLayer(this, 360, 900);
    connect(layer, &OverlayLayer::cancel_requested, this, &YandexScreen::close_layers);
    _results_layer = layer;
    _results_entries = found;
    QVBoxLayout* content = layer->content();
    // "Закрыть" stands beside the heading: on a short window the list gives
    // up height, and a button under it could end up over its cards.
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(make_label(ResearchDialog::results_heading(track.title), AppTheme::FONT_HEADING), 1);
    QPushButton* close = make_button(QStringLiteral("Закрыть"));
    close->setMinimumSize(160, 48);
    connect(close, &QPushButton::clicked, this, &YandexScreen::close_layers);
    head->addWidget(close, 0, Qt::AlignTop);
    content->addLayout(head);
    if (found.isEmpty()) {
        content->addWidget(make_wrapped_label(
            QStringLiteral("Ничего не нашлось. Попробуй другое название или сними галочки сложностей — карточка в "
                           "списке осталась прежней."),
            AppTheme::FONT_SMALL));
    } else {
        content->addWidget(make_wrapped_label(
            QStringLiteral("Найденные и похожие карты: «Выбрать» поставит карту в карточку списка импорта, прежняя "
                           "останется под спойлером на карточке."),
            AppTheme::FONT_SMALL));
        const ScrollList list = make_scroll(6);
        // One card gives 132, two give 264, and five would need 660 but are held to 396.
        const int wanted = std::clamp(RESULT_ROW_HEIGHT * int(found.size()), RESULT_ROW_HEIGHT, RESULT_LIST_MAX);
        list.scroll->setMinimumHeight(wanted);
        // The height is stored on the widget because the code after the branches finds the list by
        // its type and no longer has this variable.
        list.scroll->setProperty("wanted_height", wanted);
        // Taken once for all the cards, so they carry the same import number and go out of date
        // together.
        const quint64 generation = _import_serial;
        for (int at = 0; at < found.size(); ++at)
            list.layout->addWidget(_result_card(index, track, found.at(at), at, generation));
        content->addWidget(list.scroll, 1);
    }
    // The branch for an empty result adds no list, hence the test. With one, the layer may squeeze
    // it from its wanted height down to a single row on a short window.
    if (auto* scroll = layer->findChild<DragScrollContainer*>())
        layer->set_shrinkable(scroll, scroll->property("wanted_height").toInt(), RESULT_ROW_HEIGHT);
    layer->place();
    layer->setFocus();
}

QWidget* YandexScreen::_result_card(int index, const ImportTrack& record, const BSMatcher::Entry& entry, int at,
                                    quint64 generation)
{
    // Keeps its place in the list, so the cards after it still match their positions in the store.
    if (!entry.map) {
        QLabel* label = make_label(QStringLiteral("Карта недоступна"), AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
        return label;
    }
    // All three tests are needed: a record without candidates or without a map has nothing in its
    // card to compare with, and only an equal id marks this result as the one shown.
    const bool in_card = !record.candidates.isEmpty() && record.has_map() && record.map_id() == entry.map->id;
    // "Лучшая" simply goes to position 0, so it depends on the order in which the store keeps its
    // list.
    const QString badge = ResearchDialog::result_badge(at == 0, in_card);
    const bool similar = !entry.verdict || *entry.verdict == BSMatcher::Verdict::Similar;
    const QString note = ResearchDialog::result_note(entry.verdict, entry.title_score, entry.artist_score);
    auto* card = new MapRow;
    card->setup(services, entry.map,
                {.narrow = true,
                 .badge = badge,
                 .badge_color = AppTheme::ACCENT,
                 .note = note,
                 .note_color = similar ? AppTheme::WARNING : AppTheme::TEXT_MUTED,
                 .extra = QStringLiteral("Выбрать")});
    // Download and open work as on the alternatives of a match row.
    connect(card, &MapRow::download_requested, this, &YandexScreen::_on_download);
    connect(card, &MapRow::open_requested, this, &YandexScreen::_on_open);
    // The position and import number are captured by value; the map that the signal carries is
    // ignored, because the choice is made by position in the store's list.
    connect(card, &MapRow::extra_requested, this,
            [this, index, at, generation](const MapPtr&) { _choose_result(index, at, generation); });
    _legible(card);
    return LayoutMode::narrow_row(card, 1.0);
}

void YandexScreen::_choose_result(int index, int at, quint64 generation)
{
    YandexStore* store = _store();
    // A layer of an earlier import never acts on the track now at its position.
    if (!store || generation != _import_serial) {
        close_layers();
        return;
    }
    // A refused choice leaves the layer open, so another card can be picked.
    if (!store->select_from_found(index, at))
        return;
    // The layers go first and the follow-up runs with the choice already in the store. The button
    // that was pressed outlives this call, since close_layers only schedules the deletion.
    close_layers();
    _after_choice(index);
}

void YandexScreen::_confirm_clear()
{
    YandexStore* store = _store();
    // Without a playlist there is nothing to lose, so the import is cleared without asking.
    if (!store || !store->has_playlist()) {
        clear_import();
        return;
    }
    ask_to_confirm(_confirm_layer, QStringLiteral("Очистить импорт?"),
                   QStringLiteral("Плейлист, найденные карты и все ручные выборы пропадут — вернуть их будет нельзя."),
                   QStringLiteral("Очистить"), [this] { clear_import(); });
}
