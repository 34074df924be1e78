#include "platform/device_info.h"

#include "files/safe_file.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSysInfo>

#ifdef Q_OS_ANDROID
#include "platform/android_device_info.h"
#endif

namespace {

std::shared_ptr<DeviceInfo>& installed()
{
    static std::shared_ptr<DeviceInfo> device;
    return device;
}

// A short fact file of the system, read bounded (sysfs reports a page).
QString read_trimmed(const QString& path)
{
    const std::optional<QByteArray> data = SafeFile::read_data(path, 4096);
    return data ? QString::fromUtf8(data->left(256)).trimmed() : QString();
}

QClipboard* gui_clipboard()
{
    // Only a GUI application has a clipboard; tools and tests may run without one.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

}  // namespace

QString DesktopDeviceInfo::model() const
{
#ifdef Q_OS_LINUX
    return read_trimmed(QStringLiteral("/sys/class/dmi/id/product_name"));
#else
    return {};
#endif
}

QString DesktopDeviceInfo::manufacturer() const
{
#ifdef Q_OS_LINUX
    return read_trimmed(QStringLiteral("/sys/class/dmi/id/sys_vendor"));
#else
    return {};
#endif
}

QString DesktopDeviceInfo::os_name() const
{
    const QString product = QSysInfo::productType();
    if (product == QLatin1String("android"))
        return QStringLiteral("Android");
    if (product == QLatin1String("windows"))
        return QStringLiteral("Windows");
    if (product == QLatin1String("macos") || product == QLatin1String("osx"))
        return QStringLiteral("macOS");
    if (product == QLatin1String("ios"))
        return QStringLiteral("iOS");
    if (QSysInfo::kernelType() == QLatin1String("linux"))
        return QStringLiteral("Linux");
    return product;
}

QString DesktopDeviceInfo::os_version() const
{
    const QString version = QSysInfo::productVersion();
    return version == QLatin1String("unknown") ? QString() : version;
}

bool DesktopDeviceInfo::open_folder(const QString& path)
{
    if (path.isEmpty() || !gui_clipboard() || !QFileInfo(path).isDir())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString DesktopDeviceInfo::clipboard_text() const
{
    if (QClipboard* clipboard = gui_clipboard())
        return clipboard->text();
    return _clipboard;
}

void DesktopDeviceInfo::set_clipboard_text(const QString& text)
{
    if (QClipboard* clipboard = gui_clipboard())
        clipboard->setText(text);
    else
        _clipboard = text;
}

std::shared_ptr<DeviceInfo> DeviceInfo::make_platform()
{
#ifdef Q_OS_ANDROID
    return std::make_shared<AndroidDeviceInfo>();
#else
    return std::make_shared<DesktopDeviceInfo>();
#endif
}

DeviceInfo& DeviceInfo::current()
{
    auto& device = installed();
    if (!device)
        device = make_platform();
    return *device;
}

void DeviceInfo::set_current(std::shared_ptr<DeviceInfo> device)
{
    installed() = std::move(device);
}
