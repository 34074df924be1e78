#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

// Facts about the device and the few system services that differ per OS.
// The desktop answers "not Android, not mobile", treats every permission as
// granted and ignores orientation requests. Stateless callers reach the
// active instance through current(); tests swap in a FakeDeviceInfo.
class DeviceInfo {
public:
    static constexpr const char* ALL_FILES_PERMISSION = "android.permission.MANAGE_EXTERNAL_STORAGE";

    enum class Orientation {
        Landscape,  // fixed landscape
        Sensor,     // follows the device's sensor
    };

    virtual ~DeviceInfo() = default;

    virtual bool is_android() const = 0;
    virtual bool is_mobile() const = 0;
    // Empty when the platform does not report them.
    virtual QString model() const = 0;
    virtual QString manufacturer() const = 0;
    virtual QString os_name() const = 0;
    virtual QString os_version() const = 0;

    // Permissions the system has granted to the application (empty off Android).
    virtual QStringList granted_permissions() const = 0;
    // Off Android there is nothing to grant, so every permission counts as held.
    virtual bool has_permission(const QString& name) const = 0;
    // Brings up the system's prompt without waiting for the answer; false when
    // the platform has no such prompt.
    virtual bool request_permission(const QString& name) = 0;

    virtual void set_screen_orientation(Orientation orientation) = 0;

    virtual QString clipboard_text() const = 0;
    virtual void set_clipboard_text(const QString& text) = 0;

    virtual QDateTime now_utc() const = 0;

    // Shows a folder in the system's file manager; false when there is none
    // to ask (the headset's go through the shared-folder bridge instead).
    virtual bool open_folder(const QString& path)
    {
        Q_UNUSED(path);
        return false;
    }

    bool has_all_files_access() const { return has_permission(QString::fromLatin1(ALL_FILES_PERMISSION)); }
    bool request_all_files_access() { return request_permission(QString::fromLatin1(ALL_FILES_PERMISSION)); }

    // The platform's own implementation unless a replacement was installed.
    static DeviceInfo& current();
    // Installs a replacement; an empty pointer restores the platform's own.
    static void set_current(std::shared_ptr<DeviceInfo> device);
    static std::shared_ptr<DeviceInfo> make_platform();
};
using DeviceInfoPtr = std::shared_ptr<DeviceInfo>;

// Desktop answers; also the base of the Android implementation for the parts
// Qt already covers (clipboard, clock, OS name).
class DesktopDeviceInfo : public DeviceInfo {
public:
    bool is_android() const override { return false; }
    bool is_mobile() const override { return false; }
    QString model() const override;
    QString manufacturer() const override;
    QString os_name() const override;
    QString os_version() const override;
    QStringList granted_permissions() const override { return {}; }
    bool has_permission(const QString&) const override { return true; }
    bool request_permission(const QString&) override { return false; }
    void set_screen_orientation(Orientation) override {}
    QString clipboard_text() const override;
    void set_clipboard_text(const QString& text) override;
    QDateTime now_utc() const override { return QDateTime::currentDateTimeUtc(); }
    bool open_folder(const QString& path) override;

private:
    QString _clipboard;  // used when no GUI application (and so no clipboard) exists
};
