#pragma once

#include "ui/screens/settings_section.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// "Папки для карт": one card per game (what detection found, where maps go,
// a folder typed by hand, the write test, creating the folder and, off
// Android, showing it in the file manager), automatic detection, saving and
// detection at start-up. Off Android the cards name the real folders on this
// machine, not the headset's "/sdcard/…".
class SettingsFoldersSection : public SettingsSection {
    Q_OBJECT
public:
    explicit SettingsFoldersSection(Screen* host);

    QWidget* cards() const { return _cards; }
    QCheckBox* auto_detect_box() const { return _auto_detect; }
    // A card's button found by caption, and its text field.
    QPushButton* card_button(const QString& target_id, const QString& caption) const;
    QLineEdit* card_field(const QString& target_id) const;

    void autodetect();
    void save();
    void set_manual_dir(const QString& target_id, const QString& typed);
    void reset_dir(const QString& target_id);
    void test_write(const QString& target_id);
    void create_dir(const QString& target_id);
    void open_dir(const QString& target_id);

private:
    // The folder a card acts on: the configured one, else the detected one
    // (headset form).
    QString _dir_for(const QString& target_id) const;
    void _rebuild_cards();
    QWidget* _make_card(const QString& target_id);

    QWidget* _cards = nullptr;
    QVBoxLayout* _cards_layout = nullptr;
    QCheckBox* _auto_detect = nullptr;
};
