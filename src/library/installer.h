#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

#include "catalogue/bs_models.h"
#include "files/file_names.h"

// Unpacks one map archive into a folder of its own and tests the result. The
// work runs on a worker thread: it takes values, touches no QObject and
// reports through its outcome. The archive is unpacked into a staging folder
// beside the destination, the marker is written last, and only a complete
// folder is renamed into place, so nothing unfinished ever carries the map's
// name.
class Installer {
public:
    static inline const QString MARKER_FILE = QStringLiteral(".tundrel-map.json");
    static inline const QString INFO_DAT = QStringLiteral("Info.dat");
    // Unfinished installs and folders being replaced; the index never lists
    // them and the next start removes those of other processes.
    static inline const QString STAGING_PREFIX = QStringLiteral(".tundrel-staging-");

    static constexpr int NAME_VARIANTS = 9;  // the base name, then (2) to (9)
    static constexpr int FOLDER_NAME_LIMIT = FileNames::NAME_POINTS_MAX;
    static constexpr int NAME_BYTES_MAX = FileNames::NAME_BYTES_MAX;
    // What an archive may expand to: far above any real map (the largest are
    // a few hundred MB with video) and far below what fills a headset.
    static constexpr qint64 MAX_UNPACKED_BYTES = qint64(1) << 30;
    static constexpr int MAX_ENTRIES = 5000;
    static constexpr qint64 WRITE_BLOCK = 256 * 1024;
    static constexpr qint64 MARKER_MAX_BYTES = 64 * 1024;
    static constexpr qint64 INFO_MAX_BYTES = 16 * 1024 * 1024;
    // A file listed several times in Info.dat is read once when at most this big.
    static constexpr qint64 HASH_REUSE_BYTES = 16 * 1024 * 1024;
    // Folders are made one level at a time up to this depth and path length.
    static constexpr int DIR_DEPTH_MAX = 128;
    static constexpr int PATH_BYTES_MAX = 4096;

    struct Request {
        QString zip_path;      // real path of the temporary archive
        QString dest_dir;      // the destination as messages name it
        QString dest_real;     // resolved destination folder
        QString folder_name;   // base name of the map folder
        QString map_id;
        QString map_name;
        QString hash;          // as BeatSaver gives it, possibly empty
        // An update: the folder of dest_real the new version takes the place
        // of, whole (nothing of the old version is kept).
        QString replace_name;
        // Set from another thread to stop the install; it then leaves
        // nothing behind and reports `stopped`.
        std::shared_ptr<std::atomic<bool>> stop;
    };

    struct Outcome {
        bool ok = false;
        QString error;
        QString warning;
        bool stopped = false;  // ended by the stop request; nothing was placed
        QString folder;        // real path of the installed folder
        qint64 folder_mtime = 0;  // nanoseconds
    };

    static Outcome install(const Request& request);
    // The request for a map's archive; dest_dir as messages show it.
    static Request request_for(const BSModels::MapPtr& map, const QString& zip_path, const QString& dest_dir,
                               const QString& dest_real);

    // Names and paths.
    static QString sanitize(const QString& text);
    static QString folder_name(const BSModels::MapPtr& map);
    // The base name, or "%s (%d)" for n > 1, cut so that it fits a file name
    // with `reserved` bytes left over (for an extension).
    static QString candidate_name(const QString& base, int n, int reserved = 0);
    static QString find_file_ci(const QString& folder, const QString& name);
    static QString find_any(const QString& folder, const QString& pattern);
    static QString common_root(const QStringList& entry_names);

    // Upper-case SHA-1 digests the folder's map may carry; no more than
    // hash_cap bytes are hashed for one digest, a digest that would need more
    // is left out.
    static QStringList hash_variants(const QString& folder, const QString& info_path,
                                     qint64 hash_cap = MAX_UNPACKED_BYTES);
    static bool folder_taken(const QString& dest_real, const QString& name, const QString& map_id,
                             const QString& hash, qint64 hash_cap = MAX_UNPACKED_BYTES);

    static QString read_marker_id(const QString& folder);
    static bool write_marker(const QString& folder, const QString& id, const QString& name, const QString& hash);
    static bool write_marker(const QString& folder, const BSModels::MapPtr& map)
    {
        return write_marker(folder, map ? map->id : QString(), map ? map->name : QString(),
                            map ? map->hash() : QString());
    }
    static QByteArray marker_bytes(const QString& id, const QString& name, const QString& hash);

    // Modification time of a path in nanoseconds, 0 when it cannot be read.
    static qint64 mtime_ns(const QString& path);
    // Whether a staging folder name belongs to another process (a stale one).
    static bool is_stale_staging(const QString& name);
    static bool is_staging(const QString& name) { return name.startsWith(STAGING_PREFIX); }
};
