#pragma once

#include <memory>

#include "ui/screens/settings_section.h"

class QLabel;
class QPushButton;
class SafFolder;

// "Доступ к файлам": the all-files permission, the routes into Song Beater's
// folder (system file manager, the Android folder access, the copy) and the
// adb command. All of it concerns the headset only: off Android it is folded
// behind one line that says so.
class SettingsAccessSection : public SettingsSection {
    Q_OBJECT
public:
    explicit SettingsAccessSection(Screen* host);
    ~SettingsAccessSection() override;

    QLabel* permission_label() const { return _permission; }
    QPushButton* permission_button() const { return _permission_button; }
    QLabel* shared_state_label() const { return _shared_state; }
    QPushButton* open_inbox_button() const { return _open_inbox; }
    QPushButton* open_song_beater_button() const { return _open_song_beater; }
    QLabel* file_manager_label() const { return _file_manager_text; }
    QPushButton* access_button() const { return _access_button; }
    QPushButton* copy_button() const { return _copy_button; }
    QLabel* access_label() const { return _access_text; }
    // The line that unfolds the section off Android (null on Android).
    QPushButton* fold_button() const { return _fold; }
    QWidget* body() const { return _body; }
    SafFolder* saf() const { return _saf.get(); }

    void set_unfolded(bool unfolded);
    void refresh_permission();
    void refresh_shared();

private:
    void _build_body();
    void _connect_bridge();

    std::unique_ptr<SafFolder> _saf;
    QPushButton* _fold = nullptr;
    QWidget* _body = nullptr;
    QLabel* _permission = nullptr;
    QPushButton* _permission_button = nullptr;
    QLabel* _shared_state = nullptr;
    QPushButton* _open_inbox = nullptr;
    QPushButton* _open_song_beater = nullptr;
    QLabel* _file_manager_text = nullptr;
    QPushButton* _access_button = nullptr;
    QPushButton* _copy_button = nullptr;
    QLabel* _access_text = nullptr;
};
