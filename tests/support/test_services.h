#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "account/bookmarks_store.h"
#include "settings/app_settings.h"
#include "app/app_services.h"
#include "platform/credential_store.h"
#include "preview/audio_output.h"

// The registry for tests that assemble services by hand. Each call adds one
// service, made as AppServices::build makes it, with its files in the given
// folder and its addresses where the test says (127.0.0.1 only). What a test
// does not ask for stays empty, as in a bare AppServices.
//
//     AppServices* services = TestServices(dir.path()).settings().api(server.base_url()).bookmarks().take();
class TestServices {
public:
    explicit TestServices(QString folder, QObject* parent = nullptr);
    ~TestServices();

    // settings.cfg in the folder, loaded; the cookie in memory unless a store is given.
    TestServices& settings(CredentialStorePtr credentials = {});
    // The client for these addresses (the site defaults to the API's), without retries.
    TestServices& api(const QString& base, const QString& site = {});
    // bookmarks.json in the folder, loaded.
    TestServices& bookmarks(BookmarksStore::Clock clock = {});
    // The cover cache in covers/ of the folder.
    TestServices& images();
    // The download queue with the settings (made first when missing) and its
    // index in the folder.
    TestServices& downloads();
    // The preview player with its cache in preview/ of the folder; a fake
    // output unless one is given.
    TestServices& preview(std::unique_ptr<AudioOutput> output = {});
    // The web login for this site (the BeatSaver site by default).
    TestServices& web_login(const QString& site = {});
    // The playlist readers for these addresses.
    TestServices& spotify(const QString& site);
    TestServices& yandex(const QString& site, const QString& api, const QString& geo);
    TestServices& version(const QString& version);
    // Settings and a download queue the test made itself (a fixture's); the
    // queue stays the test's.
    TestServices& use(AppSettingsPtr settings, DownloadManager* downloads = nullptr);
    // The library listing over the queue and the settings, kept in this file of the folder.
    TestServices& library(const QString& file_name = QStringLiteral("catalog.json"));
    // The update check over the client, the queue and the listing, with its
    // state in updates.json of the folder and the game playlists in this folder.
    TestServices& map_updates(const QString& playlists);
    // The game playlists of this folder.
    TestServices& game_playlists(const QString& playlists);

    AppServices* get() const { return _services.get(); }
    // Hands the registry over; the services living in the tree end with it.
    AppServices* take() { return _services.release(); }
    QString path(const QString& name) const;

private:
    QString _folder;
    std::unique_ptr<AppServices> _services;
};
