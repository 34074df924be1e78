/*
 * Assembles the settings page: a status line on top and, under it, a scrolling list of six
 * sections and an about panel. build() creates them all, and most accessors and actions at the end
 * forward straight to a section, so they may be called only after it. Sections speak through their
 * message signal, which _show() turns into the status text and a notification. Navigation can ask
 * for the account section; that wish stays in _focus_pending until the screen is visible and can
 * scroll there.
 */
#include "ui/screens/settings_screen.h"

#include "ui/screens/settings_access_section.h"
#include "ui/screens/settings_account_section.h"
#include "ui/screens/settings_diagnostics_section.h"
#include "ui/screens/settings_folders_section.h"
#include "ui/screens/settings_interface_section.h"
#include "ui/screens/settings_sound_section.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/elide_label.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

SettingsScreen::SettingsScreen(QWidget* parent) : Screen(parent) {}

SettingsScreen::~SettingsScreen() = default;

QString SettingsScreen::screen_title() const
{
    return QStringLiteral("Настройки");
}

QString SettingsScreen::screen_subtitle() const
{
    return QStringLiteral("папки, права, загрузки");
}

// Receives the messages of all six sections. The text is also set as the tooltip, since the status
// line is a single line and may cut a long message short.
void SettingsScreen::_show(const QString& message, bool failure)
{
    if (_status) {
        _status->setText(message);
        _status->setToolTip(message);
        AppTheme::set_text_color(_status, failure ? AppTheme::DANGER : AppTheme::ACCENT);
    }
    if (failure)
        notify_failure(message);
    else
        notify(message);
}

void SettingsScreen::build()
{
    // Above the list and one line high: whatever it says, nothing below moves.
    _status = new ElideLabel(QString(), AppTheme::FONT_BODY, AppTheme::ACCENT);
    _status->setObjectName(QStringLiteral("Status"));
    // The height comes from the font and not from the text, so an empty line takes the same room
    // as a full one.
    _status->setFixedHeight(_status->fontMetrics().lineSpacing() + 4);
    body()->addWidget(_status);

    ScrollList scroll = make_scroll(AppTheme::GAP * 2);
    _scroll = scroll.scroll;
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Keeps the panels off the scroll bar.
    scroll.layout->setContentsMargins(0, 0, 8, 0);
    body()->addWidget(scroll.scroll, 1);

    _folders = new SettingsFoldersSection(this);
    _access = new SettingsAccessSection(this);
    _interface = new SettingsInterfaceSection(this);
    _sound = new SettingsSoundSection(this);
    _account = new SettingsAccountSection(this);
    // Has to come after the access section, which supplies the shared folder for the report.
    _diagnostics = new SettingsDiagnosticsSection(this, _access->saf());
    for (SettingsSection* section : std::initializer_list<SettingsSection*>{
             _folders, _access, _interface, _sound, _account, _diagnostics}) {
        scroll.layout->addWidget(section);
        connect(section, &SettingsSection::message, this, &SettingsScreen::_show);
    }
    connect(_account, &SettingsAccountSection::session_changed, this, &SettingsScreen::refresh_report);

    QWidget* about = make_section(QStringLiteral("О приложении"));
    auto* about_layout = static_cast<QVBoxLayout*>(about->layout());
    about_layout->addWidget(make_wrapped_label(QStringLiteral("Версия, автор и условия использования."),
                                               AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    QPushButton* about_button = make_button(QStringLiteral("О приложении"), true);
    // Maximum makes the size hint the upper limit, so the button does not stretch across the
    // column.
    about_button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(about_button, &QPushButton::clicked, this, [this] { go_to(TARGET_ABOUT); });
    about_layout->addWidget(about_button);
    scroll.layout->addWidget(about);

    refresh_report();
    // Applied last, when the sections exist, so that a screen opened with focus_account has
    // something to scroll to.
    on_params(params);
}

// Permissions can be changed in the system settings while the app is in the background. They are
// read again first, and the report is built after that.
void SettingsScreen::on_resume()
{
    refresh_permission();
    refresh_report();
}

// Parameters without focus_account leave an earlier pending wish in place. On a hidden screen the
// flag is only set, and showEvent() picks it up.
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
    // With the screen as context, the call is dropped if the screen is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->_scroll || !self->_account || !self->isVisible())
            return;
        // Cleared only here, past the checks: if the screen was hidden again before the timer
        // fired, the wish survives and the next showEvent() retries.
        self->_focus_pending = false;
        // Forces any outstanding layout work now; otherwise the position read below could be the
        // one from before the sections were arranged.
        if (QWidget* content = self->_scroll->widget(); content && content->layout())
            content->layout()->activate();
        // Measured against the scrolled content and not the viewport, so the result does not
        // depend on the current scroll position and can serve directly as the scroll bar value.
        // The bar limits it to its range: a section at 900 with a maximum of 700 scrolls to 700.
        const int top = self->_account->mapTo(self->_scroll->widget(), QPoint(0, 0)).y();
        self->_scroll->verticalScrollBar()->setValue(top);
        // A disabled button cannot take the focus, so the cookie field gets it instead.
        if (self->login_button()->isEnabled())
            self->login_button()->setFocus(Qt::OtherFocusReason);
        else
            self->cookie_field()->setFocus(Qt::OtherFocusReason);
    });
}

DragScrollContainer* SettingsScreen::scroll() const { return _scroll.data(); }

// Gives an empty report before build(), unlike the accessors below, which use their section
// without a check.
QString SettingsScreen::build_report() const { return _diagnostics ? _diagnostics->build_report() : QString(); }

QWidget* SettingsScreen::cards() const { return _folders->cards(); }
QWidget* SettingsScreen::account_section() const { return _account; }
QLabel* SettingsScreen::permission_label() const { return _access->permission_label(); }
QPushButton* SettingsScreen::permission_button() const { return _access->permission_button(); }
QLabel* SettingsScreen::shared_state_label() const { return _access->shared_state_label(); }
QPushButton* SettingsScreen::open_inbox_button() const { return _access->open_inbox_button(); }
QPushButton* SettingsScreen::open_song_beater_button() const { return _access->open_song_beater_button(); }
QLabel* SettingsScreen::file_manager_label() const { return _access->file_manager_label(); }
QPushButton* SettingsScreen::access_button() const { return _access->access_button(); }
QPushButton* SettingsScreen::copy_button() const { return _access->copy_button(); }
QLabel* SettingsScreen::access_label() const { return _access->access_label(); }
QList<QPushButton*> SettingsScreen::layout_buttons() const { return _interface->layout_buttons(); }
QList<QPushButton*> SettingsScreen::rotation_buttons() const { return _interface->rotation_buttons(); }
QList<QPushButton*> SettingsScreen::scale_buttons() const { return _interface->scale_buttons(); }
QComboBox* SettingsScreen::concurrency_box() const { return _sound->concurrency_box(); }
QSlider* SettingsScreen::volume_slider() const { return _sound->volume_slider(); }
QLabel* SettingsScreen::volume_label() const { return _sound->volume_label(); }
QLabel* SettingsScreen::account_label() const { return _account->account_label(); }
QPushButton* SettingsScreen::login_button() const { return _account->login_button(); }
QLabel* SettingsScreen::login_note() const { return _account->login_note(); }
QLineEdit* SettingsScreen::cookie_field() const { return _account->cookie_field(); }
QPushButton* SettingsScreen::apply_cookie_button() const { return _account->apply_cookie_button(); }
LoadingRow* SettingsScreen::busy_row() const { return _account->busy_row(); }
QLabel* SettingsScreen::report_label() const { return _diagnostics->report_label(); }
SafFolder* SettingsScreen::saf() const { return _access->saf(); }

// These actions share the code path of the sections' own methods, so messages and restyling happen
// just as they do after a click.
void SettingsScreen::choose_layout_mode(const QString& mode) { _interface->choose_layout_mode(mode); }
void SettingsScreen::choose_rotation(bool follow) { _interface->choose_rotation(follow); }
void SettingsScreen::choose_concurrency(int count) { _sound->choose_concurrency(count); }
void SettingsScreen::clear_cover_cache() { _sound->clear_cover_cache(); }
void SettingsScreen::clear_preview_cache() { _sound->clear_preview_cache(); }
void SettingsScreen::clear_temp_archives() { _sound->clear_temp_archives(); }
void SettingsScreen::press_login() { _account->press_login(); }
// Hands on the section's own task and is not a coroutine itself, so awaiting it awaits the
// section's work directly.
QCoro::Task<> SettingsScreen::apply_cookie() { return _account->apply_cookie(); }
void SettingsScreen::refresh_permission() { _access->refresh_permission(); }
void SettingsScreen::refresh_shared() { _access->refresh_shared(); }
void SettingsScreen::refresh_account() { _account->refresh_account(); }
void SettingsScreen::refresh_report()
{
    // Checked because the report can be asked for before build() has created the section.
    if (_diagnostics)
        _diagnostics->refresh_report();
}
