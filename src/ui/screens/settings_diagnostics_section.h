#pragma once

#include <QPointer>

#include "ui/screens/settings_section.h"

class QLabel;
class SafFolder;

// "Диагностика": the report (DiagnosticsReport) and the buttons that rebuild
// and copy it.
class SettingsDiagnosticsSection : public SettingsSection {
    Q_OBJECT
public:
    SettingsDiagnosticsSection(Screen* host, SafFolder* shared_folder);

    QLabel* report_label() const { return _report; }
    QString build_report() const;
    void refresh_report();

private:
    QLabel* _report = nullptr;
    QPointer<SafFolder> _shared_folder;
};
