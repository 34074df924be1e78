#pragma once

#include "catalogue/bs_models.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The user's bookmarked maps on the device, independent of any account.
// Each bookmark keeps the map's whole JSON object, so the list shows and
// opens maps without the network. Every change is written at once and
// announced with changed().
//
// "bookmarks.json": {"items": {id: {"added", "map", "name"}}, "version": 1},
// two-blank indentation, members sorted by name.
class BookmarksStore : public QObject {
    Q_OBJECT
public:
    static QString FILE_PATH();  // bookmarks.json in the app data folder
    static constexpr int VERSION = 1;
    // A bookmarks file above this size is not read (and is kept aside as
    // damaged), and the store never writes one above it. 100 000 bookmarks of
    // real maps take about 160 MB indented and 110 MB compact.
    static constexpr qint64 FILE_MAX = 256LL * 1024 * 1024;
    // "added": UTC, seconds, no zone letter.
    static inline const QString ADDED_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

    using Clock = std::function<QDateTime()>;

    // Empty path: FILE_PATH(). No clock: the system's UTC time.
    explicit BookmarksStore(QObject* parent = nullptr, QString path = {}, Clock clock = {});

    QString path() const { return _path; }
    void set_clock(Clock clock);
    // The bound on the file, FILE_MAX unless a test makes it smaller.
    void set_max_bytes(qint64 bytes) { _max_bytes = bytes; }
    qint64 max_bytes() const { return _max_bytes; }

    // Replaces the items with those of the file. A file that cannot be read or
    // has the wrong shape is renamed aside (kept_aside() tells where) and the
    // store starts empty.
    void load_from_disk();
    // Writes the file atomically; false when it could not be written (the old
    // file stays as it was, the items in memory too).
    bool save();
    // Whether the last write, by save() or by a change, succeeded.
    bool last_save_ok() const { return _last_save_ok; }
    QString kept_aside() const { return _kept_aside; }

    bool has(const QString& id) const;
    int count() const { return int(_items.size()); }
    // True when the map is bookmarked afterwards. No map or no id: false, nothing changes.
    bool toggle(const BSModels::MapPtr& map);
    void add(const BSModels::MapPtr& map);
    void remove(const QString& id);
    // Removes every listed id that is bookmarked, writing the file and
    // announcing the change once; gives how many were removed.
    int remove_many(const QStringList& ids);
    void clear();
    // The bookmarks with a map object, newest first; bookmarks added within
    // the same second come newest first too.
    QList<BSModels::MapPtr> maps() const;
    // The raw items, as in the file.
    QJsonObject items() const { return _items; }

Q_SIGNALS:
    void changed();

private:
    QDateTime _now() const;
    bool _keep_aside();
    void _commit();

    QString _path;
    Clock _clock;
    qint64 _max_bytes = FILE_MAX;
    QJsonObject _items;
    // Insertion order of each id, to order bookmarks of the same second.
    QHash<QString, quint64> _order;
    quint64 _next_order = 0;
    bool _last_save_ok = true;
    bool _damaged = false;  // a damaged file is still in place and must be moved before a save
    QString _kept_aside;
};
