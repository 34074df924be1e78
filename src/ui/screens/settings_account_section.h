#pragma once

#include <qcoro/qcorotask.h>

#include "ui/screens/settings_section.h"

class LoadingRow;
class QLabel;
class QLineEdit;
class QPushButton;

// "Аккаунт BeatSaver": the sign-in through the web login or a pasted
// session cookie, the check whether the server takes it, signing out, and
// where the cookie is kept. The busy row keeps its place whether it shows or
// not, and belongs to the newest check: whichever check is the newest hides
// it when it ends.
class SettingsAccountSection : public SettingsSection {
    Q_OBJECT
public:
    explicit SettingsAccountSection(Screen* host);

    QLabel* account_label() const { return _account_line; }
    QPushButton* login_button() const { return _login_button; }
    QLabel* login_note() const { return _login_note; }
    QLabel* storage_note() const { return _storage_note; }
    QLineEdit* cookie_field() const { return _cookie_field; }
    QPushButton* apply_cookie_button() const { return _apply_cookie; }
    LoadingRow* busy_row() const { return _busy; }
    bool checking() const { return _checks_running > 0; }

    void press_login();
    QCoro::Task<> apply_cookie();
    void refresh_account();

Q_SIGNALS:
    // The session changed (signed in or out): the report follows.
    void session_changed();

private:
    void _on_login_finished(const QString& cookie);
    void _take_cookie(const QString& cookie);
    // Asks the server whether the held cookie opens the account; only the
    // newest check's answer is shown.
    QCoro::Task<> _check(QString busy_text, QString success, QString refused);
    // Where the cookie lives when that is not the protected storage.
    QString _storage_text() const;

    QLabel* _account_line = nullptr;
    LoadingRow* _busy = nullptr;
    QPushButton* _login_button = nullptr;
    QLabel* _login_note = nullptr;
    QLabel* _storage_note = nullptr;
    QLineEdit* _cookie_field = nullptr;
    QPushButton* _apply_cookie = nullptr;
    quint64 _login_attempt = 0;  // the web login this section opened, if any
    int _check_generation = 0;
    int _checks_running = 0;
};
