/*
 * Puts a selectable text report on screen with two buttons, one rebuilding it and one copying it.
 * The text is built on demand from the app services, the window size and the shared folder. The
 * label starts out empty, so the owner has to call refresh_report() once before there is anything
 * to read or copy.
 */
#include "ui/screens/settings_diagnostics_section.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/diagnostics_report.h"
#include "platform/device_info.h"
#include "platform/saf_folder.h"
#include "ui/shell/screen.h"

SettingsDiagnosticsSection::SettingsDiagnosticsSection(Screen* host, SafFolder* shared_folder)
    : SettingsSection(host, QStringLiteral("Диагностика")), _shared_folder(shared_folder)
{
    QVBoxLayout* layout = raised_column(6);
    _report = host->make_wrapped_label(QString(), AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
    _report->setObjectName(QStringLiteral("Report"));
    _report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_report);

    QWidget* row = host->make_flow_row(10);
    QPushButton* refresh_button = Screen::make_button(QStringLiteral("Обновить"));
    QPushButton* copy_report = Screen::make_button(QStringLiteral("Скопировать отчёт"));
    connect(refresh_button, &QPushButton::clicked, this, &SettingsDiagnosticsSection::refresh_report);
    connect(copy_report, &QPushButton::clicked, this, [this] {
        // Copies the text on display, not a fresh build, so the clipboard matches what the user
        // was reading.
        DeviceInfo::current().set_clipboard_text(_report->text());
        say(QStringLiteral("Отчёт скопирован"));
    });
    row->layout()->addWidget(refresh_button);
    row->layout()->addWidget(copy_report);
    content()->addWidget(row);
}

QString SettingsDiagnosticsSection::build_report() const
{
    const QWidget* top = window();
    // The QPointer gives null once the folder object is destroyed, so a stale pointer is not
    // passed on.
    return DiagnosticsReport::build(services(), top ? top->size() : QSize(), _shared_folder.data());
}

void SettingsDiagnosticsSection::refresh_report()
{
    _report->setText(build_report());
}
