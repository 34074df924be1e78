/*
 * Checks AppServices both as build() assembles it and as a bare object whose members a test fills
 * in itself. The assembled one is followed along its wiring: the stored cookie to the client, the
 * settings file to the import store, the given paths to the covers and bookmarks. The other tests
 * cover its own duties, which are the layout and follow-device signals, the bookmark toggle and
 * the choice of the default game. Files go to temporary folders, and the one held by the class is
 * shared, so a settings file saved by one test is still there for the next.
 */
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/wait_for.h"
#include "support/fake_http_server.h"
#include "support/map_builder.h"
#include "support/test_services.h"

#include "catalogue/beatsaver_api.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "covers/image_cache.h"
#include "account/web_login.h"
#include "import/yandex_store.h"
#include "platform/credential_store.h"
#include "library/download_manager.h"

#include <QFile>
#include <QPointer>

#include <qcoro/qcorotask.h>

class AppServicesTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // Each call makes a separate object with its own credential store, but all of them name the
    // same file in _dir.
    AppSettingsPtr settings()
    {
        return std::make_shared<AppSettings>(std::make_shared<MemoryCredentialStore>(),
                                             _dir.filePath(QStringLiteral("settings.cfg")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Moves the QStandardPaths locations to test folders, so a service that falls back on a
        // standard path does not touch the user's own files. It has to run before a service is
        // made.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void defaults()
    {
        // A bare object holds none of these services, so its methods have to cope with null
        // members; the test without settings below relies on that.
        AppServices services;
        QCOMPARE(services.version, QStringLiteral("0.2"));
        QVERIFY(!services.portrait);
        QVERIFY(!services.settings);
        QVERIFY(!services.api);
    }

    // The set-up of a real run, without a window.
    void build_makes_and_wires_every_service()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.cfg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The threshold must be on disk before build() runs, because build() is what loads the
        // settings. It is met again at the end as match_percent 70.
        file.write("[import]\nmatch_percent=70\n");
        file.close();
        Endpoints endpoints;
        // A loopback address, so a request sent by one of the services would stay on this machine.
        endpoints.beatsaver_api = QStringLiteral("http://127.0.0.1:9");
        AppServices::BuildOptions options;
        options.settings_path = path;
        options.covers_folder = dir.filePath(QStringLiteral("covers"));
        options.bookmarks_path = dir.filePath(QStringLiteral("bookmarks.json"));
        QFile saved(options.bookmarks_path);
        QVERIFY(saved.open(QIODevice::WriteOnly));
        // Also written ahead of build(), since the test expects a1 in the store straight after it.
        saved.write(R"({"items": {"a1": {"added": "2024-01-01T00:00:00", "map": {"id": "a1"}, "name": "A"}}})");
        saved.close();
        endpoints.beatsaver_site = QStringLiteral("http://127.0.0.1:9/site");

        // A QPointer turns null when its object is destroyed, so these can still be asked about
        // the services once the registry is gone; plain pointers would dangle.
        QPointer<BookmarksStore> bookmarks;
        QPointer<ImageCache> images;
        QPointer<DownloadManager> downloads;
        QPointer<YandexStore> import_store;
        {
            // build() hands over a raw pointer and the caller owns it. The end of this block
            // destroys the registry, which the last check depends on.
            std::unique_ptr<AppServices> services(AppServices::build(
                endpoints, std::make_shared<MemoryCredentialStore>(QStringLiteral("cookie-1")), options));
            QCOMPARE(services->version, QStringLiteral("0.2"));
            QVERIFY(services->settings);
            QCOMPARE(services->settings->path(), path);
            QVERIFY(services->api);
            QCOMPARE(services->api->base_url(), endpoints.beatsaver_api);
            // The stored cookie reaches the client.
            QCOMPARE(services->api->session_cookie(), QStringLiteral("cookie-1"));
            QVERIFY(services->yandex_music);
            QVERIFY(services->spotify_music);
            images = services->images;
            downloads = services->downloads;
            import_store = services->yandex;
            bookmarks = services->bookmarks;
            // Stops the test here if a service is missing, before the pointers are dereferenced
            // below.
            QVERIFY(images && downloads && import_store && bookmarks);
            // The bookmarks are read at once; the web login knows the site.
            QVERIFY(bookmarks->has(QStringLiteral("a1")));
            QVERIFY(services->web_login);
            QCOMPARE(services->web_login->login_url(), QStringLiteral("http://127.0.0.1:9/site/login"));
            QCOMPARE(images->folder(), options.covers_folder);
            // The import store reads the threshold from the settings loaded first.
            QCOMPARE(import_store->match_percent, 70);
        }
        // The owned services end with the registry.
        QVERIFY(!images && !downloads && !import_store && !bookmarks);
    }

    void set_portrait_sends_only_changes()
    {
        AppServices services;
        QSignalSpy spy(&services, &AppServices::layout_changed);
        // A new object is already in landscape, so this is no change and sends nothing.
        services.set_portrait(false);
        QCOMPARE(spy.count(), 0);
        services.set_portrait(true);
        // The repeated call must stay silent: the count is 1 after both.
        services.set_portrait(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QVERIFY(services.portrait);
        services.set_portrait(false);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
    }

    void request_follow_device_saves_and_sends()
    {
        AppServices services;
        services.settings = settings();
        QSignalSpy spy(&services, &AppServices::follow_device_changed);
        services.request_follow_device(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY(!services.settings->follow_device);

        // A second object on the same path shows that the value reached the file and not just the
        // memory of the first one.
        AppSettings back(std::make_shared<MemoryCredentialStore>(), services.settings->path());
        back.load_from_disk();
        QVERIFY(!back.follow_device);
    }

    void request_follow_device_without_settings_still_sends()
    {
        // Settings stay null here: there is nowhere to save, but listeners must still hear of the
        // choice.
        AppServices services;
        QSignalSpy spy(&services, &AppServices::follow_device_changed);
        services.request_follow_device(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
    }

    // The registry's toggle is the account's, with the registry's services.
    void toggle_bookmark_goes_through_the_registrys_services()
    {
        FakeHttpServer server;
        server.on("POST", QStringLiteral("/bookmark"), FakeHttpServer::Answer::json("{\"updated\":true}"));
        // take() passes ownership to the unique_ptr. The subfolder keeps the files of this
        // registry apart from the shared settings file.
        std::unique_ptr<AppServices> services(
            TestServices(_dir.filePath(QStringLiteral("forward"))).api(server.base_url()).bookmarks().take());
        // Set before the toggle, which is then expected to reach the site as well as the local
        // store: hence both flags and the one POST counted below.
        services->api->set_session_cookie(QStringLiteral("sess"));
        const BSModels::MapPtr map =
            BSModels::Map::from_dict(MapBuilder::MapDoc(QStringLiteral("1a2b")).song(QStringLiteral("Song")).json());
        // The toggle is a coroutine; its outcome is there once wait_for has seen it finish.
        const BookmarkOutcome outcome = wait_for(services->toggle_bookmark(map));
        QVERIFY(outcome.saved && outcome.synced);
        QVERIFY(services->bookmarks->has(map->id));
        QCOMPARE(server.hits(QStringLiteral("/bookmark")), 1);
        // The note takes the song name from the map and mentions the site because the outcome is
        // synced.
        QCOMPARE(AppServices::bookmark_note(map, outcome), QStringLiteral("В закладках: Song (и на сайте BeatSaver)"));
        // A null cookie ends the session: the call reports false and the client no longer has one.
        QVERIFY(!services->set_session(QString()));
        QVERIFY(!services->api->has_session());
    }

    void default_target_id_data()
    {
        QTest::addColumn<bool>("with_settings");
        QTest::addColumn<QString>("beat_saber");
        QTest::addColumn<QString>("song_beater");
        QTest::addColumn<QString>("target");
        // Beat Saber is the answer whenever nothing points elsewhere, with null settings as well
        // as with no folder set.
        QTest::newRow("no settings") << false << QString() << QString() << QStringLiteral("beat_saber");
        QTest::newRow("no folders") << true << QString() << QString() << QStringLiteral("beat_saber");
        QTest::newRow("beat saber only") << true << QStringLiteral("/bs") << QString() << QStringLiteral("beat_saber");
        QTest::newRow("song beater only") << true << QString() << QStringLiteral("/sb") << QStringLiteral("song_beater");
        // Beat Saber wins when both are set, so Song Beater is chosen just when its folder is the
        // only one.
        QTest::newRow("both") << true << QStringLiteral("/bs") << QStringLiteral("/sb") << QStringLiteral("beat_saber");
        // What counts is that a path is set; the disk is not asked.
        QTest::newRow("missing folder still counts")
            << true << QString() << QStringLiteral("/does/not/exist") << QStringLiteral("song_beater");
    }

    void default_target_id()
    {
        QFETCH(bool, with_settings);
        QFETCH(QString, beat_saber);
        QFETCH(QString, song_beater);
        QFETCH(QString, target);
        AppServices services;
        if (with_settings) {
            services.settings = settings();
            // Both folders are assigned in each row with settings, blank ones too, so the result
            // rests on the row and not on what the settings object started with.
            services.settings->beat_saber_dir = beat_saber;
            services.settings->song_beater_dir = song_beater;
        }
        QCOMPARE(services.default_target_id(), target);
    }
};

// Runs with a core application: signals and coroutines get an event loop, but no window system is
// needed.
QTEST_GUILESS_MAIN(AppServicesTest)
#include "app_services_test.moc"
