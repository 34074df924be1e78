#include "ui/screens/settings_screen.h"

#include "catalogue/beatsaver_api.h"
#include "app/game_playlists.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "account/bookmarks_store.h"
#include "settings/layout_mode.h"
#include "platform/saf_folder.h"
#include "account/web_login.h"
#include "preview/preview_player.h"
#include "platform/device_info.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "ui/widgets/drag_scroll_container.h"
#include "covers/image_cache.h"
#include "ui/widgets/elide_label.h"
#include "ui/widgets/loading_row.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGlobal>

#include <cmath>

namespace {

const char* TARGET_PROPERTY = "tundrelTarget";

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

int count_subdirs(const QString& path, int limit)
{
    return int(QuestPaths::list_subdirs(path, limit).size());
}

}  // namespace

SettingsScreen::SettingsScreen(QWidget* parent)
    : Screen(parent)
{
}

SettingsScreen::~SettingsScreen() = default;

QString SettingsScreen::screen_title() const
{
    return QStringLiteral("Настройки");
}

QString SettingsScreen::screen_subtitle() const
{
    return QStringLiteral("папки, права, загрузки");
}

AppSettings* SettingsScreen::_settings() const
{
    return services && services->settings ? services->settings.get() : nullptr;
}

void SettingsScreen::_toast(const QString& message)
{
    if (_status)
        _status->setText(message);
    notify(message);
}

void SettingsScreen::_save_settings()
{
    if (AppSettings* settings = _settings())
        settings->save_to_disk();
}

// A raised panel with a column inside, the shape of every section here.
QVBoxLayout* SettingsScreen::_raised_column(QFrame** panel, int spacing)
{
    *panel = make_panel(AppTheme::SURFACE_RAISED);
    auto* layout = new QVBoxLayout(*panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// ---- frame -----------------------------------------------------------------

void SettingsScreen::build()
{
    ScrollList scroll = make_scroll(AppTheme::GAP * 2);
    _scroll = scroll.scroll;
    _scroll_list = scroll.list;
    // Keeps the panels off the scroll bar.
    scroll.layout->setContentsMargins(0, 0, 8, 0);
    body()->addWidget(scroll.scroll, 1);

    _status = make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::ACCENT);
    _status->setObjectName(QStringLiteral("Status"));
    scroll.layout->addWidget(_status);

    _saf = std::make_unique<SafFolder>();
    connect(_saf.get(), &SafFolder::access_result, this, [this](bool ok, const QString& message) {
        refresh_shared();
        _toast((ok ? QStringLiteral("Доступ выдан · ") : QStringLiteral("Доступ не выдан · ")) + message);
    });
    connect(_saf.get(), &SafFolder::copy_progress, this, [this](int done, int total, const QString& name) {
        _access_text->setText(QStringLiteral("Переношу %1 из %2: %3").arg(done).arg(total).arg(name));
    });
    connect(_saf.get(), &SafFolder::copy_result, this,
            [this](bool ok, int, int failed, const QString& message) {
                refresh_shared();
                _toast(message);
                if (!ok && failed > 0)
                    qWarning().noquote() << QStringLiteral("перенос в Song Beater: %1").arg(message);
            });
    connect(_saf.get(), &SafFolder::file_manager_result, this, [this](bool ok, const QString& message) {
        refresh_shared();
        if (!ok)
            _toast(message);
    });

    const auto add_section = [&](const QString& title) {
        QWidget* section = make_section(title);
        scroll.layout->addWidget(section);
        return static_cast<QVBoxLayout*>(section->layout());
    };

    _build_folders();
    QVBoxLayout* folders = add_section(QStringLiteral("Папки для карт"));
    folders->addWidget(_cards);
    {
        QWidget* row = make_flow_row(10);
        QPushButton* detect = make_button(QStringLiteral("Определить папки автоматически"), true);
        QPushButton* save_button = make_button(QStringLiteral("Сохранить"));
        connect(detect, &QPushButton::clicked, this, &SettingsScreen::autodetect);
        connect(save_button, &QPushButton::clicked, this, &SettingsScreen::save);
        row->layout()->addWidget(detect);
        row->layout()->addWidget(save_button);
        folders->addWidget(row);
        _auto_detect = new QCheckBox(QStringLiteral("Определять папки при запуске"));
        AppTheme::set_font_size(_auto_detect, AppTheme::FONT_BODY);
        AppTheme::set_text_color(_auto_detect, AppTheme::TEXT);
        _auto_detect->setChecked(_settings() && _settings()->auto_detect_dirs);
        connect(_auto_detect, &QCheckBox::toggled, this, [this](bool on) {
            if (AppSettings* settings = _settings()) {
                settings->auto_detect_dirs = on;
                settings->save_to_disk();
            }
        });
        folders->addWidget(_auto_detect);
    }

    QVBoxLayout* access = add_section(QStringLiteral("Доступ к файлам"));
    _build_access();
    access->addWidget(_permission->parentWidget());

    QVBoxLayout* interface = add_section(QStringLiteral("Интерфейс"));
    _build_interface();
    interface->addWidget(_layout_buttons.first()->parentWidget()->parentWidget());

    QVBoxLayout* sound = add_section(QStringLiteral("Загрузки и звук"));
    _build_sound();
    sound->addWidget(_concurrency->parentWidget()->parentWidget());

    QVBoxLayout* account = add_section(QStringLiteral("Аккаунт BeatSaver"));
    _account_section = account->parentWidget();
    _account_section->setObjectName(QStringLiteral("AccountSection"));
    _build_account();
    account->addWidget(_account_line->parentWidget());

    QVBoxLayout* diagnostics = add_section(QStringLiteral("Диагностика"));
    _build_diagnostics();
    diagnostics->addWidget(_report->parentWidget());
    {
        QWidget* row = make_flow_row(10);
        QPushButton* refresh_button = make_button(QStringLiteral("Обновить"));
        QPushButton* copy_report = make_button(QStringLiteral("Скопировать отчёт"));
        connect(refresh_button, &QPushButton::clicked, this, &SettingsScreen::refresh_report);
        connect(copy_report, &QPushButton::clicked, this, [this] {
            DeviceInfo::current().set_clipboard_text(_report->text());
            _toast(QStringLiteral("Отчёт скопирован"));
        });
        row->layout()->addWidget(refresh_button);
        row->layout()->addWidget(copy_report);
        diagnostics->addWidget(row);
    }

    QVBoxLayout* about = add_section(QStringLiteral("О приложении"));
    about->addWidget(make_wrapped_label(
        QStringLiteral("Версия, автор и условия использования."), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    QPushButton* about_button = make_button(QStringLiteral("О приложении"), true);
    about_button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(about_button, &QPushButton::clicked, this, [this] { go_to(TARGET_ABOUT); });
    about->addWidget(about_button);

    refresh_permission();
    refresh_shared();
    refresh_account();
    refresh_report();

    on_params(params);
}

void SettingsScreen::on_resume()
{
    refresh_permission();
    refresh_report();
}

void SettingsScreen::on_params(const NavParams& parameters)
{
    if (!parameters.focus_account)
        return;
    _focus_pending = true;
    if (isVisible())
        _focus_account();
}

void SettingsScreen::showEvent(QShowEvent* event)
{
    Screen::showEvent(event);
    if (_focus_pending)
        _focus_account();
}

void SettingsScreen::_focus_account()
{
    // The list lays itself out on the next turn; scroll once the section has its place.
    QPointer<SettingsScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->_scroll || !self->_account_section || !self->isVisible())
            return;
        self->_focus_pending = false;
        if (QWidget* content = self->_scroll->widget(); content && content->layout())
            content->layout()->activate();
        const int top = self->_account_section->mapTo(self->_scroll->widget(), QPoint(0, 0)).y();
        self->_scroll->verticalScrollBar()->setValue(top);
        if (self->_login_button && self->_login_button->isEnabled())
            self->_login_button->setFocus(Qt::OtherFocusReason);
        else if (self->_cookie_field)
            self->_cookie_field->setFocus(Qt::OtherFocusReason);
    });
}

// ---- folders ---------------------------------------------------------------

QString SettingsScreen::_dir_for(const QString& target_id) const
{
    const AppSettings* settings = _settings();
    const QString configured = settings ? settings->target_dir(target_id) : QString();
    if (!configured.isEmpty())
        return configured;
    const QuestPaths::TargetPtr detected = QuestPaths::target_for(target_id);
    return detected ? detected->path : QString();
}

void SettingsScreen::_build_folders()
{
    _cards = new QWidget;
    _cards->setObjectName(QStringLiteral("Cards"));
    _cards_layout = new QVBoxLayout(_cards);
    _cards_layout->setContentsMargins(0, 0, 0, 0);
    _cards_layout->setSpacing(AppTheme::GAP);
    _rebuild_cards();
}

void SettingsScreen::_rebuild_cards()
{
    while (QLayoutItem* item = _cards_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // A card's own button may be what asked for the rebuild.
            widget->deleteLater();
        }
        delete item;
    }
    for (const QString& id : {QuestPaths::TARGET_BEAT_SABER, QuestPaths::TARGET_SONG_BEATER})
        _cards_layout->addWidget(_make_card(id));
}

QWidget* SettingsScreen::_make_card(const QString& target_id)
{
    const QuestPaths::TargetPtr detected = QuestPaths::target_for(target_id);
    const AppSettings* settings = _settings();
    const QString configured = settings ? settings->target_dir(target_id) : QString();
    const QString detected_path = detected ? detected->path : QString();

    QFrame* card = nullptr;
    QVBoxLayout* layout = _raised_column(&card, 8);
    card->setProperty(TARGET_PROPERTY, target_id);
    card->setObjectName(QStringLiteral("Card_") + target_id);

    const bool usable = detected && detected->is_usable();
    QLabel* head = make_wrapped_label(
        AppSettings::target_label(target_id) + QStringLiteral(" — ") + (detected ? detected->status_text() : QString()),
        AppTheme::FONT_SUBHEADING, usable ? AppTheme::SUCCESS : AppTheme::WARNING);
    head->setObjectName(QStringLiteral("Head"));
    layout->addWidget(head);

    auto* found = new ElideLabel(QStringLiteral("Определено: %1").arg(detected_path), AppTheme::FONT_SMALL,
                                 AppTheme::TEXT_MUTED);
    found->setObjectName(QStringLiteral("Detected"));
    layout->addWidget(found);
    auto* into = new ElideLabel(QStringLiteral("Скачиваю в: %1").arg(configured.isEmpty() ? detected_path : configured),
                                AppTheme::FONT_SMALL, AppTheme::TEXT);
    into->setObjectName(QStringLiteral("Into"));
    layout->addWidget(into);
    if (detected && !detected->note.isEmpty())
        layout->addWidget(make_wrapped_label(detected->note, AppTheme::FONT_SMALL, AppTheme::TEXT_DIM));

    QWidget* manual = make_flow_row(10);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("Field"));
    field->setPlaceholderText(detected_path);
    field->setText(configured);
    field->setMinimumWidth(280);
    AppTheme::style_line_edit(field);
    QPushButton* set_button = make_button(QStringLiteral("Указать вручную"));
    QPushButton* reset_button = make_button(QStringLiteral("Сбросить"));
    manual->layout()->addWidget(field);
    manual->layout()->addWidget(set_button);
    manual->layout()->addWidget(reset_button);
    layout->addWidget(manual);

    QWidget* checks = make_flow_row(10);
    QPushButton* write_button = make_button(QStringLiteral("Проверить запись"));
    QPushButton* create_button = make_button(QStringLiteral("Создать папку"));
    checks->layout()->addWidget(write_button);
    checks->layout()->addWidget(create_button);
    layout->addWidget(checks);

    const QStringList existing = QuestPaths::list_subdirs(detected_path, 3);
    if (!existing.isEmpty())
        layout->addWidget(make_wrapped_label(QStringLiteral("Уже есть: %1").arg(existing.join(QStringLiteral(", "))),
                                             AppTheme::FONT_SMALL, AppTheme::TEXT_DIM));

    connect(set_button, &QPushButton::clicked, this,
            [this, target_id, field] { set_manual_dir(target_id, field->text()); });
    connect(field, &QLineEdit::returnPressed, this,
            [this, target_id, field] { set_manual_dir(target_id, field->text()); });
    connect(reset_button, &QPushButton::clicked, this, [this, target_id] { reset_dir(target_id); });
    connect(write_button, &QPushButton::clicked, this, [this, target_id] { test_write(target_id); });
    connect(create_button, &QPushButton::clicked, this, [this, target_id] { create_dir(target_id); });
    return card;
}

QPushButton* SettingsScreen::card_button(const QString& target_id, const QString& caption) const
{
    if (!_cards)
        return nullptr;
    for (QWidget* card : _cards->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (card->property(TARGET_PROPERTY).toString() != target_id || card->isHidden())
            continue;
        for (QPushButton* button : card->findChildren<QPushButton*>())
            if (button->text() == caption)
                return button;
    }
    return nullptr;
}

QLineEdit* SettingsScreen::card_field(const QString& target_id) const
{
    if (!_cards)
        return nullptr;
    for (QWidget* card : _cards->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (card->property(TARGET_PROPERTY).toString() == target_id && !card->isHidden())
            return card->findChild<QLineEdit*>(QStringLiteral("Field"));
    return nullptr;
}

void SettingsScreen::autodetect()
{
    AppSettings* settings = _settings();
    if (!settings)
        return;
    QStringList lines;
    for (const QuestPaths::TargetPtr& target : QuestPaths::detect_all()) {
        if (!target)
            continue;
        if (target->is_usable())
            settings->set_target_dir(target->id, target->path);
        lines.append(QStringLiteral("%1: %2").arg(target->label, target->status_text()));
    }
    settings->dirs_autodetected = true;
    settings->save_to_disk();
    _rebuild_cards();
    _toast(lines.join(QStringLiteral(" · ")));
}

void SettingsScreen::save()
{
    _save_settings();
    _toast(QStringLiteral("Настройки сохранены"));
}

void SettingsScreen::set_manual_dir(const QString& target_id, const QString& typed)
{
    AppSettings* settings = _settings();
    const QString path = typed.trimmed();
    if (path.isEmpty()) {
        _toast(QStringLiteral("Пустой путь"));
        return;
    }
    // A relative path would land wherever the process happens to run.
    if (!QDir::isAbsolutePath(path)) {
        _toast(QStringLiteral("Нужен полный путь от корня, например /sdcard/…: %1").arg(path));
        return;
    }
    if (!settings)
        return;
    settings->set_target_dir(target_id, path);
    settings->save_to_disk();
    _toast(QStringLiteral("Папка сохранена: %1").arg(path));
    _rebuild_cards();
}

void SettingsScreen::reset_dir(const QString& target_id)
{
    AppSettings* settings = _settings();
    if (!settings)
        return;
    settings->set_target_dir(target_id, QString());
    settings->save_to_disk();
    _toast(QStringLiteral("Папка сброшена на автоопределение"));
    _rebuild_cards();
}

void SettingsScreen::test_write(const QString& target_id)
{
    const QString dir = _dir_for(target_id);
    _toast(QuestPaths::is_writable(dir) ? QStringLiteral("Запись в %1 работает").arg(dir)
                                        : QStringLiteral("Запись в %1 недоступна").arg(dir));
    _rebuild_cards();
}

void SettingsScreen::create_dir(const QString& target_id)
{
    const QString dir = _dir_for(target_id);
    _toast(QuestPaths::ensure_dir(dir) ? QStringLiteral("Папка готова: %1").arg(dir)
                                       : QStringLiteral("Не удалось создать папку"));
    _rebuild_cards();
}

// ---- file access -------------------------------------------------------------

void SettingsScreen::_build_access()
{
    QFrame* panel = nullptr;
    QVBoxLayout* layout = _raised_column(&panel, 10);

    _permission = make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::WARNING);
    _permission->setObjectName(QStringLiteral("Permission"));
    layout->addWidget(_permission);
    QWidget* row = make_flow_row(10);
    _permission_button = make_button(QStringLiteral("Разрешить доступ ко всем файлам"), true);
    QPushButton* again = make_button(QStringLiteral("Проверить снова"));
    row->layout()->addWidget(_permission_button);
    row->layout()->addWidget(again);
    layout->addWidget(row);
    connect(_permission_button, &QPushButton::clicked, this, [this] {
        QuestPaths::request_all_files_access();
        _toast(QStringLiteral("Открываю системный экран разрешений"));
    });
    connect(again, &QPushButton::clicked, this, &SettingsScreen::refresh_permission);

    layout->addWidget(make_label(QStringLiteral("Song Beater"), AppTheme::FONT_SUBHEADING, AppTheme::TEXT));
    _shared_state = make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::WARNING);
    _shared_state->setObjectName(QStringLiteral("SharedState"));
    layout->addWidget(_shared_state);

    QWidget* managers = make_flow_row(10);
    _open_inbox = make_button(QStringLiteral("Открыть папку с картами"), true);
    _open_song_beater = make_button(QStringLiteral("Открыть папку Song Beater"));
    managers->layout()->addWidget(_open_inbox);
    managers->layout()->addWidget(_open_song_beater);
    layout->addWidget(managers);
    _file_manager_text = make_wrapped_label(QString(), AppTheme::FONT_TINY, AppTheme::TEXT_DIM);
    _file_manager_text->setObjectName(QStringLiteral("FileManagerText"));
    layout->addWidget(_file_manager_text);

    QWidget* bridge = make_flow_row(10);
    _access_button = make_button(QStringLiteral("Дать доступ к папке Android"), false, AppTheme::FONT_SMALL);
    _copy_button = make_button(QStringLiteral("Перенести карты в Song Beater"), false, AppTheme::FONT_SMALL);
    bridge->layout()->addWidget(_access_button);
    bridge->layout()->addWidget(_copy_button);
    layout->addWidget(bridge);
    _access_text = make_wrapped_label(QString(), AppTheme::FONT_TINY, AppTheme::TEXT_DIM);
    _access_text->setObjectName(QStringLiteral("AccessText"));
    layout->addWidget(_access_text);

    layout->addWidget(make_label(QStringLiteral("Запасной путь"), AppTheme::FONT_SUBHEADING, AppTheme::TEXT));
    QPushButton* adb = make_button(QStringLiteral("Скопировать adb-команду для Song Beater"));
    adb->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout->addWidget(adb);
    QLabel* command = make_wrapped_label(QuestPaths::song_beater_adb_command(), AppTheme::FONT_TINY,
                                         AppTheme::TEXT_DIM);
    command->setObjectName(QStringLiteral("AdbCommand"));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(command);
    layout->addWidget(make_wrapped_label(
        QStringLiteral("Папка Song Beater лежит внутри Android/data другого приложения: Android 11+ запрещает "
                       "туда писать любым сторонним приложениям (даже с полным доступом к файлам), а "
                       "системный выбор папки на Horizon OS не даёт выдать саму папку Android — внутри видно "
                       "только «media». Поэтому основной путь — системный файловый менеджер кнопками выше, а "
                       "этой командой через adb карты можно перенести с компьютера."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_DIM));

    connect(adb, &QPushButton::clicked, this, [this] {
        DeviceInfo::current().set_clipboard_text(QuestPaths::song_beater_adb_command());
        _toast(QStringLiteral("Команда скопирована в буфер"));
    });
    connect(_open_inbox, &QPushButton::clicked, this, [this] {
        _toast(_saf->open_folder(QuestPaths::inbox_dir_rel())
                   ? QStringLiteral("Открываю папку с картами")
                   : QStringLiteral("Системный файловый менеджер недоступен"));
    });
    connect(_open_song_beater, &QPushButton::clicked, this, [this] {
        _toast(_saf->open_song_beater_folder() ? QStringLiteral("Открываю папку Song Beater")
                                               : QStringLiteral("Системный файловый менеджер недоступен"));
    });
    connect(_access_button, &QPushButton::clicked, this, [this] {
        _toast(_saf->request_access() ? QStringLiteral("Выбери папку Android в системном окне")
                                      : QStringLiteral("Плагин доступа к папке Song Beater недоступен"));
    });
    connect(_copy_button, &QPushButton::clicked, this, [this] {
        _copy_button->setEnabled(false);
        _access_text->setText(QStringLiteral("Переношу карты в Song Beater…"));
        if (!_saf->copy_to_song_beater(QuestPaths::inbox_dir(), true)) {
            _toast(QStringLiteral("Плагин доступа к папке Song Beater недоступен"));
            refresh_shared();
        }
    });
}

void SettingsScreen::refresh_permission()
{
    if (!_permission)
        return;
    const bool granted = QuestPaths::has_all_files_access();
    _permission->setText(QuestPaths::permission_text());
    AppTheme::set_text_color(_permission, granted ? AppTheme::SUCCESS : AppTheme::WARNING);
    _permission_button->setText(granted ? QStringLiteral("Доступ уже выдан")
                                        : QStringLiteral("Разрешить доступ ко всем файлам"));
    _permission_button->setEnabled(!granted);
}

void SettingsScreen::refresh_shared()
{
    if (!_shared_state)
        return;
    const bool available = _saf->is_available();
    const bool granted = available && _saf->has_access();
    const bool file_manager = available && _saf->has_file_manager();
    const int maps = int(QuestPaths::inbox_maps(500).size());

    _shared_state->setText(_saf->state_text());
    AppTheme::set_text_color(_shared_state, granted ? AppTheme::SUCCESS : AppTheme::WARNING);

    _open_inbox->setEnabled(file_manager);
    _open_song_beater->setEnabled(file_manager);
    _open_inbox->setText(maps > 0 ? QStringLiteral("Открыть папку с картами (%1)").arg(maps)
                                  : QStringLiteral("Открыть папку с картами"));

    QString manager_text;
    if (!QuestPaths::is_android())
        manager_text = QStringLiteral("Системный файловый менеджер есть только в сборке для шлема.");
    else if (!file_manager)
        manager_text = QStringLiteral("Системный файловый менеджер не найден — переноси карты adb-командой ниже.");
    else {
        manager_text = QStringLiteral("Способ без компьютера: ") + QuestPaths::file_manager_hint();
        if (maps == 0)
            manager_text += QStringLiteral(" Во «входящей» папке пока пусто — сначала скачай карты.");
    }
    _file_manager_text->setText(manager_text);

    _access_button->setVisible(available && !granted);
    _copy_button->setVisible(granted);
    _copy_button->setEnabled(maps > 0);
    _copy_button->setText(maps > 0 ? QStringLiteral("Перенести карты в Song Beater (%1)").arg(maps)
                                   : QStringLiteral("Перенести карты в Song Beater"));

    QString access_text;
    if (!QuestPaths::is_android())
        access_text = QStringLiteral("Перенос карт делается на шлеме: там есть и системный файловый менеджер, и "
                                     "доступ к Android. На компьютере папки Song Beater нет — переносить нечего.");
    else if (!available)
        access_text = QStringLiteral("В этой сборке нет плагина доступа — переноси карты adb-командой ниже.");
    else if (!granted)
        access_text = QStringLiteral("Запасной путь: «Дать доступ к папке Android» — система откроет окно выбора "
                                     "папки, но на Horizon OS она обычно не разрешает выдать папку Android "
                                     "стороннему приложению (видно только «media»).");
    else if (maps == 0)
        access_text = QStringLiteral("Доступ к папке Android выдан. Во «входящей» папке пусто: сначала скачай "
                                     "карты — они сложатся туда автоматически, потом эта кнопка перенесёт их в "
                                     "Song Beater.");
    else
        access_text = QStringLiteral("К переносу готово: %1. После удачного переноса «входящая» папка очищается, "
                                     "а Song Beater видит карты сразу.")
                          .arg(_saf->folder_summary(QuestPaths::inbox_dir()));
    _access_text->setText(access_text);
}

// ---- interface ---------------------------------------------------------------

void SettingsScreen::_build_interface()
{
    QFrame* panel = nullptr;
    QVBoxLayout* layout = _raised_column(&panel, 10);
    layout->addWidget(make_wrapped_label(
        QStringLiteral("Режим меняется сам по форме окна: узкое окно — вертикальный, широкое — ландшафтный. "
                       "Вертикальный режим: кнопки шапки уходят под заголовок, а кнопки строк — под название "
                       "карты."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    QWidget* modes = make_flow_row(10);
    for (const QString& mode : LayoutMode::modes()) {
        QPushButton* button = make_button(LayoutMode::label(mode));
        button->setProperty("tundrelMode", mode);
        connect(button, &QPushButton::clicked, this, [this, mode] { choose_layout_mode(mode); });
        modes->layout()->addWidget(button);
        _layout_buttons.append(button);
    }
    layout->addWidget(modes);
    layout->addWidget(make_wrapped_label(
        QStringLiteral("На телефоне приложение поворачивается вслед за устройством — вместе с ним меняется и "
                       "раскладка. На шлеме экран всегда горизонтальный. Если телефон должен оставаться "
                       "горизонтальным, выбери «Только горизонтально»."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    QWidget* rotation = make_flow_row(10);
    for (bool follow : {true, false}) {
        QPushButton* button = make_button(LayoutMode::follow_label(follow));
        connect(button, &QPushButton::clicked, this, [this, follow] { choose_rotation(follow); });
        rotation->layout()->addWidget(button);
        _rotation_buttons.append(button);
    }
    layout->addWidget(rotation);
    layout->addWidget(make_wrapped_label(
        QStringLiteral("Размер интерфейса: крупнее — легче прочитать и попасть указателем, мельче — больше строк "
                       "на экране."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    QWidget* sizes = make_flow_row(10);
    for (int percent : {80, 90, 100, 110, 125, 150}) {
        QPushButton* button = make_button(QStringLiteral("%1 %").arg(percent));
        button->setProperty("tundrelScale", percent);
        connect(button, &QPushButton::clicked, this, [this, percent] { choose_ui_scale(percent); });
        sizes->layout()->addWidget(button);
        _scale_buttons.append(button);
    }
    layout->addWidget(sizes);
    _restyle_layout_buttons();
    _restyle_rotation_buttons();
    _restyle_scale_buttons();
}

void SettingsScreen::_restyle_scale_buttons()
{
    const int current = _settings() ? _settings()->ui_scale_percent : 100;
    for (QPushButton* button : std::as_const(_scale_buttons)) {
        if (button->property("tundrelScale").toInt() == current)
            AppTheme::style_button_primary(button);
        else
            AppTheme::style_button_secondary(button);
    }
}

void SettingsScreen::choose_ui_scale(int percent)
{
    if (!services)
        return;
    services->set_ui_scale(percent);
    _restyle_scale_buttons();
    _toast(QStringLiteral("Размер интерфейса: %1 %").arg(_settings() ? _settings()->ui_scale_percent : percent));
}

void SettingsScreen::_restyle_layout_buttons()
{
    const QString current = _settings() ? _settings()->layout_mode : QStringLiteral("auto");
    for (QPushButton* button : std::as_const(_layout_buttons)) {
        if (button->property("tundrelMode").toString() == current)
            AppTheme::style_button_primary(button);
        else
            AppTheme::style_button_secondary(button);
    }
}

void SettingsScreen::_restyle_rotation_buttons()
{
    const bool follow = !_settings() || _settings()->follow_device;
    for (int i = 0; i < _rotation_buttons.size(); ++i) {
        if ((i == 0) == follow)
            AppTheme::style_button_primary(_rotation_buttons.at(i));
        else
            AppTheme::style_button_secondary(_rotation_buttons.at(i));
    }
}

void SettingsScreen::choose_layout_mode(const QString& mode)
{
    AppSettings* settings = _settings();
    if (!settings || !services)
        return;
    settings->layout_mode = mode;
    settings->save_to_disk();
    QSize size = window() ? window()->size() : QSize();
    if (size.width() <= 0 || size.height() <= 0)
        size = this->size();
    services->set_portrait(LayoutMode::resolve(mode, size));
    _restyle_layout_buttons();
    _toast(QStringLiteral("Режим интерфейса: %1").arg(LayoutMode::label(mode)));
}

void SettingsScreen::choose_rotation(bool follow)
{
    if (!services)
        return;
    services->request_follow_device(follow);
    _restyle_rotation_buttons();
    _toast(QStringLiteral("Поворот экрана: %1").arg(LayoutMode::follow_label(follow)));
}

// ---- downloads and sound -------------------------------------------------------

void SettingsScreen::_build_sound()
{
    QFrame* panel = nullptr;
    QVBoxLayout* layout = _raised_column(&panel, 10);

    QWidget* concurrency = make_flow_row(10);
    concurrency->layout()->addWidget(make_key_label(QStringLiteral("Одновременных загрузок")));
    _concurrency = new QComboBox;
    _concurrency->setObjectName(QStringLiteral("Concurrency"));
    _concurrency->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
    AppTheme::set_font_size(_concurrency, AppTheme::FONT_BODY);
    _concurrency->setMinimumSize(96, 40);
    const int current = _settings() ? qBound(1, _settings()->download_concurrency, 4) : AppSettings::DEFAULT_CONCURRENCY;
    _concurrency->setCurrentIndex(current - 1);
    connect(_concurrency, &QComboBox::activated, this, [this](int index) { choose_concurrency(index + 1); });
    concurrency->layout()->addWidget(_concurrency);
    layout->addWidget(concurrency);

    QWidget* volume = new QWidget;
    auto* volume_layout = new QHBoxLayout(volume);
    volume_layout->setContentsMargins(0, 0, 0, 0);
    volume_layout->setSpacing(12);
    volume_layout->addWidget(make_key_label(QStringLiteral("Громкость превью")));
    _volume = new QSlider(Qt::Horizontal);
    _volume->setObjectName(QStringLiteral("Volume"));
    _volume->setRange(-30, 6);
    _volume->setSingleStep(1);
    _volume->setPageStep(3);
    _volume->setMinimumHeight(40);
    const double db = _settings() ? _settings()->preview_volume_db : 0.0;
    _volume->setValue(int(std::lround(qBound(-30.0, db, 6.0))));
    _volume_value = make_label(QStringLiteral("%1 dB").arg(int(std::trunc(db))), AppTheme::FONT_BODY, AppTheme::TEXT);
    _volume_value->setObjectName(QStringLiteral("VolumeValue"));
    _volume_value->setMinimumWidth(72);
    volume_layout->addWidget(_volume, 1);
    volume_layout->addWidget(_volume_value);
    layout->addWidget(volume);

    // A drag saves when it ends; keys and the wheel have no end, so their
    // changes are saved once they settle.
    _volume_save = new QTimer(this);
    _volume_save->setSingleShot(true);
    _volume_save->setInterval(VOLUME_SAVE_DELAY_MS);
    connect(_volume_save, &QTimer::timeout, this, &SettingsScreen::_save_settings);
    connect(_volume, &QSlider::valueChanged, this, &SettingsScreen::_on_volume_moved);
    connect(_volume, &QSlider::sliderReleased, this, [this] {
        _volume_save->stop();
        _save_settings();
    });

    QWidget* caches = make_flow_row(10);
    QPushButton* covers = make_button(QStringLiteral("Очистить кэш обложек"));
    QPushButton* previews = make_button(QStringLiteral("Очистить кэш превью"));
    QPushButton* archives = make_button(QStringLiteral("Удалить временные архивы"));
    connect(covers, &QPushButton::clicked, this, &SettingsScreen::clear_cover_cache);
    connect(previews, &QPushButton::clicked, this, &SettingsScreen::clear_preview_cache);
    connect(archives, &QPushButton::clicked, this, &SettingsScreen::clear_temp_archives);
    for (QPushButton* button : {covers, previews, archives})
        caches->layout()->addWidget(button);
    layout->addWidget(caches);
}

void SettingsScreen::choose_concurrency(int count)
{
    AppSettings* settings = _settings();
    if (!settings)
        return;
    count = qBound(1, count, 4);
    settings->download_concurrency = count;
    settings->save_to_disk();
    if (_concurrency && _concurrency->currentIndex() != count - 1)
        _concurrency->setCurrentIndex(count - 1);
    _toast(QStringLiteral("Одновременных загрузок: %1").arg(count));
}

void SettingsScreen::_on_volume_moved(int value)
{
    AppSettings* settings = _settings();
    if (!settings)
        return;
    settings->preview_volume_db = double(value);
    if (services && services->preview)
        services->preview->set_volume_db(double(value));
    _volume_value->setText(QStringLiteral("%1 dB").arg(value));
    if (!_volume->isSliderDown())
        _volume_save->start();
}

void SettingsScreen::empty_folder(const QString& path, const QStringList& keep)
{
    QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return;
    const QSet<QString> kept(keep.begin(), keep.end());
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        if (kept.contains(file.absoluteFilePath()))
            continue;
        QFile::remove(file.absoluteFilePath());
    }
    // Only empty subfolders go; nothing inside them is touched.
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders)
        dir.rmdir(folder.fileName());
}

void SettingsScreen::clear_cover_cache()
{
    if (services && services->images)
        services->images->clear_disk();
    _toast(QStringLiteral("Кэш обложек очищен"));
}

void SettingsScreen::clear_preview_cache()
{
    // The player spares the preview it is fetching right now.
    if (services && services->preview)
        services->preview->clear_cache();
    else
        empty_folder(PreviewPlayer::CACHE_SUBDIR());
    _toast(QStringLiteral("Кэш превью очищен"));
}

void SettingsScreen::clear_temp_archives()
{
    // A running job is still writing its archive; pulling it away would make
    // the transfer write into a file that no longer exists.
    QStringList keep;
    if (services && services->downloads) {
        for (const DownloadManager::JobPtr& job : services->downloads->active_jobs())
            if (!job->zip_path.isEmpty())
                keep.append(QFileInfo(job->zip_path).absoluteFilePath());
    }
    empty_folder(QuestPaths::resolve(QuestPaths::beatsaver_temp_dir()), keep);
    _toast(QStringLiteral("Временные архивы удалены"));
}

// ---- account -----------------------------------------------------------------

void SettingsScreen::_build_account()
{
    QFrame* panel = nullptr;
    QVBoxLayout* layout = _raised_column(&panel, 10);
    layout->addWidget(make_wrapped_label(
        QStringLiteral("OAuth BeatSaver требует client_secret, а публичной регистрации клиентов у него нет — "
                       "поэтому вход идёт по cookie-сессии сайта: приложение открывает форму входа BeatSaver "
                       "внутри себя и забирает cookie BMSESSIONID. Сервер принимает её так же, как токен, а "
                       "токены приложение не использует. Cookie живёт 7 суток, потом надо войти заново."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    _account_line = make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::ACCENT);
    _account_line->setObjectName(QStringLiteral("AccountLine"));
    layout->addWidget(_account_line);
    _busy = new LoadingRow(QStringLiteral("Проверяю доступ к аккаунту…"), 22);
    layout->addWidget(_busy);

    _login_button = make_button(QStringLiteral("Войти через браузер"), true);
    _login_button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(_login_button, &QPushButton::clicked, this, &SettingsScreen::press_login);
    layout->addWidget(_login_button);
    _login_note = make_wrapped_label(
        QStringLiteral("Кнопка входа работает только в Android-сборке (на этой машине плагина WebView нет)."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
    _login_note->setVisible(!WebLogin::is_supported());
    layout->addWidget(_login_note);

    QWidget* row = make_flow_row(10);
    _cookie_field = new QLineEdit;
    _cookie_field->setObjectName(QStringLiteral("CookieField"));
    _cookie_field->setEchoMode(QLineEdit::Password);
    _cookie_field->setPlaceholderText(QStringLiteral("или вставь значение cookie BMSESSIONID вручную"));
    _cookie_field->setMinimumWidth(360);
    AppTheme::style_line_edit(_cookie_field);
    _apply_cookie = make_button(QStringLiteral("Применить cookie"));
    row->layout()->addWidget(_cookie_field);
    row->layout()->addWidget(_apply_cookie);
    layout->addWidget(row);
    connect(_apply_cookie, &QPushButton::clicked, this, [this] { apply_cookie(); });
    connect(_cookie_field, &QLineEdit::returnPressed, this, [this] { apply_cookie(); });

    if (services && services->web_login)
        connect(services->web_login.get(), &WebLogin::finished, this, &SettingsScreen::_on_login_finished);
}

void SettingsScreen::refresh_account()
{
    if (!_account_line || !services || !services->api)
        return;
    BeatSaverAPI& api = *services->api;
    _account_line->setText(api.has_session()
                               ? QStringLiteral("Вход выполнен по cookie-сессии (закладки аккаунта доступны).")
                               : QStringLiteral("Вход не выполнен — закладки хранятся только в приложении."));
    const bool authorized = api.is_authorized();
    _login_button->setText(authorized ? QStringLiteral("Выйти") : QStringLiteral("Войти через браузер"));
    // Signing out needs no plug-in: a pasted cookie can always be removed.
    _login_button->setEnabled(authorized || WebLogin::is_supported());
}

void SettingsScreen::press_login()
{
    if (!services || !services->api)
        return;
    if (services->api->is_authorized()) {
        _take_cookie(QString());
        _toast(QStringLiteral("Вышел из аккаунта BeatSaver"));
        return;
    }
    WebLogin* login = services->web_login.get();
    if (!login || !login->is_available()) {
        _toast(QStringLiteral("Вход через браузер доступен только в Android-сборке"));
        return;
    }
    if (login->is_open()) {
        login->close();
        return;
    }
    _toast(QStringLiteral("Открываю форму входа BeatSaver…"));
    if (!login->open()) {
        _toast(QStringLiteral("Не удалось открыть форму входа"));
        return;
    }
    _login_attempt = login->last_attempt();
}

void SettingsScreen::_on_login_finished(const QString& cookie)
{
    // Only a login opened here is answered here.
    const WebLogin* login = services ? services->web_login.get() : nullptr;
    if (!login || _login_attempt == 0 || login->finished_attempt() != _login_attempt)
        return;
    _login_attempt = 0;
    const QString value = AppSettings::clean_cookie(cookie);
    if (value.isEmpty()) {
        _toast(QStringLiteral("Вход отменён — сессия не получена"));
        refresh_account();
        return;
    }
    _take_cookie(value);
    _toast(QStringLiteral("Сессия получена, проверяю…"));
    _check_after_login();
}

// The client and the settings take the cookie (empty: signed out), and the
// account line and the report follow.
void SettingsScreen::_take_cookie(const QString& cookie)
{
    if (services)
        services->set_session(cookie);
    refresh_account();
    refresh_report();
}

QCoro::Task<> SettingsScreen::_check_after_login()
{
    QPointer<SettingsScreen> self(this);
    const int generation = ++_check_generation;
    std::shared_ptr<BeatSaverAPI> api = services->api;
    const BeatSaverAPI::ResultPtr result = co_await api->check_account_access();
    if (!self || generation != self->_check_generation)
        co_return;
    if (result && result->ok)
        self->_toast(QStringLiteral("Вход выполнен: закладки аккаунта доступны") + self->_cookie_lifetime_note());
    else
        self->_toast(QStringLiteral("Сессия сохранена, но сервер ответил: %1").arg(result ? result->error : QString()));
}

QCoro::Task<> SettingsScreen::apply_cookie()
{
    if (!services || !services->api || !_cookie_field)
        co_return;
    const QString value = AppSettings::clean_cookie(_cookie_field->text());
    if (value.isEmpty()) {
        _toast(QStringLiteral("Пустое значение cookie"));
        co_return;
    }
    // The secret leaves the field at once; it lives in the credential store.
    _cookie_field->clear();
    _take_cookie(value);
    _toast(QStringLiteral("Проверяю сессию…"));
    _busy->busy(QStringLiteral("Проверяю cookie-сессию…"));
    _busy->show();

    QPointer<SettingsScreen> self(this);
    const int generation = ++_check_generation;
    std::shared_ptr<BeatSaverAPI> api = services->api;
    const BeatSaverAPI::ResultPtr result = co_await api->check_account_access();
    if (!self)
        co_return;
    if (generation != self->_check_generation)
        co_return;
    self->_busy->idle();
    self->_busy->hide();
    if (result && result->ok)
        self->_toast(QStringLiteral("Вход выполнен — закладки аккаунта доступны") + self->_cookie_lifetime_note());
    else
        self->_toast(QStringLiteral("Сессия не принята: %1").arg(result ? result->error : QString()));
}

QString SettingsScreen::_cookie_lifetime_note() const
{
    const AppSettings* settings = _settings();
    if (settings && !settings->keeps_cookie_across_runs())
        return QStringLiteral(" (cookie хранится только до перезапуска приложения: защищённое хранилище недоступно)");
    return QString();
}

// ---- diagnostics ----------------------------------------------------------------

void SettingsScreen::_build_diagnostics()
{
    QFrame* panel = nullptr;
    QVBoxLayout* layout = _raised_column(&panel, 6);
    _report = make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _report->setObjectName(QStringLiteral("Report"));
    _report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_report);
}

void SettingsScreen::refresh_report()
{
    if (_report)
        _report->setText(build_report());
}

QString SettingsScreen::build_report() const
{
    const DeviceInfo& device = DeviceInfo::current();
    QStringList lines;
    lines << QStringLiteral("Версия приложения: %1").arg(services ? services->version : QString());
    lines << QStringLiteral("Qt: %1").arg(QString::fromLatin1(qVersion()).isEmpty() ? QStringLiteral("?")
                                                                                    : QString::fromLatin1(qVersion()));
    lines << QStringLiteral("Система: %1 (%2), Android: %3")
                 .arg(device.os_name(), device.os_version(), flag(device.is_android()));
    const QWidget* top = window();
    lines << QStringLiteral("Окно: %1×%2").arg(top ? top->width() : 0).arg(top ? top->height() : 0);
    lines << QStringLiteral("Право на все файлы: %1").arg(flag(QuestPaths::has_all_files_access()));
    lines << QStringLiteral("Папка приложения: %1").arg(QuestPaths::app_external_dir());
    lines << QStringLiteral("Входящие: %1").arg(QuestPaths::inbox_dir());
    const bool session = services && services->api && services->api->has_session();
    // Only whether a cookie is held: the report is meant to be copied and shared.
    lines << QStringLiteral("Доступ к аккаунту BeatSaver: %1").arg(session ? QStringLiteral("cookie-сессия")
                                                                           : QStringLiteral("нет"));
    lines << QStringLiteral("Закладок: %1").arg(services && services->bookmarks ? services->bookmarks->count() : 0);
    lines << QStringLiteral("Загрузок в журнале: %1")
                 .arg(services && services->downloads ? services->downloads->jobs.size() : 0);
    lines << QStringLiteral("Плейлистов игры: %1").arg(Bplist::count_in_folder());

    const QuestPaths::TargetPtr beat_saber = QuestPaths::detect_beat_saber();
    lines << QStringLiteral("Beat Saber: %1 — %2").arg(beat_saber->path, beat_saber->status_text());
    if (QuestPaths::dir_exists(beat_saber->path))
        lines << QStringLiteral("  папок в CustomLevels: %1").arg(count_subdirs(beat_saber->path, SUBDIR_COUNT_LIMIT));
    const QuestPaths::TargetPtr song_beater = QuestPaths::detect_song_beater();
    lines << QStringLiteral("Song Beater: %1 — %2").arg(song_beater->path, song_beater->status_text());
    if (QuestPaths::dir_exists(song_beater->path))
        lines << QStringLiteral("  папок в CustomSongs: %1").arg(count_subdirs(song_beater->path, SUBDIR_COUNT_LIMIT));
    if (_saf && _saf->is_available()) {
        lines << QStringLiteral("Системный файловый менеджер: %1").arg(flag(_saf->has_file_manager()));
        lines << QStringLiteral("Разрешение на папку Android (SAF): %1").arg(_saf->state_text());
    }
    return lines.join(QLatin1Char('\n'));
}
