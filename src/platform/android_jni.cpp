// Qt's headers define Q_OS_ANDROID; this one include must come first.
#include <QtGlobal>

#if defined(Q_OS_ANDROID)

#include "platform/android_jni.h"

#include <QByteArray>
#include <QHash>
#include <QJniEnvironment>
#include <QJniObject>
#include <QMutex>
#include <QtCore/qcoreapplication_platform.h>

#include <android/log.h>

#include <vector>

namespace AndroidJni {

namespace {

// Handles for unpacking boxed Java values. The classes are global references, which keeps them
// loaded and the method IDs valid on every thread; a field stays null when its lookup failed.
struct BoxClasses {
    jclass boolean_class = nullptr;
    jclass integer_class = nullptr;
    jclass long_class = nullptr;
    jclass string_class = nullptr;
    jmethodID boolean_value = nullptr;
    jmethodID int_value = nullptr;
    jmethodID long_value = nullptr;
};

// FindClass gives a local reference that is tied to the current thread and call, so a global one
// replaces it before it is stored. Null means the class was not found, with the exception already
// cleared.
jclass global_class(JNIEnv* e, const char* name)
{
    jclass local = e->FindClass(name);
    if (clear_exception(e, name) || !local)
        return nullptr;
    auto global = static_cast<jclass>(e->NewGlobalRef(local));
    e->DeleteLocalRef(local);
    return global;
}

// java.lang classes are visible to every loader, so any thread may look them up.
const BoxClasses& boxes(JNIEnv* e)
{
    // The static initialiser runs once, with the first caller's environment, while other threads
    // wait. The environment itself is not kept, since it is valid on that thread only.
    static const BoxClasses classes = [e] {
        BoxClasses c;
        c.boolean_class = global_class(e, "java/lang/Boolean");
        c.integer_class = global_class(e, "java/lang/Integer");
        c.long_class = global_class(e, "java/lang/Long");
        c.string_class = global_class(e, "java/lang/String");
        if (c.boolean_class)
            c.boolean_value = e->GetMethodID(c.boolean_class, "booleanValue", "()Z");
        if (c.integer_class)
            c.int_value = e->GetMethodID(c.integer_class, "intValue", "()I");
        if (c.long_class)
            c.long_value = e->GetMethodID(c.long_class, "longValue", "()J");
        clear_exception(e, "java.lang boxes");
        return c;
    }();
    return classes;
}

// Null means the class or the method is missing. The class put into owner is the cached global
// reference from find_class, so callers must not delete it.
jmethodID static_method(JNIEnv* e, const MethodRef& method, jclass* owner)
{
    *owner = find_class(method.java_class);
    if (!*owner)
        return nullptr;
    jmethodID id = e->GetStaticMethodID(*owner, method.name, method.signature);
    if (clear_exception(e, method.name))
        return nullptr;
    return id;
}

// The result is a local reference that the caller deletes. Null stands both for a failed call and
// for a Java method that returned null.
jobject call_static_object(JNIEnv* e, const MethodRef& method, std::initializer_list<jvalue> args)
{
    jclass owner = nullptr;
    jmethodID id = static_method(e, method, &owner);
    if (!id)
        return nullptr;
    const std::vector<jvalue> values(args);
    jobject result = e->CallStaticObjectMethodA(owner, id, values.data());
    // This check comes straight after the call because most JNI functions must not be used while
    // an exception is pending.
    if (clear_exception(e, method.name)) {
        if (result)
            e->DeleteLocalRef(result);
        return nullptr;
    }
    return result;
}

}  // namespace

JNIEnv* env()
{
    QJniEnvironment environment;
    return environment.jniEnv();
}

jobject context(JNIEnv* e)
{
    const QJniObject held = QNativeInterface::QAndroidApplication::context();
    jobject object = held.object();
    // The held object drops its own reference at the end of this function, so the caller gets a
    // separate local one and must delete it.
    return object ? e->NewLocalRef(object) : nullptr;
}

jclass find_class(const char* name)
{
    static QMutex mutex;
    static QHash<QByteArray, jclass> found;
    // The lock covers the lookup as well as the table, so two threads asking for the same new name
    // cannot create two global references.
    const QMutexLocker lock(&mutex);
    const QByteArray key(name);
    if (const auto it = found.constFind(key); it != found.constEnd())
        return *it;
    QJniEnvironment environment;
    // Qt's lookup also reaches the application's class loader; plain FindClass on a natively
    // attached thread sees only system classes.
    jclass cls = environment.findClass(name);
    // A miss is not stored: the next call for that name searches and warns again.
    if (!cls) {
        __android_log_print(ANDROID_LOG_WARN, LOG_TAG, "Java class %s not found", name);
        return nullptr;
    }
    auto global = static_cast<jclass>(environment->NewGlobalRef(cls));
    found.insert(key, global);
    return global;
}

QString to_qstring(JNIEnv* e, jstring text)
{
    if (!text)
        return {};
    const jsize length = e->GetStringLength(text);
    const jchar* chars = e->GetStringChars(text, nullptr);
    if (!chars)
        return {};
    // The characters are not zero-terminated, hence the explicit length. QString copies them, so
    // they can be released right after.
    QString result(reinterpret_cast<const QChar*>(chars), length);
    e->ReleaseStringChars(text, chars);
    return result;
}

jstring to_jstring(JNIEnv* e, const QString& text)
{
    // Both sides use UTF-16, so characters outside the basic plane survive, and an empty text
    // becomes an empty Java string, not null.
    return e->NewString(reinterpret_cast<const jchar*>(text.utf16()), jsize(text.size()));
}

QStringList to_qstringlist(JNIEnv* e, jobjectArray texts)
{
    QStringList result;
    if (!texts)
        return result;
    const jsize count = e->GetArrayLength(texts);
    for (jsize i = 0; i < count; ++i) {
        auto item = static_cast<jstring>(e->GetObjectArrayElement(texts, i));
        // A null element becomes an empty string, so the list keeps the array's length and
        // positions.
        result.append(to_qstring(e, item));
        // Freed inside the loop, otherwise a long array would hold one local reference per element
        // until the end.
        if (item)
            e->DeleteLocalRef(item);
    }
    return result;
}

QVariant to_variant(JNIEnv* e, jobject value)
{
    if (!value)
        return {};
    const BoxClasses& c = boxes(e);
    // Each test first checks that its handle was found. A value of an unlisted type falls through
    // to an invalid QVariant, just like null; a Long stays 64-bit while an Integer becomes int.
    if (c.string_class && e->IsInstanceOf(value, c.string_class))
        return to_qstring(e, static_cast<jstring>(value));
    if (c.boolean_value && e->IsInstanceOf(value, c.boolean_class))
        return bool(e->CallBooleanMethod(value, c.boolean_value));
    if (c.int_value && e->IsInstanceOf(value, c.integer_class))
        return int(e->CallIntMethod(value, c.int_value));
    if (c.long_value && e->IsInstanceOf(value, c.long_class))
        return qlonglong(e->CallLongMethod(value, c.long_value));
    return {};
}

// True means an exception was pending and has been cleared, so the result of the call before it
// must not be used.
bool clear_exception(JNIEnv* e, const char* what)
{
    if (!e->ExceptionCheck())
        return false;
    __android_log_print(ANDROID_LOG_WARN, LOG_TAG, "Java call failed: %s", what);
    e->ExceptionDescribe();
    e->ExceptionClear();
    return true;
}

bool call_static_bool(const MethodRef& method, std::initializer_list<jvalue> args)
{
    JNIEnv* e = env();
    jclass owner = nullptr;
    jmethodID id = static_method(e, method, &owner);
    if (!id)
        return false;
    const std::vector<jvalue> values(args);
    const jboolean result = e->CallStaticBooleanMethodA(owner, id, values.data());
    // The exception check stands first so that it runs for every result; behind a false result the
    // && would skip it and leave the exception pending.
    return !clear_exception(e, method.name) && result == JNI_TRUE;
}

QString call_static_string(const MethodRef& method, std::initializer_list<jvalue> args)
{
    JNIEnv* e = env();
    // The cast is unchecked and relies on the method's signature returning a String. Null passes
    // through to_qstring as an empty text.
    auto text = static_cast<jstring>(call_static_object(e, method, args));
    const QString result = to_qstring(e, text);
    if (text)
        e->DeleteLocalRef(text);
    return result;
}

QStringList call_static_strings(const MethodRef& method, std::initializer_list<jvalue> args)
{
    JNIEnv* e = env();
    auto texts = static_cast<jobjectArray>(call_static_object(e, method, args));
    const QStringList result = to_qstringlist(e, texts);
    if (texts)
        e->DeleteLocalRef(texts);
    return result;
}

}  // namespace AndroidJni

#endif  // Q_OS_ANDROID
