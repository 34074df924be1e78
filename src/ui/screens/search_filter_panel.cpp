/*
 * Lays a foldable panel of search filters over another widget and makes the button that opens and
 * closes it. Two states sit side by side: _filters, kept as JSON in the settings and announced by
 * filters_changed, and the shared difficulty filter, announced by difficulty_changed. A change to
 * a server filter runs through _edit, which alters a copy and hands it to set_filters to store,
 * save, redraw and announce. Drawing goes the other way: _show_state and _sync_controls set the
 * controls from the state without announcing anything. The panel takes its geometry only after
 * place_over has named an area, and then follows it through an event filter.
 */
#include "ui/screens/search_filter_panel.h"

#include "catalogue/bs_util.h"
#include "ui/shell/app_theme.h"
#include "ui/shell/screen.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/flow_layout.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Every control of the layer is this tall: a target for a pointer at arm's length.
constexpr int CONTROL_HEIGHT = 44;

// A position in one of these lists is also the position in its combo box, so an entry added,
// removed or moved here changes both at once. The leading 0 is the entry for no limit.
const QList<double> NPS_FROM{0, 2, 4, 6, 8, 10};
const QList<double> NPS_TO{0, 4, 6, 8, 10, 12, 15};
const QList<int> RATINGS{0, 50, 60, 70, 80, 90};
// Any has to stay first: index_of answers 0 for a value it does not find, and that must land on
// the entry that filters nothing.
const QList<SearchFilters::Leaderboard> BOARDS{SearchFilters::Leaderboard::Any, SearchFilters::Leaderboard::Ranked,
                                               SearchFilters::Leaderboard::ScoreSaber,
                                               SearchFilters::Leaderboard::BeatLeader};
// The mod buttons are created in this order, and _sync_controls pairs button i with entry i.
const QList<BSModels::Mod> MODS{BSModels::Mod::Chroma, BSModels::Mod::Noodle, BSModels::Mod::MappingExtensions,
                                BSModels::Mod::Cinema, BSModels::Mod::Vivify};

QString nps_text(double value)
{
    return BSUtil::format_fixed(value, 0);
}

// The index of the entry that holds the value, or 0 (the "any" entry).
template<typename T>
int index_of(const QList<T>& values, T value)
{
    // The comparison is exact. A stored lower limit of 5 is not among 0, 2, 4, 6, 8, 10, so the
    // answer is 0; this only picks what the combo shows and does not change the filter.
    const qsizetype at = values.indexOf(value);
    return at < 0 ? 0 : int(at);
}

QLabel* small_label(const QString& text)
{
    auto* label = new QLabel(text);
    // Keeps QLabel from guessing whether the text is rich text, so characters like < are shown as
    // written.
    label->setTextFormat(Qt::PlainText);
    AppTheme::set_font_size(label, AppTheme::FONT_SMALL);
    AppTheme::set_text_color(label, AppTheme::TEXT_MUTED);
    return label;
}

QCheckBox* check_box(const QString& caption)
{
    auto* box = new QCheckBox(caption);
    box->setCursor(Qt::PointingHandCursor);
    AppTheme::set_fixed_height(box, CONTROL_HEIGHT);
    AppTheme::set_font_size(box, AppTheme::FONT_SMALL);
    AppTheme::set_text_color(box, AppTheme::TEXT);
    return box;
}

QPushButton* small_button(const QString& caption)
{
    QPushButton* button = Screen::make_button(caption, false, AppTheme::FONT_SMALL);
    AppTheme::set_fixed_height(button, CONTROL_HEIGHT);
    return button;
}

// Controls that belong together: the flow of the layer wraps between
// groups, never inside one, so a label stays with what it names.
QWidget* group(QHBoxLayout** layout, int spacing = 8)
{
    // Has no parent yet; adding it to the flow gives it one. The layout goes back through the
    // pointer, so the caller can fill the group.
    auto* box = new QWidget;
    *layout = new QHBoxLayout(box);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    AppTheme::set_spacing(*layout, spacing);
    // Holds the group at the size its controls ask for, so the surrounding layout neither
    // stretches nor squeezes it.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

}  // namespace

// Works without either argument. Without settings the panel starts folded with default filters and
// saves nothing; without a difficulty filter it makes one of its own, so _difficulty can be used
// below without a null test.
SearchFilterPanel::SearchFilterPanel(AppSettingsPtr settings, DifficultyFilterPtr difficulty, QWidget* parent)
    : QFrame(parent)
    , _settings(std::move(settings))
    , _difficulty(difficulty ? std::move(difficulty) : std::make_shared<DifficultyFilter>())
{
    if (_settings)
        _filters = SearchFilters::from_json(_settings->search_filters);
    // Raised over the rows, with a stronger edge than theirs.
    AppTheme::style_panel(this, AppTheme::SURFACE, AppTheme::RADIUS_CARD, 12, AppTheme::BORDER_STRONG, 2);
    // Must come before the first _show_state, which goes on to _sync_controls, and that uses the
    // combo boxes without testing them.
    _build();
    // Hiding it explicitly matters: a child that was not hidden by hand would appear together with
    // its parent.
    setVisible(_settings && _settings->search_filters_open);
    _show_state();
}

void SearchFilterPanel::_build()
{
    _toggle = Screen::make_button(QStringLiteral("Фильтры"), false, AppTheme::FONT_SMALL);
    _toggle->setMinimumHeight(CONTROL_HEIGHT);
    _toggle->setToolTip(QStringLiteral("Фильтры поиска: сложность, NPS, режим, ранкед, моды"));
    // Room for the count, so that it never widens the button.
    _toggle->setMinimumWidth(_toggle->fontMetrics().horizontalAdvance(QStringLiteral("Фильтры · 88"))
                             + 2 * AppTheme::BUTTON_PAD + 8);
    // A press that was really the end of a drag must not fold or unfold the panel, so the drag is
    // asked about first.
    connect(_toggle, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            set_open(!is_open());
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Scrolls only where the window is too short for all of it.
    _scroll = new DragScrollContainer;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _content = new QWidget;
    auto* flow = new FlowLayout(_content, 16, 8);
    _scroll->setWidget(_content);
    column->addWidget(_scroll);
    // Lets eventFilter see the layout requests of the content, so the panel gets a new height when
    // its controls change size.
    _content->installEventFilter(this);

    // Points at the row now being filled. A call of group() moves it on to a new row, so what is
    // added after that call lands in the new group.
    QHBoxLayout* line = nullptr;

    // The difficulty filter: applied here, to what the server sent.
    QWidget* levels = group(&line);
    line->addWidget(small_label(QStringLiteral("Сложность:")));
    for (const QString& label : DifficultyFilter::OPTIONS()) {
        QCheckBox* box = check_box(BSUtil::difficulty_short(label));
        // Set before the connection is made. The handlers listen to clicked, which setChecked does
        // not emit, so only the user's own presses reach them.
        box->setChecked(_difficulty->has(label));
        connect(box, &QCheckBox::clicked, this,
                [this, box, label](bool pressed) { _on_difficulty_toggled(box, label, pressed); });
        line->addWidget(box);
        _difficulty_checks.append(box);
    }
    _reset_button = small_button(QStringLiteral("Сбросить"));
    _reset_button->setToolTip(QStringLiteral("Снять все галочки сложности (показывать любые карты)"));
    connect(_reset_button, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            _reset_difficulty();
    });
    line->addWidget(_reset_button);
    flow->addWidget(levels);

    // The server's filters: every change asks for the first page again.
    QWidget* speed = group(&line, 6);
    line->addWidget(small_label(QStringLiteral("NPS от")));
    _nps_from = new CompactCombo(CONTROL_HEIGHT);
    _nps_from->setToolTip(QStringLiteral("Нот в секунду: наименьшее"));
    for (double value : NPS_FROM)
        _nps_from->addItem(value > 0 ? nps_text(value) : QStringLiteral("—"));
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex. That
    // is why _sync_controls can move the combos without a blocker and without starting a search.
    connect(_nps_from, &QComboBox::activated, this,
            [this](int index) { _edit([index](SearchFilters& f) { f.nps_from = NPS_FROM.value(index); }); });
    line->addWidget(_nps_from);
    line->addWidget(small_label(QStringLiteral("до")));
    _nps_to = new CompactCombo(CONTROL_HEIGHT);
    _nps_to->setToolTip(QStringLiteral("Нот в секунду: наибольшее"));
    for (double value : NPS_TO)
        _nps_to->addItem(value > 0 ? nps_text(value) : QStringLiteral("—"));
    connect(_nps_to, &QComboBox::activated, this,
            [this](int index) { _edit([index](SearchFilters& f) { f.nps_to = NPS_TO.value(index); }); });
    line->addWidget(_nps_to);
    flow->addWidget(speed);

    _min_rating = new CompactCombo(CONTROL_HEIGHT);
    _min_rating->setToolTip(QStringLiteral("Наименьший рейтинг карты на BeatSaver"));
    for (int value : RATINGS)
        _min_rating->addItem(value > 0 ? QStringLiteral("рейтинг от %1%").arg(value) : QStringLiteral("любой рейтинг"));
    connect(_min_rating, &QComboBox::activated, this,
            [this](int index) { _edit([index](SearchFilters& f) { f.min_rating = RATINGS.value(index); }); });
    flow->addWidget(_min_rating);

    _characteristic = new CompactCombo(CONTROL_HEIGHT);
    _characteristic->setToolTip(QStringLiteral("Режим игры, который должен быть у карты"));
    // An extra entry for any mode stands before the named ones, so combo position 3 means
    // CHARACTERISTICS()[2]. The handler subtracts this 1 and _sync_controls adds it back.
    _characteristic->addItem(SearchFilters::characteristic_label(QString()));
    for (const QString& name : SearchFilters::CHARACTERISTICS())
        _characteristic->addItem(SearchFilters::characteristic_label(name));
    connect(_characteristic, &QComboBox::activated, this, [this](int index) {
        _edit([index](SearchFilters& f) {
            f.characteristic = index > 0 ? SearchFilters::CHARACTERISTICS().value(index - 1) : QString();
        });
    });
    flow->addWidget(_characteristic);

    _leaderboard = new CompactCombo(CONTROL_HEIGHT);
    _leaderboard->setToolTip(QStringLiteral("Ранкед-карты ScoreSaber или BeatLeader"));
    for (SearchFilters::Leaderboard board : BOARDS)
        _leaderboard->addItem(SearchFilters::leaderboard_label(board));
    connect(_leaderboard, &QComboBox::activated, this, [this](int index) {
        _edit([index](SearchFilters& f) { f.leaderboard = BOARDS.value(index, SearchFilters::Leaderboard::Any); });
    });
    flow->addWidget(_leaderboard);

    // Each its own item of the flow: they need no label to stay with.
    const auto make_flag = [&](const QString& caption, const QString& tip, bool SearchFilters::*field) {
        QCheckBox* box = check_box(caption);
        box->setToolTip(tip);
        // The member pointer is captured by value, because make_flag has long returned when the
        // box is pressed. One handler can thus serve three different flags.
        connect(box, &QCheckBox::clicked, this,
                [this, field](bool on) { _edit([field, on](SearchFilters& f) { f.*field = on; }); });
        flow->addWidget(box);
        return box;
    };
    _curated = make_flag(QStringLiteral("Кураторские"), QStringLiteral("Только карты, отобранные кураторами BeatSaver"),
                         &SearchFilters::curated);
    _verified = make_flag(QStringLiteral("Проверенные мапперы"), QStringLiteral("Только карты проверенных мапперов"),
                          &SearchFilters::verified);
    _automapped = make_flag(QStringLiteral("С AI-картами"),
                            QStringLiteral("Показывать и карты, сделанные автоматическим маппером"),
                            &SearchFilters::automapped);

    QWidget* mods = group(&line, 6);
    line->addWidget(small_label(QStringLiteral("Моды:")));
    for (BSModels::Mod mod : MODS) {
        QPushButton* button = small_button(SearchFilters::mod_short(mod));
        // Wide enough for the marks of both rules, with room for rounding
        // at any scale: the button keeps its size.
        const QFontMetrics metrics = button->fontMetrics();
        const QString name = SearchFilters::mod_short(mod);
        // Takes the wider of the two marks, so going from "✓" to "✕" does not shift the buttons
        // beside it.
        button->setMinimumWidth(std::max(metrics.horizontalAdvance(QStringLiteral("✕ ") + name),
                                         metrics.horizontalAdvance(QStringLiteral("✓ ") + name))
                                + 2 * AppTheme::BUTTON_PAD + 8);
        button->setToolTip(QStringLiteral("%1: нажатие — только с ним, ещё раз — без него, ещё раз — любые")
                               .arg(SearchFilters::mod_name(mod)));
        connect(button, &QPushButton::clicked, this, [this, mod] {
            _edit([mod](SearchFilters& f) {
                using Rule = SearchFilters::ModRule;
                // The next rule is worked out from the filters, not from the button's text.
                // Starting at Any, three presses go Required, Excluded and back to Any.
                const Rule now = f.rule(mod);
                f.set_rule(mod, now == Rule::Any ? Rule::Required : now == Rule::Required ? Rule::Excluded : Rule::Any);
            });
        });
        line->addWidget(button);
        _mod_buttons.append(button);
    }
    flow->addWidget(mods);

    QWidget* actions = group(&line);
    _clear_filters = small_button(QStringLiteral("Сбросить фильтры"));
    _clear_filters->setToolTip(QStringLiteral("Снять все фильтры сервера (сложность остаётся)"));
    // Replaces the whole set with a default one. It goes through _edit like a single change, so
    // there is one save and one signal, and none if nothing was set. The difficulty filter lives
    // elsewhere and is not touched.
    connect(_clear_filters, &QPushButton::clicked, this, [this] { _edit([](SearchFilters& f) { f = {}; }); });
    line->addWidget(_clear_filters);
    _done = Screen::make_button(QStringLiteral("Готово"), true, AppTheme::FONT_SMALL);
    AppTheme::set_fixed_height(_done, CONTROL_HEIGHT);
    AppTheme::set_min_width(_done, 110);
    _done->setToolTip(QStringLiteral("Закрыть фильтры (они остаются включены)"));
    connect(_done, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            set_open(false);
    });
    line->addWidget(_done);
    flow->addWidget(actions);
}

void SearchFilterPanel::place_over(QWidget* area)
{
    // Stops following the earlier area first; otherwise its events would still reach eventFilter.
    // Passing null ends here and leaves the panel where it is.
    if (_area)
        _area->removeEventFilter(this);
    _area = area;
    if (!area)
        return;
    // The panel has to be a sibling of the area, because _place uses area->geometry(), and those
    // coordinates are relative to the area's parent.
    if (area->parentWidget() && area->parentWidget() != parentWidget()) {
        // A new parent hides a widget that showed.
        const bool open = is_open();
        setParent(area->parentWidget());
        setVisible(open);
    }
    area->installEventFilter(this);
    _place();
}

bool SearchFilterPanel::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Show is included because the area may have been given its geometry while it was hidden. The
    // events are only observed and go on to their widget as usual.
    if (watched == _area && (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show))
        _place();
    else if (watched == _content && type == QEvent::LayoutRequest)
        _place();
    return QFrame::eventFilter(watched, event);
}

void SearchFilterPanel::_place()
{
    // isHidden() is true only for a panel hidden by itself, not for one whose window is not shown
    // yet, so an open panel can be placed before the window appears.
    if (!_area || isHidden())
        return;
    // Applies the style sheet now if that is still to come. The margins read below come from it,
    // and before polishing they could be too small.
    ensurePolished();
    const QRect under = _area->geometry();
    // The frame's border and padding around the scrolled controls (the
    // style sheet's box becomes the contents margins).
    const QMargins chrome = contentsMargins();
    // The controls wrap to the width inside the frame: an area of 600 with margins of 14 on both
    // sides leaves 572. The floor of 1 covers an area that has no width yet.
    const int inner = std::max(1, under.width() - chrome.left() - chrome.right());
    const int wanted = _content->heightForWidth(inner) + chrome.top() + chrome.bottom();
    // Covers at most the MAX_COVER share of the area, but allows two rows of controls, 88 before
    // scaling, even when the area is very low. Content that needs less gets only its own height;
    // content that needs more is scrolled.
    const int most = std::max(AppTheme::px(CONTROL_HEIGHT * 2), int(under.height() * MAX_COVER));
    setGeometry(under.x(), under.y(), under.width(), std::min(wanted, most));
    // Siblings are drawn in stacking order, so without this the area could cover the panel.
    raise();
}

void SearchFilterPanel::set_open(bool open)
{
    // Leaves early when nothing changes, so a repeated call neither writes the settings nor moves
    // the focus.
    if (open == is_open())
        return;
    // Comes before _place, which returns at once for a hidden panel.
    setVisible(open);
    if (open) {
        _place();
        // The focus moves to the first difficulty box only for someone using the keyboard; with a
        // pointer it stays where it was.
        if (AppTheme::keyboard_in_use() && !_difficulty_checks.isEmpty())
            _difficulty_checks.first()->setFocus();
    } else if (_toggle && isAncestorOf(focusWidget())) {
        // If the focus belonged to a control inside the panel, that control is now hidden, so the
        // keyboard goes to the button that can open the panel again.
        _toggle->setFocus();
    }
    if (_settings) {
        _settings->search_filters_open = open;
        _settings->save_to_disk();
    }
    _show_state();
}

void SearchFilterPanel::keyPressEvent(QKeyEvent* event)
{
    // The key is used up here and not passed to the base class, so closing the panel does not also
    // trigger what a parent does on Escape.
    if (event->key() == Qt::Key_Escape) {
        set_open(false);
        return;
    }
    QFrame::keyPressEvent(event);
}

int SearchFilterPanel::active_count() const
{
    // The difficulty filter adds one however many boxes are ticked: two server filters and three
    // ticked difficulties make 3.
    return _filters.active_count() + (_difficulty->is_active() ? 1 : 0);
}

void SearchFilterPanel::set_filters(const SearchFilters& next)
{
    // Equal filters are neither saved nor announced, so choosing the same entry again does not
    // start a new search. The controls are still redrawn, in case one of them shows something
    // other than the state.
    if (next == _filters) {
        _sync_controls();
        return;
    }
    _filters = next;
    if (_settings) {
        _settings->search_filters = _filters.to_json();
        _settings->save_to_disk();
    }
    _show_state();
    // Sent last, when the filters are stored and drawn, so a listener that asks the panel finds
    // the new state.
    emit filters_changed(_filters);
}

void SearchFilterPanel::_edit(const std::function<void(SearchFilters&)>& change)
{
    // A control touched while the list glides after a flick is set back.
    if (DragState::was_drag()) {
        _sync_controls();
        return;
    }
    // The change is made on a copy, because set_filters compares the new filters with the old ones
    // to tell whether anything happened.
    SearchFilters next = _filters;
    change(next);
    set_filters(next);
}

void SearchFilterPanel::_on_difficulty_toggled(QCheckBox* box, const QString& label, bool pressed)
{
    if (DragState::was_drag()) {
        // The box has already flipped by the time clicked arrives, so the opposite of pressed is
        // its earlier state. The blocker keeps this step back from sending signals of its own.
        const QSignalBlocker blocker(box);
        box->setChecked(!pressed);
        return;
    }
    // Changes the shared filter first, so that the count on the button and whoever hears the
    // signal already see the new choice.
    _difficulty->toggle(label, pressed);
    _show_state();
    emit difficulty_changed();
}

void SearchFilterPanel::_reset_difficulty()
{
    // The signal below goes out even when no difficulty was ticked.
    _difficulty->clear();
    _show_state();
    emit difficulty_changed();
}

void SearchFilterPanel::sync()
{
    // Brings the button and the controls in line after the shared difficulty filter was changed
    // from outside. It neither saves nor signals, and it does not read _filters from the settings
    // again.
    _show_state();
}

void SearchFilterPanel::_show_state()
{
    if (_toggle) {
        const int count = active_count();
        _toggle->setText(count > 0 ? QStringLiteral("Фильтры · %1").arg(count) : QStringLiteral("Фильтры"));
        const bool open = is_open();
        if (open)
            AppTheme::style_button_primary(_toggle, AppTheme::FONT_SMALL);
        else
            AppTheme::style_button_secondary(_toggle, AppTheme::FONT_SMALL);
        // Folded with filters on: the accent says that the list is narrowed.
        AppTheme::set_button_accent(_toggle, !open && count > 0);
    }
    // Runs even when there is no toggle button, as the controls do not depend on it.
    _sync_controls();
}

void SearchFilterPanel::_sync_controls()
{
    for (int i = 0; i < _difficulty_checks.size(); ++i) {
        const QSignalBlocker blocker(_difficulty_checks.at(i));
        // Box i belongs to option i because _build made the boxes in the order of OPTIONS().
        _difficulty_checks.at(i)->setChecked(_difficulty->has(DifficultyFilter::OPTIONS().at(i)));
    }
    _nps_from->setCurrentIndex(index_of(NPS_FROM, _filters.nps_from));
    _nps_to->setCurrentIndex(index_of(NPS_TO, _filters.nps_to));
    _min_rating->setCurrentIndex(index_of(RATINGS, _filters.min_rating));
    // A mode that is not in the list gives -1 from indexOf, and the added 1 turns that into 0, the
    // entry for any mode. A name at position 2 is shown at 3.
    _characteristic->setCurrentIndex(
        _filters.characteristic.isEmpty() ? 0 : int(SearchFilters::CHARACTERISTICS().indexOf(_filters.characteristic)) + 1);
    _leaderboard->setCurrentIndex(index_of(BOARDS, _filters.leaderboard));
    // Setting the boxes from the filters must not look like a change made by hand, so their
    // signals are held back one box at a time.
    for (QCheckBox* box : {_curated, _verified, _automapped}) {
        const QSignalBlocker blocker(box);
        box->setChecked(box == _curated ? _filters.curated : box == _verified ? _filters.verified : _filters.automapped);
    }
    for (int i = 0; i < _mod_buttons.size(); ++i) {
        // Relies on buttons and MODS having the same order and length, which holds because _build
        // makes one button per entry.
        const BSModels::Mod mod = MODS.at(i);
        const SearchFilters::ModRule rule = _filters.rule(mod);
        QPushButton* button = _mod_buttons.at(i);
        const QString name = SearchFilters::mod_short(mod);
        button->setText(rule == SearchFilters::ModRule::Required   ? QStringLiteral("✓ ") + name
                        : rule == SearchFilters::ModRule::Excluded ? QStringLiteral("✕ ") + name
                                                                   : name);
        // Needed: filled like a chosen mode; ruled out: in the danger colour.
        if (rule == SearchFilters::ModRule::Excluded) {
            AppTheme::style_button_danger(button, AppTheme::FONT_SMALL);
            // Skips the styling below, which would paint over the danger look with the primary or
            // secondary one.
            continue;
        }
        AppTheme::set_button_accent(button, false);
        if (rule == SearchFilters::ModRule::Required)
            AppTheme::style_button_primary(button, AppTheme::FONT_SMALL);
        else
            AppTheme::style_button_secondary(button, AppTheme::FONT_SMALL);
    }
}
