/*
 * Lets the user sign in to BeatSaver with a session cookie, from the built-in login form or pasted
 * by hand, and sign out again. Both ways clean the value, hand it to _take_cookie, which stores
 * it, refreshes the widgets and emits session_changed, and then ask the server about it in _check.
 * The check is a coroutine that can outlast the section and overlap with a newer check, so it
 * guards against both. An attempt number ties the answer of the login form to the press that
 * opened it. Signing out is the same path with an empty cookie and no check.
 */
#include "ui/screens/settings_account_section.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "account/session.h"
#include "account/web_login.h"
#include "app/app_services.h"
#include "catalogue/beatsaver_api.h"
#include "settings/app_settings.h"
#include "ui/shell/screen.h"
#include "ui/widgets/loading_row.h"

// Builds the widgets, connects the shared login object and fills in the state last, since
// refresh_account writes to labels and buttons made here.
SettingsAccountSection::SettingsAccountSection(Screen* host)
    : SettingsSection(host, QStringLiteral("Аккаунт BeatSaver"))
{
    setObjectName(QStringLiteral("AccountSection"));
    QVBoxLayout* layout = raised_column(10);
    layout->addWidget(host->make_wrapped_label(
        QStringLiteral("OAuth BeatSaver требует client_secret, а публичной регистрации клиентов у него нет — "
                       "поэтому вход идёт по cookie-сессии сайта: приложение открывает форму входа BeatSaver "
                       "внутри себя и забирает cookie BMSESSIONID. Сервер принимает её так же, как токен, а "
                       "токены приложение не использует. Cookie живёт 7 суток, потом надо войти заново."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    _account_line = host->make_wrapped_label(QString(), AppTheme::FONT_BODY, AppTheme::ACCENT);
    _account_line->setObjectName(QStringLiteral("AccountLine"));
    // Both texts fit two lines at any width the screen has: a sign-in never
    // moves the buttons below.
    _account_line->setMinimumHeight(2 * _account_line->fontMetrics().lineSpacing());
    layout->addWidget(_account_line);
    _busy = new LoadingRow(QStringLiteral("Проверяю доступ к аккаунту…"), 22);
    _busy->keep_place(true);
    layout->addWidget(_busy);

    _login_button = Screen::make_button(QStringLiteral("Войти через браузер"), true);
    _login_button->setObjectName(QStringLiteral("LoginButton"));
    _login_button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // One button serves for signing in and out; press_login decides by the session held at the
    // moment of the press, not by the caption.
    connect(_login_button, &QPushButton::clicked, this, &SettingsAccountSection::press_login);
    layout->addWidget(_login_button);
    _login_note = host->make_wrapped_label(
        QStringLiteral("Кнопка входа работает только в Android-сборке (на этой машине плагина WebView нет)."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_DIM);
    // Decided once, as platform support does not depend on the session.
    _login_note->setVisible(!WebLogin::is_supported());
    layout->addWidget(_login_note);

    QWidget* row = host->make_flow_row(10);
    _cookie_field = new QLineEdit;
    _cookie_field->setObjectName(QStringLiteral("CookieField"));
    // The cookie grants access to the account, so it is masked like a password.
    _cookie_field->setEchoMode(QLineEdit::Password);
    _cookie_field->setPlaceholderText(QStringLiteral("или вставь значение cookie BMSESSIONID вручную"));
    _cookie_field->setMinimumWidth(360);
    AppTheme::style_line_edit(_cookie_field);
    _apply_cookie = Screen::make_button(QStringLiteral("Применить cookie"));
    row->layout()->addWidget(_cookie_field);
    row->layout()->addWidget(_apply_cookie);
    layout->addWidget(row);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. Enter in the field takes the same path.
    connect(_apply_cookie, &QPushButton::clicked, this, [this] { apply_cookie(); });
    connect(_cookie_field, &QLineEdit::returnPressed, this, [this] { apply_cookie(); });

    _storage_note = host->make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::WARNING);
    _storage_note->setObjectName(QStringLiteral("StorageNote"));
    layout->addWidget(_storage_note);

    // The login object belongs to the app's services and may be absent, in which case only pasting
    // a cookie is left.
    if (AppServices* registry = services(); registry && registry->web_login)
        connect(registry->web_login.get(), &WebLogin::finished, this, &SettingsAccountSection::_on_login_finished);
    refresh_account();
}

// Explains where the cookie is kept when the system's password store does not answer. The separate
// file is tested first, then storage until restart; an empty result means there is nothing to warn
// about, and refresh_account hides the note.
QString SettingsAccountSection::_storage_text() const
{
    const AppSettings* current = settings();
    if (!current)
        return {};
    const QString file = current->cookie_file();
    if (!file.isEmpty())
        return QStringLiteral("Защищённое хранилище паролей (связка ключей системы) не отвечает, поэтому cookie "
                              "хранится в отдельном файле %1. Читать и менять его может только твоя учётная "
                              "запись (права 0600); в settings.cfg её нет, а «Выйти» удаляет и файл.")
            .arg(file);
    if (!current->keeps_cookie_across_runs())
        return QStringLiteral("Защищённое хранилище паролей не отвечает: cookie хранится только до перезапуска "
                              "приложения, потом надо войти заново.");
    return {};
}

// Brings the account line, the button and the storage note in line with the client. Without
// services or a client it leaves them as they are.
void SettingsAccountSection::refresh_account()
{
    const AppServices* registry = services();
    if (!registry || !registry->api)
        return;
    const BeatSaverAPI& api = *registry->api;
    _account_line->setText(api.has_session()
                               ? QStringLiteral("Вход выполнен по cookie-сессии (закладки аккаунта доступны).")
                               : QStringLiteral("Вход не выполнен — закладки хранятся только в приложении."));
    // The line above goes by has_session, the button by is_authorized, the same test press_login
    // uses, so caption and action agree.
    const bool authorized = api.is_authorized();
    _login_button->setText(authorized ? QStringLiteral("Выйти") : QStringLiteral("Войти через браузер"));
    // Signing out needs no plug-in: a pasted cookie can always be removed.
    _login_button->setEnabled(authorized || WebLogin::is_supported());
    const QString storage = _storage_text();
    _storage_note->setText(storage);
    _storage_note->setVisible(!storage.isEmpty());
}

// The order of the tests gives the button its meaning: signed in, it signs out; with no login form
// available, it reports that; with the form open, it closes it; otherwise it opens the form.
void SettingsAccountSection::press_login()
{
    AppServices* registry = services();
    if (!registry || !registry->api)
        return;
    if (registry->api->is_authorized()) {
        // Comes before the tests of the login form, so signing out works where no form is
        // available.
        _take_cookie(QString());
        say(QStringLiteral("Вышел из аккаунта BeatSaver"));
        return;
    }
    WebLogin* login = registry->web_login.get();
    if (!login || !login->is_available()) {
        fail(QStringLiteral("Вход через браузер доступен только в Android-сборке"));
        return;
    }
    if (login->is_open()) {
        login->close();
        return;
    }
    say(QStringLiteral("Открываю форму входа BeatSaver…"));
    if (!login->open()) {
        fail(QStringLiteral("Не удалось открыть форму входа"));
        return;
    }
    // Remembered only after a successful open, so that _on_login_finished can tell this login from
    // one opened elsewhere. 0 stands for no login being waited for.
    _login_attempt = login->last_attempt();
}

// Takes the result of the login form. An empty cookie means that the login ended without a
// session; the cookie held so far is left alone.
void SettingsAccountSection::_on_login_finished(const QString& cookie)
{
    // Only a login opened here is answered here.
    const AppServices* registry = services();
    const WebLogin* login = registry ? registry->web_login.get() : nullptr;
    if (!login || _login_attempt == 0 || login->finished_attempt() != _login_attempt)
        return;
    const QString value = AppSettings::clean_cookie(cookie);
    if (value.isEmpty()) {
        // Ends the wait, so later signals are ignored until the form is opened again from here. On
        // success the number is kept, which lets a second cookie of the same attempt through.
        _login_attempt = 0;
        say(QStringLiteral("Вход отменён — сессия не получена"));
        refresh_account();
        return;
    }
    // A newer cookie of the same login may still follow; it wins.
    _take_cookie(value);
    say(QStringLiteral("Сессия получена, проверяю…"));
    // Not awaited: the check reports by itself. It only reports, so a refusal here does not remove
    // the stored cookie.
    _check(QStringLiteral("Проверяю доступ к аккаунту…"), QStringLiteral("Вход выполнен: закладки аккаунта доступны"),
           QStringLiteral("Сессия сохранена, но сервер ответил: "));
}

// The client and the settings take the cookie (empty: signed out).
void SettingsAccountSection::_take_cookie(const QString& cookie)
{
    if (AppServices* registry = services())
        registry->set_session(cookie);
    // The widgets are refreshed before the signal goes out, so its receivers find client and
    // section already in the new state.
    refresh_account();
    Q_EMIT session_changed();
}

// Takes a pasted cookie: cleans it, stores it, then has it checked. A value that is empty after
// cleaning is refused and does not count as signing out.
QCoro::Task<> SettingsAccountSection::apply_cookie()
{
    const AppServices* registry = services();
    if (!registry || !registry->api)
        co_return;
    const QString value = AppSettings::clean_cookie(_cookie_field->text());
    if (value.isEmpty()) {
        fail(QStringLiteral("Пустое значение cookie"));
        co_return;
    }
    // The secret leaves the field at once; it lives in the credential store.
    _cookie_field->clear();
    _take_cookie(value);
    say(QStringLiteral("Проверяю сессию…"));
    // Nothing may use the section after this wait, because it can be destroyed meanwhile; _check
    // guards only its own code.
    co_await _check(QStringLiteral("Проверяю cookie-сессию…"), QStringLiteral("Вход выполнен — закладки аккаунта доступны"),
                    QStringLiteral("Сессия не принята: "));
}

// Asks the server whether the session works and reports the answer. The texts are taken by value
// because the coroutine outlives the caller's temporaries when it is not awaited.
QCoro::Task<> SettingsAccountSection::_check(QString busy_text, QString success, QString refused)
{
    AppServices* registry = services();
    if (!registry || !registry->api)
        co_return;
    QPointer<SettingsAccountSection> self(this);
    // Each check takes the next number, so after the wait it can see whether another has started
    // since.
    const int generation = ++_check_generation;
    ++_checks_running;
    _busy->busy(busy_text);
    _busy->show();
    const Session::Check result = co_await Session::check(registry->api);
    // Has to come before any use of a member: the section may have been destroyed during the wait.
    if (!self)
        co_return;
    // Counted down before the test for a newer check, so that outdated checks leave the count too.
    --_checks_running;
    // An older check's answer is about a cookie no longer held.
    if (generation != _check_generation)
        co_return;
    _busy->idle();
    _busy->hide();
    // Read after the wait, so the message reflects how the cookie is stored now. Without settings
    // the remark about the restart is left out.
    const AppSettings* current = settings();
    const bool memory_only = current && !current->keeps_cookie_across_runs();
    if (result.ok)
        say(success
            + (memory_only ? QStringLiteral(" (cookie хранится только до перезапуска приложения: защищённое "
                                            "хранилище недоступно)")
                           : QString()));
    else
        fail(refused + result.error);
}
