#pragma once

#include "ui/shell/screen.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

class DragScrollContainer;
class ElideLabel;
class LoadingRow;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class SafFolder;
class SettingsAccessSection;
class SettingsAccountSection;
class SettingsDiagnosticsSection;
class SettingsFoldersSection;
class SettingsInterfaceSection;
class SettingsSoundSection;

// Where maps go and how they get there, and everything else that can be set.
// Each section is a widget of its own (settings_*_section); the screen lays
// them out in one scrolled column under a one-line status line that never
// changes its height, and shows what the sections say there and in the
// shell's status line (failures in the danger colour).
class SettingsScreen : public Screen {
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget* parent = nullptr);
    ~SettingsScreen() override;

    QString screen_title() const override;
    QString screen_subtitle() const override;
    void on_resume() override;
    void on_params(const NavParams& params) override;

    // The diagnostics report as the screen shows it.
    QString build_report() const;

    SettingsFoldersSection* folders() const { return _folders; }
    SettingsAccessSection* access() const { return _access; }
    SettingsInterfaceSection* interface_section() const { return _interface; }
    SettingsSoundSection* sound() const { return _sound; }
    SettingsAccountSection* account() const { return _account; }
    SettingsDiagnosticsSection* diagnostics() const { return _diagnostics; }
    DragScrollContainer* scroll() const;

    // For tests: the sections' parts.
    ElideLabel* status_label() const { return _status; }
    QWidget* cards() const;
    QWidget* account_section() const;
    QLabel* permission_label() const;
    QPushButton* permission_button() const;
    QLabel* shared_state_label() const;
    QPushButton* open_inbox_button() const;
    QPushButton* open_song_beater_button() const;
    QLabel* file_manager_label() const;
    QPushButton* access_button() const;
    QPushButton* copy_button() const;
    QLabel* access_label() const;
    QList<QPushButton*> layout_buttons() const;
    QList<QPushButton*> rotation_buttons() const;
    QList<QPushButton*> scale_buttons() const;
    QComboBox* concurrency_box() const;
    QSlider* volume_slider() const;
    QLabel* volume_label() const;
    QLabel* account_label() const;
    QPushButton* login_button() const;
    QLabel* login_note() const;
    QLineEdit* cookie_field() const;
    QPushButton* apply_cookie_button() const;
    LoadingRow* busy_row() const;
    QLabel* report_label() const;
    SafFolder* saf() const;

    // The actions, also reached from the buttons.
    void choose_layout_mode(const QString& mode);
    void choose_rotation(bool follow);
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
    void _show(const QString& message, bool failure);
    // Brings the account section to the top of the view once the screen shows.
    void _focus_account();

    ElideLabel* _status = nullptr;
    SettingsFoldersSection* _folders = nullptr;
    SettingsAccessSection* _access = nullptr;
    SettingsInterfaceSection* _interface = nullptr;
    SettingsSoundSection* _sound = nullptr;
    SettingsAccountSection* _account = nullptr;
    SettingsDiagnosticsSection* _diagnostics = nullptr;
    bool _focus_pending = false;
    QPointer<DragScrollContainer> _scroll;
};
