#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "catalogue/bs_models.h"
#include "library/download_manager.h"

class AppServices;
class QThreadPool;

// The playlists in the game's playlist folder, ours and other tools': their
// titles, covers and maps, which of the maps are installed, and fetching the
// missing ones. Files are read on a worker; a playlist is only ever written
// to change a map's hash in it, byte for byte otherwise.
class GamePlaylistLibrary : public QObject {
    Q_OBJECT
public:
    static inline const QStringList EXTENSIONS{QStringLiteral(".bplist"), QStringLiteral(".json")};
    static constexpr int MAX_FILES = 500;
    static constexpr int COVER_SIDE = 88;

    struct Song {
        QString key;
        QString hash;  // lower case
        QString name;
        QString mapper;
    };
    struct Playlist {
        QString path;  // real path
        QString file;
        QString title;
        QString author;
        QImage cover;
        QList<Song> songs;
    };
    using PlaylistPtr = std::shared_ptr<const Playlist>;

    enum class SongState { Installed, Missing, Looking, Queued, Failed, Gone };

    struct FillReport {
        int missing = 0;  // songs that were missing
        int queued = 0;
        int gone = 0;     // BeatSaver no longer has them
        int failed = 0;   // lookups that failed (no answer)
        int known_gone = 0;  // known before to be gone, not asked again
        bool busy = false;
        QString error;
        QString message() const;
    };

    // folder: headset form of the playlist folder; empty: the playlist mod's.
    explicit GamePlaylistLibrary(AppServices* services, QObject* parent = nullptr, const QString& folder = {});
    ~GamePlaylistLibrary() override;

    QString folder() const { return _folder; }
    // Reads the folder again; the newest call wins.
    QCoro::Task<> refresh();
    bool loaded() const { return _loaded; }
    bool reading() const { return _reading > 0; }
    QList<PlaylistPtr> playlists() const { return _playlists; }
    PlaylistPtr find(const QString& path) const;

    SongState state(const Song& song) const;
    bool installed(const Song& song) const;
    int installed_count(const Playlist& playlist) const;
    int missing_count(const Playlist& playlist) const;

    // Looks the missing maps up by hash (and those without one by id), 50 a
    // request, and queues what BeatSaver has.
    QCoro::Task<FillReport> fill_missing(PlaylistPtr playlist);
    bool filling() const { return _filling; }

    // --- files ---
    static QList<PlaylistPtr> read_folder(const QString& real_folder, QSize cover_size);
    static PlaylistPtr read_one(const QString& path, QSize cover_size);
    // Every "hash" of the maps of a playlist's text that names an old hash
    // (lower-case key, any case in the file) gets the new one, written in the
    // old one's case; nothing else of the text changes. count: how many.
    // Text that is no JSON object comes back as it was.
    static QByteArray rewrite_hashes(const QByteArray& text, const QHash<QString, QString>& renames, int* count);
    // The same over every playlist of the folder (real path); gives the
    // files changed, each written atomically.
    static QStringList rewrite_folder(const QString& real_folder, const QHash<QString, QString>& renames);

Q_SIGNALS:
    void changed();

private:
    void _on_job_finished(const DownloadManager::JobPtr& job);

    QPointer<AppServices> _services;
    QString _folder;
    std::unique_ptr<QThreadPool> _pool;
    QList<PlaylistPtr> _playlists;
    bool _loaded = false;
    int _reading = 0;
    quint64 _read_serial = 0;
    bool _filling = false;
    QSet<QString> _gone;  // hashes (or "id:" keys) BeatSaver does not have
    QSet<QString> _looking;
    // Jobs queued here: the playlist's hash and the hash of what is fetched,
    // so the playlists follow a newer version once it is installed.
    struct Fetch {
        DownloadManager::JobPtr job;
        QString asked_hash;
    };
    QHash<QString, Fetch> _fetches;  // by lower-case asked hash or "id:" key
};
