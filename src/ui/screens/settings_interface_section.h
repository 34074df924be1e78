#pragma once

#include <QList>

#include "ui/screens/settings_section.h"

class QPushButton;

// "Интерфейс": the layout mode and the screen rotation.
class SettingsInterfaceSection : public SettingsSection {
    Q_OBJECT
public:
    explicit SettingsInterfaceSection(Screen* host);

    QList<QPushButton*> layout_buttons() const { return _layout_buttons; }
    QList<QPushButton*> rotation_buttons() const { return _rotation_buttons; }

    void choose_layout_mode(const QString& mode);
    void choose_rotation(bool follow);

private:
    void _restyle_layout_buttons();
    void _restyle_rotation_buttons();

    QList<QPushButton*> _layout_buttons;
    QList<QPushButton*> _rotation_buttons;
};
