#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QThreadPool;

// Which map id lies in which folder, over every folder the application knows,
// and which folders hold a map without a marker.
// Answers come from memory on the UI thread; the table is kept in a file in
// the app data folder, so a start reads it and re-checks, on a worker, only
// the roots and folders whose modification time changed. An install or a
// removal updates the table and the file in place. A folder that is gone is
// never reported, whatever the file says.
class InstalledIndex : public QObject {
    Q_OBJECT
public:
    static inline const QString FILE_NAME = QStringLiteral("installed_index.json");
    static constexpr int FILE_VERSION = 1;
    static constexpr qint64 FILE_MAX_BYTES = 64 * 1024 * 1024;
    // A time this close to the save may still change within the same clock
    // tick, so it is not trusted at the next start.
    static constexpr qint64 RACY_NS = qint64(2) * 1000 * 1000 * 1000;

    struct Folder {
        QString name;
        QString id;    // from the marker, empty without one
        QString hash;  // as the marker gives it
        qint64 mtime = 0;  // nanoseconds; 0: not trusted
        quint64 inode = 0;  // orders the checks; 0: not known
        bool info = false;  // without a marker: holds an Info.dat
    };
    struct Root {
        QString path;  // real path
        qint64 mtime = 0;
        QList<Folder> folders;
    };
    using Roots = QList<Root>;

    // Work runs on the pool (one thread, shared with installs, so the two
    // never see each other half done). file_path empty: no saved table.
    InstalledIndex(QThreadPool* pool, QString file_path, QObject* parent = nullptr);
    ~InstalledIndex() override;

    // Starts reading the saved table and re-checking these roots (real
    // paths, in order) on the worker. Until the first such pass lands,
    // ready() is false and nothing is reported; later passes answer from the
    // table they replace.
    void start(const QStringList& roots);
    // The roots the table covers or is being brought to.
    QStringList roots() const { return _wanted; }
    // Applies a re-check in flight at once.
    void settle();
    // The same, waiting no longer than this; false when it is still running.
    bool settle_within(int ms);
    // Whether the table has been read at least once; until then every
    // question is answered with nothing.
    bool ready() const { return _loaded; }
    // Folder of the map with this id, or empty (also while not ready). A
    // folder that is gone is dropped from the table.
    QString find(const QString& id);
    // A folder of this name without a marker that holds an Info.dat, put
    // there by another tool or by hand (the first root's), or empty.
    QString find_unmarked(const QString& name);
    // Reads every root again on this thread, ignoring what is saved.
    void rebuild(const QStringList& roots);
    // A folder just installed (real path) holds this map.
    void record(const QString& folder, const QString& id, const QString& hash, qint64 mtime);
    // A folder that is gone.
    void forget(const QString& folder);
    // Several, saved once.
    void forget_many(const QStringList& folders);

Q_SIGNALS:
    // The table was read or rebuilt: answers may differ from before.
    void changed();

public:
    // The worker's side, public for the benchmark and tests.
    struct Loaded {
        Roots roots;
        bool changed = false;  // differs from what the file held
    };
    static Loaded load(const QString& file_path, const QStringList& roots, const Roots& known, bool use_file);
    static Roots parse(const QByteArray& text, bool* ok);
    static QByteArray serialize(const Roots& roots, qint64 now_ns);
    // Re-checks the roots against what is known: only roots and folders whose
    // modification time changed are read again.
    static Roots scan(const QStringList& roots, const Roots& known, bool* changed);

private:
    void _apply(const Loaded& loaded);
    void _reindex();
    void _reindex_id(const QString& id);
    void _reindex_unmarked(const QString& name);
    void _forget_one(const QString& folder);
    void _save();

    QThreadPool* _pool;
    QString _file_path;
    QStringList _wanted;
    Roots _roots;
    QHash<QString, QString> _by_id;
    QHash<QString, QString> _unmarked;  // folder name to folder
    bool _loaded = false;
    int _generation = 0;
    QFuture<Loaded> _pending;
    int _pending_generation = -1;
    QFutureWatcher<Loaded> _watcher;
};
