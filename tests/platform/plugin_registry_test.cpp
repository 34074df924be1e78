/*
 * Exercises the static table that maps names to plugins: empty on the desktop, filled when a fake
 * is constructed or registered by hand, and emptied again when the plugin is destroyed or null is
 * registered. The table is shared by the cases, so they rely on their fakes being destroyed to
 * leave it clean.
 */
#include <QSignalSpy>
#include <QtTest>

#include "platform/fake_plugin.h"
#include "platform/plugin_registry.h"

class PluginRegistryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void desktop_has_no_plugins()
    {
        for (const char* name : {PluginRegistry::LINDQVO, PluginRegistry::QUORVEL}) {
            QVERIFY(!PluginRegistry::has(QString::fromLatin1(name)));
            QVERIFY(!PluginRegistry::find(QString::fromLatin1(name)));
        }
    }

    void registered_fake_is_found_called_and_relays_events()
    {
        // Construction alone registers the fake under its name; no separate register call is made.
        FakePlugin fake(QStringLiteral("Quorvel"));
        fake.results.insert(QStringLiteral("hasAccess"), true);
        QVERIFY(PluginRegistry::has(QStringLiteral("Quorvel")));
        QVERIFY(!PluginRegistry::has(QStringLiteral("Lindqvo")));

        Plugin* plugin = PluginRegistry::find(QStringLiteral("Quorvel"));
        QCOMPARE(plugin, &fake);
        QCOMPARE(plugin->call(QStringLiteral("hasAccess")).toBool(), true);
        // A method without a prepared result gives an invalid variant but is still logged, so it
        // is the second entry, index 1, in the checks below.
        QVERIFY(!plugin->call(QStringLiteral("unknown"), {1, QStringLiteral("x")}).isValid());
        QCOMPARE(fake.methods_called(), (QStringList{QStringLiteral("hasAccess"), QStringLiteral("unknown")}));
        QCOMPARE(fake.calls.at(1).second, (QVariantList{1, QStringLiteral("x")}));

        // The spy has to be attached before the send, as it records only later emissions. In its
        // row, argument 0 is the event name and argument 1 the whole argument list.
        QSignalSpy spy(plugin, &Plugin::event);
        fake.send(QStringLiteral("copy_progress"), {1, 3, QStringLiteral("map")});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("copy_progress"));
        QCOMPARE(spy.at(0).at(1).toList(), (QVariantList{1, 3, QStringLiteral("map")}));
    }

    void destroyed_plugin_drops_out()
    {
        {
            // Also registered under a second name, which its destructor does not clear.
            auto* fake = new FakePlugin(QStringLiteral("Scratch"));
            PluginRegistry::register_plugin(QStringLiteral("Lindqvo"), fake);
            QVERIFY(PluginRegistry::has(QStringLiteral("Lindqvo")));
            delete fake;
        }
        // The lookup must give null here, not a pointer to the deleted object.
        QVERIFY(!PluginRegistry::find(QStringLiteral("Lindqvo")));

        FakePlugin other(QStringLiteral("Other"));
        PluginRegistry::register_plugin(QStringLiteral("Lindqvo"), &other);
        QCOMPARE(PluginRegistry::find(QStringLiteral("Lindqvo")), &other);
        // Registering null removes the name even though the plugin itself is still alive.
        PluginRegistry::register_plugin(QStringLiteral("Lindqvo"), nullptr);
        QVERIFY(!PluginRegistry::has(QStringLiteral("Lindqvo")));
    }
};

QTEST_GUILESS_MAIN(PluginRegistryTest)
#include "plugin_registry_test.moc"
