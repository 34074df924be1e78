#pragma once

// Qt's headers define Q_OS_ANDROID; this one include must come first.
#include <QtGlobal>

#if defined(Q_OS_ANDROID)

#include <QHash>
#include <QJniObject>
#include <QVariant>

#include <span>

#include <jni.h>

#include "platform/plugin_registry.h"

// A plug-in whose methods live in a Java object of the application: each call
// goes to the Java method of the same name with the JNI signature of its
// table, arguments and result converted between QVariant and Java (boolean,
// int, long, String). Events come back through PluginBridge.nativeEvent on
// any Java thread and are delivered on the interface thread.
class JniPlugin : public Plugin {
public:
    struct Method {
        const char* name;
        const char* signature;
    };
    struct Binding {
        const char* plugin_name;
        const char* java_class;
        const char* constructor;  // takes the application's Context
        std::span<const Method> methods;
    };

    // Makes the Java object; null when its class or a method of the table is
    // missing, so that a broken build shows as "no plug-in" and not as calls
    // into nothing.
    static JniPlugin* create(const Binding& binding, QObject* parent);

    QVariant call(const QString& method, const QVariantList& args = {}) override;

    // Hands an event of the Java side to the wrappers (interface thread only).
    void deliver(const QString& name, const QVariantList& args) { Q_EMIT event(name, args); }

private:
    enum class Kind { Bool, Int, Long, String, Void };
    struct Bound {
        jmethodID id = nullptr;
        QList<Kind> params;
        Kind result = Kind::Void;
    };

    JniPlugin(const Binding& binding, QJniObject object, QHash<QString, Bound> methods, QObject* parent);
    static bool parse_signature(const char* signature, Bound* bound);

    QString _name;
    QJniObject _object;
    QHash<QString, Bound> _methods;
};

namespace AndroidPlugins {

extern const JniPlugin::Binding LINDQVO;
extern const JniPlugin::Binding QUORVEL;

// Registers PluginBridge.nativeEvent once; false when the class is missing.
bool register_natives();
// Makes both plug-ins as children of owner and registers them by name.
void install(QObject* owner);

}  // namespace AndroidPlugins

#endif  // Q_OS_ANDROID
