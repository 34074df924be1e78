#pragma once

// Qt's headers define Q_OS_ANDROID; this one include must come first.
#include <QtGlobal>

#if defined(Q_OS_ANDROID)

#include "platform/device_info.h"

// The headset's answers, through the Java helper DeviceFacts: each call
// catches its own failures there, so a refused or missing settings page
// answers false instead of passing for a prompt shown. Clipboard, clock and
// OS name come from Qt, as on the desktop.
class AndroidDeviceInfo : public DesktopDeviceInfo {
public:
    bool is_android() const override { return true; }
    bool is_mobile() const override { return true; }
    QString model() const override;
    QString manufacturer() const override;
    QString os_name() const override { return QStringLiteral("Android"); }
    QString os_version() const override;
    QStringList granted_permissions() const override;
    bool has_permission(const QString& name) const override;
    bool request_permission(const QString& name) override;
    void set_screen_orientation(Orientation orientation) override;
};

#endif  // Q_OS_ANDROID
