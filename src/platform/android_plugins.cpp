// Qt's headers define Q_OS_ANDROID; this one include must come first.
#include <QtGlobal>

#if defined(Q_OS_ANDROID)

#include "platform/android_plugins.h"

#include <QCoreApplication>
#include <QJniEnvironment>
#include <QPointer>

#include <android/log.h>

#include <vector>

#include "platform/android_jni.h"

namespace AndroidPlugins {

namespace {

// Every method the wrappers call, with its Java signature. The contract
// check of the test suite compares these tables with the wrappers' calls and
// with the Java sources.
const JniPlugin::Method LINDQVO_METHODS[] = {
    {"openLogin", "(Ljava/lang/String;)V"},
    {"isLoginOpen", "()Z"},
    {"closeLogin", "()V"},
    {"currentCookie", "()Ljava/lang/String;"},
};

const JniPlugin::Method QUORVEL_METHODS[] = {
    {"hasAccess", "()Z"},
    {"accessRoot", "()Ljava/lang/String;"},
    {"requestAccess", "()V"},
    {"copyToSongBeater", "(Ljava/lang/String;Z)V"},
    {"cancelCopy", "()V"},
    {"hasFileManager", "()Z"},
    {"openFileManager", "(Ljava/lang/String;)Z"},
    {"openSongBeaterFolder", "()Z"},
    {"folderSummary", "(Ljava/lang/String;)Ljava/lang/String;"},
};

constexpr AndroidJni::MethodRef NATIVE_EVENT{
    "com/morvane/tundrel/bridge/PluginBridge", "nativeEvent",
    "(Ljava/lang/String;Ljava/lang/String;[Ljava/lang/Object;)V"};

// The live plug-ins by name; touched on the interface thread only.
QHash<QString, QPointer<JniPlugin>>& live()
{
    static QHash<QString, QPointer<JniPlugin>> plugins;
    return plugins;
}

// Runs on whichever Java thread sent the event: the arguments are copied
// here, while their references are valid, and the delivery is queued to the
// interface thread, where the registry and the wrappers live.
void JNICALL native_event(JNIEnv* env, jclass, jstring plugin, jstring event, jobjectArray args)
{
    const QString plugin_name = AndroidJni::to_qstring(env, plugin);
    const QString event_name = AndroidJni::to_qstring(env, event);
    QVariantList values;
    const jsize count = args ? env->GetArrayLength(args) : 0;
    for (jsize i = 0; i < count; ++i) {
        jobject item = env->GetObjectArrayElement(args, i);
        values.append(AndroidJni::to_variant(env, item));
        if (item)
            env->DeleteLocalRef(item);
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [plugin_name, event_name, values] {
            if (JniPlugin* target = live().value(plugin_name))
                target->deliver(event_name, values);
        },
        Qt::QueuedConnection);
}

}  // namespace

const JniPlugin::Binding LINDQVO{"Lindqvo", "com/morvane/tundrel/lindqvo/Lindqvo", "(Landroid/content/Context;)V", LINDQVO_METHODS};
const JniPlugin::Binding QUORVEL{"Quorvel", "com/morvane/tundrel/quorvel/Quorvel", "(Landroid/content/Context;)V", QUORVEL_METHODS};

bool register_natives()
{
    static const bool registered = [] {
        // Some jni.h declare the names as char*, the NDK's as const char*.
        const JNINativeMethod methods[] = {
            {const_cast<char*>(NATIVE_EVENT.name), const_cast<char*>(NATIVE_EVENT.signature),
             reinterpret_cast<void*>(&native_event)},
        };
        QJniEnvironment env;
        const bool ok = env.registerNativeMethods(NATIVE_EVENT.java_class, methods, 1);
        if (!ok)
            __android_log_print(ANDROID_LOG_WARN, AndroidJni::LOG_TAG, "plug-in events not registered");
        return ok;
    }();
    return registered;
}

void install(QObject* owner)
{
    if (!register_natives())
        return;
    for (const JniPlugin::Binding* binding : {&LINDQVO, &QUORVEL}) {
        JniPlugin* plugin = JniPlugin::create(*binding, owner);
        if (!plugin)
            continue;
        live().insert(QString::fromLatin1(binding->plugin_name), plugin);
        PluginRegistry::register_plugin(QString::fromLatin1(binding->plugin_name), plugin);
    }
}

}  // namespace AndroidPlugins

JniPlugin::JniPlugin(const Binding& binding, QJniObject object, QHash<QString, Bound> methods, QObject* parent)
    : Plugin(parent), _name(QString::fromLatin1(binding.plugin_name)), _object(std::move(object)), _methods(std::move(methods))
{
}

bool JniPlugin::parse_signature(const char* signature, Bound* bound)
{
    static constexpr char STRING[] = "Ljava/lang/String;";
    const char* p = signature;
    if (*p++ != '(')
        return false;
    const auto kind_at = [&p](Kind* kind) {
        switch (*p) {
        case 'Z': *kind = Kind::Bool; ++p; return true;
        case 'I': *kind = Kind::Int; ++p; return true;
        case 'J': *kind = Kind::Long; ++p; return true;
        case 'V': *kind = Kind::Void; ++p; return true;
        case 'L':
            if (qstrncmp(p, STRING, sizeof STRING - 1) != 0)
                return false;
            *kind = Kind::String;
            p += sizeof STRING - 1;
            return true;
        default: return false;
        }
    };
    while (*p && *p != ')') {
        Kind kind;
        if (!kind_at(&kind) || kind == Kind::Void)
            return false;
        bound->params.append(kind);
    }
    if (*p++ != ')')
        return false;
    return kind_at(&bound->result) && *p == '\0';
}

JniPlugin* JniPlugin::create(const Binding& binding, QObject* parent)
{
    JNIEnv* e = AndroidJni::env();
    jobject context = AndroidJni::context(e);
    if (!context) {
        __android_log_print(ANDROID_LOG_WARN, AndroidJni::LOG_TAG, "%s: no Android context", binding.plugin_name);
        return nullptr;
    }
    jclass cls = AndroidJni::find_class(binding.java_class);
    jmethodID constructor = cls ? e->GetMethodID(cls, "<init>", binding.constructor) : nullptr;
    jobject made = constructor ? e->NewObject(cls, constructor, context) : nullptr;
    e->DeleteLocalRef(context);
    if (AndroidJni::clear_exception(e, binding.plugin_name) || !made)
        return nullptr;
    QJniObject object(made);  // holds its own global reference
    e->DeleteLocalRef(made);

    QHash<QString, Bound> methods;
    for (const Method& method : binding.methods) {
        Bound bound;
        if (!parse_signature(method.signature, &bound)) {
            __android_log_print(ANDROID_LOG_WARN, AndroidJni::LOG_TAG, "%s.%s: unsupported signature %s",
                                binding.plugin_name, method.name, method.signature);
            return nullptr;
        }
        bound.id = e->GetMethodID(cls, method.name, method.signature);
        if (AndroidJni::clear_exception(e, method.name) || !bound.id)
            return nullptr;
        methods.insert(QString::fromLatin1(method.name), bound);
    }
    return new JniPlugin(binding, std::move(object), std::move(methods), parent);
}

QVariant JniPlugin::call(const QString& method, const QVariantList& args)
{
    const auto it = _methods.constFind(method);
    if (it == _methods.constEnd() || it->params.size() != args.size()) {
        __android_log_print(ANDROID_LOG_WARN, AndroidJni::LOG_TAG, "%s: no method %s with %d arguments",
                            qPrintable(_name), qPrintable(method), int(args.size()));
        return {};
    }
    const Bound& bound = *it;
    JNIEnv* e = AndroidJni::env();
    std::vector<jvalue> values(size_t(args.size()));
    std::vector<jobject> locals;
    for (qsizetype i = 0; i < args.size(); ++i) {
        switch (bound.params.at(i)) {
        case Kind::Bool: values[i].z = args.at(i).toBool() ? JNI_TRUE : JNI_FALSE; break;
        case Kind::Int: values[i].i = jint(args.at(i).toInt()); break;
        case Kind::Long: values[i].j = jlong(args.at(i).toLongLong()); break;
        case Kind::String: {
            jstring text = AndroidJni::to_jstring(e, args.at(i).toString());
            values[i].l = text;
            locals.push_back(text);
            break;
        }
        case Kind::Void: break;
        }
    }

    jobject self = _object.object();
    QVariant result;
    switch (bound.result) {
    case Kind::Void: e->CallVoidMethodA(self, bound.id, values.data()); break;
    case Kind::Bool: result = e->CallBooleanMethodA(self, bound.id, values.data()) == JNI_TRUE; break;
    case Kind::Int: result = int(e->CallIntMethodA(self, bound.id, values.data())); break;
    case Kind::Long: result = qlonglong(e->CallLongMethodA(self, bound.id, values.data())); break;
    case Kind::String: {
        auto text = static_cast<jstring>(e->CallObjectMethodA(self, bound.id, values.data()));
        if (!e->ExceptionCheck())
            result = AndroidJni::to_qstring(e, text);
        if (text)
            e->DeleteLocalRef(text);
        break;
    }
    }
    for (jobject local : locals)
        e->DeleteLocalRef(local);
    if (AndroidJni::clear_exception(e, qPrintable(method)))
        return {};
    return result;
}

#endif  // Q_OS_ANDROID
