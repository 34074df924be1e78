#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "catalogue/bs_models.h"
#include "library/download_manager.h"
#include "library/library_catalog.h"

class BeatSaverAPI;

// Which installed maps BeatSaver has a newer version of. The hashes of the
// installed maps go to BeatSaver 50 a request, paced (HashLookup), in the
// background and at most once a day unless asked; what it answered is kept
// in a file in the app data folder. An update fetches the new version
// through the download queue, puts it in place of the old folder in one
// step, and then every playlist of the game's folder that names the old
// hash names the new one.
class MapUpdates : public QObject {
    Q_OBJECT
public:
    static inline const QString FILE_NAME = QStringLiteral("map_updates.json");
    static constexpr int FILE_VERSION = 1;
    static constexpr qint64 FILE_MAX_BYTES = 8LL * 1024 * 1024;
    static constexpr qint64 INTERVAL_MS = qint64(24) * 3600 * 1000;
    // Batches that fail one after another before a check gives up.
    static constexpr int MAX_FAILURES_IN_ROW = 3;

    struct Update {
        QString hash;    // installed, lower case
        QString id;
        QString latest;  // the published version's hash
        QString name;
        BSModels::MapPtr map;  // from this run's check; null after a restart
    };

    struct Report {
        bool skipped = false;  // not due, or another check was running
        bool complete = false;
        int asked = 0;     // hashes
        int batches = 0;   // requests answered
        int failed = 0;    // requests that failed
        int updates = 0;
        int gone = 0;
        qint64 answer_bytes = 0;
        QString error;
        QString message() const;
    };

    // state_file: empty means the app data folder. playlists_folder: the
    // game's playlist folder, headset form; empty: the playlist mod's.
    MapUpdates(std::shared_ptr<BeatSaverAPI> api, DownloadManager* downloads, LibraryCatalog* library,
               QObject* parent = nullptr, const QString& state_file = {}, const QString& playlists_folder = {});

    QDateTime last_check() const { return _checked; }
    bool due() const;
    bool checking() const { return _checking; }
    int batches_done() const { return _batches_done; }
    int batches_total() const { return _batches_total; }

    // Not forced: only when due.
    QCoro::Task<Report> check(bool forced);
    // Starts a check in the background when one is due and the library has its hashes.
    void check_if_due();

    std::optional<Update> update_for(const QString& hash) const;
    bool is_gone(const QString& hash) const { return _gone.contains(hash.toLower()); }
    // Installed entries that have a newer version.
    LibraryCatalog::Entries outdated() const;
    bool updating(const QString& folder) const;

    // Queues the entry's update; false (and why in `why`) when there is none.
    QCoro::Task<bool> update(LibraryCatalog::EntryPtr entry);
    // Every outdated entry; gives how many were queued.
    QCoro::Task<int> update_all();

Q_SIGNALS:
    void changed();
    void progress(int done, int total);
    // One update ended: the map's title, whether it worked, the text to show.
    void update_finished(const QString& title, bool ok, const QString& message);

private:
    struct Running {
        DownloadManager::JobPtr job;
        QString old_hash;
        QString folder;
        QString title;
    };

    void _load();
    void _save();
    void _on_job_finished(const DownloadManager::JobPtr& job);

    std::shared_ptr<BeatSaverAPI> _api;
    QPointer<DownloadManager> _downloads;
    QPointer<LibraryCatalog> _library;
    QString _state_file;
    QString _playlists_folder;
    QDateTime _checked;
    QHash<QString, Update> _updates;  // by installed hash
    QSet<QString> _gone;
    bool _checking = false;
    bool _waiting_for_hashes = false;
    int _batches_done = 0;
    int _batches_total = 0;
    QList<Running> _running;
};
