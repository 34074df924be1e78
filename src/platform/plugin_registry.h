#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

// A named native extension of the application (the web login view, the
// shared-folder bridge). Calls return at once; results that take time come
// back later as events, delivered on the UI thread.
class Plugin : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Invalid QVariant when the method is unknown or gives nothing.
    virtual QVariant call(const QString& method, const QVariantList& args = {}) = 0;

Q_SIGNALS:
    void event(const QString& name, const QVariantList& args);
};

// Looks plug-ins up by name. Plug-ins exist only in the Android build, which
// registers them at start-up; on the desktop nothing is registered, so find()
// gives none. The registry does not own a plug-in: one that is destroyed
// drops out of it by itself.
namespace PluginRegistry {

inline constexpr const char* LINDQVO = "Lindqvo";
inline constexpr const char* QUORVEL = "Quorvel";

bool has(const QString& name);
Plugin* find(const QString& name);
// Replaces any plug-in of the same name; a null plug-in removes the entry.
void register_plugin(const QString& name, Plugin* plugin);
void unregister_plugin(const QString& name);

}  // namespace PluginRegistry
