/*
 * Creates the long-lived services in dependency order and then offers small operations on them.
 * build() loads the settings first, passes values from them to the services that need them, and
 * hands services made earlier to those made later. The setters store a new value before they emit,
 * so a slot that reads it back sees the new one. Bookmark and session calls are passed on to the
 * account helpers, and read_playlist() picks a reader by asking each one whether it can parse the
 * link.
 */
#include "app/app_services.h"

#include "catalogue/beatsaver_api.h"
#include "import/spotify_music.h"
#include "import/yandex_music.h"
#include "account/bookmarks_store.h"
#include "account/session.h"
#include "covers/image_cache.h"
#include "account/web_login.h"
#include "import/yandex_store.h"
#include "preview/preview_player.h"
#include "platform/credential_store.h"
#include "library/download_manager.h"
#include "library/library_catalog.h"
#include "app/game_playlist_library.h"
#include "app/map_updates.h"

#include <QUrl>

#include <algorithm>

AppServices::AppServices(QObject* parent) : QObject(parent) {}

AppServices* AppServices::build(const Endpoints& endpoints, CredentialStorePtr credentials,
                                const BuildOptions& options)
{
    // Made without a parent, so the caller must own the result or give it one.
    auto* services = new AppServices;
    services->version = QStringLiteral(TUNDREL_VERSION);
    if (services->version.isEmpty())
        services->version = QStringLiteral("0.2");

    if (!credentials)
        credentials = CredentialStore::make_protected();
    services->settings = std::make_shared<AppSettings>(std::move(credentials), options.settings_path);
    // Must come before the services below: the preview volume, the import match percent and the
    // session cookie are all read from the loaded settings.
    services->settings->load_from_disk();

    services->api = std::make_shared<BeatSaverAPI>(services, endpoints.beatsaver_api,
                                                   endpoints.beatsaver_site);
    services->images = new ImageCache(options.covers_folder, services);
    services->downloads = new DownloadManager(services->settings, services);
    services->preview = new PreviewPlayer(services);
    services->preview->set_volume_db(services->settings->preview_volume_db);
    auto* bookmarks = new BookmarksStore(services, options.bookmarks_path);
    bookmarks->load_from_disk();
    services->bookmarks = bookmarks;

    auto* import_store = new YandexStore(services);
    import_store->load_from_disk();
    import_store->attach(services->api);
    import_store->match_percent = services->settings->import_match_percent;
    services->yandex = import_store;
    services->yandex_music = std::make_shared<YandexMusic>(services, endpoints.yandex_site,
                                                           endpoints.yandex_api, endpoints.geo);
    services->spotify_music = std::make_shared<SpotifyMusic>(services, endpoints.spotify_site);
    services->web_login = std::make_shared<WebLogin>(endpoints.beatsaver_site);
    services->library = new LibraryCatalog(services->downloads, services->settings, services);
    services->map_updates = new MapUpdates(services->api, services->downloads, services->library, services);
    // Its constructor connects to the download manager's job_finished through the registry, so
    // downloads must already be set here; otherwise finished jobs would never reach it.
    services->game_playlists = new GamePlaylistLibrary(services, services);

    services->api->set_session_cookie(services->settings->session_cookie);
    return services;
}

void AppServices::set_portrait(bool value)
{
    // An unchanged value emits nothing, which spares the listeners a needless new layout.
    if (value == portrait)
        return;
    portrait = value;
    Q_EMIT layout_changed(value);
}

void AppServices::set_ui_scale(int percent)
{
    // Clamped before the comparison, so a request beyond the maximum while already at the maximum
    // neither saves nor emits.
    percent = std::clamp(percent, AppSettings::UI_SCALE_MIN, AppSettings::UI_SCALE_MAX);
    if (!settings || settings->ui_scale_percent == percent)
        return;
    settings->ui_scale_percent = percent;
    settings->save_to_disk();
    Q_EMIT ui_scale_changed(percent);
}

// Does not compare with the old value: the signal goes out on each call, even when nothing changed
// or there are no settings to save to.
void AppServices::request_follow_device(bool follow)
{
    if (settings) {
        settings->follow_device = follow;
        settings->save_to_disk();
    }
    Q_EMIT follow_device_changed(follow);
}

QCoro::Task<BookmarkOutcome> AppServices::toggle_bookmark(BSModels::MapPtr map)
{
    return BookmarkToggle::toggle(bookmarks, api, std::move(map));
}

bool AppServices::set_session(const QString& cookie)
{
    return Session::set(api.get(), settings.get(), cookie);
}

QString AppServices::bookmark_note(const BSModels::MapPtr& map, const BookmarkOutcome& outcome)
{
    return BookmarkToggle::note(map, outcome);
}

QString AppServices::default_target_id() const
{
    // Song Beater is chosen only when it is the sole one of the two that is set up. Both, neither,
    // or no settings at all give Beat Saber.
    if (settings && !settings->has_target(QStringLiteral("beat_saber"))
        && settings->has_target(QStringLiteral("song_beater")))
        return QStringLiteral("song_beater");
    return QStringLiteral("beat_saber");
}

QString AppServices::unrecognised_link_message()
{
    // The hosts come from the readers' own constants, so the text does not follow other addresses
    // given to build().
    return QStringLiteral("Не понимаю ссылку — нужна ссылка на публичный плейлист Яндекс.Музыки (")
        + QUrl(YandexMusic::SITE).host() + QStringLiteral("/playlists/…) или Spotify (")
        + QUrl(SpotifyMusic::SITE).host() + QStringLiteral("/playlist/…)");
}

// The link is taken by value because the coroutine can suspend and outlive the caller's string. No
// member is touched after a co_await.
QCoro::Task<PlaylistDataPtr> AppServices::read_playlist(QString link)
{
    // The readers are held for the whole read, whatever happens to the registry.
    const std::shared_ptr<SpotifyMusic> spotify = spotify_music;
    const std::shared_ptr<YandexMusic> yandex = yandex_music;
    if (spotify && !SpotifyMusic::parse_link(link).isEmpty()) {
        PlaylistDataPtr result = co_await spotify->fetch(link);
        co_return result;
    }
    if (yandex && !YandexMusic::parse_link(link).isEmpty()) {
        YandexMusic::PlaylistPtr playlist = co_await yandex->fetch(link);
        co_return playlist;
    }
    // Failure is reported in the record's error field, so the caller gets an object here and not a
    // null pointer.
    auto result = std::make_shared<PlaylistData>();
    result->link = link.trimmed();
    result->error = unrecognised_link_message();
    co_return result;
}
