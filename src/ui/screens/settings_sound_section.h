#pragma once

#include "ui/screens/settings_section.h"

class QComboBox;
class QLabel;
class QSlider;
class QTimer;

// "Загрузки и звук": simultaneous downloads, the preview volume (the player
// keeps it; the settings store it) and emptying the caches and temporary
// archives, each done by the service the files belong to. The wheel changes
// the two values only when their control has the focus; otherwise it scrolls
// the page.
class SettingsSoundSection : public SettingsSection {
    Q_OBJECT
public:
    // How long key and wheel changes of the volume slider settle before they
    // are saved (a drag saves when it ends).
    static constexpr int VOLUME_SAVE_DELAY_MS = 600;

    explicit SettingsSoundSection(Screen* host);

    QComboBox* concurrency_box() const { return _concurrency; }
    QSlider* volume_slider() const { return _volume; }
    QLabel* volume_label() const { return _volume_value; }

    void choose_concurrency(int count);
    void clear_cover_cache();
    void clear_preview_cache();
    void clear_temp_archives();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _on_volume_moved(int value);

    QComboBox* _concurrency = nullptr;
    QSlider* _volume = nullptr;
    QLabel* _volume_value = nullptr;
    QTimer* _volume_save = nullptr;
};
