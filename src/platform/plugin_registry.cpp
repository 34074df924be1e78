/*
 * Keeps one process-wide table from name to guarded plug-in pointer; lookups go through find(),
 * which also clears entries whose plug-in was destroyed.
 */
#include "platform/plugin_registry.h"

#include <QHash>

namespace PluginRegistry {

namespace {

QHash<QString, QPointer<Plugin>>& table()
{
    static QHash<QString, QPointer<Plugin>> plugins;
    return plugins;
}

}  // namespace

bool has(const QString& name)
{
    return find(name) != nullptr;
}

Plugin* find(const QString& name)
{
    auto& plugins = table();
    const auto it = plugins.constFind(name);
    if (it == plugins.constEnd())
        return nullptr;
    // A QPointer reads null once its object is destroyed, so the stale entry goes at the first
    // lookup.
    if (!*it) {
        plugins.remove(name);
        return nullptr;
    }
    return it->data();
}

void register_plugin(const QString& name, Plugin* plugin)
{
    if (!plugin) {
        unregister_plugin(name);
        return;
    }
    table().insert(name, QPointer<Plugin>(plugin));
}

void unregister_plugin(const QString& name)
{
    table().remove(name);
}

}  // namespace PluginRegistry
