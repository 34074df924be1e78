#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/wait_for.h"
#include "support/fake_http_server.h"
#include "support/map_builder.h"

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

    AppSettingsPtr settings()
    {
        return std::make_shared<AppSettings>(std::make_shared<MemoryCredentialStore>(),
                                             _dir.filePath(QStringLiteral("settings.cfg")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void defaults()
    {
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
        file.write("[import]\nmatch_percent=70\n");
        file.close();
        Endpoints endpoints;
        endpoints.beatsaver_api = QStringLiteral("http://127.0.0.1:9");
        AppServices::BuildOptions options;
        options.settings_path = path;
        options.covers_folder = dir.filePath(QStringLiteral("covers"));
        options.bookmarks_path = dir.filePath(QStringLiteral("bookmarks.json"));
        QFile saved(options.bookmarks_path);
        QVERIFY(saved.open(QIODevice::WriteOnly));
        saved.write(R"({"items": {"a1": {"added": "2024-01-01T00:00:00", "map": {"id": "a1"}, "name": "A"}}})");
        saved.close();
        endpoints.beatsaver_site = QStringLiteral("http://127.0.0.1:9/site");

        QPointer<BookmarksStore> bookmarks;
        QPointer<ImageCache> images;
        QPointer<DownloadManager> downloads;
        QPointer<YandexStore> import_store;
        {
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
        services.set_portrait(false);
        QCOMPARE(spy.count(), 0);
        services.set_portrait(true);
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

        AppSettings back(std::make_shared<MemoryCredentialStore>(), services.settings->path());
        back.load_from_disk();
        QVERIFY(!back.follow_device);
    }

    void request_follow_device_without_settings_still_sends()
    {
        AppServices services;
        QSignalSpy spy(&services, &AppServices::follow_device_changed);
        services.request_follow_device(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
    }

    void bookmark_note_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("note");
        // The name carries placeholders, which must come through untouched.
        QTest::newRow("added locally") << true << false << QString() << QStringLiteral("В закладках: Ghost %1 100%");
        QTest::newRow("added on the site too")
            << true << true << QString() << QStringLiteral("В закладках: Ghost %1 100% (и на сайте BeatSaver)");
        QTest::newRow("removed") << false << false << QString() << QStringLiteral("Убрано из закладок: Ghost %1 100%");
        QTest::newRow("removed on the site too")
            << false << true << QString() << QStringLiteral("Убрано из закладок: Ghost %1 100% (и на сайте BeatSaver)");
        QTest::newRow("site refused")
            << true << false << QStringLiteral("HTTP 401")
            << QStringLiteral("В закладках: Ghost %1 100% — на сайте не сохранилось: HTTP 401");
        QTest::newRow("error wins over synced")
            << false << true << QStringLiteral("нет сети")
            << QStringLiteral("Убрано из закладок: Ghost %1 100% — на сайте не сохранилось: нет сети");
    }

    void bookmark_note()
    {
        QFETCH(bool, saved);
        QFETCH(bool, synced);
        QFETCH(QString, error);
        QFETCH(QString, note);
        auto map = std::make_shared<BSModels::Map>();
        map->name = QStringLiteral("Ghost %1 100%");
        QCOMPARE(AppServices::bookmark_note(map, BookmarkOutcome{saved, synced, error}), note);
    }

    void bookmark_note_of_an_empty_outcome_speaks_of_adding()
    {
        auto map = std::make_shared<BSModels::Map>();
        map->name = QStringLiteral("Карта");
        QCOMPARE(AppServices::bookmark_note(map, BookmarkOutcome{}), QStringLiteral("В закладках: Карта"));
    }

    void bookmark_note_says_when_the_file_was_not_written()
    {
        auto map = std::make_shared<BSModels::Map>();
        map->name = QStringLiteral("Карта");
        BookmarkOutcome outcome;
        outcome.stored = false;
        outcome.synced = true;
        QCOMPARE(AppServices::bookmark_note(map, outcome),
                 QStringLiteral("В закладках: Карта — не удалось записать закладки на устройство (и на сайте BeatSaver)"));
    }

    void toggle_bookmark_data()
    {
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("posts");
        QTest::newRow("signed out: local only") << QString() << 200 << false << QString() << 0;
        QTest::newRow("signed in: the site follows") << QStringLiteral("sess") << 200 << true << QString() << 1;
        QTest::newRow("signed in: the site refuses")
            << QStringLiteral("sess") << 500 << false << QStringLiteral("BeatSaver: oops") << 1;
        QTest::newRow("expired session")
            << QStringLiteral("sess") << 401 << false << QStringLiteral("Нужна авторизация (401)") << 1;
    }

    void toggle_bookmark()
    {
        QFETCH(QString, cookie);
        QFETCH(int, status);
        QFETCH(bool, synced);
        QFETCH(QString, error);
        QFETCH(int, posts);

        FakeHttpServer server;
        server.on("POST", QStringLiteral("/bookmark"),
                  FakeHttpServer::Answer::json(status == 200 ? QByteArray("{\"updated\":true}") : QByteArray("oops"),
                                               status));
        AppServices services;
        services.api = std::make_shared<BeatSaverAPI>(&services, server.base_url(), server.base_url());
        services.api->timing().retries = 0;
        services.api->set_session_cookie(cookie);
        BookmarksStore store(nullptr, _dir.filePath(QStringLiteral("toggle-%1.json").arg(QTest::currentDataTag())));
        services.bookmarks = &store;
        const BSModels::MapPtr map =
            BSModels::Map::from_dict(MapBuilder::MapDoc(QStringLiteral("1a2b")).song(QStringLiteral("Song")).json());

        const BookmarkOutcome added = wait_for(services.toggle_bookmark(map));
        QVERIFY(added.saved);
        QVERIFY(added.stored);
        QCOMPARE(added.synced, synced);
        QCOMPARE(added.error, error);
        // The local change stays whatever the site said.
        QVERIFY(store.has(map->id));
        QCOMPARE(server.hits(QStringLiteral("/bookmark")), posts);
        if (posts > 0) {
            const QByteArray body = server.requests_for(QStringLiteral("/bookmark")).last().body;
            const QByteArray expected = "{\"bookmarked\":true,\"hash\":\"" + map->hash().toUtf8() + "\",\"key\":\"1a2b\"}";
            QCOMPARE(body, expected);
        }

        const BookmarkOutcome removed = wait_for(services.toggle_bookmark(map));
        QVERIFY(!removed.saved);
        QCOMPARE(removed.synced, synced);
        QVERIFY(!store.has(map->id));
        if (posts > 0)
            QVERIFY(server.requests_for(QStringLiteral("/bookmark")).last().body.startsWith("{\"bookmarked\":false,"));
    }

    void toggle_bookmark_reports_a_file_that_could_not_be_written()
    {
        AppServices services;
        // A folder stands where the file should be.
        const QString path = _dir.filePath(QStringLiteral("taken.json"));
        QVERIFY(QDir().mkpath(path));
        BookmarksStore store(nullptr, path);
        services.bookmarks = &store;
        const BSModels::MapPtr map = BSModels::Map::from_dict(MapBuilder::MapDoc(QStringLiteral("ab")).json());
        const BookmarkOutcome outcome = wait_for(services.toggle_bookmark(map));
        QVERIFY(outcome.saved);
        QVERIFY(!outcome.stored);
        QVERIFY(AppServices::bookmark_note(map, outcome).contains(AppServices::NOT_STORED_TEXT));
    }

    void set_session_cleans_and_keeps_the_cookie_in_the_credential_store()
    {
        auto credentials = std::make_shared<MemoryCredentialStore>();
        AppServices services;
        services.settings = std::make_shared<AppSettings>(credentials, _dir.filePath(QStringLiteral("session.cfg")));
        services.api = std::make_shared<BeatSaverAPI>(&services, QStringLiteral("http://127.0.0.1:9"));
        QVERIFY(services.set_session(QStringLiteral(" abc\r\ndef ")));
        QCOMPARE(services.api->session_cookie(), QStringLiteral("abcdef"));
        QCOMPARE(services.settings->session_cookie, QStringLiteral("abcdef"));
        QCOMPARE(credentials->read(), QStringLiteral("abcdef"));
        QFile file(services.settings->path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("abcdef"));

        QVERIFY(!services.set_session(QString()));
        QVERIFY(credentials->read().isEmpty());
    }

    void default_target_id_data()
    {
        QTest::addColumn<bool>("with_settings");
        QTest::addColumn<QString>("beat_saber");
        QTest::addColumn<QString>("song_beater");
        QTest::addColumn<QString>("target");
        QTest::newRow("no settings") << false << QString() << QString() << QStringLiteral("beat_saber");
        QTest::newRow("no folders") << true << QString() << QString() << QStringLiteral("beat_saber");
        QTest::newRow("beat saber only") << true << QStringLiteral("/bs") << QString() << QStringLiteral("beat_saber");
        QTest::newRow("song beater only") << true << QString() << QStringLiteral("/sb") << QStringLiteral("song_beater");
        QTest::newRow("both") << true << QStringLiteral("/bs") << QStringLiteral("/sb") << QStringLiteral("beat_saber");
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
            services.settings->beat_saber_dir = beat_saber;
            services.settings->song_beater_dir = song_beater;
        }
        QCOMPARE(services.default_target_id(), target);
    }
};

QTEST_GUILESS_MAIN(AppServicesTest)
#include "app_services_test.moc"
