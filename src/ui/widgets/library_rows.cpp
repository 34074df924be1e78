/*
 * Cards for lists that reuse their widgets: each constructor builds the children once, and bind()
 * refills them for another item. bind() also stores the item or its number, and the press handlers
 * read that stored value when they fire, so a signal names what the card shows at that moment.
 * Before emitting, the handlers ask DragState whether the press was a drag, since the same gesture
 * may scroll the list. LibraryRow also moves its parts between two grid arrangements and gets its
 * cover through FolderCovers, possibly after the row has moved on to another map; PlaylistRow
 * takes a picture that its playlist already holds.
 */
#include "ui/widgets/library_rows.h"

#include "catalogue/bs_util.h"
#include "covers/folder_covers.h"
#include "ui/shell/app_theme.h"
#include "ui/shell/screen.h"
#include "ui/widgets/drag_state.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/picture_frame.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

// The ignored horizontal policy keeps the text's length out of the layout: the label takes
// whatever width is left. With a normal policy a long title would ask for its full width and push
// the buttons aside.
ElideLabel* line(int font, const QColor& color)
{
    auto* label = new ElideLabel(QString(), font, color);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

// A raised card laid out as a row: a column of a title and a smaller second
// line that takes the room left, then whatever the caller adds to the row.
QHBoxLayout* two_line_card(QFrame* card, ElideLabel** title, ElideLabel** second)
{
    AppTheme::style_panel(card, AppTheme::SURFACE_RAISED, AppTheme::RADIUS_CONTROL, 12, QColor(), 0);
    auto* layout = new QHBoxLayout(card);
    AppTheme::set_margins(layout, 0, 0, 0, 0);
    AppTheme::set_spacing(layout, 12);
    // The widgets are made without a parent. Adding them to a layout that is installed on the card
    // reparents them, so the card deletes them.
    auto* texts = new QWidget;
    auto* column = new QVBoxLayout(texts);
    AppTheme::set_margins(column, 0, 0, 0, 0);
    AppTheme::set_spacing(column, 2);
    *title = line(AppTheme::FONT_BODY, AppTheme::TEXT);
    *second = line(AppTheme::FONT_TINY, AppTheme::TEXT_MUTED);
    column->addWidget(*title);
    column->addWidget(*second);
    // Stretch 1 gives the texts all the spare width; what the caller adds later with stretch 0
    // keeps its own width at the right.
    layout->addWidget(texts, 1);
    return layout;
}

// Makes the layout reserve the widget's room even while it is hidden. sizePolicy() returns a copy,
// so the changed policy has to be set back.
void keep_place(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// A release on the row itself (not on one of its controls) that ended no drag.
bool is_plain_click(QMouseEvent* event)
{
    return event->button() == Qt::LeftButton && !DragState::was_drag();
}

}  // namespace

// ---- LibraryRow ---------------------------------------------------------------

int LibraryRow::cover_for(bool portrait)
{
    // Sizes before scaling: _load_cover() passes them through AppTheme::px() to ask for a picture
    // of the right pixel size.
    return portrait ? 72 : 88;
}

// With PAD at 16 this gives 72 + 10 + 44 + 34 = 160 in portrait and 88 + 34 = 122 in landscape.
// The 1 added to PAD is the border on each side.
int LibraryRow::height_for(bool portrait)
{
    // The cover and the card's padding and border; in portrait the buttons
    // sit under the texts.
    return portrait ? cover_for(true) + 10 + 44 + 2 * (PAD + 1) : cover_for(false) + 2 * (PAD + 1);
}

LibraryRow::LibraryRow(FolderCovers* covers, QWidget* parent) : QFrame(parent), _covers(covers)
{
    AppTheme::style_panel(this);
    _grid = new QGridLayout(this);
    AppTheme::set_margins(_grid, 0, 0, 0, 0);
    AppTheme::set_spacing(_grid, 12);

    _mark = new QCheckBox;
    _mark->setFocusPolicy(Qt::NoFocus);
    _mark->setToolTip(QStringLiteral("Отметить для удаления"));
    AppTheme::set_min_width(_mark, 40);
    // Qt has already flipped the box when clicked() arrives, so a drag that ends on it must be
    // undone. An unmarked box arrives here with checked = true and is set back to false; the
    // blocker keeps that correction from emitting toggled().
    connect(_mark, &QCheckBox::clicked, this, [this](bool checked) {
        if (DragState::was_drag()) {
            const QSignalBlocker quiet(_mark);
            _mark->setChecked(!checked);
            return;
        }
        if (_entry)
            Q_EMIT mark_toggled(_entry, checked);
    });

    _cover = new PictureFrame(cover_for(false), 10);

    _info = new QWidget;
    auto* info = new QVBoxLayout(_info);
    AppTheme::set_margins(info, 0, 0, 0, 0);
    AppTheme::set_spacing(info, 3);
    _title = line(AppTheme::FONT_SUBHEADING, AppTheme::TEXT);
    _authors = line(AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _facts = line(AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
    _state = line(AppTheme::FONT_TINY, AppTheme::ACCENT);
    info->addWidget(_title);
    info->addWidget(_authors);
    info->addWidget(_facts);
    info->addWidget(_state);
    info->addStretch(1);
    _info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    _actions = new QWidget;
    auto* actions = new QHBoxLayout(_actions);
    AppTheme::set_margins(actions, 0, 0, 0, 0);
    AppTheme::set_spacing(actions, 8);
    _update = Screen::make_button(QStringLiteral("Обновить"), true, AppTheme::FONT_SMALL);
    _update->setToolTip(QStringLiteral("Скачать новую версию вместо этой"));
    AppTheme::set_min_size(_update, 120, 44);
    keep_place(_update);
    _update->hide();
    _delete = Screen::make_button(QStringLiteral("Удалить"), false, AppTheme::FONT_SMALL);
    AppTheme::style_button_danger(_delete, AppTheme::FONT_SMALL);
    AppTheme::set_min_size(_delete, 110, 44);
    connect(_update, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag() && _entry)
            Q_EMIT update_requested(_entry);
    });
    connect(_delete, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag() && _entry)
            Q_EMIT delete_requested(_entry);
    });
    // _arranged starts at -1, so this call is sure to pass the early return and put the parts into
    // the grid for the first time.
    _arrange(false);
}

// Moves the same widgets between the landscape and portrait arrangements. It returns at once when
// the orientation is unchanged, so bind() can call it every time.
void LibraryRow::_arrange(bool portrait)
{
    const int wanted = portrait ? 1 : 0;
    if (_arranged == wanted)
        return;
    _arranged = wanted;
    // removeWidget() only takes a part out of the grid; the widget keeps its parent and state. On
    // the first call nothing is in the grid yet and this does nothing.
    for (QWidget* part : {static_cast<QWidget*>(_mark), static_cast<QWidget*>(_cover), _info, _actions})
        _grid->removeWidget(part);
    _grid->addWidget(_mark, 0, 0, Qt::AlignVCenter);
    _grid->addWidget(_cover, 0, 1, Qt::AlignVCenter);
    _grid->addWidget(_info, 0, 2);
    if (portrait)
        _grid->addWidget(_actions, 1, 0, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    else
        _grid->addWidget(_actions, 0, 3, Qt::AlignRight | Qt::AlignVCenter);
    // Only the texts column stretches, so the mark, the cover and the landscape buttons keep their
    // own widths.
    _grid->setColumnStretch(2, 1);
    // The update button comes and goes beside the delete button, on the side
    // away from it, so the delete button never moves.
    auto* actions = static_cast<QHBoxLayout*>(_actions->layout());
    actions->removeWidget(_update);
    actions->removeWidget(_delete);
    // Portrait aligns the buttons left and puts delete first; landscape aligns them right and puts
    // delete last. Either way delete sits at the outer edge.
    actions->addWidget(portrait ? _delete : _update);
    actions->addWidget(portrait ? _update : _delete);
    const int side = cover_for(portrait);
    AppTheme::set_fixed_size(_cover, side, side);
}

// Empty fields are left out before joining, so no separator stands alone; with neither field the
// text is empty.
QString LibraryRow::authors_text(const LibraryCatalog::Entry& entry)
{
    QStringList parts;
    if (!entry.artist.isEmpty())
        parts.append(entry.artist);
    if (!entry.mapper.isEmpty())
        parts.append(QStringLiteral("маппер: ") + entry.mapper);
    return parts.join(QStringLiteral(" · "));
}

// Joins only the facts that are known. Difficulties "Hard" and "ExpertPlus" become "Hard,
// Expert+", followed by size and date when they apply.
QString LibraryRow::facts_text(const LibraryCatalog::Entry& entry)
{
    QStringList parts;
    if (!entry.difficulties.isEmpty()) {
        QStringList shown;
        // The label is a copy because replace() edits in place; the entry's own list must stay as
        // it is.
        for (QString label : entry.difficulties)
            shown.append(label.replace(QStringLiteral("ExpertPlus"), QStringLiteral("Expert+")));
        parts.append(shown.join(QStringLiteral(", ")));
    }
    // An entry that is a link shows no size.
    if (!entry.link)
        parts.append(BSUtil::format_bytes(entry.bytes));
    // Zero or less means there is no date to show. The stored time is UTC milliseconds, turned
    // into local time so that the day matches the user's calendar.
    if (entry.installed_ms > 0)
        parts.append(QDateTime::fromMSecsSinceEpoch(entry.installed_ms, QTimeZone::utc())
                         .toLocalTime()
                         .toString(QStringLiteral("dd.MM.yyyy")));
    return parts.join(QStringLiteral(" · "));
}

QString LibraryRow::place_text(const LibraryCatalog::Entry& entry)
{
    // Both values go in with one arg() call. Chained calls would treat a "%2" inside the first
    // value as a placeholder.
    return QStringLiteral("%1 · папка «%2»").arg(LibraryCatalog::place_label(entry.place), entry.name);
}

// _arrange() must come first, because _load_cover() reads _arranged to choose the picture size.
// With a null entry the old texts stay on the row, but the handlers find no entry and emit
// nothing.
void LibraryRow::bind(const LibraryCatalog::EntryPtr& entry, const State& state, bool portrait)
{
    _arrange(portrait);
    // Compares pointers, not contents: a new entry object for the same folder counts as another
    // entry and reloads the cover.
    const bool same = _entry == entry;
    _entry = entry;
    if (!entry)
        return;
    _title->setText(entry->title());
    _authors->setText(authors_text(*entry));
    _facts->setText(facts_text(*entry));

    QStringList notes;
    QColor color = AppTheme::TEXT_DIM;
    // At most one of these three notes appears, the running operation before the mere offer of an
    // update. The colour starts dim, and the later checks use that to tell whether a state has
    // already claimed it.
    if (state.busy) {
        notes.append(QStringLiteral("Удаляется…"));
        color = AppTheme::WARNING;
    } else if (state.updating) {
        notes.append(QStringLiteral("Обновляется…"));
        color = AppTheme::ACCENT;
    } else if (state.update) {
        notes.append(QStringLiteral("Есть новая версия"));
        color = AppTheme::ACCENT;
    }
    if (state.gone) {
        notes.append(QStringLiteral("Нет на BeatSaver"));
        // Takes the colour only while it is still the default. A map that has an update and is
        // also gone shows both notes but keeps the accent colour.
        if (color == AppTheme::TEXT_DIM)
            color = AppTheme::WARNING;
    }
    if (state.keep) {
        notes.append(QStringLiteral("Останется эта копия"));
        if (color == AppTheme::TEXT_DIM)
            color = AppTheme::SUCCESS;
    }
    // Damage overrides whatever colour was chosen above. A folder without info gets only the first
    // note, since listing missing files as well would add nothing.
    if (!entry->info) {
        notes.append(QStringLiteral("Нет Info.dat — игра её не увидит"));
        color = AppTheme::DANGER;
    } else if (!entry->complete) {
        notes.append(QStringLiteral("Неполная: не хватает файлов"));
        color = AppTheme::DANGER;
    }
    if (entry->link)
        notes.append(QStringLiteral("Ссылка на другую папку"));
    // The place is added in every case, so the state line is never empty.
    notes.append(place_text(*entry));
    _state->setText(notes.join(QStringLiteral(" · ")));
    AppTheme::set_text_color(_state, color);

    {
        // setChecked() emits toggled(), which would look like a user's action to anyone connected
        // through mark_box(). The row's own handler listens to clicked(), which setChecked() does
        // not emit.
        const QSignalBlocker quiet(_mark);
        _mark->setChecked(state.marked);
    }
    _mark->setEnabled(!state.busy);
    // During an update the button stays visible but disabled, so the row looks the same and a
    // second press cannot ask for the update again.
    _update->setVisible(state.update || state.updating);
    _update->setEnabled(state.update && !state.updating && !state.busy);
    // Neither button can start a new operation while a removal or an update of this entry is
    // running.
    _delete->setEnabled(!state.busy && !state.updating);
    // Loading blanks the picture first, so doing it on each change of state would make the cover
    // flicker.
    if (!same)
        _load_cover();
}

// Clears the picture and the awaited file name before anything else. A reused row then never keeps
// the previous map's cover, even when it returns early, and a late answer for that map no longer
// matches.
void LibraryRow::_load_cover()
{
    _cover->set_image(QImage());
    _cover_file.clear();
    if (!_entry || _entry->cover.isEmpty() || !_covers)
        return;
    const QString file = _entry->path() + QLatin1Char('/') + _entry->cover;
    _cover_file = file;
    // The request is in real pixels for the current arrangement, and the same size is used for the
    // cache lookup and the request.
    const int side = AppTheme::px(cover_for(_arranged == 1));
    const QSize size(side, side);
    // A cached picture is set at once, without a blank moment while a request runs.
    const QImage held = _covers->cached(file, size);
    if (!held.isNull()) {
        _cover->set_image(held);
        return;
    }
    // The answer may come after the row is gone or bound to another entry. The weak pointer covers
    // the first case, the captured file name compared with _cover_file the second.
    const QPointer<LibraryRow> self(this);
    _covers->request(file, size, this, [self, file](const QImage& image) {
        // The row may show another map by now.
        if (self && self->_cover_file == file && !image.isNull())
            self->_cover->set_image(image);
    });
}

QString LibraryRow::shown_title() const
{
    return _title->text();
}

QString LibraryRow::shown_state() const
{
    return _state->text();
}

QImage LibraryRow::cover_image() const
{
    return _cover->image();
}

void LibraryRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that took the press, even when the pointer has left it,
    // so the position is checked: sliding off the row before letting go cancels the click.
    if (is_plain_click(event) && _entry && rect().contains(event->position().toPoint())) {
        event->accept();
        Q_EMIT open_requested(_entry);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

// ---- GroupRow -----------------------------------------------------------------

GroupRow::GroupRow(QWidget* parent) : QFrame(parent)
{
    QHBoxLayout* layout = two_line_card(this, &_title, &_note);
    _keep = Screen::make_button(QStringLiteral("Оставить одну"), true, AppTheme::FONT_SMALL);
    _keep->setToolTip(QStringLiteral("Удалить остальные копии, оставить новейшую полную"));
    AppTheme::set_min_height(_keep, 44);
    layout->addWidget(_keep, 0, Qt::AlignVCenter);
    // _group is -1 until the first bind(), and the button emits nothing until then.
    connect(_keep, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag() && _group >= 0)
            Q_EMIT keep_requested(_group);
    });
}

void GroupRow::bind(int group, const QString& title, const QString& note, bool busy)
{
    _group = group;
    _title->setText(title);
    _note->setText(note);
    _keep->setEnabled(!busy);
}

QString GroupRow::shown_title() const
{
    return _title->text();
}

// ---- PlaylistRow ----------------------------------------------------------------

int PlaylistRow::height_for(bool portrait)
{
    // The button stays beside the texts in both orientations, so only the cover counts: 72 + 34 =
    // 106 in portrait, 88 + 34 = 122 in landscape. The cover sizes must match those in bind().
    return (portrait ? 72 : 88) + 2 * (LibraryRow::PAD + 1);
}

PlaylistRow::PlaylistRow(QWidget* parent) : QFrame(parent)
{
    AppTheme::style_panel(this);
    auto* layout = new QHBoxLayout(this);
    AppTheme::set_margins(layout, 0, 0, 0, 0);
    AppTheme::set_spacing(layout, 12);
    _cover = new PictureFrame(88, 10);
    layout->addWidget(_cover, 0, Qt::AlignVCenter);
    auto* texts = new QWidget;
    auto* column = new QVBoxLayout(texts);
    AppTheme::set_margins(column, 0, 0, 0, 0);
    AppTheme::set_spacing(column, 3);
    _title = line(AppTheme::FONT_SUBHEADING, AppTheme::TEXT);
    _author = line(AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _counts = line(AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
    column->addWidget(_title);
    column->addWidget(_author);
    column->addWidget(_counts);
    column->addStretch(1);
    layout->addWidget(texts, 1);
    _open = Screen::make_button(QStringLiteral("Открыть"), false, AppTheme::FONT_SMALL);
    AppTheme::set_min_size(_open, 110, 44);
    layout->addWidget(_open, 0, Qt::AlignVCenter);
    // The button and a click on the card emit the same signal, so a listener needs only one
    // connection.
    connect(_open, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag() && _playlist)
            Q_EMIT open_requested(_playlist);
    });
}

// The counts come from the caller and are shown as given. For 10 songs with 7 installed and 3
// missing the line reads "карт: 10 · скачано: 7 · не хватает: 3" in the warning colour; with none
// missing the last part is dropped.
void PlaylistRow::bind(const GamePlaylistLibrary::PlaylistPtr& playlist, int installed, int missing, bool portrait)
{
    _playlist = playlist;
    if (!playlist)
        return;
    const int side = portrait ? 72 : 88;
    AppTheme::set_fixed_size(_cover, side, side);
    _cover->set_image(playlist->cover);
    _title->setText(playlist->title);
    QStringList about;
    if (!playlist->author.isEmpty())
        about.append(playlist->author);
    // The file name is added even without an author, so this line is never empty.
    about.append(QStringLiteral("файл %1").arg(playlist->file));
    _author->setText(about.join(QStringLiteral(" · ")));
    QString counts = QStringLiteral("карт: %1 · скачано: %2").arg(playlist->songs.size()).arg(installed);
    if (missing > 0)
        counts += QStringLiteral(" · не хватает: %1").arg(missing);
    _counts->setText(counts);
    AppTheme::set_text_color(_counts, missing > 0 ? AppTheme::WARNING : AppTheme::TEXT_DIM);
}

QString PlaylistRow::shown_title() const
{
    return _title->text();
}

QString PlaylistRow::shown_counts() const
{
    return _counts->text();
}

void PlaylistRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (is_plain_click(event) && _playlist && rect().contains(event->position().toPoint())) {
        event->accept();
        Q_EMIT open_requested(_playlist);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

// ---- SongRow --------------------------------------------------------------------

SongRow::SongRow(QWidget* parent) : QFrame(parent)
{
    QHBoxLayout* layout = two_line_card(this, &_title, &_mapper);
    _state = new ElideLabel(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _state->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Its own width, at least that of the longest state: the texts give way.
    _state->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    AppTheme::set_min_width(_state, 190);
    layout->addWidget(_state, 0, Qt::AlignVCenter);
}

QString SongRow::state_text(GamePlaylistLibrary::SongState state)
{
    // There is no default branch, so a compiler can warn when a new state is not handled. Gone
    // leaves the switch and shares the final return with values outside the enum.
    switch (state) {
    case GamePlaylistLibrary::SongState::Installed:
        return QStringLiteral("✓ скачана");
    case GamePlaylistLibrary::SongState::Missing:
        return QStringLiteral("не скачана");
    case GamePlaylistLibrary::SongState::Looking:
        return QStringLiteral("ищу на BeatSaver…");
    case GamePlaylistLibrary::SongState::Queued:
        return QStringLiteral("в очереди загрузок");
    case GamePlaylistLibrary::SongState::Failed:
        return QStringLiteral("не скачалась");
    case GamePlaylistLibrary::SongState::Gone:
        break;
    }
    return QStringLiteral("нет на BeatSaver");
}

void SongRow::bind(int index, const GamePlaylistLibrary::Song& song, GamePlaylistLibrary::SongState state)
{
    _index = index;
    // Falls back from the name to the key, then to the first 12 characters of the hash, so a song
    // with little data can still be told apart.
    const QString name = song.name.isEmpty() ? (song.key.isEmpty() ? song.hash.left(12) : song.key) : song.name;
    // The index counts from 0 and the shown number from 1: index 0 becomes "1. …". Passing both
    // strings to one arg() call keeps a "%" sequence in a song's name intact.
    _title->setText(QStringLiteral("%1. %2").arg(QString::number(index + 1), name));
    QStringList about;
    if (!song.mapper.isEmpty())
        about.append(QStringLiteral("маппер: ") + song.mapper);
    if (!song.key.isEmpty())
        about.append(QStringLiteral("ключ ") + song.key);
    _mapper->setText(about.join(QStringLiteral(" · ")));
    _state->setText(state_text(state));
    QColor color = AppTheme::TEXT_MUTED;
    // Missing keeps the muted default: a song not yet downloaded is an ordinary state, while
    // Failed and Gone stand out.
    switch (state) {
    case GamePlaylistLibrary::SongState::Installed:
        color = AppTheme::SUCCESS;
        break;
    case GamePlaylistLibrary::SongState::Looking:
    case GamePlaylistLibrary::SongState::Queued:
        color = AppTheme::ACCENT;
        break;
    case GamePlaylistLibrary::SongState::Failed:
        color = AppTheme::DANGER;
        break;
    case GamePlaylistLibrary::SongState::Gone:
        color = AppTheme::WARNING;
        break;
    case GamePlaylistLibrary::SongState::Missing:
        break;
    }
    AppTheme::set_text_color(_state, color);
}

QString SongRow::shown_title() const
{
    return _title->text();
}

QString SongRow::shown_state() const
{
    return _state->text();
}

void SongRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Until the first bind() the index is -1 and a click falls through to the base class.
    if (is_plain_click(event) && _index >= 0 && rect().contains(event->position().toPoint())) {
        event->accept();
        Q_EMIT open_requested(_index);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}
