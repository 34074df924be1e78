#pragma once

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>

// Covers of installed maps, from the cover file in each map folder: decoded
// and cut to the frame's size on a worker pool, kept in memory (least
// recently used out) and as small pictures on disk across runs, keyed by the
// file's path, time and size, so a cover that changes is made again.
class FolderCovers : public QObject {
    Q_OBJECT
public:
    // A cover file larger than this is not decoded (real ones are well below).
    static constexpr qint64 FILE_MAX_BYTES = 16LL * 1024 * 1024;
    static constexpr qint64 THUMB_MAX_BYTES = 512LL * 1024;
    // Frame pictures held in memory, in bytes: some hundred rows' worth.
    static constexpr qint64 MEMORY_LIMIT = 8LL * 1024 * 1024;
    static constexpr int DECODE_THREADS = 2;
    static QString CACHE_SUBDIR();  // "cache/covers-local" in the app data folder

    // Gets the picture, or a null one when the file gives none.
    using Callback = std::function<void(const QImage& image)>;

    // An empty folder means CACHE_SUBDIR().
    explicit FolderCovers(QString folder = {}, QObject* parent = nullptr);
    ~FolderCovers() override;

    QString folder() const { return _folder; }
    // The picture made for this file and size, if still held.
    QImage cached(const QString& file, QSize size);
    // The callback runs on this thread, later, unless owner is gone by then.
    void request(const QString& file, QSize size, QObject* owner, Callback callback);
    void wait_for_workers();
    int pending() const { return int(_pending.size()); }
    qint64 memory_bytes() const { return qint64(_memory.totalCost()); }

    // The worker's part: bounded reading, the announced size checked before
    // decoding, then cut to cover `size`.
    static QImage decode_file(const QString& file, QSize size);
    static QImage decode_bytes(const QByteArray& bytes, QSize size);
    // The name of the disk picture for a cover file and size; empty when the
    // file is not there.
    static QString thumb_name(const QString& file, QSize size);

private:
    struct Waiter {
        QPointer<QObject> owner;
        Callback callback;
    };
    static QString _key(const QString& file, QSize size);
    void _done(const QString& key, const QImage& image);

    QString _folder;
    QCache<QString, QImage> _memory;
    QHash<QString, QList<Waiter>> _pending;
    QThreadPool _pool;
    bool _closing = false;
};
