// Qt's headers define Q_OS_ANDROID; this one include must come first.
#include <QtGlobal>

#if defined(Q_OS_ANDROID)

#include "platform/android_device_info.h"

#include "platform/android_jni.h"

namespace {

using AndroidJni::MethodRef;

// Class, name and signature are looked up as text at run time, so the Java side must match them
// exactly. A mismatch does not stop the build; the call then logs a warning and returns an empty
// or false answer.
constexpr MethodRef MODEL{"com/morvane/tundrel/device/DeviceFacts", "model", "()Ljava/lang/String;"};
constexpr MethodRef MANUFACTURER{"com/morvane/tundrel/device/DeviceFacts", "manufacturer", "()Ljava/lang/String;"};
constexpr MethodRef OS_VERSION{"com/morvane/tundrel/device/DeviceFacts", "osVersion", "()Ljava/lang/String;"};
constexpr MethodRef GRANTED{"com/morvane/tundrel/device/DeviceFacts", "grantedPermissions",
                            "(Landroid/content/Context;)[Ljava/lang/String;"};
constexpr MethodRef HAS_PERMISSION{"com/morvane/tundrel/device/DeviceFacts", "hasPermission",
                                   "(Landroid/content/Context;Ljava/lang/String;)Z"};
constexpr MethodRef REQUEST_PERMISSION{"com/morvane/tundrel/device/DeviceFacts", "requestPermission",
                                       "(Landroid/content/Context;Ljava/lang/String;)Z"};
constexpr MethodRef SET_ORIENTATION{"com/morvane/tundrel/device/DeviceFacts", "setOrientation",
                                    "(Landroid/content/Context;Z)Z"};

// A call that takes the context and one text, with the local references
// freed afterwards.
bool context_and_text(const MethodRef& method, const QString& text)
{
    JNIEnv* env = AndroidJni::env();
    jobject context = AndroidJni::context(env);
    // Without a context no Java call is made, and the callers see the same false as for a refused
    // permission.
    if (!context)
        return false;
    jstring name = AndroidJni::to_jstring(env, text);
    // The order follows the signature, context first and text second. JNI takes the values as they
    // are, so a change to one needs the same change to the other.
    const bool result = AndroidJni::call_static_bool(method, {AndroidJni::object_arg(context), AndroidJni::object_arg(name)});
    // Both references belong to this function. On a native thread that stays attached, local
    // references are not freed on return and would pile up call by call.
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(context);
    return result;
}

}  // namespace

QString AndroidDeviceInfo::model() const
{
    return AndroidJni::call_static_string(MODEL);
}

QString AndroidDeviceInfo::manufacturer() const
{
    return AndroidJni::call_static_string(MANUFACTURER);
}

QString AndroidDeviceInfo::os_version() const
{
    return AndroidJni::call_static_string(OS_VERSION);
}

QStringList AndroidDeviceInfo::granted_permissions() const
{
    // An empty list can mean that nothing is granted, that no context exists or that the Java call
    // failed.
    JNIEnv* env = AndroidJni::env();
    jobject context = AndroidJni::context(env);
    if (!context)
        return {};
    const QStringList granted = AndroidJni::call_static_strings(GRANTED, {AndroidJni::object_arg(context)});
    env->DeleteLocalRef(context);
    return granted;
}

bool AndroidDeviceInfo::has_permission(const QString& name) const
{
    return context_and_text(HAS_PERMISSION, name);
}

bool AndroidDeviceInfo::request_permission(const QString& name)
{
    // True is the Java method's own answer; a call that could not be made or that threw gives
    // false.
    return context_and_text(REQUEST_PERMISSION, name);
}

void AndroidDeviceInfo::set_screen_orientation(Orientation orientation)
{
    JNIEnv* env = AndroidJni::env();
    jobject context = AndroidJni::context(env);
    if (!context)
        return;
    // Sensor passes true and every other orientation false. The answer is dropped, so a failed
    // change reaches the caller in no form.
    AndroidJni::call_static_bool(SET_ORIENTATION, {AndroidJni::object_arg(context),
                                                   AndroidJni::bool_arg(orientation == Orientation::Sensor)});
    env->DeleteLocalRef(context);
}

#endif  // Q_OS_ANDROID
