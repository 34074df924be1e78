#pragma once

#include <QHash>
#include <QList>
#include <QPair>

#include "platform/plugin_registry.h"

// A plug-in for tests: answers each method with a preset result, records
// every call, and sends events on demand. Registers itself under its name
// for its lifetime.
class FakePlugin : public Plugin {
public:
    explicit FakePlugin(const QString& name, QObject* parent = nullptr) : Plugin(parent), _name(name)
    {
        PluginRegistry::register_plugin(_name, this);
    }
    ~FakePlugin() override
    {
        if (PluginRegistry::find(_name) == this)
            PluginRegistry::unregister_plugin(_name);
    }

    QHash<QString, QVariant> results;               // method -> answer
    QList<QPair<QString, QVariantList>> calls;      // every call, in order

    QVariant call(const QString& method, const QVariantList& args = {}) override
    {
        calls.append({method, args});
        return results.value(method);
    }

    void send(const QString& name, const QVariantList& args = {}) { Q_EMIT event(name, args); }

    QStringList methods_called() const
    {
        QStringList names;
        for (const auto& c : calls)
            names.append(c.first);
        return names;
    }

private:
    QString _name;
};
