/*
 * Shows a card per game with its map folder and lets the user detect, type, reset, test, create or
 * open that folder. The configured folders live in AppSettings, and an empty one means that the
 * detected folder is used. Cards are snapshots: they are built from the settings and the detection
 * and do not update themselves. An action that may alter what they show therefore writes the
 * settings or the disk first and calls _rebuild_cards() afterwards. Results go to the user through
 * say() and fail().
 */
#include "ui/screens/settings_folders_section.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/diagnostics_report.h"
#include "library/quest_paths.h"
#include "platform/device_info.h"
#include "settings/app_settings.h"
#include "ui/shell/screen.h"
#include "ui/widgets/elide_label.h"

namespace {

// Key of the dynamic property that ties a card to its target id; card_button() and card_field()
// find cards by it.
const char* TARGET_PROPERTY = "tundrelTarget";

// For labels and messages only: the calls that touch the disk or the settings get the path as it
// is, not this form.
QString shown(const QString& path)
{
    return DiagnosticsReport::shown_path(path);
}

}  // namespace

SettingsFoldersSection::SettingsFoldersSection(Screen* host)
    : SettingsSection(host, QStringLiteral("Папки для карт"))
{
    _cards = new QWidget;
    _cards->setObjectName(QStringLiteral("Cards"));
    _cards_layout = new QVBoxLayout(_cards);
    _cards_layout->setContentsMargins(0, 0, 0, 0);
    _cards_layout->setSpacing(AppTheme::GAP);
    content()->addWidget(_cards);
    _rebuild_cards();

    QWidget* row = host->make_flow_row(10);
    QPushButton* detect = Screen::make_button(QStringLiteral("Определить папки автоматически"), true);
    QPushButton* save_button = Screen::make_button(QStringLiteral("Сохранить"));
    connect(detect, &QPushButton::clicked, this, &SettingsFoldersSection::autodetect);
    connect(save_button, &QPushButton::clicked, this, &SettingsFoldersSection::save);
    row->layout()->addWidget(detect);
    row->layout()->addWidget(save_button);
    content()->addWidget(row);

    _auto_detect = new QCheckBox(QStringLiteral("Определять папки при запуске"));
    AppTheme::set_font_size(_auto_detect, AppTheme::FONT_BODY);
    AppTheme::set_text_color(_auto_detect, AppTheme::TEXT);
    // Set before the toggled signal is connected, so showing the stored value does not write the
    // settings back to disk.
    _auto_detect->setChecked(settings() && settings()->auto_detect_dirs);
    connect(_auto_detect, &QCheckBox::toggled, this, [this](bool on) {
        if (AppSettings* current = settings()) {
            current->auto_detect_dirs = on;
            current->save_to_disk();
        }
    });
    content()->addWidget(_auto_detect);
}

// Reads the settings on each call, so a folder just set or reset counts at once. The result is
// empty when nothing is configured and detection has no target or no path for it.
QString SettingsFoldersSection::_dir_for(const QString& target_id) const
{
    const AppSettings* current = settings();
    const QString configured = current ? current->target_dir(target_id) : QString();
    if (!configured.isEmpty())
        return configured;
    const QuestPaths::TargetPtr detected = QuestPaths::target_for(target_id);
    return detected ? detected->path : QString();
}

void SettingsFoldersSection::_rebuild_cards()
{
    // takeAt() hands over the layout item but not the widget, so each is disposed of separately:
    // the item at once, the card later.
    while (QLayoutItem* item = _cards_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Until the deferred deletion runs, the old card is still a child of _cards with the
            // same target id as its replacement. The hidden flag is what makes card_button() and
            // card_field() pass over it.
            widget->hide();
            // A card's own button may be what asked for the rebuild.
            widget->deleteLater();
        }
        delete item;
    }
    for (const QString& id : {QuestPaths::TARGET_BEAT_SABER, QuestPaths::TARGET_SONG_BEATER})
        _cards_layout->addWidget(_make_card(id));
}

// Takes a picture of the settings and the detection at this moment. A missing target or missing
// settings still gives a full card, with empty texts in place of the unknown values.
QWidget* SettingsFoldersSection::_make_card(const QString& target_id)
{
    Screen* maker = host();
    const QuestPaths::TargetPtr detected = QuestPaths::target_for(target_id);
    const AppSettings* current = settings();
    const QString configured = current ? current->target_dir(target_id) : QString();
    const QString detected_path = detected ? detected->path : QString();

    QFrame* card = maker->make_panel(AppTheme::SURFACE_RAISED);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    card->setProperty(TARGET_PROPERTY, target_id);
    card->setObjectName(QStringLiteral("Card_") + target_id);

    // One line each: a card keeps its height whatever the detection says, so
    // a check or a new folder never moves the buttons below.
    const bool usable = detected && detected->is_usable();
    const QString head_text =
        AppSettings::target_label(target_id) + QStringLiteral(" — ") + (detected ? detected->status_text() : QString());
    auto* head = new ElideLabel(head_text, AppTheme::FONT_SUBHEADING, usable ? AppTheme::SUCCESS : AppTheme::WARNING);
    head->setObjectName(QStringLiteral("Head"));
    head->setToolTip(head_text);
    layout->addWidget(head);

    auto* found = new ElideLabel(QStringLiteral("Определено: ") + shown(detected_path), AppTheme::FONT_SMALL,
                                 AppTheme::TEXT_MUTED);
    found->setObjectName(QStringLiteral("Detected"));
    layout->addWidget(found);
    // Follows the same choice as _dir_for(): with "/a" configured and "/b" detected it names "/a",
    // and with nothing configured it names "/b".
    auto* into = new ElideLabel(QStringLiteral("Скачиваю в: ") + shown(configured.isEmpty() ? detected_path : configured),
                                AppTheme::FONT_SMALL, AppTheme::TEXT);
    into->setObjectName(QStringLiteral("Into"));
    layout->addWidget(into);
    // Present with or without a note, a line high at least.
    const QString note_text = detected ? detected->note : QString();
    QLabel* note = maker->make_wrapped_label(note_text.isEmpty() ? QStringLiteral(" ") : note_text,
                                             AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
    note->setObjectName(QStringLiteral("Note"));
    layout->addWidget(note);

    QWidget* manual = maker->make_flow_row(10);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("Field"));
    // The detected folder is only a placeholder, while the text is the configured one, so an empty
    // field tells the user that detection decides.
    field->setPlaceholderText(shown(detected_path));
    field->setText(configured);
    field->setMinimumWidth(280);
    AppTheme::style_line_edit(field);
    QPushButton* set_button = Screen::make_button(QStringLiteral("Указать вручную"));
    QPushButton* reset_button = Screen::make_button(QStringLiteral("Сбросить"));
    manual->layout()->addWidget(field);
    manual->layout()->addWidget(set_button);
    manual->layout()->addWidget(reset_button);
    layout->addWidget(manual);

    QWidget* checks = maker->make_flow_row(10);
    QPushButton* write_button = Screen::make_button(QStringLiteral("Проверить запись"));
    QPushButton* create_button = Screen::make_button(QStringLiteral("Создать папку"));
    checks->layout()->addWidget(write_button);
    checks->layout()->addWidget(create_button);
    // On a desktop the folder is a real one the user can look into.
    if (!QuestPaths::is_android()) {
        QPushButton* open_button = Screen::make_button(QStringLiteral("Открыть папку"));
        // Decided once, when the card is built. create_dir() rebuilds the cards, which is how the
        // button becomes enabled after the folder appears.
        open_button->setEnabled(QuestPaths::dir_exists(_dir_for(target_id)));
        checks->layout()->addWidget(open_button);
        connect(open_button, &QPushButton::clicked, this, [this, target_id] { open_dir(target_id); });
    }
    layout->addWidget(checks);

    const QStringList existing = QuestPaths::list_subdirs(detected_path, 3);
    auto* subfolders = new ElideLabel(
        existing.isEmpty() ? QString() : QStringLiteral("Уже есть: ") + existing.join(QStringLiteral(", ")),
        AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
    subfolders->setObjectName(QStringLiteral("Existing"));
    layout->addWidget(subfolders);

    // The id is captured by value because the handlers outlive this call. The field is captured as
    // a bare pointer, which holds because it sits in the same card as the button and goes away
    // with it.
    connect(set_button, &QPushButton::clicked, this,
            [this, target_id, field] { set_manual_dir(target_id, field->text()); });
    connect(field, &QLineEdit::returnPressed, this,
            [this, target_id, field] { set_manual_dir(target_id, field->text()); });
    connect(reset_button, &QPushButton::clicked, this, [this, target_id] { reset_dir(target_id); });
    connect(write_button, &QPushButton::clicked, this, [this, target_id] { test_write(target_id); });
    connect(create_button, &QPushButton::clicked, this, [this, target_id] { create_dir(target_id); });
    return card;
}

// Compares the caption exactly and returns null if no card or button matches; on Android that
// includes the button that opens the folder, since it is not created there.
QPushButton* SettingsFoldersSection::card_button(const QString& target_id, const QString& caption) const
{
    for (QWidget* card : _cards->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // isHidden() looks at the card's own flag and not at its parents, so a card can still be
        // found while the whole screen is hidden.
        if (card->property(TARGET_PROPERTY).toString() != target_id || card->isHidden())
            continue;
        for (QPushButton* button : card->findChildren<QPushButton*>())
            if (button->text() == caption)
                return button;
    }
    return nullptr;
}

QLineEdit* SettingsFoldersSection::card_field(const QString& target_id) const
{
    for (QWidget* card : _cards->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (card->property(TARGET_PROPERTY).toString() == target_id && !card->isHidden())
            return card->findChild<QLineEdit*>(QStringLiteral("Field"));
    return nullptr;
}

void SettingsFoldersSection::autodetect()
{
    AppSettings* current = settings();
    if (!current)
        return;
    QStringList lines;
    for (const QuestPaths::TargetPtr& target : QuestPaths::detect_all()) {
        if (!target)
            continue;
        // A usable target replaces the configured folder, even one typed by hand; an unusable one
        // leaves it alone. If only the first of two targets is usable, only its folder changes,
        // but both get a status line in the message.
        if (target->is_usable())
            current->set_target_dir(target->id, target->path);
        lines.append(target->label + QStringLiteral(": ") + target->status_text());
    }
    current->dirs_autodetected = true;
    current->save_to_disk();
    // Comes after the settings are updated, because the cards read their folders from there.
    _rebuild_cards();
    say(lines.join(QStringLiteral(" · ")));
}

// Writes what the settings already hold. A path still sitting in a card's field gets there only
// through set_manual_dir().
void SettingsFoldersSection::save()
{
    save_settings();
    say(QStringLiteral("Настройки сохранены"));
}

// When a card calls this, target_id refers to the copy kept in its handler. It outlasts
// _rebuild_cards() because the old card is deleted later and not on the spot.
void SettingsFoldersSection::set_manual_dir(const QString& target_id, const QString& typed)
{
    AppSettings* current = settings();
    const QString path = typed.trimmed();
    // An empty folder in the settings means "use the detected one", so storing it here would act
    // as a reset; that is left to reset_dir().
    if (path.isEmpty()) {
        fail(QStringLiteral("Пустой путь"));
        return;
    }
    // A relative path would land wherever the process happens to run.
    if (!QDir::isAbsolutePath(path)) {
        fail(QStringLiteral("Нужен полный путь от корня, например /sdcard/…: ") + path);
        return;
    }
    if (!current)
        return;
    current->set_target_dir(target_id, path);
    current->save_to_disk();
    say(QStringLiteral("Папка сохранена: ") + path);
    _rebuild_cards();
}

void SettingsFoldersSection::reset_dir(const QString& target_id)
{
    AppSettings* current = settings();
    if (!current)
        return;
    // The empty string is what makes _dir_for() fall through to the detected folder.
    current->set_target_dir(target_id, QString());
    current->save_to_disk();
    say(QStringLiteral("Папка сброшена на автоопределение"));
    _rebuild_cards();
}

void SettingsFoldersSection::test_write(const QString& target_id)
{
    const QString dir = _dir_for(target_id);
    if (QuestPaths::is_writable(dir))
        say(QStringLiteral("Запись в %1 работает").arg(shown(dir)));
    else
        fail(QStringLiteral("Запись в %1 недоступна").arg(shown(dir)));
    // Runs after success and failure alike, so the card shows the present state either way.
    _rebuild_cards();
}

void SettingsFoldersSection::create_dir(const QString& target_id)
{
    const QString dir = _dir_for(target_id);
    if (QuestPaths::ensure_dir(dir))
        say(QStringLiteral("Папка готова: %1").arg(shown(dir)));
    else
        fail(QStringLiteral("Не удалось создать папку"));
    _rebuild_cards();
}

void SettingsFoldersSection::open_dir(const QString& target_id)
{
    // The messages and the file manager get the resolved path, while dir_exists() takes the
    // unresolved one, just as in _make_card(), so the button and this check ask the same question.
    const QString dir = QuestPaths::resolve(_dir_for(target_id));
    // Asked again at the click, because the folder may have vanished since the card was built.
    if (!QuestPaths::dir_exists(_dir_for(target_id))) {
        fail(QStringLiteral("Папки %1 ещё нет — нажми «Создать папку»").arg(dir));
        return;
    }
    if (DeviceInfo::current().open_folder(dir))
        say(QStringLiteral("Открываю папку ") + dir);
    else
        fail(QStringLiteral("Не удалось открыть папку ") + dir);
}
