#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "catalogue/bs_models.h"
#include "settings/app_settings.h"

class DownloadManager;
class QThreadPool;

// Every installed map of the folders the application knows (both games and
// the inbox), with what its folder tells: song, mapper, difficulties, size
// on disk, date installed, cover file, hash. Reading the folders, hashing the
// maps of other tools and deleting run on a worker; the interface thread only
// takes the results. The listing is kept in a file in the app data folder, so
// the tab opens from it and then re-reads only the folders whose time moved.
class LibraryCatalog : public QObject {
    Q_OBJECT
public:
    static inline const QString FILE_NAME = QStringLiteral("library_catalog.json");
    static constexpr int FILE_VERSION = 1;
    static constexpr qint64 FILE_MAX_BYTES = 64LL * 1024 * 1024;
    static constexpr qint64 INFO_MAX_BYTES = 4LL * 1024 * 1024;
    // Levels of subfolders walked inside one map folder for its size.
    static constexpr int MAX_DEPTH = 8;
    // Folders hashed, and folders removed, in one step of the worker: the
    // interface takes each step's results as they come.
    static constexpr int HASH_CHUNK = 24;
    static constexpr int REMOVE_CHUNK = 10;

    enum class Place { BeatSaber, SongBeater, Inbox };
    enum class Sort { Date, Name, Size };

    struct Root {
        QString path;  // real path
        Place place = Place::BeatSaber;
    };

    struct Entry {
        QString root;  // real path of the folder that holds the map folder
        QString name;  // the map folder's name
        Place place = Place::BeatSaber;
        QString id;       // from the marker; empty for a map of another tool
        QString hash;     // lower case: the marker's, else computed from the files
        QString song;
        QString sub;
        QString artist;
        QString mapper;
        QStringList difficulties;  // "Expert", "ExpertPlus (Lawless)", in Info.dat order
        QString cover;             // the cover's file name inside the folder
        double bpm = 0.0;
        qint64 bytes = 0;         // on disk
        qint64 installed_ms = 0;  // when it was installed (ms since the epoch, UTC)
        qint64 mtime = 0;         // the folder's own time, ns: tells that it changed
        bool marker = false;      // installed by this application
        bool info = false;        // holds an Info.dat
        bool complete = false;    // Info.dat and every file it names are there
        bool link = false;        // the folder is a symbolic link
        bool hash_pending = false;  // no hash yet; one is being computed
        // Derived when read, never saved.
        QString folded;  // song, sub, artist and mapper, folded for the filter
        QString sort_name;

        QString path() const { return root + QLatin1Char('/') + name; }
        // What the row shows as its title.
        QString title() const;
    };
    using EntryPtr = std::shared_ptr<const Entry>;
    using Entries = QList<EntryPtr>;

    // Copies of one map in one game's folders (or the inbox).
    struct Group {
        Entries entries;  // newest first
        EntryPtr keep;    // the newest complete copy (the newest when none is complete)
        qint64 spare_bytes = 0;  // what removing the others frees
    };

    struct Removal {
        QString path;
        bool ok = false;
        QString error;    // the cause, for the user
        bool leftovers = false;  // moved aside, but not every file could go yet
    };

    struct RemoveReport {
        int asked = 0;
        int removed = 0;
        qint64 freed = 0;
        QStringList failures;  // "«Song» (folder): cause"
        int leftovers = 0;
        bool busy = false;  // another removal was running; nothing was done
        QString message() const;
    };

    struct Volume {
        qint64 free = -1;
        qint64 total = -1;
    };

    // index_file: where the listing is kept; empty: the app data folder. The
    // catalog listens to the download manager, so an install shows at once.
    LibraryCatalog(DownloadManager* downloads, AppSettingsPtr settings, QObject* parent = nullptr,
                   const QString& file_path = {});
    ~LibraryCatalog() override;

    // Reads the saved listing and then the folders, once; later calls do nothing.
    void load();
    // Reads the folders again.
    void refresh();
    // Waits for the reads and hashes in flight and applies them (tests, benchmarks).
    void settle();

    bool loaded() const { return _loaded; }
    bool scanning() const { return _scan_pending; }
    bool hashing() const { return _hash_pending > 0; }
    bool removing() const { return _removing; }

    const Entries& entries() const { return _entries; }
    EntryPtr find(const QString& path) const { return _by_path.value(path); }
    int count() const { return int(_entries.size()); }
    qint64 used_bytes() const { return _used; }
    Volume volume() const;
    QList<Root> roots() const { return _roots; }
    bool has_hash(const QString& hash) const { return _hashes.contains(hash.toLower()); }
    bool has_id(const QString& id) const { return _ids.contains(id); }
    // The entry holding the map with this hash (or, failing that, id), or null.
    EntryPtr entry_for(const QString& hash, const QString& id = {}) const;

    Entries view(Sort sort, bool reversed, const QString& filter) const;
    QList<Group> duplicates() const;

    // Moves each folder aside, then removes it; the index and every row
    // showing the map follow. Entries already gone count as removed.
    QCoro::Task<RemoveReport> remove(Entries entries);
    // Every copy of the group but the one it keeps.
    QCoro::Task<RemoveReport> keep_one(Group group);
    // A folder was installed or replaced: it is read again.
    void note_folder(const QString& path);

    // The map as its folder describes it, for the map screen when BeatSaver
    // cannot be asked.
    static BSModels::MapPtr offline_map(const Entry& entry);

    // --- the worker's side, public for tests and benchmarks ---
    static QList<Root> known_roots(const AppSettings* settings);
    static Entry read_entry(const Root& root, const QString& name, qint64 mtime, bool link);
    static void derive(Entry& entry);
    // The map's hash from its files, lower case; empty without an Info.dat.
    static QString compute_hash(const QString& folder);
    // Lists the roots; folders whose time did not move since `known` keep
    // their entry. `changed` tells whether anything differs.
    static Entries scan(const QList<Root>& roots, const QHash<QString, EntryPtr>& known, bool* changed);
    static Entries parse(const QByteArray& text, const QList<Root>& roots, bool* ok);
    static QByteArray serialize(const Entries& entries);
    // Removes one map folder of a root without following any link out of it.
    static Removal remove_folder(const QString& root, const QString& name);

    static Entries sorted(Entries entries, Sort sort, bool reversed);
    static Entries filtered(const Entries& entries, const QString& filter);
    static QList<Group> group_duplicates(const Entries& entries);
    // Case folded, ё as е, runs of blanks as one blank.
    static QString fold(const QString& text);
    static QString place_label(Place place);
    static QString place_id(Place place);

Q_SIGNALS:
    // The entries changed (read, hashed, removed).
    void changed();
    void remove_progress(int done, int total);

private:
    struct Loaded {
        Entries entries;
        bool changed = false;
        bool from_file = false;
    };

    void _sync_roots();
    QCoro::Task<> _load_saved(int generation);
    QCoro::Task<> _scan(int generation);
    void _apply(Entries entries);
    void _replace(const EntryPtr& entry);
    void _drop(const QString& path);
    void _reindex();
    void _hash_missing();
    QCoro::Task<> _hash_chunk(QStringList paths, int generation);
    QCoro::Task<> _read_one(QString path, int generation);
    void _save();
    void _on_job_finished(const QString& folder);

    QPointer<DownloadManager> _downloads;
    AppSettingsPtr _settings;
    QString _file_path;
    std::unique_ptr<QThreadPool> _pool;
    QList<Root> _roots;
    Entries _entries;
    QHash<QString, EntryPtr> _by_path;
    QHash<QString, EntryPtr> _hashes;  // lower-case hash to its first entry
    QHash<QString, EntryPtr> _ids;
    // What changed while a scan was under way: its result yields to these.
    QSet<QString> _removed_meanwhile;
    QHash<QString, EntryPtr> _read_meanwhile;
    qint64 _used = 0;
    bool _loaded = false;
    bool _load_started = false;
    bool _scan_pending = false;
    bool _rescan_wanted = false;
    int _hash_pending = 0;
    bool _removing = false;
    int _generation = 0;
    QSet<QString> _hashing;  // paths being hashed
};

Q_DECLARE_METATYPE(LibraryCatalog::EntryPtr)
