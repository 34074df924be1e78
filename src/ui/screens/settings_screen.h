#pragma once

#include "ui/shell/screen.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

class AppSettings;
class LoadingRow;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class QVBoxLayout;
class SafFolder;

// Where maps go and how they get there, and everything else that can be set:
// folder cards per game, file access and the routes into Song Beater's
// folder, layout and rotation, downloads and sound, the BeatSaver account,
// a copyable diagnostics report and the way to the about screen.
//
// Built once; afterwards only the folder cards are rebuilt whole (after each
// folder action), everything else changes in place.
class SettingsScreen : public Screen {
    Q_OBJECT
public:
    // How long key and wheel changes of the volume slider settle before they
    // are saved (a drag saves when it ends).
    static constexpr int VOLUME_SAVE_DELAY_MS = 600;
    static constexpr int SUBDIR_COUNT_LIMIT = 1000;

    explicit SettingsScreen(QWidget* parent = nullptr);
    ~SettingsScreen() override;

    QString screen_title() const override;
    QString screen_subtitle() const override;
    void on_resume() override;
    void on_params(const NavParams& params) override;

    // The diagnostics report as the screen shows it.
    QString build_report() const;
    // Empties a folder of files, then removes the subfolders that are empty;
    // the paths in `keep` (real paths) are left alone.
    static void empty_folder(const QString& path, const QStringList& keep = {});

    // For tests.
    QLabel* status_label() const { return _status; }
    QWidget* cards() const { return _cards; }
    QWidget* account_section() const { return _account_section; }
    QLabel* permission_label() const { return _permission; }
    QPushButton* permission_button() const { return _permission_button; }
    QLabel* shared_state_label() const { return _shared_state; }
    QPushButton* open_inbox_button() const { return _open_inbox; }
    QPushButton* open_song_beater_button() const { return _open_song_beater; }
    QLabel* file_manager_label() const { return _file_manager_text; }
    QPushButton* access_button() const { return _access_button; }
    QPushButton* copy_button() const { return _copy_button; }
    QLabel* access_label() const { return _access_text; }
    QList<QPushButton*> layout_buttons() const { return _layout_buttons; }
    QList<QPushButton*> rotation_buttons() const { return _rotation_buttons; }
    QList<QPushButton*> scale_buttons() const { return _scale_buttons; }
    QComboBox* concurrency_box() const { return _concurrency; }
    QSlider* volume_slider() const { return _volume; }
    QLabel* volume_label() const { return _volume_value; }
    QLabel* account_label() const { return _account_line; }
    QPushButton* login_button() const { return _login_button; }
    QLabel* login_note() const { return _login_note; }
    QLineEdit* cookie_field() const { return _cookie_field; }
    QPushButton* apply_cookie_button() const { return _apply_cookie; }
    LoadingRow* busy_row() const { return _busy; }
    QLabel* report_label() const { return _report; }
    QCheckBox* auto_detect_box() const { return _auto_detect; }
    SafFolder* saf() const { return _saf.get(); }
    // The buttons of the folder cards, found by caption within one card.
    QPushButton* card_button(const QString& target_id, const QString& caption) const;
    QLineEdit* card_field(const QString& target_id) const;

    // The actions, also reached from the buttons.
    void autodetect();
    void save();
    void set_manual_dir(const QString& target_id, const QString& typed);
    void reset_dir(const QString& target_id);
    void test_write(const QString& target_id);
    void create_dir(const QString& target_id);
    void choose_layout_mode(const QString& mode);
    void choose_rotation(bool follow);
    void choose_ui_scale(int percent);
    void choose_concurrency(int count);
    void clear_cover_cache();
    void clear_preview_cache();
    void clear_temp_archives();
    void press_login();
    QCoro::Task<> apply_cookie();
    void refresh_permission();
    void refresh_shared();
    void refresh_account();
    void refresh_report();

protected:
    void build() override;
    void showEvent(QShowEvent* event) override;

private:
    void _toast(const QString& message);
    // Brings the account section to the top of the view once the screen shows.
    void _focus_account();
    AppSettings* _settings() const;
    QString _dir_for(const QString& target_id) const;
    void _save_settings();
    QVBoxLayout* _raised_column(QFrame** panel, int spacing);

    void _build_folders();
    void _build_access();
    void _build_interface();
    void _build_sound();
    void _build_account();
    void _build_diagnostics();
    void _build_about();
    void _rebuild_cards();
    QWidget* _make_card(const QString& target_id);
    void _restyle_layout_buttons();
    void _restyle_rotation_buttons();
    void _restyle_scale_buttons();
    void _on_volume_moved(int value);
    void _on_login_finished(const QString& cookie);
    void _take_cookie(const QString& cookie);
    QCoro::Task<> _check_after_login();
    // Said after a successful sign-in when the cookie will not outlive this run.
    QString _cookie_lifetime_note() const;

    QLabel* _status = nullptr;
    QWidget* _cards = nullptr;
    QVBoxLayout* _cards_layout = nullptr;
    QCheckBox* _auto_detect = nullptr;

    QLabel* _permission = nullptr;
    QPushButton* _permission_button = nullptr;
    QLabel* _shared_state = nullptr;
    QPushButton* _open_inbox = nullptr;
    QPushButton* _open_song_beater = nullptr;
    QLabel* _file_manager_text = nullptr;
    QPushButton* _access_button = nullptr;
    QPushButton* _copy_button = nullptr;
    QLabel* _access_text = nullptr;
    std::unique_ptr<SafFolder> _saf;

    QList<QPushButton*> _layout_buttons;
    QList<QPushButton*> _rotation_buttons;
    QList<QPushButton*> _scale_buttons;
    QComboBox* _concurrency = nullptr;
    QSlider* _volume = nullptr;
    QLabel* _volume_value = nullptr;
    QTimer* _volume_save = nullptr;

    QWidget* _account_section = nullptr;
    QLabel* _account_line = nullptr;
    LoadingRow* _busy = nullptr;
    QPushButton* _login_button = nullptr;
    QLabel* _login_note = nullptr;
    QLineEdit* _cookie_field = nullptr;
    QPushButton* _apply_cookie = nullptr;
    quint64 _login_attempt = 0;  // the web login this screen opened, if any
    int _check_generation = 0;   // the newest account check wins

    bool _focus_pending = false;

    QLabel* _report = nullptr;
    QWidget* _scroll_list = nullptr;
    QPointer<class DragScrollContainer> _scroll;
};
