/*
 * Offers three rows of buttons, for the layout mode, the rotation and the interface size, each row
 * under a short explanation. A click goes to a choose function, which applies the value, restyles
 * its row and reports the result. The highlighted button is worked out from the settings and not
 * from the click, so the rows show what is stored. Without app services the choose functions do
 * nothing.
 */
#include "ui/screens/settings_interface_section.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_services.h"
#include "settings/app_settings.h"
#include "settings/layout_mode.h"
#include "ui/shell/screen.h"

SettingsInterfaceSection::SettingsInterfaceSection(Screen* host) : SettingsSection(host, QStringLiteral("Интерфейс"))
{
    QVBoxLayout* layout = raised_column(10);
    layout->addWidget(host->make_wrapped_label(
        QStringLiteral("Режим меняется сам по форме окна: узкое окно — вертикальный, широкое — ландшафтный. "
                       "Вертикальный режим: кнопки шапки уходят под заголовок, а кнопки строк — под название "
                       "карты."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    QWidget* modes = host->make_flow_row(10);
    for (const QString& mode : LayoutMode::modes()) {
        QPushButton* button = Screen::make_button(LayoutMode::label(mode));
        // The restyle compares this tag with the stored mode, so the caption can change freely
        // without breaking the highlight.
        button->setProperty("tundrelMode", mode);
        connect(button, &QPushButton::clicked, this, [this, mode] { choose_layout_mode(mode); });
        modes->layout()->addWidget(button);
        _layout_buttons.append(button);
    }
    layout->addWidget(modes);
    layout->addWidget(host->make_wrapped_label(
        QStringLiteral("На телефоне приложение поворачивается вслед за устройством — вместе с ним меняется и "
                       "раскладка. На шлеме экран всегда горизонтальный. Если телефон должен оставаться "
                       "горизонтальным, выбери «Только горизонтально»."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    QWidget* rotation = host->make_flow_row(10);
    // The order matters: these buttons carry no tag, and _restyle_rotation_buttons() takes the
    // first one as "follow the device".
    for (bool follow : {true, false}) {
        QPushButton* button = Screen::make_button(LayoutMode::follow_label(follow));
        connect(button, &QPushButton::clicked, this, [this, follow] { choose_rotation(follow); });
        rotation->layout()->addWidget(button);
        _rotation_buttons.append(button);
    }
    layout->addWidget(rotation);
    layout->addWidget(host->make_wrapped_label(
        QStringLiteral("Размер интерфейса: крупнее — легче прочитать и попасть указателем, мельче — больше строк "
                       "на экране."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    QWidget* sizes = host->make_flow_row(10);
    for (int percent : {80, 90, 100, 110, 125, 150}) {
        QPushButton* button = Screen::make_button(QStringLiteral("%1 %").arg(percent));
        button->setProperty("tundrelScale", percent);
        connect(button, &QPushButton::clicked, this, [this, percent] { choose_ui_scale(percent); });
        sizes->layout()->addWidget(button);
        _scale_buttons.append(button);
    }
    layout->addWidget(sizes);
    // The first highlight has to wait until the button lists are filled, since each restyle walks
    // its list.
    _restyle_layout_buttons();
    _restyle_rotation_buttons();
    _restyle_scale_buttons();
}

void SettingsInterfaceSection::_restyle_scale_buttons()
{
    // Without settings 100 counts as chosen. A stored value that is not among the buttons, such as
    // 95, leaves the whole row in the secondary style.
    const int current = settings() ? settings()->ui_scale_percent : 100;
    for (QPushButton* button : std::as_const(_scale_buttons)) {
        if (button->property("tundrelScale").toInt() == current)
            AppTheme::style_button_primary(button);
        else
            AppTheme::style_button_secondary(button);
    }
}

void SettingsInterfaceSection::choose_ui_scale(int percent)
{
    AppServices* registry = services();
    if (!registry)
        return;
    registry->set_ui_scale(percent);
    _restyle_scale_buttons();
    // Names the percent read back from the settings, so if another value than the requested one
    // was stored, the user sees the stored one.
    say(QStringLiteral("Размер интерфейса: %1 %").arg(settings() ? settings()->ui_scale_percent : percent));
}

void SettingsInterfaceSection::_restyle_layout_buttons()
{
    const QString current = settings() ? settings()->layout_mode : QStringLiteral("auto");
    for (QPushButton* button : std::as_const(_layout_buttons)) {
        if (button->property("tundrelMode").toString() == current)
            AppTheme::style_button_primary(button);
        else
            AppTheme::style_button_secondary(button);
    }
}

void SettingsInterfaceSection::_restyle_rotation_buttons()
{
    const bool follow = !settings() || settings()->follow_device;
    for (int i = 0; i < _rotation_buttons.size(); ++i) {
        // With follow true, index 0 gives true == true and becomes primary, while index 1 gives
        // false == true and stays secondary; with follow false the two swap.
        if ((i == 0) == follow)
            AppTheme::style_button_primary(_rotation_buttons.at(i));
        else
            AppTheme::style_button_secondary(_rotation_buttons.at(i));
    }
}

void SettingsInterfaceSection::choose_layout_mode(const QString& mode)
{
    AppSettings* current = settings();
    AppServices* registry = services();
    if (!current || !registry)
        return;
    current->layout_mode = mode;
    current->save_to_disk();
    // The host's size stands in when the window has no usable one, because the mode has to be
    // resolved against a real shape.
    QSize size = window() ? window()->size() : QSize();
    if (size.width() <= 0 || size.height() <= 0)
        size = host()->size();
    // Applied right away, so the new mode shows without waiting for the window to be resized.
    registry->set_portrait(LayoutMode::resolve(mode, size));
    _restyle_layout_buttons();
    say(QStringLiteral("Режим интерфейса: ") + LayoutMode::label(mode));
}

void SettingsInterfaceSection::choose_rotation(bool follow)
{
    AppServices* registry = services();
    if (!registry)
        return;
    registry->request_follow_device(follow);
    // Comes after the request because the highlight is read from the stored follow_device value.
    _restyle_rotation_buttons();
    say(QStringLiteral("Поворот экрана: ") + LayoutMode::follow_label(follow));
}
