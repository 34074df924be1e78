#pragma once

#include <QList>

#include "platform/device_info.h"

// A device whose every fact is a field, for tests of code that asks the
// platform. Requests are recorded instead of carried out.
class FakeDeviceInfo : public DeviceInfo {
public:
    bool android = false;
    bool mobile = false;
    QString device_model;
    QString device_manufacturer;
    QString system_name = QStringLiteral("Linux");
    QString system_version;
    QStringList permissions;           // granted on Android
    QStringList requested_permissions;  // every request_permission call, in order
    QList<Orientation> orientations;    // every orientation request, in order
    QString clipboard;
    QStringList opened_folders;  // every open_folder call, in order
    QDateTime now;  // invalid: the real clock

    bool is_android() const override { return android; }
    bool is_mobile() const override { return mobile; }
    QString model() const override { return device_model; }
    QString manufacturer() const override { return device_manufacturer; }
    QString os_name() const override { return system_name; }
    QString os_version() const override { return system_version; }
    QStringList granted_permissions() const override { return android ? permissions : QStringList(); }
    bool has_permission(const QString& name) const override { return !android || permissions.contains(name); }
    bool request_permission(const QString& name) override
    {
        if (!android)
            return false;
        requested_permissions.append(name);
        return true;
    }
    void set_screen_orientation(Orientation orientation) override { orientations.append(orientation); }
    QString clipboard_text() const override { return clipboard; }
    void set_clipboard_text(const QString& text) override { clipboard = text; }
    bool open_folder(const QString& path) override
    {
        opened_folders.append(path);
        return true;
    }
    QDateTime now_utc() const override { return now.isValid() ? now.toUTC() : QDateTime::currentDateTimeUtc(); }
};
