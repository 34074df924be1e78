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
#include <QJniEnvironment>
#include <QJniObject>
#include <QtCore/qcoreapplication_platform.h>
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

#ifdef Q_OS_ANDROID

namespace {

constexpr jint PERMISSION_GRANTED = 0;
constexpr jint ORIENTATION_LANDSCAPE = 0;  // ActivityInfo.SCREEN_ORIENTATION_LANDSCAPE
constexpr jint ORIENTATION_SENSOR = 4;     // ActivityInfo.SCREEN_ORIENTATION_SENSOR
constexpr jint GET_PERMISSIONS = 4096;     // PackageManager.GET_PERMISSIONS
constexpr jint REQUEST_CODE = 4711;

QString build_field(const char* name)
{
    return QJniObject::getStaticObjectField<jstring>("android/os/Build", name).toString();
}

bool is_all_files(const QString& name)
{
    return name == QLatin1String(DeviceInfo::ALL_FILES_PERMISSION);
}

bool all_files_granted()
{
    // The all-files right is not a runtime permission; the system reports it here.
    if (QNativeInterface::QAndroidApplication::sdkVersion() < 30)
        return false;
    return QJniObject::callStaticMethod<jboolean>("android/os/Environment", "isExternalStorageManager");
}

class AndroidDeviceInfo : public DesktopDeviceInfo {
public:
    bool is_android() const override { return true; }
    bool is_mobile() const override { return true; }
    QString model() const override { return build_field("MODEL"); }
    QString manufacturer() const override { return build_field("MANUFACTURER"); }
    QString os_name() const override { return QStringLiteral("Android"); }
    QString os_version() const override
    {
        return QJniObject::getStaticObjectField<jstring>("android/os/Build$VERSION", "RELEASE").toString();
    }

    QStringList granted_permissions() const override
    {
        QStringList granted;
        QJniObject context = QNativeInterface::QAndroidApplication::context();
        QJniObject manager = context.callObjectMethod("getPackageManager", "()Landroid/content/pm/PackageManager;");
        QJniObject package = context.callObjectMethod<jstring>("getPackageName");
        QJniObject info = manager.callObjectMethod("getPackageInfo",
                                                   "(Ljava/lang/String;I)Landroid/content/pm/PackageInfo;",
                                                   package.object<jstring>(), GET_PERMISSIONS);
        QJniEnvironment env;
        if (env.checkAndClearExceptions() || !info.isValid())
            return granted;
        QJniObject requested = info.getObjectField("requestedPermissions", "[Ljava/lang/String;");
        if (!requested.isValid())
            return granted;
        auto array = requested.object<jobjectArray>();
        const jsize count = env->GetArrayLength(array);
        for (jsize i = 0; i < count; ++i) {
            const QString name = QJniObject(env->GetObjectArrayElement(array, i)).toString();
            if (has_permission(name))
                granted.append(name);
        }
        return granted;
    }

    bool has_permission(const QString& name) const override
    {
        if (is_all_files(name))
            return all_files_granted();
        QJniObject context = QNativeInterface::QAndroidApplication::context();
        const jint result = context.callMethod<jint>("checkSelfPermission", "(Ljava/lang/String;)I",
                                                     QJniObject::fromString(name).object<jstring>());
        return result == PERMISSION_GRANTED;
    }

    bool request_permission(const QString& name) override
    {
        QJniObject context = QNativeInterface::QAndroidApplication::context();
        if (is_all_files(name)) {
            if (QNativeInterface::QAndroidApplication::sdkVersion() < 30)
                return false;
            const QString uri_text = QStringLiteral("package:")
                                     + context.callObjectMethod<jstring>("getPackageName").toString();
            QJniObject uri = QJniObject::callStaticObjectMethod("android/net/Uri", "parse",
                                                                "(Ljava/lang/String;)Landroid/net/Uri;",
                                                                QJniObject::fromString(uri_text).object<jstring>());
            QJniObject intent("android/content/Intent", "(Ljava/lang/String;Landroid/net/Uri;)V",
                              QJniObject::fromString(QStringLiteral(
                                  "android.settings.MANAGE_APP_ALL_FILES_ACCESS_PERMISSION")).object<jstring>(),
                              uri.object());
            context.callMethod<void>("startActivity", "(Landroid/content/Intent;)V", intent.object());
        } else {
            QJniEnvironment env;
            jobjectArray names = env->NewObjectArray(1, env->FindClass("java/lang/String"),
                                                     QJniObject::fromString(name).object<jstring>());
            context.callMethod<void>("requestPermissions", "([Ljava/lang/String;I)V", names, REQUEST_CODE);
            env->DeleteLocalRef(names);
        }
        QJniEnvironment env;
        return !env.checkAndClearExceptions();
    }

    void set_screen_orientation(Orientation orientation) override
    {
        const jint value = orientation == Orientation::Sensor ? ORIENTATION_SENSOR : ORIENTATION_LANDSCAPE;
        QNativeInterface::QAndroidApplication::runOnAndroidMainThread([value] {
            QJniObject activity = QNativeInterface::QAndroidApplication::context();
            activity.callMethod<void>("setRequestedOrientation", "(I)V", value);
        });
    }
};

}  // namespace

#endif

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
