/*
 * Tests a wrapper that forwards folder access, copying and file-manager requests to a plugin found
 * by name, and turns the plugin's events into Qt signals. Without a plugin its calls answer false
 * or empty; with one, the fake's call log shows which methods and arguments were passed on.
 * Several wrappers can listen to one plugin, and a plugin can disappear while a wrapper lives on.
 */
#include <QSignalSpy>
#include <QtTest>

#include "platform/saf_folder.h"
#include "platform/fake_plugin.h"

class SafFolderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void without_plugin_everything_is_unavailable()
    {
        SafFolder saf;
        QVERIFY(!SafFolder::is_supported());
        QVERIFY(!saf.is_available());
        QCOMPARE(saf.state_text(), QStringLiteral("Доступ к папке Song Beater: только в Android-сборке"));
        QVERIFY(!saf.has_access());
        QVERIFY(saf.access_root().isEmpty());
        QVERIFY(!saf.request_access());
        QVERIFY(!saf.copy_to_song_beater(QStringLiteral("/inbox")));
        QVERIFY(!saf.has_file_manager());
        QVERIFY(!saf.open_folder(QStringLiteral("Android/data")));
        QVERIFY(!saf.open_song_beater_folder());
        QVERIFY(saf.folder_summary(QStringLiteral("/inbox")).isEmpty());
        // There is no result to check; the call only has to return quietly when there is no
        // plugin.
        saf.cancel_copy();
    }

    void calls_reach_the_plugin()
    {
        FakePlugin plugin(QString::fromLatin1(SafFolder::PLUGIN_NAME));
        // Keyed by the plugin's method names. requestAccess and copyToSongBeater are left out on
        // purpose of the check: the wrapper still returns true for them below, so that result does
        // not depend on a true answer from the plugin.
        plugin.results = {{"hasAccess", true},
                          {"accessRoot", "primary:SongBeater"},
                          {"hasFileManager", true},
                          {"openFileManager", true},
                          {"openSongBeaterFolder", false},
                          {"folderSummary", "2 карты, 3 МБ"}};
        SafFolder saf;
        QVERIFY(SafFolder::is_supported());
        QVERIFY(saf.is_available());
        QCOMPARE(saf.state_text(), QStringLiteral("Доступ к папке Song Beater: выдан (primary:SongBeater)"));
        QVERIFY(saf.request_access());
        QVERIFY(saf.copy_to_song_beater(QStringLiteral("/inbox")));
        QVERIFY(saf.copy_to_song_beater(QStringLiteral("/other"), false));
        QVERIFY(saf.has_file_manager());
        QVERIFY(saf.open_folder(QStringLiteral("Android/x")));
        // The plugin is present and answers false, so here the wrapper passes on the plugin's own
        // answer.
        QVERIFY(!saf.open_song_beater_folder());
        QCOMPARE(saf.folder_summary(QStringLiteral("/inbox")), QStringLiteral("2 карты, 3 МБ"));
        saf.cancel_copy();

        QList<QVariantList> copies;
        // The log holds other calls too, such as hasAccess, so the copies are filtered out in the
        // order they were made.
        for (const auto& [method, args] : plugin.calls)
            if (method == u"copyToSongBeater")
                copies.append(args);
        // The first copy was requested without a second argument and reaches the plugin as true,
        // the default; the explicit false of the second arrives unchanged.
        QCOMPARE(copies, (QList<QVariantList>{{"/inbox", true}, {"/other", false}}));
        const QStringList methods = plugin.methods_called();
        QVERIFY(methods.contains("requestAccess"));
        QVERIFY(methods.contains("cancelCopy"));
        // Names and calls are in the same order, so the index of a name's first appearance also
        // finds that call's arguments.
        QCOMPARE(plugin.calls.at(methods.indexOf("openFileManager")).second, QVariantList{"Android/x"});
        QCOMPARE(plugin.calls.at(methods.indexOf("folderSummary")).second, QVariantList{"/inbox"});

        // Changing the prepared answer changes the text of the same wrapper, which therefore must
        // ask again instead of keeping the earlier state.
        plugin.results["hasAccess"] = false;
        QCOMPARE(saf.state_text(), QStringLiteral("Доступ к папке Song Beater: не выдан"));
    }

    void events_reach_every_wrapper()
    {
        FakePlugin plugin(QString::fromLatin1(SafFolder::PLUGIN_NAME));
        SafFolder downloads_screen;
        SafFolder settings_screen;
        QVERIFY(downloads_screen.is_available());
        QVERIFY(settings_screen.is_available());
        QVERIFY(settings_screen.is_available());  // taking hold twice connects once
        QSignalSpy first(&downloads_screen, &SafFolder::copy_result);
        QSignalSpy second(&settings_screen, &SafFolder::copy_result);
        QSignalSpy progress(&settings_screen, &SafFolder::copy_progress);
        QSignalSpy access(&downloads_screen, &SafFolder::access_result);
        QSignalSpy manager(&downloads_screen, &SafFolder::file_manager_result);

        // Only one wrapper starts the copy, yet the result is expected once in both.
        downloads_screen.copy_to_song_beater(QStringLiteral("/inbox"));
        plugin.send("copy_progress", {1, 2, "Map A"});
        plugin.send("copy_result", {true, 2, 0, "Перенесено: 2"});
        plugin.send("access_result", {false, "Доступ не выдан"});
        plugin.send("file_manager_result", {false, "Не открылся"});
        // An event name the wrapper does not know must not disturb the counts below.
        plugin.send("unknown_event", {1});

        QCOMPARE(first.size(), 1);
        QCOMPARE(second.size(), 1);
        QCOMPARE(second.at(0), (QVariantList{true, 2, 0, "Перенесено: 2"}));
        // This wrapper took hold twice above; a second connection would make the count 2.
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.at(0), (QVariantList{1, 2, "Map A"}));
        QCOMPARE(access.at(0), (QVariantList{false, "Доступ не выдан"}));
        QCOMPARE(manager.at(0), (QVariantList{false, "Не открылся"}));
    }

    void a_plugin_that_goes_away_is_no_longer_called()
    {
        // Built before the plugin exists, so the access check below can succeed only if the plugin
        // is looked up later than construction.
        SafFolder saf;
        {
            FakePlugin plugin(QString::fromLatin1(SafFolder::PLUGIN_NAME));
            plugin.results["hasAccess"] = true;
            QVERIFY(saf.has_access());
        }
        // The fake was destroyed at the end of the inner block. The wrapper had already used it,
        // and must now answer as if there had never been a plugin.
        QVERIFY(!saf.has_access());
        QCOMPARE(saf.state_text(), QStringLiteral("Доступ к папке Song Beater: только в Android-сборке"));
    }
};

QTEST_GUILESS_MAIN(SafFolderTest)
#include "saf_folder_test.moc"
