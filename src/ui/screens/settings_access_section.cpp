/*
 * Builds the settings block that offers the routes for moving maps into the Song Beater folder and
 * shows which of them are open. The constructor makes the folder bridge, connects its signals,
 * builds the widgets and then runs both refresh methods, which give the empty labels their text.
 * Button presses call the bridge or QuestPaths. The bridge answers later through signals, whose
 * handlers refresh the widgets and report with say or fail. refresh_shared works out the texts and
 * button states of the Song Beater part in one pass from the bridge and the inbox, so a handler
 * need not restore single widgets itself.
 */
#include "ui/screens/settings_access_section.h"

#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "library/quest_paths.h"
#include "platform/device_info.h"
#include "platform/saf_folder.h"
#include "ui/shell/screen.h"

namespace {

// The two captions differ only in the arrow. Both name the contents, so the folded line already
// tells what it hides.
const QString FOLDED = QStringLiteral("▸ Только для шлема: доступ ко всем файлам, папка Song Beater и adb-команда");
const QString UNFOLDED = QStringLiteral("▾ Только для шлема: доступ ко всем файлам, папка Song Beater и adb-команда");

}  // namespace

// The order matters: the signals need the bridge object, set_unfolded needs the body, and the
// refresh methods write to labels that _build_body creates. The signal handlers use those labels
// too, but are connected before they exist; that works because they run only once a signal
// arrives.
SettingsAccessSection::SettingsAccessSection(Screen* host) : SettingsSection(host, QStringLiteral("Доступ к файлам"))
{
    _saf = std::make_unique<SafFolder>();
    _connect_bridge();
    // Only off Android is there a fold line. On Android _fold stays null, and set_unfolded takes
    // that as "cannot be folded". The button is added before the body, so it stands above it.
    if (!QuestPaths::is_android()) {
        _fold = Screen::make_button(FOLDED, false, AppTheme::FONT_SMALL);
        _fold->setObjectName(QStringLiteral("HeadsetFold"));
        _fold->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // isHidden tells whether the body itself was hidden, even while the whole section is not
        // on screen. isVisible would be false there for an unfolded body as well, and the toggle
        // would go the wrong way.
        connect(_fold, &QPushButton::clicked, this, [this] { set_unfolded(_body->isHidden()); });
        content()->addWidget(_fold);
    }
    _build_body();
    set_unfolded(QuestPaths::is_android());
    refresh_permission();
    refresh_shared();
}

// Defined here, where SafFolder is a complete type: the header only declares it, and unique_ptr
// cannot delete an incomplete type.
SettingsAccessSection::~SettingsAccessSection() = default;

void SettingsAccessSection::set_unfolded(bool unfolded)
{
    // Without a fold line the body is shown whatever the argument, since nothing on screen could
    // bring it back.
    _body->setVisible(unfolded || !_fold);
    if (_fold)
        _fold->setText(unfolded ? UNFOLDED : FOLDED);
}

// Each result handler calls refresh_shared before it reports, on failure as well as success, so
// the widgets follow the state the bridge has now and not the flag in the signal.
void SettingsAccessSection::_connect_bridge()
{
    connect(_saf.get(), &SafFolder::access_result, this, [this](bool ok, const QString& message) {
        refresh_shared();
        if (ok)
            say(QStringLiteral("Доступ выдан · ") + message);
        else
            fail(QStringLiteral("Доступ не выдан · ") + message);
    });
    // Progress borrows the label that otherwise explains the access state; the refresh_shared in
    // the copy_result handler puts the explanation back. With done 3 and total 12 it reads
    // "Переношу 3 из 12: …". The three values go in through one arg call, in a single pass, so a
    // name that contains %1 is shown as it is.
    connect(_saf.get(), &SafFolder::copy_progress, this, [this](int done, int total, const QString& name) {
        _access_text->setText(QStringLiteral("Переношу %1 из %2: %3").arg(QString::number(done), QString::number(total), name));
    });
    // This refresh also counts the inbox again and sets the copy button by it, which ends the
    // disabled state set when the copy was started.
    connect(_saf.get(), &SafFolder::copy_result, this, [this](bool ok, int, int failed, const QString& message) {
        refresh_shared();
        if (ok)
            say(message);
        else
            fail(message);
        // Only a copy with failed items is logged. One that fails with failed at 0 is told to the
        // user alone.
        if (!ok && failed > 0)
            qWarning().noquote() << QStringLiteral("перенос в Song Beater: ") + message;
    });
    // Success stays silent here, because the open buttons have already said that the folder is
    // being opened.
    connect(_saf.get(), &SafFolder::file_manager_result, this, [this](bool ok, const QString& message) {
        refresh_shared();
        if (!ok)
            fail(message);
    });
}

// Creates the widgets once, in their order from top to bottom. Labels whose text depends on the
// device start empty, so both refresh methods have to run afterwards. Later updates change these
// widgets in place and never build them again.
void SettingsAccessSection::_build_body()
{
    Screen* maker = host();
    _body = new QWidget;
    _body->setObjectName(QStringLiteral("HeadsetBody"));
    auto* body_layout = new QVBoxLayout(_body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    content()->addWidget(_body);
    QFrame* panel = maker->make_panel(AppTheme::SURFACE_RAISED);
    body_layout->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // The warning colour is only the starting value; refresh_permission sets text and colour
    // together.
    _permission = maker->make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::WARNING);
    _permission->setObjectName(QStringLiteral("Permission"));
    layout->addWidget(_permission);
    QWidget* row = maker->make_flow_row(10);
    _permission_button = Screen::make_button(QStringLiteral("Разрешить доступ ко всем файлам"), true);
    QPushButton* again = Screen::make_button(QStringLiteral("Проверить снова"));
    row->layout()->addWidget(_permission_button);
    row->layout()->addWidget(again);
    layout->addWidget(row);
    // The request gives no answer to this class: the decision is made on a system screen. Until
    // refresh_permission runs again, the label and this button keep the earlier state.
    connect(_permission_button, &QPushButton::clicked, this, [this] {
        QuestPaths::request_all_files_access();
        say(QStringLiteral("Открываю системный экран разрешений"));
    });
    // Reads the permission again on demand, for a user who comes back from the system screen.
    connect(again, &QPushButton::clicked, this, &SettingsAccessSection::refresh_permission);

    layout->addWidget(maker->make_label(QStringLiteral("Song Beater"), AppTheme::FONT_SUBHEADING, AppTheme::TEXT));
    _shared_state = maker->make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::WARNING);
    _shared_state->setObjectName(QStringLiteral("SharedState"));
    layout->addWidget(_shared_state);

    // Both buttons depend on the system file manager, and refresh_shared enables or disables them
    // together.
    QWidget* managers = maker->make_flow_row(10);
    _open_inbox = Screen::make_button(QStringLiteral("Открыть папку с картами"), true);
    _open_song_beater = Screen::make_button(QStringLiteral("Открыть папку Song Beater"));
    managers->layout()->addWidget(_open_inbox);
    managers->layout()->addWidget(_open_song_beater);
    layout->addWidget(managers);
    _file_manager_text = maker->make_wrapped_label(QString(), AppTheme::FONT_TINY, AppTheme::TEXT_DIM);
    _file_manager_text->setObjectName(QStringLiteral("FileManagerText"));
    layout->addWidget(_file_manager_text);

    // The fallback through access to the Android folder. refresh_shared shows at most one of these
    // two: first the button that asks for access, then, once it is granted, the one that copies.
    QWidget* bridge = maker->make_flow_row(10);
    _access_button = Screen::make_button(QStringLiteral("Дать доступ к папке Android"), false, AppTheme::FONT_SMALL);
    _copy_button = Screen::make_button(QStringLiteral("Перенести карты в Song Beater"), false, AppTheme::FONT_SMALL);
    bridge->layout()->addWidget(_access_button);
    bridge->layout()->addWidget(_copy_button);
    layout->addWidget(bridge);
    _access_text = maker->make_wrapped_label(QString(), AppTheme::FONT_TINY, AppTheme::TEXT_DIM);
    _access_text->setObjectName(QStringLiteral("AccessText"));
    layout->addWidget(_access_text);

    layout->addWidget(maker->make_label(QStringLiteral("Запасной путь"), AppTheme::FONT_SUBHEADING, AppTheme::TEXT));
    QPushButton* adb = Screen::make_button(QStringLiteral("Скопировать adb-команду для Song Beater"));
    adb->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout->addWidget(adb);
    QLabel* command =
        maker->make_wrapped_label(QuestPaths::song_beater_adb_command(), AppTheme::FONT_TINY, AppTheme::TEXT_DIM);
    command->setObjectName(QStringLiteral("AdbCommand"));
    // Lets the command be selected by hand too; a plain label's text cannot be.
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(command);
    layout->addWidget(maker->make_wrapped_label(
        QStringLiteral("Папка Song Beater лежит внутри Android/data другого приложения: Android 11+ запрещает "
                       "туда писать любым сторонним приложениям (даже с полным доступом к файлам), а "
                       "системный выбор папки на Horizon OS не даёт выдать саму папку Android — внутри видно "
                       "только «media». Поэтому основной путь — системный файловый менеджер кнопками выше, а "
                       "этой командой через adb карты можно перенести с компьютера."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_DIM));

    connect(adb, &QPushButton::clicked, this, [this] {
        // The same call fills the label above, so the copied text is the command on show.
        DeviceInfo::current().set_clipboard_text(QuestPaths::song_beater_adb_command());
        say(QStringLiteral("Команда скопирована в буфер"));
    });
    // The return value only tells whether the request could be made. A failure after that arrives
    // through file_manager_result.
    connect(_open_inbox, &QPushButton::clicked, this, [this] {
        if (_saf->open_folder(QuestPaths::inbox_dir_rel()))
            say(QStringLiteral("Открываю папку с картами"));
        else
            fail(QStringLiteral("Системный файловый менеджер недоступен"));
    });
    connect(_open_song_beater, &QPushButton::clicked, this, [this] {
        if (_saf->open_song_beater_folder())
            say(QStringLiteral("Открываю папку Song Beater"));
        else
            fail(QStringLiteral("Системный файловый менеджер недоступен"));
    });
    // A true result means only that the request went out. Whether access was given arrives later
    // in access_result, so the message here just tells the user what to pick.
    connect(_access_button, &QPushButton::clicked, this, [this] {
        if (_saf->request_access())
            say(QStringLiteral("Выбери папку Android в системном окне"));
        else
            fail(QStringLiteral("Плагин доступа к папке Song Beater недоступен"));
    });
    connect(_copy_button, &QPushButton::clicked, this, [this] {
        // Blocks a second press while the copy runs. The button stays disabled until the next
        // refresh_shared, which normally comes with copy_result.
        _copy_button->setEnabled(false);
        // Set before the call, so that it cannot overwrite a progress text from the copy.
        _access_text->setText(QStringLiteral("Переношу карты в Song Beater…"));
        // The bridge gets the inbox as this device has it, as the downloads screen does.
        if (!_saf->copy_to_song_beater(QuestPaths::resolve(QuestPaths::inbox_dir()), true)) {
            // The copy did not start, so no result is to be waited for: refresh_shared has to
            // restore the button and the label right here.
            fail(QStringLiteral("Плагин доступа к папке Song Beater недоступен"));
            refresh_shared();
        }
    });
}

// Reads the permission afresh and sets label, colour and button from it. Once it is granted, the
// button is disabled and its caption says so.
void SettingsAccessSection::refresh_permission()
{
    const bool granted = QuestPaths::has_all_files_access();
    _permission->setText(QuestPaths::permission_text());
    AppTheme::set_text_color(_permission, granted ? AppTheme::SUCCESS : AppTheme::WARNING);
    _permission_button->setText(granted ? QStringLiteral("Доступ уже выдан")
                                        : QStringLiteral("Разрешить доступ ко всем файлам"));
    _permission_button->setEnabled(!granted);
}

// Safe to repeat, as it keeps no state of its own: everything is derived from the bridge, the
// platform and the inbox. It replaces whatever _access_text held, progress included.
void SettingsAccessSection::refresh_shared()
{
    const bool available = _saf->is_available();
    // The flags build on each other: without the bridge, neither access nor a file manager is
    // asked about, and both count as absent.
    const bool granted = available && _saf->has_access();
    const bool file_manager = available && _saf->has_file_manager();
    // The number of maps found drives the captions, the copy button and the hints below. With 3
    // maps the buttons end in "(3)"; with none the number is left out.
    const int maps = int(QuestPaths::inbox_maps(500).size());
    const QString count = QString::number(maps);

    _shared_state->setText(_saf->state_text());
    AppTheme::set_text_color(_shared_state, granted ? AppTheme::SUCCESS : AppTheme::WARNING);

    _open_inbox->setEnabled(file_manager);
    _open_song_beater->setEnabled(file_manager);
    _open_inbox->setText(maps > 0 ? QStringLiteral("Открыть папку с картами (%1)").arg(count)
                                  : QStringLiteral("Открыть папку с картами"));

    // The platform is tested first, so a desktop user reads that the feature belongs to the
    // headset and not that a file manager is missing.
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

    // No bridge hides both buttons, a bridge without access shows the first, and granted access
    // shows the second. The copy button then still needs at least one map to be enabled.
    _access_button->setVisible(available && !granted);
    _copy_button->setVisible(granted);
    _copy_button->setEnabled(maps > 0);
    _copy_button->setText(maps > 0 ? QStringLiteral("Перенести карты в Song Beater (%1)").arg(count)
                                   : QStringLiteral("Перенести карты в Song Beater"));

    // The first condition that stands in the way picks the text: wrong platform, no bridge, no
    // access, empty inbox. Only the last branch, with nothing in the way, asks for a summary of
    // the inbox.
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
        access_text = QStringLiteral("К переносу готово: ")
                      + _saf->folder_summary(QuestPaths::resolve(QuestPaths::inbox_dir()))
                      + QStringLiteral(". После удачного переноса «входящая» папка очищается, а Song Beater "
                                       "видит карты сразу.");
    _access_text->setText(access_text);
}
