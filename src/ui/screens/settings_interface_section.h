/*
 * Declares a settings section with three rows of choice buttons and one list for each row. A
 * choose function applies its value, then restyles its row so that the button matching the stored
 * setting stands out.
 */
#pragma once

#include <QList>

#include "ui/screens/settings_section.h"

class QPushButton;

// "Интерфейс": the layout mode, the screen rotation and the interface size.
class SettingsInterfaceSection : public SettingsSection {
    Q_OBJECT
public:
    explicit SettingsInterfaceSection(Screen* host);

    QList<QPushButton*> layout_buttons() const { return _layout_buttons; }
    QList<QPushButton*> rotation_buttons() const { return _rotation_buttons; }
    QList<QPushButton*> scale_buttons() const { return _scale_buttons; }

    void choose_layout_mode(const QString& mode);
    void choose_rotation(bool follow);
    void choose_ui_scale(int percent);

private:
    void _restyle_layout_buttons();
    void _restyle_rotation_buttons();
    void _restyle_scale_buttons();

    QList<QPushButton*> _layout_buttons;
    // Kept in the order "follow", "do not follow"; the restyle goes by position.
    QList<QPushButton*> _rotation_buttons;
    QList<QPushButton*> _scale_buttons;
};
