/*
 * Sets up the heading and content column that the sections share, and finds the app's services and
 * settings through the host screen anew on each call, so nothing is cached and both come back null
 * once the host is gone.
 */
#include "ui/screens/settings_section.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "app/app_services.h"
#include "settings/app_settings.h"
#include "ui/shell/screen.h"

SettingsSection::SettingsSection(Screen* host, const QString& title) : _host(host)
{
    _content = new QVBoxLayout(this);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(8);
    _heading = host->make_label(title, AppTheme::FONT_SUBHEADING, AppTheme::TEXT);
    _content->addWidget(_heading);
}

AppServices* SettingsSection::services() const
{
    return _host ? _host->services.data() : nullptr;
}

AppSettings* SettingsSection::settings() const
{
    const AppServices* registry = services();
    return registry && registry->settings ? registry->settings.get() : nullptr;
}

void SettingsSection::save_settings()
{
    if (AppSettings* current = settings())
        current->save_to_disk();
}

// The frame joins the content column here; the caller fills the returned layout, and passes panel
// only when it needs the frame itself.
QVBoxLayout* SettingsSection::raised_column(int spacing, QFrame** panel)
{
    QFrame* frame = _host->make_panel(AppTheme::SURFACE_RAISED);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    _content->addWidget(frame);
    if (panel)
        *panel = frame;
    return layout;
}
