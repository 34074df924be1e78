#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "account/bookmark_toggle.h"
#include "catalogue/bs_models.h"
#include "import/playlist_data.h"
#include "settings/app_settings.h"
#include "settings/endpoints.h"
#include "platform/credential_store.h"
#include "version.h"

class BeatSaverAPI;
class ImageCache;
class DownloadManager;
class PreviewPlayer;
class BookmarksStore;
class WebLogin;
class YandexStore;
class YandexMusic;
class SpotifyMusic;
class LibraryCatalog;
class MapUpdates;
class GamePlaylistLibrary;

// What toggling a bookmark did (see BookmarkToggle::Outcome).
using BookmarkOutcome = BookmarkToggle::Outcome;

// The registry of long-lived services that every screen and row reaches.
// Services that live in the interface tree are owned by the shell and only
// referred to here (QPointer); the shared ones are held by reference count.
class AppServices : public QObject {
    Q_OBJECT
public:
    // What build() needs besides the addresses and the credential store.
    struct BuildOptions {
        // Empty: settings.cfg in the app data folder.
        QString settings_path;
        // Empty: the cover cache's own folder in the app data folder.
        QString covers_folder;
        // Empty: bookmarks.json in the app data folder.
        QString bookmarks_path;
    };

    explicit AppServices(QObject* parent = nullptr);

    // The registry of a real run, every service made and wired in order: the
    // settings (loaded first, with the credential store; null: the platform's
    // protected storage), the clients for the given addresses, the cover cache,
    // the download manager, the import store and the playlist readers; then the
    // stored session cookie goes to the client. The services that live in the
    // interface tree are children of the registry, so they end with whoever
    // owns it (the shell, or a test).
    static AppServices* build(const Endpoints& endpoints, CredentialStorePtr credentials = {},
                              const BuildOptions& options = {});

    AppSettingsPtr settings;
    std::shared_ptr<BeatSaverAPI> api;
    QPointer<ImageCache> images;
    QPointer<DownloadManager> downloads;
    QPointer<PreviewPlayer> preview;
    QPointer<BookmarksStore> bookmarks;
    std::shared_ptr<WebLogin> web_login;
    QPointer<YandexStore> yandex;
    std::shared_ptr<YandexMusic> yandex_music;
    std::shared_ptr<SpotifyMusic> spotify_music;
    // The installed maps, their updates and the game's playlists.
    QPointer<LibraryCatalog> library;
    QPointer<MapUpdates> map_updates;
    QPointer<GamePlaylistLibrary> game_playlists;
    QString version = QStringLiteral(TUNDREL_VERSION);  // "0.2"; the shell sets the running version
    bool portrait = false;

    void set_portrait(bool value);
    // The interface size in percent (clamped to the settings' bounds), saved
    // at once; the shell re-scales on ui_scale_changed.
    void set_ui_scale(int percent);
    void request_follow_device(bool follow);
    // Hands the link to the Spotify reader when it takes it, else to the Yandex
    // Music reader; any other link gives a record with the error text and no
    // request is made.
    QCoro::Task<PlaylistDataPtr> read_playlist(QString link);
    static QString unrecognised_link_message();
    // The account's operations with this registry's services
    // (BookmarkToggle, Session in account/).
    QCoro::Task<BookmarkOutcome> toggle_bookmark(BSModels::MapPtr map);
    static QString bookmark_note(const BSModels::MapPtr& map, const BookmarkOutcome& outcome);
    static inline const QString NOT_STORED_TEXT = BookmarkToggle::NOT_STORED_TEXT;
    bool set_session(const QString& cookie);
    QString default_target_id() const;

Q_SIGNALS:
    void layout_changed(bool portrait);
    void follow_device_changed(bool follow);
    void ui_scale_changed(int percent);
};
