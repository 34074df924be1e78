#pragma once

// Qt's headers define Q_OS_ANDROID; this one include must come first.
#include <QtGlobal>

#if defined(Q_OS_ANDROID)

#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>

#include <jni.h>

// Small helpers for the raw JNI calls of the Android build. A Java failure is
// caught and logged here instead of inside QJniObject, which clears it
// silently, so that a failed call can answer false rather than pass for a
// result.
namespace AndroidJni {

// One Java method the native side calls. The contract check of the test
// suite compares every such triple with the Java sources.
struct MethodRef {
    const char* java_class;  // "com/morvane/tundrel/device/DeviceFacts"
    const char* name;
    const char* signature;   // JNI form: "(Landroid/content/Context;)Z"
};

inline constexpr const char* LOG_TAG = "tundrel";

// The calling thread's environment; Qt attaches its own threads.
JNIEnv* env();
// The application's Android context (the activity while there is one) as a
// new local reference; null before Qt has one.
jobject context(JNIEnv* env);
// A class of the application's own Java sources, which the system class
// loader does not see from Qt's threads; a global reference, or null.
jclass find_class(const char* name);

QString to_qstring(JNIEnv* env, jstring text);
jstring to_jstring(JNIEnv* env, const QString& text);  // a local reference
QStringList to_qstringlist(JNIEnv* env, jobjectArray texts);
// Boolean, Integer, Long and String; anything else gives an invalid QVariant.
QVariant to_variant(JNIEnv* env, jobject value);

// Logs and clears a pending Java exception; true when there was one.
bool clear_exception(JNIEnv* env, const char* what);

inline jvalue object_arg(jobject value)
{
    jvalue v;
    v.l = value;
    return v;
}
inline jvalue bool_arg(bool value)
{
    jvalue v;
    v.z = value ? JNI_TRUE : JNI_FALSE;
    return v;
}

// Static calls through a MethodRef: false, empty text or an empty list when
// the class, the method or the call fails.
bool call_static_bool(const MethodRef& method, std::initializer_list<jvalue> args);
QString call_static_string(const MethodRef& method, std::initializer_list<jvalue> args = {});
QStringList call_static_strings(const MethodRef& method, std::initializer_list<jvalue> args);

}  // namespace AndroidJni

#endif  // Q_OS_ANDROID
