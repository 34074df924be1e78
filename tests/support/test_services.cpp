/*
 * Fills an application service registry one step at a time, so a test gets just the services it
 * names. Each step stores its service in the shared registry and returns the builder for chaining.
 * Later steps read what earlier ones left there, so order matters: settings, then client and
 * queue, then the library listing, then the update check. Every step dereferences the registry, so
 * none may follow take(), which empties the pointer.
 */
#include "support/test_services.h"

#include <QDir>

#include "account/web_login.h"
#include "app/game_playlist_library.h"
#include "app/map_updates.h"
#include "catalogue/beatsaver_api.h"
#include "covers/image_cache.h"
#include "import/spotify_music.h"
#include "import/yandex_music.h"
#include "library/download_manager.h"
#include "library/library_catalog.h"
#include "preview/fake_audio_output.h"
#include "preview/preview_player.h"

TestServices::TestServices(QString folder, QObject* parent)
    : _folder(std::move(folder)), _services(std::make_unique<AppServices>(parent))
{
    QDir().mkpath(_folder);
}

TestServices::~TestServices() = default;

QString TestServices::path(const QString& name) const
{
    // An absolute name comes back unchanged; a relative one such as "covers" lands inside the
    // folder.
    return QDir(_folder).filePath(name);
}

TestServices& TestServices::settings(CredentialStorePtr credentials)
{
    if (!credentials)
        credentials = std::make_shared<MemoryCredentialStore>();
    _services->settings = std::make_shared<AppSettings>(std::move(credentials), path(QStringLiteral("settings.cfg")));
    _services->settings->load_from_disk();
    return *this;
}

TestServices& TestServices::api(const QString& base, const QString& site)
{
    _services->api = std::make_shared<BeatSaverAPI>(_services.get(), base, site.isEmpty() ? base : site);
    // With no retries, a failing request reaches the test after its first attempt.
    _services->api->timing().retries = 0;
    // The cookie is handed over once, here. Settings added after this step do not reach the
    // client.
    if (_services->settings)
        _services->api->set_session_cookie(_services->settings->session_cookie);
    return *this;
}

TestServices& TestServices::bookmarks(BookmarksStore::Clock clock)
{
    auto* store = new BookmarksStore(_services.get(), path(QStringLiteral("bookmarks.json")), std::move(clock));
    store->load_from_disk();
    _services->bookmarks = store;
    return *this;
}

TestServices& TestServices::images()
{
    _services->images = new ImageCache(path(QStringLiteral("covers")), _services.get());
    return *this;
}

TestServices& TestServices::downloads()
{
    // The queue is built with this settings object; a later settings() call puts a different one
    // in the registry.
    if (!_services->settings)
        settings();
    _services->downloads =
        new DownloadManager(_services->settings, _services.get(), path(QStringLiteral("installed_index.json")));
    return *this;
}

TestServices& TestServices::preview(std::unique_ptr<AudioOutput> output)
{
    if (!output)
        output = std::make_unique<FakeAudioOutput>();
    _services->preview = new PreviewPlayer(path(QStringLiteral("preview")), std::move(output), _services.get());
    // Without settings at this point the player keeps its own starting volume.
    if (_services->settings)
        _services->preview->set_volume_db(_services->settings->preview_volume_db);
    return *this;
}

TestServices& TestServices::web_login(const QString& site)
{
    _services->web_login = site.isEmpty() ? std::make_shared<WebLogin>() : std::make_shared<WebLogin>(site);
    return *this;
}

TestServices& TestServices::spotify(const QString& site)
{
    _services->spotify_music = std::make_shared<SpotifyMusic>(_services.get(), site);
    return *this;
}

TestServices& TestServices::yandex(const QString& site, const QString& api, const QString& geo)
{
    _services->yandex_music = std::make_shared<YandexMusic>(_services.get(), site, api, geo);
    return *this;
}

TestServices& TestServices::version(const QString& version)
{
    _services->version = version;
    return *this;
}

TestServices& TestServices::use(AppSettingsPtr settings, DownloadManager* downloads)
{
    _services->settings = std::move(settings);
    // Leaving out the queue stores null, which also drops one that downloads() registered earlier.
    _services->downloads = downloads;
    return *this;
}

TestServices& TestServices::library(const QString& file_name)
{
    // Unlike downloads(), this creates nothing that is missing: the queue and settings are passed
    // as they stand, null included.
    _services->library =
        new LibraryCatalog(_services->downloads, _services->settings, _services.get(), path(file_name));
    return *this;
}

TestServices& TestServices::map_updates(const QString& playlists)
{
    // Client, queue and listing are read now, as in
    // settings().api(base).downloads().library().map_updates(dir).
    _services->map_updates = new MapUpdates(_services->api, _services->downloads, _services->library,
                                            _services.get(), path(QStringLiteral("updates.json")), playlists);
    return *this;
}

TestServices& TestServices::game_playlists(const QString& playlists)
{
    _services->game_playlists = new GamePlaylistLibrary(_services.get(), _services.get(), playlists);
    return *this;
}
